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

}  // namespace

Child::~Child() {
  close_fd(out_);
  close_fd(err_);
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
  int rc = search ? posix_spawnp(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data())
                  : posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(), envp.data());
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
  return std::shared_ptr<Child>(new Child(pid, pidfd, out_pipe[0], err_pipe[0]));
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
