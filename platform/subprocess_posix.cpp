#include "platform/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.hpp"

extern char** environ;

namespace lumo::platform {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int exit_code(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : o.environment) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

// Detached children whose Child object went away before they ended; one thread reaps them.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* r = new Reaper();  // never destroyed: children may end after main returns
    return *r;
  }
  void adopt(int pidfd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(pidfd);
    if (!running_) {
      running_ = true;
      std::thread([this] { loop(); }).detach();
    }
  }

 private:
  void loop() {
    for (;;) {
      std::vector<pollfd> polls;
      {
        std::lock_guard lock(mutex_);
        if (fds_.empty()) {
          running_ = false;
          return;
        }
        for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
      }
      // Re-checks the list now and then for newly adopted children.
      ::poll(polls.data(), polls.size(), 200);
      for (const auto& p : polls) {
        if (p.revents == 0) continue;
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p.fd), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid == 0) {
          continue;
        }
        std::lock_guard lock(mutex_);
        std::erase(fds_, p.fd);
        ::close(p.fd);
      }
    }
  }
  std::mutex mutex_;
  std::vector<int> fds_;
  bool running_ = false;
};

// Where a program named without a folder is found, as posix_spawnp would find it: the launcher's PATH.
std::string search_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return name;
    dirs.remove_prefix(colon + 1);
  }
}

// Everything the guard and the program need, made before the fork: after it, in a process with
// other threads, only calls that allocate nothing are safe.
struct GuardedStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_folder;  // or null
  int out, err;                // the child's ends of the output pipes, or -1
  int null_device;
  int lifeline;                // read end: end of file once the launcher is gone
  int exec_error;              // write end: the exec's errno, or end of file once it succeeded
};

[[noreturn]] void run_program(const GuardedStart& s) {
  ::dup2(s.null_device, 0);
  ::dup2(s.out >= 0 ? s.out : s.null_device, 1);
  ::dup2(s.err >= 0 ? s.err : s.null_device, 2);
  // Nothing of the launcher's (the lifeline included) reaches the program but its exec error pipe,
  // which is close-on-exec and moved past the standard streams first.
  const int report = ::fcntl(s.exec_error, F_DUPFD_CLOEXEC, 3);
  ::syscall(SYS_close_range, 3, report - 1, 0);
  ::syscall(SYS_close_range, report + 1, ~0U, 0);
  int err = 0;
  if (s.working_folder != nullptr && ::chdir(s.working_folder) != 0) {
    err = errno;
  } else {
    ::execve(s.program, s.argv, s.envp);
    err = errno;
  }
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// The group's leader: starts the program, then either ends with its status or, when the launcher
// goes first, ends the whole group.
[[noreturn]] void run_guard(const GuardedStart& s) {
  ::setpgid(0, 0);
  // The launcher's handlers mean nothing here; a dead pipe must not end the program's output.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &plain, nullptr);
  }
  plain.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const pid_t program = ::fork();
  if (program == 0) run_program(s);
  ::close(s.exec_error);
  if (program < 0) ::_exit(127);
  const int pidfd = pidfd_open(program);
  pollfd watch[2] = {{s.lifeline, POLLIN, 0}, {pidfd, POLLIN, 0}};
  while (pidfd >= 0) {
    if (::poll(watch, 2, -1) < 0) continue;
    if (watch[1].revents != 0) break;
    if (watch[0].revents != 0) ::kill(0, SIGKILL);  // the launcher is gone: the whole group goes
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(program), &info, WEXITED) != 0 && errno == EINTR) {
  }
  if (info.si_code == CLD_EXITED) ::_exit(info.si_status);
  // Ended by a signal: so does the guard, so the launcher reads the same status.
  plain.sa_handler = SIG_DFL;
  ::sigaction(info.si_status, &plain, nullptr);
  ::kill(::getpid(), info.si_status);
  ::_exit(128 + info.si_status);
}

}  // namespace

Child::~Child() {
  close_fd(out_);
  close_fd(err_);
  close_fd(lifeline_);
  if (pidfd_ < 0) return;
  if (status_) {
    ::close(pidfd_);
  } else {
    Reaper::instance().adopt(pidfd_);
  }
}

std::optional<int> Child::reap(bool block) {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  if (pidfd_ < 0) return status_ = -1;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | (block ? 0 : WNOHANG));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return status_ = -1;
  if (info.si_pid == 0) return std::nullopt;  // still running
  // A stop from the launcher reads like a termination with exit code 1.
  status_ = stopped_ && info.si_code == CLD_KILLED && info.si_status == SIGKILL ? 1 : exit_code(info);
  return status_;
}

