#include "platform/event_channel.hpp"

#include <algorithm>

namespace lumo::platform {

namespace {
// A page that stops reading must not make the backend hold unbounded memory.
constexpr std::size_t kMaxQueued = 10000;
}  // namespace

std::optional<Event> EventSubscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

bool EventSubscription::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventChannel::emit(std::string name, std::string payload_json) {
  // The channel lock is held across the fan-out so all listeners see one global order.
  std::lock_guard lock(mutex_);
  for (auto& sub : subs_) {
    {
      std::lock_guard sl(sub->mutex_);
      if (sub->closed_) continue;
      if (sub->queue_.size() >= kMaxQueued) sub->queue_.pop_front();
      sub->queue_.push_back(Event{name, payload_json});
    }
    sub->cv_.notify_one();
  }
}

std::shared_ptr<EventSubscription> EventChannel::subscribe() {
  auto sub = std::make_shared<EventSubscription>();
  std::lock_guard lock(mutex_);
  if (closed_) sub->closed_ = true;
  subs_.push_back(sub);
  return sub;
}

void EventChannel::unsubscribe(const std::shared_ptr<EventSubscription>& sub) {
  std::lock_guard lock(mutex_);
  std::erase(subs_, sub);
}

void EventChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& sub : subs_) {
    {
      std::lock_guard sl(sub->mutex_);
      sub->closed_ = true;
    }
    sub->cv_.notify_all();
  }
}

std::size_t EventChannel::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subs_.size();
}

}  // namespace lumo::platform
