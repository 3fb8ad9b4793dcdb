// The window on Windows: the page in a Microsoft Edge application window (there is no web view to
// embed), or in the default browser where Edge is missing.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/debug.hpp"
#include "platform/subprocess.hpp"
#include "platform/text.hpp"
#include "platform/text_win.hpp"
#include "platform/window_shell.hpp"
#include "platform/dialogs_win.hpp"

namespace lumo::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoEdge =
    "Microsoft Edge was not found, so Lumo Launcher opened in your default browser. Close this message to quit the "
    "launcher.";
// The page's own title, which Edge gives its window.
constexpr const char* kPageTitle = "Lumo Quest Launcher";
// Each launcher holds the profile it uses while its window is open; a second launcher takes the
// next one, since Edge would hand its window to the first one's browser and exit at once.
constexpr int kMaxProfiles = 16;
// How often the end of an Edge that outlived the process we started is looked for.
constexpr auto kProfilePoll = std::chrono::milliseconds(500);

std::optional<fs::path> existing_file(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  std::wstring p = path;
  if (p.size() >= 2 && p.front() == L'"' && p.back() == L'"') p = p.substr(1, p.size() - 2);
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return fs::path(p);
}

std::wstring registry_default(HKEY root, const wchar_t* key) {
  DWORD size = 0;
  if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size == 0) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::wstring environment(const wchar_t* name) {
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::optional<fs::path> find_edge() {
  const wchar_t* app_path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto found = existing_file(registry_default(root, app_path))) return found;
  }
  for (const wchar_t* folder : {L"ProgramFiles(x86)", L"ProgramFiles"}) {
    const std::wstring base = environment(folder);
    if (base.empty()) continue;
    if (auto found = existing_file(base + L"\\Microsoft\\Edge\\Application\\msedge.exe")) return found;
  }
  return std::nullopt;
}

// Edge's own lock on its profile: the browser keeps "lockfile" open for writing, shared for reading
// only, while it runs.
bool edge_holds_profile(const fs::path& profile) {
  const HANDLE h = ::CreateFileW((profile / L"lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The first profile folder that no other launcher holds and no leftover Edge uses. The launcher's
// hold on it (an open lock file inside) lasts until the process ends.
std::expected<fs::path, std::string> take_profile(const fs::path& data_folder) {
  std::string last_error = "no free browser profile folder";
  for (int i = 1; i <= kMaxProfiles; ++i) {
    const fs::path profile = data_folder / (i == 1 ? std::string("webview") : "webview-" + std::to_string(i));
    std::error_code ec;
    fs::create_directories(profile, ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    const HANDLE hold = ::CreateFileW((profile / L"lumo-launcher.lock").c_str(), GENERIC_WRITE, 0, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (hold == INVALID_HANDLE_VALUE) continue;
    if (edge_holds_profile(profile)) {
      ::CloseHandle(hold);
      continue;
    }
    // Never closed: the hold lasts as long as this launcher, and the system releases it at exit.
    return profile;
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> open_in_default_browser(const WindowOptions& options) {
  const std::wstring url = wide_from_utf8(options.url);
  const auto started = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (started <= 32) return std::unexpected("could not open the default browser: " + windows_error_text(::GetLastError()));
  debug_log("window: opened in the default browser");
  const std::wstring text = wide_from_utf8(kNoEdge);
  const std::wstring caption = wide_from_utf8(options.title);
  ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION | MB_TOPMOST | MB_SETFOREGROUND);
  return {};
}

}  // namespace

bool present_window() {
  // Edge titles its application window with the page's title.
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search{wide_from_utf8(kPageTitle)};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t text[256];
        const int n = ::GetWindowTextW(window, text, 256);
        if (!::IsWindowVisible(window) || n <= 0 || s->title != std::wstring(text, static_cast<std::size_t>(n))) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return false;
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  // Allowed because the second launcher, which the player just started, let this one take the front.
  ::SetForegroundWindow(search.found);
  debug_log("window: brought to the front for a second launcher");
  return true;
}

std::expected<void, std::string> run_window(const WindowOptions& options) {
  const auto edge = find_edge();
  if (!edge) return open_in_default_browser(options);
  auto profile = take_profile(options.data_folder);
  if (!profile) return std::unexpected("could not prepare the window's browser profile: " + profile.error());

  SpawnOptions spawn_options;
  spawn_options.program = *edge;
  spawn_options.args = {"--app=" + options.url,
                        "--user-data-dir=" + utf8_from_wide(profile->native()),
                        "--no-first-run",
                        "--no-default-browser-check",
                        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height)};
  auto child = spawn(spawn_options);
  if (!child) {
    debug_log("window: Edge did not start: " + child.error());
    return open_in_default_browser(options);
  }
  debug_log("window: shown");
  (*child)->wait();
  // Edge may hand its window on to a browser process of its own (an update, a relaunch); the window
  // stays open as long as any Edge holds the profile.
  while (edge_holds_profile(*profile)) std::this_thread::sleep_for(kProfilePoll);
  debug_log("window: closed");
  return {};
}

// The Edge window needs nothing started in this process.
std::expected<void, std::string> init_window_toolkit(int&, char**&) { return {}; }

std::shared_ptr<DialogProvider> make_window_dialogs(const std::string& caption, const std::filesystem::path&) {
  return std::make_shared<WindowsDialogs>(caption);
}

}  // namespace lumo::platform
