/*
 * Drives a core::Dispatcher with small command tables. A table holds named commands, their typed
 * arguments and the way each is run; it is handed over with a LauncherState, and calls go in as a
 * name and a JSON text. What comes back is JSON or bytes, or a failure with a kind and a message.
 * The first tests check conversion and refusal, the later ones watch how handlers overlap and in
 * which order they run. Handlers hold references to locals of the test, so those are declared
 * before the dispatcher and outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <thread>

#include "core/dispatch.hpp"

namespace lumo {
namespace {

using core::CallFailure;
using core::CommandContext;
using core::ordered_json;
using core::Outcome;
using core::Runs;

// Counts runs of the typed handler, which lets a test show that a refused call never got that far.
// It is atomic because the handler may run on a thread other than the one that reads the count.
struct Probe {
  std::atomic<int> calls{0};
};

core::CommandTable table(Probe& p) {
  core::CommandTable t;
  t.command("typed", Runs::CommandThread)
      .arg<std::string>("text")
      .arg<bool>("flag")
      .arg<std::uint32_t>("count")
      .arg<std::optional<std::string>>("maybe")
      .arg<std::vector<std::uint32_t>>("ids")
      .run([&p](CommandContext&, auto text, auto flag, auto count, auto maybe, auto ids) {
        ++p.calls;
        // Echoes the converted values as a JSON array, with null for an optional that was not
        // given.
        return ordered_json{text, flag, count, maybe ? ordered_json(*maybe) : ordered_json(nullptr), ids};
      });
  t.command("fails", Runs::Task).run([](CommandContext&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Nope: x"));
  });
  t.command("bytes", Runs::Blocking).run([](CommandContext&) { return core::Bytes{1, 2, 3}; });
  // The return type is spelled out since a body that only throws would deduce void.
  t.command("throws", Runs::CommandThread).run([](CommandContext&) -> bool { throw std::runtime_error("Broke: y"); });
  t.command("maybe_none", Runs::Task).run([](CommandContext&) { return std::optional<std::string>{}; });
  return t;
}

TEST(Dispatch, ConvertsArgumentsAndRunsTheHandler) {
  Probe p;
  core::LauncherState state;
  core::Dispatcher d(table(p), state);
  // 4294967295 is the largest std::uint32_t. The optional maybe is left out and comes back as
  // null, and the undeclared key other is ignored.
  auto r = d.call("typed", std::string(R"({"text":"a","flag":true,"count":4294967295,"ids":[1,2],"other":0})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::get<ordered_json>(*r), ordered_json::parse(R"(["a",true,4294967295,null,[1,2]])"));
  auto b = d.call("bytes", std::string("{}"));
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<core::Bytes>(*b), (core::Bytes{1, 2, 3}));
}

TEST(Dispatch, RefusesBadCallsBeforeAnyHandlerRuns) {
  Probe p;
  core::LauncherState state;
  core::Dispatcher d(table(p), state);
  const std::string good = R"("text":"a","flag":true,"count":1,"ids":[])";
  struct Case {
    std::string name, body;
    CallFailure::Kind kind;
    std::string message;
  };
  // The first two cases show that names are case-sensitive and are looked up before the body is
  // read: nope gets a body that is not JSON and still fails for its name. For a required argument,
  // missing and null give different messages. 4294967296 is one more than the range allows.
  std::vector<Case> cases = {
      {"Typed", "{" + good + "}", CallFailure::Kind::UnknownCommand, "Unknown command `Typed`."},
      {"nope", "not json", CallFailure::Kind::UnknownCommand, "Unknown command `nope`."},
      {"typed", "{\"text\":", CallFailure::Kind::BadArguments, "The arguments for command `typed` are not a JSON object."},
      {"typed", "[1]", CallFailure::Kind::BadArguments, "The arguments for command `typed` are not a JSON object."},
      {"typed", R"({"flag":true,"count":1,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `text` for command `typed`: the argument is missing."},
      {"typed", R"({"text":null,"flag":true,"count":1,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `text` for command `typed`: expected a string, found null."},
      {"typed", R"({"text":"a","flag":"yes","count":1,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `flag` for command `typed`: expected a boolean, found a string."},
      {"typed", R"({"text":"a","flag":true,"count":-3,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `count` for command `typed`: expected an integer from 0 to 4294967295, found the number -3."},
      {"typed", R"({"text":"a","flag":true,"count":1.5,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `count` for command `typed`: expected an integer from 0 to 4294967295, found the number 1.5."},
      {"typed", R"({"text":"a","flag":true,"count":4294967296,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `count` for command `typed`: expected an integer from 0 to 4294967295, found the number 4294967296."},
      {"typed", R"({"text":"a","flag":true,"count":1,"maybe":7,"ids":[]})", CallFailure::Kind::BadArguments,
       "Invalid argument `maybe` for command `typed`: expected a string, found the number 7."},
      {"typed", R"({"text":"a","flag":true,"count":1,"ids":[1,"2"]})", CallFailure::Kind::BadArguments,
       "Invalid argument `ids` for command `typed`: in the array: expected an integer from 0 to 4294967295, found a string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = d.call(c.name, c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(p.calls.load(), 0);
  // An empty body is accepted where a command declares no arguments.
  auto f = d.call("fails", std::string());
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind, CallFailure::Kind::Handler);
  EXPECT_EQ(f.error().message, "Nope: x");
  // An exception thrown by the handler comes back as an ordinary failure carrying its what() text.
  auto thrown = d.call("throws", std::string());
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "Broke: y");
  // An empty optional is a successful result and turns into JSON null.
  auto none = d.call("maybe_none", std::string());
  ASSERT_TRUE(none);
  EXPECT_EQ(std::get<ordered_json>(*none), nullptr);
}

TEST(Dispatch, CommandThreadCallsNeverOverlapWhileTasksRunAlongside) {
  std::atomic<int> inside{0}, max_inside{0}, task_peak{0}, tasks_inside{0};
  core::CommandTable t;
  t.command("serial", Runs::CommandThread).run([&](CommandContext&) {
    int now = ++inside;
    max_inside = std::max(max_inside.load(), now);
    // The pause keeps each handler inside long enough for an overlap to raise the peak above 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return ordered_json(nullptr);
  });
  t.command("task", Runs::Task).run([&](CommandContext&) {
    int now = ++tasks_inside;
    task_peak = std::max(task_peak.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --tasks_inside;
    return ordered_json(nullptr);
  });
  core::LauncherState state;
  core::Dispatcher d(std::move(t), state);
  std::vector<std::thread> callers;
  // call gives back the result itself, so overlap needs callers on threads of their own: eight for
  // each command.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] { EXPECT_TRUE(d.call("serial", std::string("{}"))); });
    callers.emplace_back([&] { EXPECT_TRUE(d.call("task", std::string("{}"))); });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_GT(task_peak.load(), 1);
}

TEST(Dispatch, CommandThreadCallsRunInArrivalOrderWhateverTheirArgumentsCost) {
  std::mutex mutex;
  std::vector<std::uint32_t> order;
  core::CommandTable t;
  t.command("note", Runs::CommandThread).arg<std::uint32_t>("n").run([&](CommandContext&, std::uint32_t n) {
    std::lock_guard lock(mutex);
    order.push_back(n);
    return ordered_json(nullptr);
  });
  core::LauncherState state;
  core::Dispatcher d(std::move(t), state);
  // Every other call carries a body that takes far longer to read than the small ones around it.
  std::string padding = ",\"pad\":[0";
  // The command does not declare the pad key, so it is ignored. It holds 60,001 zeros and goes to
  // the even n only.
  for (int i = 0; i < 60000; ++i) padding += ",0";
  padding += "]";
  constexpr std::uint32_t kCalls = 40;
  std::latch all_done(kCalls);
  for (std::uint32_t n = 0; n < kCalls; ++n) {
    std::string body = "{\"n\":" + std::to_string(n) + (n % 2 == 0 ? padding : "") + "}";
    // One thread submits everything, which makes the arrival order simply 0 to 39.
    d.call_async("note", std::move(body), [&](core::CallResult r) {
      EXPECT_TRUE(r) << r.error().message;
      all_done.count_down();
    });
  }
  // Each callback counts down once, so this returns when all 40 results are in; order can then be
  // read without the mutex.
  all_done.wait();
  std::vector<std::uint32_t> wanted(kCalls);
  for (std::uint32_t n = 0; n < kCalls; ++n) wanted[n] = n;
  EXPECT_EQ(order, wanted);
}

}  // namespace
}  // namespace lumo
