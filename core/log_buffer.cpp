#include "core/log_buffer.hpp"

namespace lumo::core {

void LogBuffer::append(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void LogBuffer::append_all(std::span<const std::string> lines) {
  // Lines that the later ones of this call would push out are never copied.
  if (lines.size() > kCapacity) lines = lines.last(kCapacity);
  std::lock_guard lock(mutex_);
  for (const auto& line : lines) {
    if (lines_.size() >= kCapacity) lines_.pop_front();
    lines_.push_back(line);
  }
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
