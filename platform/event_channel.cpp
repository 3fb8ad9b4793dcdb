#include "platform/event_channel.hpp"

#include <algorithm>
#include <utility>

namespace lumo::platform {

namespace {
// A page that stops reading must not make the backend hold unbounded memory.
constexpr std::size_t kMaxQueued = 10000;
}  // namespace

std::deque<Event> EventSubscription::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_.events, {});
}

bool EventSubscription::closed() const {
  std::lock_guard lock(mutex_);
  return queue_.closed;
}

void EventChannel::emit(std::string name, std::string payload_json) {
  std::vector<std::shared_ptr<EventSubscription>> woken;
  {
    // The channel lock is held across the fan-out so all listeners see one global order.
    std::lock_guard lock(mutex_);
    for (auto& sub : subs_) {
      std::lock_guard sl(sub->mutex_);
      auto& q = sub->queue_;
      if (q.closed) continue;
      if (q.events.size() >= kMaxQueued) q.events.pop_front();
      q.events.push_back(Event{name, payload_json});
      // A listener with events already waiting has been woken and will take this one too.
      if (q.events.size() == 1) woken.push_back(sub);
    }
  }
  for (auto& sub : woken) sub->ready_();
}

std::shared_ptr<EventSubscription> EventChannel::subscribe(std::function<void()> ready) {
  auto sub = std::make_shared<EventSubscription>();
  sub->ready_ = std::move(ready);
  std::lock_guard lock(mutex_);
  if (closed_) sub->queue_.closed = true;
  subs_.push_back(sub);
  return sub;
}

void EventChannel::unsubscribe(const std::shared_ptr<EventSubscription>& sub) {
  std::lock_guard lock(mutex_);
  std::erase(subs_, sub);
}

void EventChannel::close() {
  std::vector<std::shared_ptr<EventSubscription>> subs;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    subs = subs_;
  }
  for (auto& sub : subs) {
    {
      std::lock_guard sl(sub->mutex_);
      sub->queue_.closed = true;
    }
    sub->ready_();
  }
}

std::size_t EventChannel::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subs_.size();
}

}  // namespace lumo::platform
