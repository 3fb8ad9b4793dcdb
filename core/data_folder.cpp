#include "core/data_folder.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/guarded.hpp"
#include "core/product.hpp"
#include "platform/folders.hpp"

namespace lumo::core {

namespace {

// What the folder is resolved from; while it stays the same, so does the folder.
struct FolderSource {
  std::optional<std::string> xdg_data_home, home;

  static FolderSource current() { return {value("XDG_DATA_HOME"), value("HOME")}; }
  // Compared in place: no copy of the variables on the common path.
  bool is_current() const { return same(xdg_data_home, "XDG_DATA_HOME") && same(home, "HOME"); }

 private:
  static std::optional<std::string> value(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static bool same(const std::optional<std::string>& kept, const char* name) {
    const char* v = std::getenv(name);
    return kept ? (v != nullptr && *kept == v) : v == nullptr;
  }
};

// Both fixed for the life of the process: set before any thread starts, or found once.
std::optional<std::filesystem::path>& override_folder() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

const std::optional<std::filesystem::path>& portable_folder() {
  static const std::optional<std::filesystem::path> folder = []() -> std::optional<std::filesystem::path> {
    const auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(exe->parent_path() / kPortableMarker, ec)) return std::nullopt;
    return exe->parent_path() / kPortableFolder;
  }();
  return folder;
}

}  // namespace

void set_data_folder_override(const std::filesystem::path& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  auto normal = (ec ? folder : absolute).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  override_folder() = normal;
}

std::filesystem::path data_folder_location() {
  if (override_folder()) return *override_folder();
  if (portable_folder()) return *portable_folder();
  auto root = platform::user_data_root();
  return root ? *root / kBundleId : std::filesystem::path(".");
}

std::filesystem::path data_folder() {
  // Asked many times per command: resolved and created once per location, then answered from the
  // thread's copy after comparing the two variables it comes from.
#ifdef _WIN32
  // mingw frees a thread's thread_local objects before running their destructors (the heap is
  // corrupted at thread exit), so Windows keeps one copy for the process behind a lock.
  static std::mutex lock_shared;
  static std::optional<std::pair<FolderSource, std::filesystem::path>> shared;
  std::lock_guard lock(lock_shared);
  auto& resolved = shared;
#else
  thread_local std::optional<std::pair<FolderSource, std::filesystem::path>> resolved;
#endif
  if (resolved && resolved->first.is_current()) return resolved->second;

  std::filesystem::path folder = data_folder_location();
  static platform::Guarded<std::filesystem::path> created;
  if (created.copy() != folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return folder;  // tried again on the next call
    created.with([&](auto& f) { f = folder; });
  }
  resolved.emplace(FolderSource::current(), folder);
  return folder;
}

ProfileFolder profile_folder() { return ProfileFolder(data_folder() / "profile"); }
std::filesystem::path settings_file() { return data_folder() / "settings.json"; }

}  // namespace lumo::core
