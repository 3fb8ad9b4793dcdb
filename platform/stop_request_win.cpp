#include <windows.h>

#include <atomic>

#include "platform/stop_request.hpp"

namespace lumo::platform {

// The console calls its handlers on a thread of its own; they reach the one live StopRequests here.
struct ConsoleHandler {
  static inline std::atomic<StopRequests*> current{nullptr};

  static BOOL WINAPI on_event(DWORD event) {
    StopRequests* target = current.load();
    if (target == nullptr) return FALSE;
    target->requested();
    // For these the system ends the process as soon as the handler returns; holding the handler
    // gives the launcher its few seconds to stop in order, and its exit ends this thread too.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
    return TRUE;
  }
};

StopRequests::StopRequests() {
  ConsoleHandler::current.store(this);
  ::SetConsoleCtrlHandler(&ConsoleHandler::on_event, TRUE);
}

StopRequests::~StopRequests() {
  end_watch();
  ::SetConsoleCtrlHandler(&ConsoleHandler::on_event, FALSE);
  ConsoleHandler::current.store(nullptr);
}

void StopRequests::requested() {
  std::lock_guard lock(mutex_);
  ++requests_;
  changed_.notify_all();
}

void StopRequests::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return requests_ != taken_; });
  taken_ = requests_;
}

void StopRequests::watch(std::function<void()> on_stop) {
  {
    std::lock_guard lock(mutex_);
    ending_ = false;
  }
  watcher_ = std::thread([this, on_stop = std::move(on_stop)] {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || requests_ != taken_; });
      if (ending_) return;
      const std::uint64_t count = requests_ - taken_;
      taken_ = requests_;
      lock.unlock();
      for (std::uint64_t i = 0; i < count; ++i) on_stop();
      lock.lock();
    }
  });
}

void StopRequests::end_watch() {
  if (!watcher_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  watcher_.join();
}

}  // namespace lumo::platform
