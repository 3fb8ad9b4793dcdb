#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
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

enum class Runs { CommandThread, Task };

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

struct CallFailure {
  enum class Kind { UnknownCommand, BadArguments, Handler };
  Kind kind;
  std::string message;
};
using CallResult = std::expected<Reply, CallFailure>;

std::string unknown_command_message(const std::string& name);
std::string argument_message(const std::string& arg, const std::string& command, const std::string& error);

// The command table: name -> where it runs and how its arguments are read.
class CommandTable {
 public:
  using Bound = std::function<Outcome(CommandContext&)>;
  // Reads the arguments; a ready-to-run call, or the argument message.
  using Binder = std::function<std::expected<Bound, std::string>(const ordered_json& args)>;

  struct Entry {
    Runs runs;
    Binder bind;
  };

  // Registers `fn(CommandContext&, A...)` with the argument names in declaration order.
  template <class... A, class F>
  void add(const std::string& name, Runs runs, std::array<const char*, sizeof...(A)> arg_names, F fn) {
    entries_[name] = Entry{runs, [name, arg_names, fn](const ordered_json& args) -> std::expected<Bound, std::string> {
                             return bind_args<A...>(name, arg_names, args, fn, std::index_sequence_for<A...>{});
                           }};
  }

  const Entry* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  template <class... A, class F, std::size_t... I>
  static std::expected<Bound, std::string> bind_args(const std::string& command,
                                                    const std::array<const char*, sizeof...(A)>& names,
                                                    const ordered_json& args, const F& fn,
                                                    std::index_sequence<I...>) {
    std::string error;
    auto one = [&](auto type_tag, const char* arg_name) {
      using T = typename decltype(type_tag)::type;
      if (!error.empty()) return T{};
      auto it = args.find(arg_name);
      auto converted = ArgConverter<T>::convert(it == args.end() ? nullptr : &*it);
      if (!converted) {
        error = argument_message(arg_name, command, converted.error());
        return T{};
      }
      return std::move(*converted);
    };
    (void)one;  // unused by commands without arguments
    // Braced initialisation keeps the arguments in declaration order.
    std::tuple<A...> values{one(std::type_identity<A>{}, names[I])...};
    if (!error.empty()) return std::unexpected(error);
    return Bound([fn, values = std::move(values)](CommandContext& ctx) mutable -> Outcome {
      return std::apply([&](auto&... a) { return fn(ctx, a...); }, values);
    });
  }

  std::map<std::string, Entry> entries_;
};

// Routes calls: command-thread commands one at a time in call order, task commands on the pool.
class Dispatcher {
 public:
  Dispatcher(CommandTable table, LauncherState& state);
  ~Dispatcher();

  // Runs one call from its name and the JSON text of its argument object; blocks until it ends.
  CallResult call(const std::string& name, const std::string& body);
  CallResult call(const std::string& name, const ordered_json& args);

 private:
  CommandTable table_;
  LauncherState& state_;
  ThreadPool blocking_{64};
  ThreadPool tasks_{32};
  ThreadPool command_thread_{1};
};

}  // namespace lumo::core
