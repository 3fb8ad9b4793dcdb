// The Windows side of platform/folders: known folders, the module path and the environment, in UTF-16.
#include "platform/folders.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <mutex>
#include <vector>

#include "platform/text.hpp"

namespace lumo::platform {

std::optional<std::string> env_var(const char* name) {
  const std::wstring wide_name = wide_from_utf8(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer gives the size needed, counting the terminator; a fit gives the length.
    if (n < value.size()) return utf8_from_wide({value.data(), n});
    value.resize(n);
  }
}

namespace {

struct TestRoot {
  std::mutex mutex;
  std::optional<std::filesystem::path> root;
};
TestRoot& test_root() {
  static TestRoot once;
  return once;
}

}  // namespace

void set_user_data_root_for_tests(std::optional<std::filesystem::path> root) {
  std::lock_guard lock(test_root().mutex);
  test_root().root = std::move(root);
}

std::optional<std::filesystem::path> user_data_root() {
  {
    std::lock_guard lock(test_root().mutex);
    if (test_root().root) return test_root().root;
  }
  // The known folder, not %APPDATA%: the variable can be changed or missing, the folder cannot.
  PWSTR folder = nullptr;
  const HRESULT got = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> root;
  if (SUCCEEDED(got) && folder != nullptr && *folder != L'\0') root = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return root;
}

std::optional<std::filesystem::path> executable_path() {
  // The running program does not move; asked on every state query, it is read once.
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::nullopt;
      // A path that fills the buffer may have been cut short.
      if (n < buffer.size()) {
        buffer.resize(n);
        return std::filesystem::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }();
  return path;
}

std::string display_text(const std::filesystem::path& p) { return utf8_from_wide(p.native()); }

std::string path_text(const std::filesystem::path& p) { return utf8_from_wide(p.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_utf8(text)); }

unsigned long process_id() { return ::GetCurrentProcessId(); }

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
  ::LocalFree(wide);
  return args;
}

unsigned logical_processor_count() {
  // Every processor group counts, not only the one this process started in.
  return ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

}  // namespace lumo::platform
