/*
 * Receives stop signals with sigwait on an ordinary thread, not in a signal handler, so the
 * callback is not bound by a handler's limits; the constructor must block them first, since
 * sigwait takes them from the pending set.
 */
#include <pthread.h>
#include <signal.h>

#include "platform/stop_request.hpp"

namespace lumo::platform {

namespace {

// SIGUSR1 only ends a watch; it is never a stop order.
sigset_t watched(bool with_wake) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  if (with_wake) sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

StopRequests::StopRequests() {
  const sigset_t set = watched(true);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopRequests::~StopRequests() { end_watch(); }

void StopRequests::wait() {
  const sigset_t set = watched(false);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

void StopRequests::watch(std::function<void()> on_stop) {
  watcher_ = std::thread([on_stop = std::move(on_stop)] {
    const sigset_t set = watched(true);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0 || sig == SIGUSR1) return;
      on_stop();
    }
  });
}

void StopRequests::end_watch() {
  if (watcher_.joinable()) {
    // Aimed at the watcher thread alone. During a running on_stop it stays pending, so the join
    // waits for that call to return.
    pthread_kill(watcher_.native_handle(), SIGUSR1);
    watcher_.join();
  }
}

}  // namespace lumo::platform
