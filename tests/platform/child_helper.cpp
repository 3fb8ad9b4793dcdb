// lumo-test-child: the program the subprocess tests start instead of shell tools, so the same tests
// run on every platform. Commands run in order, each with a fixed number of arguments:
//   out TEXT, err TEXT  write TEXT to standard output / error, with \n \r \\ and \xHH decoded
//   args                write every remaining argument as [argument] on a line of its own
//   cwd                 the working folder (UTF-8)
//   env NAME            the variable's value, or "unset"
//   env-starting TEXT   every environment entry that starts with TEXT without regard to case, in
//                       the order of the environment block
//   exit CODE           end with CODE
//   crash               end as a crashed program does (Windows: 0xC0000005; elsewhere SIGKILL)
//   sleep MS            sleep MS milliseconds
//   grandchild MS       start a copy of this program that sleeps MS, sharing our standard streams
//   late MS FILE        after MS milliseconds write "lost" to both outputs, then create FILE
//   fill N              write N bytes of 'x'
//   handle N            "open NAME" when N is a handle (Windows) or descriptor we hold, NAME being
//                       the final part of its file name; otherwise "closed"
//   posix               (not on Windows) "own-group", "unblocked", "sigpipe-ignored" as they hold
// With LUMO_TEST_CHILD_RECORD set it runs no commands: it appends each argument as a line to that
// file, as a stand-in for a program such as the file browser that a test cannot let run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/folders.hpp"
#include "platform/text.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using namespace lumo;

void write(FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string file_name_part(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifdef _WIN32
void env_starting(const std::string& start) {
  const std::wstring wanted = platform::wide_from_utf8(start);
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring_view entry(p);
    if (entry.size() >= wanted.size() &&
        CompareStringOrdinal(entry.data(), static_cast<int>(wanted.size()), wanted.data(),
                             static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL) {
      write(stdout, platform::utf8_from_wide(entry) + "\n");
    }
  }
  FreeEnvironmentStringsW(block);
}

[[noreturn]] void crash() { ExitProcess(0xC0000005); }

void start_grandchild(const std::string& ms) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + platform::wide_from_utf8(ms);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    write(stderr, "grandchild failed\n");
    std::exit(98);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

std::string handle_state(const std::string& value) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(handle, path, static_cast<DWORD>(std::size(path)), 0);
  if (n == 0 || n >= std::size(path)) return "closed";
  return "open " + file_name_part(platform::utf8_from_wide(std::wstring_view(path, n)));
}
#else

void env_starting(const std::string& start) {
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncasecmp(*e, start.c_str(), start.size()) == 0) write(stdout, std::string(*e) + "\n");
  }
}

[[noreturn]] void crash() {
  ::kill(::getpid(), SIGKILL);
  std::abort();
}

void start_grandchild(const std::string& ms) {
  std::string self = "/proc/self/exe", sleep = "sleep", time = ms;
  char* argv[] = {self.data(), sleep.data(), time.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
    write(stderr, "grandchild failed\n");
    std::exit(98);
  }
}

std::string handle_state(const std::string& value) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + value, ec);
  if (ec) return "closed";
  return "open " + file_name_part(target.string());
}

std::string posix_state() {
  std::string out;
  if (::getpgrp() == ::getpid()) out += "own-group\n";
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  bool blocked = false;
  for (int s = 1; s < SIGRTMAX; ++s) blocked = blocked || sigismember(&mask, s) == 1;
  if (!blocked) out += "unblocked\n";
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  if (pipe_action.sa_handler == SIG_IGN) out += "sigpipe-ignored\n";
  return out;
}
#endif

void sleep_ms(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(ms))); }

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes go out exactly as given: no "\r" added before a line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  if (const auto record = platform::env_var("LUMO_TEST_CHILD_RECORD")) {
    std::ofstream out(platform::path_from_utf8(*record), std::ios::binary | std::ios::app);
    for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\n';
    return out ? 0 : 97;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& command = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) {
        write(stderr, "missing argument for " + command + "\n");
        std::exit(99);
      }
      return args[++i];
    };
    if (command == "out") {
      write(stdout, decode(next()));
    } else if (command == "err") {
      write(stderr, decode(next()));
    } else if (command == "args") {
      while (i + 1 < args.size()) write(stdout, "[" + args[++i] + "]\n");
    } else if (command == "cwd") {
      const auto folder = std::filesystem::current_path().u8string();
      write(stdout, std::string(folder.begin(), folder.end()) + "\n");
    } else if (command == "env") {
      write(stdout, platform::env_var(next().c_str()).value_or("unset") + "\n");
    } else if (command == "env-starting") {
      env_starting(next());
    } else if (command == "exit") {
      std::exit(std::stoi(next()));
    } else if (command == "crash") {
      crash();
    } else if (command == "sleep") {
      sleep_ms(next());
    } else if (command == "grandchild") {
      start_grandchild(next());
    } else if (command == "late") {
      sleep_ms(next());
      const std::string& file = next();
      write(stdout, "lost\n");
      write(stderr, "lost\n");
      std::ofstream(std::filesystem::path(std::u8string(file.begin(), file.end()))) << "done";
    } else if (command == "fill") {
      write(stdout, std::string(std::stoull(next()), 'x'));
    } else if (command == "handle") {
      write(stdout, handle_state(next()) + "\n");
#ifndef _WIN32
    } else if (command == "posix") {
      write(stdout, posix_state());
#endif
    } else {
      write(stderr, "unknown command " + command + "\n");
      return 99;
    }
  }
  return 0;
}
