#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace lumo::core {

// The last lines of game and builder output, oldest first.
class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 4000;

  void append(std::string line);
  void append_all(std::span<const std::string> lines);
  std::vector<std::string> snapshot() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace lumo::core
