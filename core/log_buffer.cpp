#include "core/log_buffer.hpp"

namespace lumo::core {

void LogBuffer::append(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

void LogBuffer::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace lumo::core
