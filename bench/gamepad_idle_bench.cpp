// The gamepad thread's idle cost with no controller: process CPU time while it polls, against a
// baseline thread that only wakes on the same 16 ms period, in the same run. Also the cost of one
// poll step on its own.
// Usage: bench_gamepad_idle [seconds per phase]
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "gamepad/gamepad.hpp"

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Share of one core the process used while `phase` ran for `seconds`, after a short settle.
template <class Start>
double core_share(double seconds, Start start) {
  auto running = start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = process_cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return cpu / wall * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  auto pads = std::make_shared<lumo::core::PadList>();
  auto capture = std::make_shared<lumo::core::CaptureSlot>();

  const double baseline = core_share(seconds, [] {
    return std::jthread([](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      while (!stop.stop_requested()) wake.wait_for(lock, stop, std::chrono::milliseconds(16), [] { return false; });
    });
  });
  const double poller = core_share(seconds, [&] { return std::make_unique<lumo::gamepad::GamepadThread>(pads, capture); });

  auto direct = lumo::gamepad::GamepadPoller::open(pads, capture);
  if (!direct) {
    std::fprintf(stderr, "the gamepad library did not start\n");
    return 1;
  }
  constexpr int kPolls = 20000;
  const double cpu0 = process_cpu_seconds();
  for (int i = 0; i < kPolls; ++i) direct->poll();
  const double per_poll_us = (process_cpu_seconds() - cpu0) / kPolls * 1e6;

  std::printf("idle, no controller, %.0f s each: bare 16 ms wake-ups %.3f %% of one core, gamepad thread %.3f %% "
              "(ratio %.2fx); one poll step %.1f us of CPU; target under 1 %%\n",
              seconds, baseline, poller, baseline > 0 ? poller / baseline : 0.0, per_poll_us);
  return poller < 1.0 ? 0 : 1;
}
