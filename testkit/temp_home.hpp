#pragma once
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"

namespace lumo::test {

// Sets (or, given nothing, removes) a variable of this process's environment; both sides UTF-8.
// On Windows both the C library's copy and the system's are changed, as the launcher reads both.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const auto wide = [](const std::string& s) { return platform::path_from_utf8(s).native(); };
  // The C library's copy first: it cannot hold an empty value (setting "" removes the variable), so
  // the system's copy, which can, is set after it.
  ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}
inline void unset_env(const std::string& name) { set_env(name, std::nullopt); }

// Whether taking a folder's permissions away keeps this process out of it: not for root on Linux,
// and never on Windows, where permissions are not modes.
inline bool folder_modes_restrict() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() != 0;
#endif
}

// The system's words for what a test provokes, as the launcher passes them on.
enum class Fault {
  Missing,        // the file is not there
  MissingFolder,  // the folder that would hold it is not there
  FolderInTheWay, // a file is written where a folder is
  FileInTheWay,   // a folder is made, or a file written, below a file
};
inline std::string system_text(Fault fault) {
#ifdef _WIN32
  switch (fault) {
    case Fault::Missing: return platform::system_error_text(ERROR_FILE_NOT_FOUND);
    case Fault::MissingFolder: return platform::system_error_text(ERROR_PATH_NOT_FOUND);
    case Fault::FolderInTheWay: return platform::system_error_text(ERROR_ACCESS_DENIED);
    case Fault::FileInTheWay: return platform::system_error_text(ERROR_ALREADY_EXISTS);
  }
  return {};
#else
  switch (fault) {
    case Fault::Missing:
    case Fault::MissingFolder: return "No such file or directory";
    case Fault::FolderInTheWay: return "Is a directory";
    case Fault::FileInTheWay: return "Not a directory";
  }
  return {};
#endif
}

// Removes a test's folder. Windows cannot delete the program file of a process still running, and a
// stand-in program a test started (a recording explorer.exe or msedge.exe) may take a moment to end.
inline void remove_test_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::filesystem::remove_all(folder, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A fresh data root for one test (XDG_DATA_HOME, and on Windows the application-data folder the
// launcher is told to use), removed afterwards.
class TempDataHome {
 public:
  TempDataHome() {
    root_ = std::filesystem::temp_directory_path() / ("lumo-test-" + platform::random_hex(6));
    std::filesystem::create_directories(root_);
    set_env("XDG_DATA_HOME", platform::path_text(root_));
#ifdef _WIN32
    platform::set_user_data_root_for_tests(root_);
#endif
  }
  ~TempDataHome() {
#ifdef _WIN32
    platform::set_user_data_root_for_tests(std::nullopt);
#endif
    remove_test_folder(root_);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "net.kitehollow.lumo-launcher"; }

 private:
  std::filesystem::path root_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace lumo::test
