// Stop requests from the system, sent to this test process itself. Linux only: on Windows a Ctrl+C
// reaches every process on the console, the test runner too, so it is tried by hand there.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/stop_request.hpp"

namespace lumo {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// Ctrl+C as the system delivers it to this process.
void request_stop() { ASSERT_EQ(::kill(::getpid(), SIGINT), 0); }

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(StopRequests, ARequestBeforeTheWaitIsKeptAndEndsIt) {
  platform::StopRequests stops;
  request_stop();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    stops.wait();
    returned = true;
  });
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  waiter.join();
}

TEST(StopRequests, TheWatchRunsOncePerRequestUntilItEnds) {
  platform::StopRequests stops;
  std::atomic<int> calls{0};
  stops.watch([&] { ++calls; });
  request_stop();
  EXPECT_TRUE(eventually([&] { return calls == 1; }));
  request_stop();
  EXPECT_TRUE(eventually([&] { return calls == 2; }));
  stops.end_watch();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace lumo

#endif  // _WIN32
