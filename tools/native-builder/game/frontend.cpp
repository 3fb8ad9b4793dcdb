/*
 * Finds one script inside the game folder's files/default.rcf and works out from it where the game
 * will start. read_frontend checks the header, loads the index and the name table, and pairs the
 * two to locate the script's bytes. frontend_start then searches those bytes for a fixed pattern
 * and reads the area code behind each match. A failed check ends up in the returned text as
 * "unknown (...)", so the caller can print the result as it is.
 */
#include "frontend.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace standin {

namespace {

// The text has 23 characters, so the array's 24th byte is the terminating zero, which the header
// check compares too.
constexpr char kMagic[24] = "ATG CORE CEMENT LIBRARY";
constexpr std::size_t kHeaderSize = 60;
// Bounds far above the demo archive's and the real one's, so a damaged file cannot make us allocate much.
constexpr std::uint32_t kMaxMembers = 100000;
constexpr std::uint32_t kMaxNameTable = 16u << 20;
constexpr std::uint32_t kMaxFrontend = 8u << 20;
constexpr std::uint32_t kMinName = 2, kMaxName = 1024;
// Kept in lower case, because names from the archive are lowered before they are compared with it.
constexpr std::string_view kFrontendName = "fighttrees\\frontend.bfig";
// The length is given because the pattern contains zero bytes; without it the view would stop
// after the 16 letters of the name.
constexpr std::string_view kLevelStart{"StartLevelByName\0\x04\x03\0\0\0", 22};
constexpr std::size_t kLevelStarts = 5;

using Bytes = std::string;

// The caller must make sure that at + 4 bytes exist. Each char goes through uint8_t first, or a
// byte of 0x80 and above could be sign-extended and spoil the higher bits.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

bool read_at(std::ifstream& in, std::uint64_t offset, std::size_t size, Bytes& out) {
  out.assign(size, '\0');
  // A short read leaves the stream in a failed state, in which later reads would do nothing.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  return s;
}

// The frontend's bytes, or an empty string with `why` set.
Bytes read_frontend(const std::filesystem::path& archive, std::string& why) {
  std::ifstream in(archive, std::ios::binary);
  Bytes header, index, names, data;
  if (!in) return why = "no " + archive.string(), Bytes();
  if (!read_at(in, 0, kHeaderSize, header) || header.compare(0, 24, Bytes(kMagic, 24)) != 0)
    return why = "archive header unreadable", Bytes();
  const std::uint32_t count = be32(header, 56), names_size = be32(header, 48);
  // The count is bounded first, so 12 * count is at most 1,200,000 and cannot wrap.
  if (count > kMaxMembers || be32(header, 40) != 12 * count || names_size > kMaxNameTable)
    return why = "archive index out of bounds", Bytes();
  if (!read_at(in, be32(header, 36), 12u * count, index) || !read_at(in, be32(header, 44), names_size, names))
    return why = "archive index unreadable", Bytes();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> members;  // offset, size in offset order
  for (std::uint32_t i = 0; i < count; ++i) members.emplace_back(be32(index, 12 * i + 4), be32(index, 12 * i + 8));
  // The name table follows the order of the members' offsets, not the order of the index, so the
  // members are sorted before names are paired with them. A stable sort keeps index order for
  // equal offsets.
  std::stable_sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::size_t at = 8;
  for (const auto& [offset, size] : members) {
    if (at + 16 > names.size()) break;
    const std::uint32_t length = le32(names, at + 12);
    // The stored length counts the closing zero. A record is 16 bytes, the name and 3 more, so the
    // 24-character frontend name has length 25 and the next record begins 44 bytes on.
    if (length < kMinName || length > kMaxName || at + 16 + length + 3 > names.size()) break;
    if (lower(names.substr(at + 16, length - 1)) == kFrontendName) {
      if (size > kMaxFrontend) return why = "frontend too large", Bytes();
      if (!read_at(in, offset, size, data)) return why = "frontend unreadable", Bytes();
      return data;
    }
    at += length + 19;
  }
  return why = "no frontend in the archive", Bytes();
}

}  // namespace

std::string frontend_start(const std::string& game_folder) {
  std::string why;
  const Bytes d = read_frontend(std::filesystem::path(game_folder) / "files" / "default.rcf", why);
  if (d.empty()) return "unknown (" + why + ")";
  std::vector<std::string> areas;
  // A match needs 25 bytes: the 22 of the pattern, two for the area code and one after it. A match
  // cut off by the end of the data is not counted.
  for (auto at = d.find(kLevelStart); at != Bytes::npos && at + 25 <= d.size(); at = d.find(kLevelStart, at + 25))
    areas.push_back(d.substr(at + 22, 2));
  if (areas.size() != kLevelStarts) return "unknown (" + std::to_string(areas.size()) + " level starts)";
  // The boot's own start leaves L0 only when the launcher sent it past the title screen.
  const bool skipped = areas.front() != "L0";
  // The last start names the area and the first decides the flow: L3 first and L3 last gives "L3,
  // menus skipped".
  return areas.back() + (skipped ? ", menus skipped" : ", title flow");
}

}  // namespace standin
