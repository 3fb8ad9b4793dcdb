#include "launch/program_cache.hpp"

#include <string>
#include <vector>

#include "platform/files.hpp"

namespace lumo::launch {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuildPrefix = "clean-room-";
constexpr std::size_t kCacheStemLength = 16;

bool is_cache_file_name(const fs::path& name) {
  if (name.extension() != ".bin") return false;
  const std::string stem = name.stem().string();
  if (stem.size() != kCacheStemLength) return false;
  for (char c : stem) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Up to `limit` entries of a folder in directory order; entries that cannot be read are passed over
// without counting. An unlistable folder gives none.
std::vector<fs::directory_entry> first_entries(const fs::path& folder, std::size_t limit) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end && out.size() < limit; it.increment(ec)) out.push_back(*it);
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return a.lexically_normal() == b.lexically_normal() || fs::equivalent(a, b, ec);
}

void copy_new_cache_files(const fs::path& source, const fs::path& target) {
  for (const auto& entry : first_entries(source, kMaxCacheFolderEntries)) {
    const auto name = entry.path().filename();
    if (!is_cache_file_name(name)) continue;
    std::error_code ec;
    // symlink_status: a link is not a cache file, whatever it points at.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const auto size = entry.file_size(ec);
    if (ec || size > kMaxCacheFileBytes) continue;
    const auto destination = target / name;
    if (fs::exists(fs::symlink_status(destination, ec))) continue;
    (void)platform::copy_file_no_replace(entry.path(), destination, kMaxCacheFileBytes);
  }
}

}  // namespace

std::optional<fs::path> seed_program_cache(const fs::path& data_folder, const fs::path& executable) {
  const auto target = data_folder / "cache" / "program-cache";
  if (!platform::create_folders(target)) return std::nullopt;

  std::vector<fs::path> candidates = {executable.parent_path() / "program-cache"};
  // The first 32 entries of builds/ count whatever they are; only clean-room build folders among them are read.
  for (const auto& entry : first_entries(data_folder / "builds", kMaxCacheBuildFolders)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kBuildPrefix)) {
      candidates.push_back(entry.path() / "storage" / "toolchain" / "program-cache");
    }
  }
  for (const auto& candidate : candidates) {
    if (!same_folder(candidate, target)) copy_new_cache_files(candidate, target);
  }
  return target;
}

}  // namespace lumo::launch
