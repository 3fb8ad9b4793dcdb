#pragma once
// The one owner of child processes. A child is reaped only through its Child object (by pidfd),
// so no query, watcher or helper can steal another's exit status.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

struct SpawnOptions {
  std::filesystem::path program;  // a bare name is looked up on PATH
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> working_folder;
  // Applied in order over the launcher's own environment: a value sets, nullopt removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Piped standard output and error; otherwise both go to /dev/null. Stdin is always /dev/null.
  bool pipe_output = false;
};

// A started child: its own process group, no terminal, empty signal mask, default signal
// dispositions except SIGPIPE ignored, and none of the launcher's descriptors.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Without waiting: empty while running, else the exit code (128 + N for a signal N). Once seen,
  // the status is kept, so every later query gives the same answer. An error counts as ended (-1).
  std::optional<int> try_wait();
  // Blocks until the child ends.
  int wait();
  // SIGKILL to the child's whole process group.
  void kill_group();
  // The launcher's stop: like kill_group, and the exit code then reads 1, as a terminated game's
  // does on every platform.
  void stop();

  // The read ends of the output pipes (-1 without pipe_output). Whoever reads them owns them
  // until they take them; take_* hands the descriptor over (close-on-exec set).
  int take_stdout();
  int take_stderr();

 private:
  friend std::expected<std::shared_ptr<Child>, std::string> spawn(const SpawnOptions&);
  Child(pid_t pid, int pidfd, int out, int err) : pid_(pid), pidfd_(pidfd), out_(out), err_(err) {}
  std::optional<int> reap(bool block);

  pid_t pid_;
  int pidfd_;
  int out_, err_;
  std::mutex mutex_;  // guards status_ and pidfd_
  std::optional<int> status_;
  bool stopped_ = false;
};

std::expected<std::shared_ptr<Child>, std::string> spawn(const SpawnOptions& options);

// Starts a program and lets it go: nobody waits for it, and the subprocess layer reaps it when it
// ends so it never lingers as a zombie.
std::expected<void, std::string> spawn_detached(const SpawnOptions& options);

// Reads a pipe to its end in reads of `chunk` bytes, handing out each non-empty line as lossy
// UTF-8 without its line end (carriage returns at its end are dropped too). Closes `fd`.
void read_lines(int fd, const std::function<void(std::string line)>& on_line, std::size_t chunk = 8192);
// The same, handing out every line completed by one read at once, so a fast writer costs one
// hand-over per read rather than one per line. The callee may move the lines out.
void read_line_batches(int fd, const std::function<void(std::vector<std::string>& lines)>& on_lines,
                       std::size_t chunk = 8192);

}  // namespace lumo::platform
