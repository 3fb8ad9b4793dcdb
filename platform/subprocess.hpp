#pragma once
#include <atomic>
// The one owner of child processes. A child is reaped or released only through its Child object
// (by pidfd on Linux, by process handle on Windows), so no query, watcher or helper can steal
// another's exit status.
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
  std::filesystem::path program;  // a bare name is looked up on PATH (on Windows with ".exe" added)
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> working_folder;
  // Applied in order over the launcher's own environment: a value sets, nullopt removes. Names
  // compare as the system does (on Windows without regard to case).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // Piped standard output and error; otherwise both go to the null device. Stdin is always the null
  // device.
  bool pipe_output = false;
  // The child and everything it starts end when the launcher ends, however it ends (a builder's
  // compilers must not run on for nobody); otherwise the child may outlive the launcher (the game).
  bool ends_with_launcher = false;
};

// A started child without a terminal or console window that inherits none of the launcher's
// descriptors or handles besides its own standard streams.
// Linux: its own process group, empty signal mask, default signal dispositions except SIGPIPE
// ignored. Windows: its own job object (when the system allows one), which its own children join.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  unsigned long pid() const { return pid_; }
  // Without waiting: empty while running, else the exit code as a signed 32-bit number (Linux:
  // 128 + N for a signal N). Once seen, the status is kept, so every later query gives the same
  // answer. An error counts as ended (-1).
  std::optional<int> try_wait();
  // Blocks until the child ends.
  int wait();
  // True for the first caller only: of the threads that see the child end, that one reports it.
  bool claim_end_report() { return !end_reported_.exchange(true); }
  // Ends the child and everything it started: SIGKILL to its process group on Linux; on Windows,
  // which has no signals, termination of its job (or of the child alone without one) with exit
  // code 1.
  void kill_group();
  // The launcher's stop: like kill_group, and the exit code then reads 1 on every platform. True
  // when the child was ended or had already ended; a refusal for lack of access still counts unless
  // the child's state then cannot be queried; any other failure gives false.
  bool stop();

  // The read ends of the output pipes (-1 without pipe_output), as C runtime descriptors. Whoever
  // reads them owns them until they take them; take_* hands the descriptor over (never inherited by
  // later children); close it with close_descriptor.
  int take_stdout();
  int take_stderr();

 private:
  friend std::expected<std::shared_ptr<Child>, std::string> spawn(const SpawnOptions&);
#ifdef _WIN32
  Child(unsigned long pid, void* process, void* job, int out, int err)
      : pid_(pid), process_(process), job_(job), out_(out), err_(err) {}
#else
  Child(unsigned long pid, int pidfd, int out, int err, int lifeline = -1)
      : pid_(pid), pidfd_(pidfd), out_(out), err_(err), lifeline_(lifeline) {}
#endif
  std::optional<int> reap(bool block);

  unsigned long pid_;
#ifdef _WIN32
  void* process_;  // process handle; closed only with the Child
  void* job_;      // job handle, or null when the system refused one
#else
  int pidfd_;
  bool stopped_ = false;
#endif
  int out_, err_;
#ifndef _WIN32
  int lifeline_;  // the write end a guard watches (ends_with_launcher), or -1
#endif
  std::mutex mutex_;  // guards status_ (and on Linux pidfd_ and stopped_)
  std::optional<int> status_;
  std::atomic<bool> end_reported_{false};
};

std::expected<std::shared_ptr<Child>, std::string> spawn(const SpawnOptions& options);

// Starts a program and lets it go: nobody waits for it and nothing of it is kept (on Linux the
// subprocess layer reaps it when it ends so it never lingers as a zombie).
std::expected<void, std::string> spawn_detached(const SpawnOptions& options);

// Whether a process with this id may still be running; only a definite "no such process" is false.
bool process_exists(unsigned long pid);

// Closes a descriptor handed out by take_stdout/take_stderr.
void close_descriptor(int fd);

// Reads a pipe to its end in reads of `chunk` bytes, handing out each non-empty line as lossy
// UTF-8 without its line end (carriage returns at its end are dropped too). Closes `fd`.
void read_lines(int fd, const std::function<void(std::string line)>& on_line, std::size_t chunk = 8192);
// The same, handing out every line completed by one read at once, so a fast writer costs one
// hand-over per read rather than one per line. The callee may move the lines out.
void read_line_batches(int fd, const std::function<void(std::vector<std::string>& lines)>& on_lines,
                       std::size_t chunk = 8192);

}  // namespace lumo::platform
