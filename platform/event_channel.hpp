#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {

struct Event {
  std::string name;
  std::string payload_json;
};

// One listener's queue of events, filled in emission order.
class EventSubscription {
 public:
  // Waits up to `timeout` for the next event. Empty when the wait timed out or the channel closed.
  std::optional<Event> next(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  friend class EventChannel;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool closed_ = false;
};

// Carries named events from the backend to every connected page, in the order they were emitted.
class EventChannel {
 public:
  void emit(std::string name, std::string payload_json);
  std::shared_ptr<EventSubscription> subscribe();
  void unsubscribe(const std::shared_ptr<EventSubscription>& sub);
  // Wakes and ends every subscription (server shutdown).
  void close();
  std::size_t subscriber_count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventSubscription>> subs_;
  bool closed_ = false;
};

}  // namespace lumo::platform
