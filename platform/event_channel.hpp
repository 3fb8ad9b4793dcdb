#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
  // Every queued event, oldest first; the queue is left empty.
  std::deque<Event> take();
  bool closed() const;

 private:
  friend class EventChannel;
  struct Queue {
    std::deque<Event> events;
    bool closed = false;
  };
  mutable std::mutex mutex_;  // guards queue_
  Queue queue_;
  // Called when the queue stops being empty or the channel closes; must return at once.
  std::function<void()> ready_;
};

// Carries named events from the backend to every connected page, in the order they were emitted.
class EventChannel {
 public:
  void emit(std::string name, std::string payload_json);
  // `ready` runs on the emitting thread whenever the new subscription has events to take after
  // having none, and when the channel closes; it only schedules the reading.
  std::shared_ptr<EventSubscription> subscribe(std::function<void()> ready);
  void unsubscribe(const std::shared_ptr<EventSubscription>& sub);
  // Ends every subscription (server shutdown).
  void close();
  std::size_t subscriber_count() const;

 private:
  mutable std::mutex mutex_;  // guards subs_ and closed_, one listener list
  std::vector<std::shared_ptr<EventSubscription>> subs_;
  bool closed_ = false;
};

}  // namespace lumo::platform
