// The parts of platform/files every system shares; files_posix.cpp and files_win.cpp hold the rest.
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "platform/subprocess.hpp"

namespace lumo::platform {

std::string error_text(const std::error_code& ec) {
#ifdef _WIN32
  // The C library's texts do not know Windows error codes.
  if (ec.category() == std::system_category()) return system_error_text(static_cast<unsigned long>(ec.value()));
#endif
  std::string m = ec.message();
  return m.empty() ? std::string("Unknown error") : m;
}

std::string errno_text(int err) { return error_text(std::error_code(err, std::generic_category())); }

namespace {

constexpr std::string_view kTempMark = ".lumo-tmp-";

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  // Joined in the system's own form of names, so no name is converted on the way. The random part
  // leaves nobody a name to plant a link at before the file is created (and creation refuses one).
  std::filesystem::path name(".");
  name += target.filename().native();
  name += std::string(kTempMark) + std::to_string(process_id()) + '-' + random_hex(8);
  return target.parent_path() / name;
}

std::optional<unsigned long> temp_file_writer(const std::filesystem::path& name_only) {
  const std::string name = display_text(name_only);
  const auto mark = name.rfind(kTempMark);
  if (name.empty() || name.front() != '.' || mark == std::string::npos) return std::nullopt;
  const std::string rest = name.substr(mark + kTempMark.size());
  const auto dash = rest.find('-');
  // No system hands out process ids of more digits, and a longer number would not convert.
  if (dash == 0 || dash == std::string::npos || dash > 10 || rest.find_first_not_of("0123456789") < dash ||
      dash + 1 == rest.size() || rest.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos) {
    return std::nullopt;
  }
  const long long pid = std::stoll(rest.substr(0, dash));
  if (pid <= 0) return std::nullopt;
  return static_cast<unsigned long>(pid);
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const auto pid = temp_file_writer(e.path().filename());
    // Only a writer that is gone leaves its temporary file for good.
    if (!pid || process_exists(*pid)) continue;
    std::error_code ignored;
    if (std::filesystem::remove(e.path(), ignored)) ++removed;
  }
  return removed;
}

std::size_t remove_temp_files_below(const std::filesystem::path& folder,
                                    const std::function<bool(const std::filesystem::path&)>& skip) {
  std::size_t removed = 0;
  std::error_code ec;
  // Links are removed as names, never followed into.
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) {
      if (skip && skip(path)) it.disable_recursion_pending();
      continue;
    }
    if (!temp_file_writer(path.filename())) continue;
    std::error_code ignored;
    if (std::filesystem::remove(path, ignored)) ++removed;
  }
  return removed;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content) {
  return write_then_rename(temp_path_for(target), target, content);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  auto r = read_regular_file(path, std::numeric_limits<std::uint64_t>::max(), [&](std::span<const unsigned char> piece) {
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::string, std::string> SmallFileMemo::read(const std::filesystem::path& path) {
  constexpr std::size_t kMaxEntries = 64;
  const auto identity = regular_file_identity(path);
  if (!identity) {
    std::lock_guard lock(mutex_);
    entries_.erase(path);
    return read_file(path);  // the same message a plain read gives
  }
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end() && it->second.identity == *identity) return it->second.text;
  }
  auto text = read_file(path);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  if (!text || text->size() != identity->size ||
      now - std::max(identity->modified_ns, identity->changed_ns) < settle_.count()) {
    entries_.erase(path);
    return text;
  }
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.insert_or_assign(path, Entry{*identity, *text});
  return text;
}

std::uint64_t unix_ms_from_file_time(std::uint64_t units_since_1601) {
  constexpr std::uint64_t kUnitsTo1970 = 116'444'736'000'000'000;  // 369 years of 100 ns
  if (units_since_1601 <= kUnitsTo1970) return 0;
  const std::uint64_t since = units_since_1601 - kUnitsTo1970;
  return since / 10'000'000 * 1000 + since % 10'000'000 / 10'000;
}

}  // namespace lumo::platform
