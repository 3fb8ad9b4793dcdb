#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::core {

// The last lines of game and builder output, oldest first.
class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 4000;

  void append(std::string line);
  std::vector<std::string> snapshot() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace lumo::core
