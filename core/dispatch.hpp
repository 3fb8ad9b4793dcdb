#pragma once
// The command machinery: a command declares its name, where it runs, each argument once (name and
// type, which drives conversion) and a handler; results become replies through one set of overloads.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/launcher_state.hpp"
#include "core/thread_pool.hpp"

namespace lumo::core {

using Bytes = std::vector<unsigned char>;
// A command's success value: JSON, or raw bytes for the byte-returning commands.
using Reply = std::variant<ordered_json, Bytes>;
using Outcome = std::expected<Reply, std::string>;

// Where a handler runs: one at a time on the command thread; as a task, free to hand its file and
// process work to the blocking pool; or as a task that is blocking work from start to end.
enum class Runs { CommandThread, Task, Blocking };

// What a running handler can reach: the launcher state and the pool for blocking file work.
struct CommandContext {
  LauncherState& state;
  ThreadPool& blocking;
};

// Converts one named argument to its declared type. `value` is null when the member is absent.
template <class T>
struct ArgConverter;

template <>
struct ArgConverter<std::string> {
  static std::expected<std::string, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<bool> {
  static std::expected<bool, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<std::vector<std::uint32_t>> {
  static std::expected<std::vector<std::uint32_t>, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<ordered_json> {
  static std::expected<ordered_json, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<Settings> {
  static std::expected<Settings, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<controls::ControlSetup> {
  static std::expected<controls::ControlSetup, std::string> convert(const ordered_json* v);
};
template <>
struct ArgConverter<std::vector<platform::FileFilter>> {
  static std::expected<std::vector<platform::FileFilter>, std::string> convert(const ordered_json* v);
};
// "or null": the member may also be null or left out.
template <class T>
struct ArgConverter<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> convert(const ordered_json* v) {
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto inner = ArgConverter<T>::convert(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

// Handler results to replies: one overload set for every command.
inline Outcome to_outcome(ordered_json j) { return Reply(std::move(j)); }
inline Outcome to_outcome(Bytes b) { return Reply(std::move(b)); }
inline Outcome to_outcome(Reply r) { return r; }
inline Outcome to_outcome(Outcome o) { return o; }
inline Outcome to_outcome(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Reply(ordered_json(nullptr));
}
template <class T>
Outcome to_outcome(T value)
  requires std::is_constructible_v<ordered_json, T>
{
  return Reply(ordered_json(std::move(value)));
}
// Records of the features serialise through their own to_json, found by argument lookup.
template <class T>
Outcome to_outcome(const T& value)
  requires(!std::is_constructible_v<ordered_json, T>) && requires { { to_json(value) } -> std::convertible_to<ordered_json>; }
{
  return Reply(ordered_json(to_json(value)));
}
template <class T>
Outcome to_outcome(std::optional<T> value) {
  if (!value) return Reply(ordered_json(nullptr));
  return to_outcome(std::move(*value));
}
template <class T>
Outcome to_outcome(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return to_outcome(std::move(*r));
}

struct CallFailure {
  enum class Kind { UnknownCommand, BadArguments, Handler };
  Kind kind;
  std::string message;
};
using CallResult = std::expected<Reply, CallFailure>;

std::string unknown_command_message(const std::string& name);
std::string argument_message(const std::string& arg, const std::string& command, const std::string& error);

template <class T>
struct Arg {
  const char* name;
};

class CommandTable {
 public:
  using Bound = std::function<Outcome(CommandContext&)>;
  // Reads the arguments; a ready-to-run call, or the argument message.
  using Binder = std::function<std::expected<Bound, std::string>(const ordered_json& args)>;

  struct Entry {
    Runs runs;
    std::vector<std::string> args;
    Binder bind;
  };

  // One command under construction: t.command("name", Runs::X).arg<T>("a").run(handler), where
  // the handler takes (CommandContext&, the arguments in declaration order).
  template <class... A>
  class Declaration {
   public:
    template <class T>
    Declaration<A..., T> arg(const char* name) && {
      return Declaration<A..., T>(table_, std::move(name_), runs_,
                                  std::tuple_cat(std::move(args_), std::tuple<Arg<T>>{Arg<T>{name}}));
    }
    template <class F>
    void run(F fn) && {
      std::vector<std::string> names;
      std::apply([&](const auto&... a) { (names.emplace_back(a.name), ...); }, args_);
      table_.entries_[name_] =
          Entry{runs_, std::move(names), [name = name_, args = args_, fn](const ordered_json& json) {
                  return bind<F>(name, args, json, fn, std::index_sequence_for<A...>{});
                }};
    }

   private:
    friend class CommandTable;
    template <class...>
    friend class Declaration;
    Declaration(CommandTable& t, std::string name, Runs runs, std::tuple<Arg<A>...> args)
        : table_(t), name_(std::move(name)), runs_(runs), args_(std::move(args)) {}

    template <class F, std::size_t... I>
    static std::expected<Bound, std::string> bind(const std::string& command, const std::tuple<Arg<A>...>& decl,
                                                  const ordered_json& json, const F& fn, std::index_sequence<I...>) {
      std::string error;
      auto one = [&]<class T>(const Arg<T>& a) -> T {
        if (!error.empty()) return T{};
        auto it = json.find(a.name);
        auto converted = ArgConverter<T>::convert(it == json.end() ? nullptr : &*it);
        if (!converted) {
          error = argument_message(a.name, command, converted.error());
          return T{};
        }
        return std::move(*converted);
      };
      (void)one;  // unused by commands without arguments
      // Braced initialisation keeps the arguments in declaration order.
      std::tuple<A...> values{one(std::get<I>(decl))...};
      if (!error.empty()) return std::unexpected(error);
      return Bound([fn, values = std::move(values)](CommandContext& ctx) mutable -> Outcome {
        return std::apply([&](auto&... a) { return to_outcome(fn(ctx, std::move(a)...)); }, values);
      });
    }

    CommandTable& table_;
    std::string name_;
    Runs runs_;
    std::tuple<Arg<A>...> args_;
  };

  Declaration<> command(std::string name, Runs runs) { return Declaration<>(*this, std::move(name), runs, {}); }

  const Entry* find(const std::string& name) const;
  // Every command with its argument names, for tests and tools that check the surface.
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::map<std::string, Entry> entries_;
};

// Routes calls: command-thread commands one at a time in call order, task commands on the pool.
class Dispatcher {
 public:
  Dispatcher(CommandTable table, LauncherState& state);
  ~Dispatcher();

  // Starts one call from its name and the JSON text of its argument object; `done` gets the
  // result exactly once, on whichever thread ends the call.
  void call_async(const std::string& name, std::string body, std::function<void(CallResult)> done);
  // The same, waiting for the end.
  CallResult call(const std::string& name, const std::string& body);
  CallResult call(const std::string& name, const ordered_json& args);

 private:
  using Binder = std::function<std::expected<CommandTable::Bound, CallFailure>()>;
  void start(const CommandTable::Entry& entry, Binder bind, std::function<void(CallResult)> done);
  std::uint64_t take_place_in_line();
  void leave_line(std::uint64_t place, std::function<void()> submit);

  CommandTable table_;
  LauncherState& state_;
  // Command-thread calls in the order they arrived, while their arguments are read elsewhere.
  std::mutex line_mutex_;  // guards the four members below
  std::uint64_t line_next_ = 0;
  std::uint64_t line_served_ = 0;
  bool line_draining_ = false;
  std::map<std::uint64_t, std::function<void()>> line_ready_;
  ThreadPool blocking_{64};
  ThreadPool command_thread_{1};
  // Last, so it ends first: its jobs hand calls to the command thread.
  ThreadPool tasks_{32};
};

}  // namespace lumo::core
