#pragma once
// ZIP archives for tests and fuzz seeds, written with libzip, plus the few byte patches that make
// an archive lie about itself the way a hostile one would.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::test {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder
  std::string data;
  // Unix mode with its file-type bits (0100755, 0120777, ...); absent: libzip's default.
  std::optional<std::uint32_t> unix_mode;
};

// Throws std::runtime_error when libzip refuses.
void write_zip(const std::filesystem::path& out, const std::vector<ZipEntry>& entries);

// Sets the uncompressed size that the local header and the central directory declare for the entry
// named `name` (deflated entries, so the data still expands to its real size).
void patch_declared_size(const std::filesystem::path& zip, std::string_view name, std::uint32_t size);

// Replaces byte `offset` of the entry name `name` in both headers (e.g. with a NUL).
void patch_name_byte(const std::filesystem::path& zip, std::string_view name, std::size_t offset, char byte);

}  // namespace lumo::test
