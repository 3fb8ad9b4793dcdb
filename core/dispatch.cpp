/*
 * Checks the JSON arguments of named commands, runs each command on the thread or pool its table
 * entry asks for, and reports the outcome as a CallResult. Text bodies are parsed inside submitted
 * jobs; start then runs binding and handler as one job and passes the result to `done`. Calls for
 * the command thread are parsed on the task pool, where they may finish out of order, so a
 * numbered line guarded by line_mutex_ restores the order of the calls. The blocking forms of call
 * wait on a promise for the same result.
 */
#include "core/dispatch.hpp"

#include <future>
#include <limits>

#include "platform/json.hpp"

namespace lumo::core {

namespace {

// Numbers are quoted with their value, since a number may be refused for its range; for strings,
// arrays and objects the type alone is named, which keeps messages short.
std::string type_name(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null: return "null";
    case ordered_json::value_t::boolean: return "a boolean";
    case ordered_json::value_t::string: return "a string";
    case ordered_json::value_t::array: return "an array";
    case ordered_json::value_t::object: return "an object";
    case ordered_json::value_t::number_float: return "the number " + v.dump();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned: return "the number " + v.dump();
    default: return "an unsupported value";
  }
}

// A null pointer means the argument was not sent, while a JSON null is a value that was. For a
// boolean argument the first gives "the argument is missing" and the second "expected a boolean,
// found null".
std::string expected_found(const char* expected, const ordered_json* v) {
  if (v == nullptr) return "the argument is missing";
  return std::string("expected ") + expected + ", found " + type_name(*v);
}

}  // namespace

std::string unknown_command_message(const std::string& name) {
  return "Unknown command `" + name + "`.";
}

// Adds the closing full stop itself, so the converters in this file return error fragments without
// one.
std::string argument_message(const std::string& arg, const std::string& command, const std::string& error) {
  return "Invalid argument `" + arg + "` for command `" + command + "`: " + error + ".";
}

std::expected<std::string, std::string> ArgConverter<std::string>::convert(const ordered_json* v) {
  if (v == nullptr || !v->is_string()) return std::unexpected(expected_found("a string", v));
  return v->get<std::string>();
}

std::expected<bool, std::string> ArgConverter<bool>::convert(const ordered_json* v) {
  if (v == nullptr || !v->is_boolean()) return std::unexpected(expected_found("a boolean", v));
  return v->get<bool>();
}

// Absent and unfit values both end as an empty optional here; expected_found tells them apart
// again. A string gives "expected an integer from 0 to 4294967295, found a string".
std::expected<std::uint32_t, std::string> ArgConverter<std::uint32_t>::convert(const ordered_json* v) {
  auto n = v == nullptr ? std::nullopt : json_u32(*v);
  if (!n) return std::unexpected(expected_found("an integer from 0 to 4294967295", v));
  return *n;
}

// One unfit item refuses the whole array, with its own error after "in the array: ". An empty
// array is accepted.
std::expected<std::vector<std::uint32_t>, std::string> ArgConverter<std::vector<std::uint32_t>>::convert(
    const ordered_json* v) {
  if (v == nullptr || !v->is_array()) return std::unexpected(expected_found("an array of integers", v));
  std::vector<std::uint32_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    auto n = ArgConverter<std::uint32_t>::convert(&item);
    if (!n) return std::unexpected("in the array: " + n.error());
    out.push_back(*n);
  }
  return out;
}

// JSON null passes as a value; just a missing argument is refused.
std::expected<ordered_json, std::string> ArgConverter<ordered_json>::convert(const ordered_json* v) {
  if (v == nullptr) return std::unexpected(expected_found("a JSON value", v));
  return *v;
}

// The shape of the value is judged by read_settings, whose error is passed on as it is.
std::expected<Settings, std::string> ArgConverter<Settings>::convert(const ordered_json* v) {
  if (v == nullptr) return std::unexpected(expected_found("a settings object", v));
  return read_settings(*v);
}

// Any JSON value reads (null as the default setup, an older single layout as player 1); only a
// value of the wrong shape is refused.
std::expected<controls::ControlSetup, std::string> ArgConverter<controls::ControlSetup>::convert(const ordered_json* v) {
  if (v == nullptr) return std::unexpected(expected_found("a controls setup", v));
  return controls::read_controls_value(*v);
}