std::optional<int> Child::try_wait() { return reap(false); }

int Child::wait() {
  // Wait for readiness without the lock, so queries from other threads answer meanwhile.
  int fd;
  {
    std::lock_guard lock(mutex_);
    if (status_) return *status_;
    fd = pidfd_;
  }
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return reap(true).value_or(-1);
}

void Child::kill_group() {
  std::lock_guard lock(mutex_);
  // After reaping, the group id may belong to someone else.
  if (status_) return;
  ::kill(-static_cast<pid_t>(pid_), SIGKILL);
}

bool Child::stop() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  stopped_ = true;
  // A group that has just gone (but is not reaped yet) has ended all the same.
  return ::kill(-static_cast<pid_t>(pid_), SIGKILL) == 0 || errno == ESRCH;
}

int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }

namespace {

// Starts the guard and, through it, the program; 0 or the errno of the failed start. `lifeline`
// receives the write end the launcher keeps for as long as the child may run.
int spawn_guarded(const SpawnOptions& o, const std::string& program, char* const* argv, char* const* envp, int out,
                  int err, pid_t& pid, int& lifeline) {
  int life[2], report[2];
  if (::pipe2(life, O_CLOEXEC) != 0) return errno;
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(life[0]);
    ::close(life[1]);
    return e;
  }
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const std::string folder = o.working_folder ? o.working_folder->string() : std::string();
  const GuardedStart start{program.c_str(), argv, envp, o.working_folder ? folder.c_str() : nullptr,
                           out, err, null_device, life[0], report[1]};
  pid = ::fork();
  if (pid == 0) {
    ::close(life[1]);
    ::close(report[0]);
    run_guard(start);
  }
  const int fork_error = errno;
  ::close(life[0]);
  ::close(report[1]);
  if (null_device >= 0) ::close(null_device);
  if (pid < 0) {
    ::close(life[1]);
    ::close(report[0]);
    return fork_error;
  }
  // Both sides set the group, so a stop that comes at once cannot reach the launcher's own group.
  ::setpgid(pid, pid);
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    ::close(life[1]);
    return exec_error;
  }
  lifeline = life[1];
  return 0;
}

}  // namespace

std::expected<std::shared_ptr<Child>, std::string> spawn(const SpawnOptions& o) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  if (o.pipe_output && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int err = errno;
    cleanup();
    return std::unexpected(errno_text(err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (o.pipe_output) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors a library opened without close-on-exec must not leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (o.working_folder) posix_spawn_file_actions_addchdir_np(&actions, o.working_folder->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  // A game outlives a closed launcher: writes to a dead pipe must not kill it. A spawn cannot set
  // a disposition to "ignore", only keep ours, so ours is made "ignore" first (the launcher wants
  // that for its own sockets anyway).
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  sigdelset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text;
  // A relative path names a file from our folder, not from the child's working folder.
  std::error_code ec;
  const bool relative = o.program.is_relative() && o.program.native().find('/') != std::string::npos;
  argv_text.push_back(relative ? std::filesystem::absolute(o.program, ec).string() : o.program.string());
  argv_text.insert(argv_text.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const bool search = o.program.native().find('/') == std::string::npos;
  int lifeline = -1;
  int rc = 0;
  if (o.ends_with_launcher) {
    rc = spawn_guarded(o, search ? search_program(argv_text[0]) : argv_text[0], argv.data(), envp.data(),
                       out_pipe[1], err_pipe[1], pid, lifeline);
  } else {
    rc = search ? posix_spawnp(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data())
                : posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    cleanup();
    return std::unexpected(errno_text(rc));
  }
  // Race-free: the pid cannot be reused before we reap it, and only we reap.
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    int err = errno;
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    cleanup();
    return std::unexpected(errno_text(err));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return std::shared_ptr<Child>(new Child(pid, pidfd, out_pipe[0], err_pipe[0], lifeline));
}

bool process_exists(unsigned long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

std::expected<void, std::string> spawn_detached(const SpawnOptions& options) {
  SpawnOptions o = options;
  o.pipe_output = false;
  auto child = spawn(o);
  if (!child) return std::unexpected(child.error());
  return {};  // the Child hands its pidfd to the reaper as it goes
}

}  // namespace lumo::platform
