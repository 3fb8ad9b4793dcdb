#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumo::launch {

// Build folders looked into for old caches; a user rarely keeps more, and each costs a listing.
inline constexpr std::size_t kMaxCacheBuildFolders = 32;
// Entries looked at per candidate folder, so a folder full of junk cannot stall a launch.
inline constexpr std::size_t kMaxCacheFolderEntries = 4096;
// The largest cache file the game writes: a 64 MiB program and its 24-byte header.
inline constexpr std::uint64_t kMaxCacheFileBytes = (64ull << 20) + 24;

// Fills cache/program-cache in the data folder with the game's compiled-program files found next
// to the executable and in earlier build folders, never replacing a file already there. Gives the
// cache folder, or nothing when it cannot be created.
std::optional<std::filesystem::path> seed_program_cache(const std::filesystem::path& data_folder,
                                                        const std::filesystem::path& executable);

}  // namespace lumo::launch
