// Stop requests from the system, sent to this test process itself.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/stop_request.hpp"

namespace lumo {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// Ctrl+C as the system delivers it to this process.
void request_stop() {
#ifdef _WIN32
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
#else
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
#endif
}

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
