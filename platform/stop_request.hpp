#pragma once
// The user's order to stop a launcher that runs without a window: Ctrl+C, a closed terminal or a
// termination request (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break, a closed console,
// log-off and shut-down).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace lumo::platform {

class StopRequests {
 public:
  // Create before any other thread starts: on Linux the stop signals are blocked here, so every
  // thread started later inherits that and the order cannot land in a worker.
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // Blocks until a stop is requested.
  void wait();
  // Calls `on_stop` on a thread of its own once for each request, until end_watch() or the end of
  // this object. At most one watch at a time.
  void watch(std::function<void()> on_stop);
  void end_watch();

 private:
#ifdef _WIN32
  friend struct ConsoleHandler;
  void requested();
  std::mutex mutex_;
  std::condition_variable changed_;
  // Requests arrived and requests handed to wait() or the watch; a request that comes before
  // either is asked for is kept, as a pending signal is on Linux. Both guarded by mutex_.
  std::uint64_t requests_ = 0;
  std::uint64_t taken_ = 0;
  bool ending_ = false;         // guarded by mutex_
#endif
  std::thread watcher_;
};

}  // namespace lumo::platform