std::expected<std::vector<platform::FileFilter>, std::string> ArgConverter<std::vector<platform::FileFilter>>::convert(
    const ordered_json* v) {
  constexpr const char* kExpected = "an array of {name, extensions} filters";
  if (v == nullptr || !v->is_array()) return std::unexpected(expected_found(kExpected, v));
  std::vector<platform::FileFilter> out;
  for (const auto& f : *v) {
    auto name = f.is_object() ? f.find("name") : f.end();
    auto extensions = f.is_object() ? f.find("extensions") : f.end();
    if (!f.is_object() || name == f.end() || !name->is_string() || extensions == f.end() ||
        !extensions->is_array()) {
      return std::unexpected("in the array: " + expected_found("a {name, extensions} filter", &f));
    }
    platform::FileFilter filter{name->get<std::string>(), {}};
    for (const auto& e : *extensions) {
      if (!e.is_string()) return std::unexpected("in the extensions: " + expected_found("a string", &e));
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The pointer leads into the table's own storage, and pending jobs keep it, so entries must not be
// removed or replaced while calls are running.
const CommandTable::Entry* CommandTable::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Dispatcher::Dispatcher(CommandTable table, LauncherState& state) : table_(std::move(table)), state_(state) {}

Dispatcher::~Dispatcher() = default;

namespace {

// A settings record with four players' layouts holds under two thousand values and the longest
// list (export_tracks' ids) one per track; far above both, it keeps what a body parses into within
// a few times the body's size.
constexpr std::size_t kMaxArgumentValues = 65536;

CallFailure not_an_object(const std::string& name) {
  return CallFailure{CallFailure::Kind::BadArguments, "The arguments for command `" + name + "` are not a JSON object."};
}

CallFailure too_many_values(const std::string& name) {
  return CallFailure{CallFailure::Kind::BadArguments, "The arguments for command `" + name + "` hold more than " +
                                                          std::to_string(kMaxArgumentValues) + " values."};
}

// An empty body counts as "{}", so commands without arguments can be called with no text. Text
// that does not parse and valid JSON such as "[1]" get the same message; too many values gets its
// own.
std::expected<ordered_json, CallFailure> read_arguments(const std::string& name, std::string_view body) {
  auto args = platform::parse_json_bounded(body.empty() ? std::string_view("{}") : body, kMaxArgumentValues);
  if (!args) {
    return std::unexpected(args.error() == platform::JsonProblem::TooManyValues ? too_many_values(name)
                                                                                : not_an_object(name));
  }
  if (!args->is_object()) return std::unexpected(not_an_object(name));
  return std::move(*args);
}

}  // namespace

// For an unknown command `done` runs at once on the caller's thread, before this returns.
// Otherwise it runs later, from the job that start submits.
void Dispatcher::call_async(const std::string& name, std::string body, std::function<void(CallResult)> done) {
  const auto* entry = table_.find(name);
  if (entry == nullptr) {
    return done(std::unexpected(CallFailure{CallFailure::Kind::UnknownCommand, unknown_command_message(name)}));
  }
  // Wraps parsed arguments, or the failure to parse them, in a binder that start calls inside its
  // job. Carrying the failure along lets both paths below treat good and bad bodies alike.
  auto bind_from = [entry](std::expected<ordered_json, CallFailure> args) {
    return [entry, args = std::move(args)]() -> std::expected<CommandTable::Bound, CallFailure> {
      if (!args) return std::unexpected(args.error());
      auto b = entry->bind(*args);
      if (!b) return std::unexpected(CallFailure{CallFailure::Kind::BadArguments, b.error()});
      return std::move(*b);
    };
  };
  // Calls for the other two places take no place in line, so no order is kept among them.
  if (entry->runs != Runs::CommandThread) {
    // A task reads its own arguments where it runs.
    return start(*entry, [bind_from, name, body = std::move(body)] { return bind_from(read_arguments(name, body))(); },
                 std::move(done));
  }
  // A large body is read on the task pool, never on the command thread, so it cannot hold up the
  // short commands queued behind it; the call still reaches the command thread in its turn.
  std::uint64_t place = take_place_in_line();
  tasks_.submit([this, entry, place, bind_from, name, body = std::move(body), done = std::move(done)]() mutable {
    auto args = read_arguments(name, body);
    body.clear();
    // The place is given up even when the arguments were bad, because the binder holds that
    // failure. A place left unreturned would hold back the calls numbered after it.
    leave_line(place, [this, entry, bind = bind_from(std::move(args)), done = std::move(done)]() mutable {
      start(*entry, std::move(bind), std::move(done));
    });
  });
}

// Places are handed out without gaps, which leave_line relies on when it counts up by one. Each
// must be returned there once.
std::uint64_t Dispatcher::take_place_in_line() {
  std::lock_guard lock(line_mutex_);
  return line_next_++;
}

// Stores a call that is ready and hands over as many as follow in unbroken order. With place 5
// next, 6 arriving first is stored and waits; when 5 arrives, that thread hands over 5 and then 6.
void Dispatcher::leave_line(std::uint64_t place, std::function<void()> submit) {
  {
    std::lock_guard lock(line_mutex_);
    line_ready_.emplace(place, std::move(submit));
    // One thread hands calls over at a time, so they reach the command thread in line order.
    if (line_draining_) return;
    line_draining_ = true;
  }
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(line_mutex_);
      auto it = line_ready_.find(line_served_);
      if (it == line_ready_.end()) {
        // Cleared under the same lock as the failed lookup. Were the lock released in between, a
        // call stored at that moment would see draining still on, return, and be left with no one
        // to hand it over.
        line_draining_ = false;
        return;
      }
      next = std::move(it->second);
      line_ready_.erase(it);
      ++line_served_;
    }
    // Runs after the lock is released, so other threads can store calls meanwhile. line_draining_
    // is still set, which keeps them from handing over a later call first.
    next();
  }
}

// Queues one job that binds the arguments, runs the handler and reports. Binding happens inside
// the job, so reading a task's body costs the caller nothing.
void Dispatcher::start(const CommandTable::Entry& entry, Binder bind, std::function<void(CallResult)> done) {
  // The one catch boundary: whatever a handler throws becomes its failure message.
  auto job = [this, bind = std::move(bind), done = std::move(done)]() mutable {
    CallResult result;
    try {
      auto fn = bind();
      // A failed bind keeps its own kind, such as BadArguments; errors from the handler itself are
      // marked Handler below.
      if (!fn) {
        result = std::unexpected(std::move(fn.error()));
      } else {
        CommandContext ctx{state_, blocking_};
        Outcome outcome = (*fn)(ctx);
        if (outcome) {
          result = std::move(*outcome);
        } else {
          result = std::unexpected(CallFailure{CallFailure::Kind::Handler, std::move(outcome.error())});
        }
      }
    } catch (const std::exception& e) {
      result = std::unexpected(CallFailure{CallFailure::Kind::Handler, e.what()});
    } catch (...) {
      result = std::unexpected(CallFailure{CallFailure::Kind::Handler, "The command failed unexpectedly."});
    }
    // Stands outside the try block, so an exception from `done` is not mistaken for a failed
    // command and does not lead to a second report.
    done(std::move(result));
  };
  switch (entry.runs) {
    case Runs::CommandThread: command_thread_.submit(std::move(job)); break;
    case Runs::Task: tasks_.submit(std::move(job)); break;
    case Runs::Blocking: blocking_.submit(std::move(job)); break;
  }
}

namespace {

// Blocks the calling thread until the result arrives. `begin` must see to it that the callback
// runs exactly once: without a call, get() waits forever, and a second set_value throws. The
// promise lives on this stack frame, which the wait keeps in place.
CallResult wait_for(const std::function<void(std::function<void(CallResult)>)>& begin) {
  std::promise<CallResult> promise;
  auto future = promise.get_future();
  begin([&promise](CallResult r) { promise.set_value(std::move(r)); });
  return future.get();
}

}  // namespace

// For an unknown command the promise is already filled when the wait begins, so it returns at
// once.
CallResult Dispatcher::call(const std::string& name, const std::string& body) {
  return wait_for([&](auto done) { call_async(name, body, std::move(done)); });
}

// Takes arguments that are already parsed, so it skips the value limit and the line, and can
// overtake text calls still being parsed. Binding happens on the caller's thread, and bad
// arguments are returned without queuing a job.
CallResult Dispatcher::call(const std::string& name, const ordered_json& args) {
  const auto* entry = table_.find(name);
  if (entry == nullptr) {
    return std::unexpected(CallFailure{CallFailure::Kind::UnknownCommand, unknown_command_message(name)});
  }
  if (!args.is_object()) return std::unexpected(not_an_object(name));
  auto bound = entry->bind(args);
  if (!bound) return std::unexpected(CallFailure{CallFailure::Kind::BadArguments, bound.error()});
  return wait_for([&](auto done) {
    // The binding is already done, so this binder just hands over a copy of the bound function in
    // the form start expects.
    start(*entry, [fn = std::move(*bound)]() -> std::expected<CommandTable::Bound, CallFailure> { return fn; },
          std::move(done));
  });
}

}  // namespace lumo::core
