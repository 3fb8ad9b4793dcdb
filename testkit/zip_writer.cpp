/*
 * Writes ZIP archives through libzip and alters header bytes of finished ones. A patch reads the
 * whole archive into a string, finds both headers of an entry, overwrites bytes in place and
 * writes the string back. The length never changes, so the offsets stored in the archive still
 * hold. An entry that is not found exactly twice throws before the file is touched.
 */
#include "testkit/zip_writer.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/folders.hpp"

namespace lumo::test {

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::uint16_t u16(const std::string& b, std::size_t at) {
  // Without the casts a byte of 0x80 or more would be sign-extended where char is signed; 34 92
  // must read as 0x9234.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Calls `patch(header offset, name offset)` for both headers of the entry named `name`: the local
// header (signature PK\3\4, name at 30) and the central directory entry (PK\1\2, name at 46).
template <class F>
void for_each_header(std::string& b, std::string_view name, F&& patch) {
  int found = 0;
  // The bound keeps the fixed fields of either header inside the string. A name that would run
  // past the end just fails to match, as compare clips its length.
  for (std::size_t at = 0; at + 46 <= b.size(); ++at) {
    if (b.compare(at, 4, "PK\x03\x04") == 0 && u16(b, at + 26) == name.size() &&
        b.compare(at + 30, name.size(), name) == 0) {
      // The last argument tells the local header from the central one, because the same field lies
      // at different offsets in the two.
      patch(at, at + 30, true);
      ++found;
    } else if (b.compare(at, 4, "PK\x01\x02") == 0 && u16(b, at + 28) == name.size() &&
               b.compare(at + 46, name.size(), name) == 0) {
      patch(at, at + 46, false);
      ++found;
    }
  }
  if (found != 2) throw std::runtime_error("zip patch: entry " + std::string(name) + " not found twice");
}

}  // namespace

void write_zip(const std::filesystem::path& out, const std::vector<ZipEntry>& entries) {
  // ZIP_EXCL makes zip_open fail on a file that exists.
  std::filesystem::remove(out);
  int error = 0;
  zip_t* z = zip_open(platform::path_text(out).c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (!e.name.empty() && e.name.back() == '/' && e.data.empty()) {
      index = zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the bytes with the caller. libzip reads them in zip_close, so `entries`
      // must stay unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      if (!src) throw std::runtime_error("zip_source_buffer failed");
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // libzip takes over the source only when the add succeeds.
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(z));
    if (e.unix_mode) {
      // The mode belongs in the upper 16 bits: 0120777 is 0xA1FF and becomes 0xA1FF0000.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
    }
  }
  if (zip_close(z) != 0) {
    // A failed zip_close leaves the archive open, and the message is copied before zip_discard
    // frees it.
    const std::string why = zip_strerror(z);
    zip_discard(z);
    throw std::runtime_error("zip_close failed: " + why);
  }
}

void patch_declared_size(const std::filesystem::path& zip, std::string_view name, std::uint32_t size) {
  std::string b = read_all(zip);
  for_each_header(b, name, [&](std::size_t at, std::size_t, bool local) { put32(b, at + (local ? 22 : 24), size); });
  write_all(zip, b);
}

void patch_name_byte(const std::filesystem::path& zip, std::string_view name, std::size_t offset, char byte) {
  std::string b = read_all(zip);
  std::vector<std::size_t> names;
  for_each_header(b, name, [&](std::size_t, std::size_t name_at, bool) { names.push_back(name_at); });
  // `offset` counts from the first byte of the name and must lie within it. The declared name
  // length stays as it was, even when the new byte is a NUL.
  for (const auto at : names) b[at + offset] = byte;
  write_all(zip, b);
}

}  // namespace lumo::test
