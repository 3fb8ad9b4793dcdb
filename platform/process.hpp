#pragma once
#include <optional>

namespace lumo::platform {

// A child process the launcher started and may still be running.
class RunningProcess {
 public:
  virtual ~RunningProcess() = default;
  // Asks without waiting: empty while running, else the exit code. An error counts as ended.
  virtual std::optional<int> try_wait() = 0;
  // Ends the process; a stop from the launcher reports exit code 1.
  virtual void terminate() = 0;
};

}  // namespace lumo::platform
