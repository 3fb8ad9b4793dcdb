/*
 * Reads and checks the manifest of a builder release, and unpacks the zip archive it describes.
 * parse_builder_manifest settles which fields exist and their types, validate_builder_manifest
 * then judges their values, and unpack_builder_archive holds the archive to the declared entry
 * count and unpacked size. Unpacking makes two passes: the first turns the directory into a plan
 * without writing, the second creates the folders and files from that plan. A failure in the
 * second pass leaves what was written so far, which the caller has to remove.
 */
#include "builder/pack_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/https.hpp"

namespace lumo::builder {

namespace fs = std::filesystem;

namespace {

// Entries are copied through one buffer of this size, the same as the download's.
constexpr std::size_t kCopyBuffer = 1u << 20;
// 50,000 directory entries with names of a few hundred bytes; a larger directory is not looked into.
constexpr std::uint64_t kMaxDirectoryBytes = 64u << 20;

const std::string kIncompatible = "This builder release is not compatible with this Windows PC.";
const std::string kBadVersion = "Builder manifest has an invalid version.";
const std::string kBadMetadata = "Builder manifest has invalid archive metadata.";
const std::string kFileCount = "Builder archive file count does not match its manifest.";
const std::string kUnsafePath = "Builder archive contains an unsafe path.";
const std::string kSymlink = "Builder archive contains an unsupported symbolic link.";
const std::string kSpecialFile = "Builder archive contains an unsupported special file.";
const std::string kOverflow = "Builder archive size overflow.";
const std::string kTooLarge = "Expanded builder archive is too large.";
const std::string kUnpackedSize = "Builder archive contents do not match the declared unpacked size.";
const std::string kReadPrefix = "Could not read builder archive: ";
const std::string kExtractPrefix = "Could not extract builder pack: ";

using json = nlohmann::json;

// A missing member and one of the wrong type give different messages. A JSON null is present but
// not a string, so it gets the second.
std::expected<std::string, std::string> string_member(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!it->is_string()) return std::unexpected(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> count_member(const json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return std::unexpected(std::string("missing field `") + key + "`");
  // Fractions such as 3.0 and negative numbers are refused. So is an integer too large for 64
  // bits, which the parser stores as a floating-point number.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return std::unexpected(std::string("`") + key + "` must be a whole number from 0 to 18446744073709551615");
  }
  return it->get<std::uint64_t>();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The version becomes part of a folder name, so only ASCII letters, digits, dots, underscores and
// dashes pass. With no separator allowed, it stays a single path component.
bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > kMaxVersionLength) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// zip_discard closes the archive without writing anything back, which suits one that is only read.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The text belongs to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The entry's path below the extraction folder, or nothing when the name could leave it: absolute
// names, drive prefixes, backslashes (a separator on Windows), NULs and ".." components are refused.
std::optional<fs::path> safe_relative_path(std::string_view name, bool& folder) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return std::nullopt;
  }
  // A zip entry marks itself as a folder by a trailing slash.
  folder = name.back() == '/';
  fs::path out;
  std::size_t start = 0;
  // A missing slash makes `end` the length of the name, and the next start lies beyond it. For
  // "a/b" the parts are "a" at 0 and "b" at 2, then start is 4 and the loop ends.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    // Empty and "." parts are dropped, so "tools/./a//b.txt" becomes tools/a/b.txt.
    if (!part.empty() && part != ".") out /= fs::path(std::string(part));
    start = end + 1;
  }
  // A name such as "." comes down to nothing and cannot be a file. As a folder, "./" is accepted
  // and means the extraction folder itself.
  if (out.empty() && !folder) return std::nullopt;
  return out;
}

// Reads a little-endian number, the byte order of zip fields: the bytes 34 12 (hex) give 0x1234.
// `bytes` may be at most 8, the width of the result.
std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// libzip hands out a NUL inside a stored name as a space, so the names are looked at in the central
// directory itself. Only a NUL found there refuses the archive: a directory this walk cannot follow
// is left to libzip to judge.
bool stored_name_holds_nul(const fs::path& archive) {
  auto opened = platform::open_for_reading(archive);
  if (!opened || opened->size < 22) return false;
  const int fd = opened->fd.get();
  const std::uint64_t size = opened->size;
  // The end record is the last 22 bytes before a comment of at most 65,535 bytes, after which the
  // zip64 locator may sit 20 bytes before it.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535 + 20);
  std::vector<unsigned char> tail(tail_size);
  if (!platform::read_exact_at(fd, size - tail_size, tail, "short")) return false;
  // Starts one past the last place where a full 22-byte record fits, because the loop lowers `end`
  // before each comparison. Searching backwards finds the record nearest the end of the file.
  std::size_t end = tail_size - 22 + 1;
  while (end-- > 0 && std::memcmp(&tail[end], "PK\x05\x06", 4) != 0) {
  }
  // When no record was found, the last decrement took `end` from 0 round to the largest value, and
  // this test catches it.
  if (end > tail_size) return false;
  std::uint64_t dir_size = le(&tail[end + 12], 4);
  std::uint64_t dir_offset = le(&tail[end + 16], 4);
  // All ones in either field means the real value is in the zip64 record. The locator's 8-byte
  // offset of that record starts 8 bytes into it, hence end - 12.
  if ((dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) && end >= 20 &&
      std::memcmp(&tail[end - 20], "PK\x06\x07", 4) == 0) {
    unsigned char record[56];
    if (!platform::read_exact_at(fd, le(&tail[end - 12], 8), record, "short") || std::memcmp(record, "PK\x06\x06", 4) != 0) {
      return false;
    }
    dir_size = le(record + 40, 8);
    dir_offset = le(record + 48, 8);
  }
  // The offset is tested before it is subtracted, so the difference cannot wrap. The size limit
  // also bounds the buffer allocated next.
  if (dir_size > kMaxDirectoryBytes || dir_offset > size || dir_size > size - dir_offset) return false;
  std::vector<unsigned char> dir(dir_size);
  if (!platform::read_exact_at(fd, dir_offset, dir, "short")) return false;
  // Each header has 46 fixed bytes, followed by the name, the extra field and the comment. With
  // lengths of 10, 4 and 0 the next header is 60 bytes on.
  for (std::size_t at = 0; at + 46 <= dir.size() && std::memcmp(&dir[at], "PK\x01\x02", 4) == 0;) {
    const std::size_t name = le(&dir[at + 28], 2), extra = le(&dir[at + 30], 2), comment = le(&dir[at + 32], 2);
    // The name must lie wholly inside the buffer before it is searched.
    if (at + 46 + name > dir.size()) return false;
    if (std::memchr(&dir[at + 46], 0, name) != nullptr) return true;
    at += 46 + name + extra + comment;
  }
  return false;
}

// What the first pass found out about one entry. Its position in the plan is also its index in the
// archive, which the second pass uses to open it; `name` is kept for messages.
struct PlannedEntry {
  std::string name;
  fs::path relative;
  bool folder = false;
  std::uint64_t size = 0;
  bool executable = false;
};

}  // namespace

std::expected<BuilderReleaseManifest, std::string> parse_builder_manifest(std::string_view body) {
  const std::string prefix = "Builder manifest is invalid: ";
  json j;
  try {
    // An empty body is a parse error too, so it ends in the handler below like other malformed
    // text.
    j = json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return std::unexpected(prefix + e.what());
  }
  if (!j.is_object()) return std::unexpected(prefix + "expected a JSON object");
  BuilderReleaseManifest m;
  std::string error;
  // Keeps the first error and ignores later results, so the order of the calls below decides which
  // problem is reported. Members not asked for are ignored.
  auto take = [&](auto&& result, auto& into) {
    if (!error.empty()) return;
    if (result) {
      into = std::move(*result);
    } else {
      error = std::move(result.error());
    }
  };
  take(count_member(j, "schema_version"), m.schema_version);
  take(string_member(j, "version"), m.version);
  take(string_member(j, "platform"), m.platform);
  take(string_member(j, "archive_url"), m.archive_url);
  take(count_member(j, "archive_size"), m.archive_size);
  take(string_member(j, "archive_sha256"), m.archive_sha256);
  take(count_member(j, "unpacked_size"), m.unpacked_size);
  take(count_member(j, "file_count"), m.file_count);
  if (!error.empty()) return std::unexpected(prefix + error);
  return m;
}

std::expected<void, std::string> validate_builder_manifest(const BuilderReleaseManifest& m) {
  // Comes first so that a manifest of another schema or platform is called incompatible, rather
  // than faulted for values that may follow other rules.
  if (m.schema_version != 1 || m.platform != kPackPlatform) return std::unexpected(kIncompatible);
  if (!valid_version(m.version)) return std::unexpected(kBadVersion);
  const bool sha_ok = m.archive_sha256.size() == 64 && std::all_of(m.archive_sha256.begin(), m.archive_sha256.end(), is_hex);
  // Zero is refused for the sizes and the count as well as values above the limits. The later
  // transfer and unpacking rely on these bounds.
  if (m.archive_size < 1 || m.archive_size > kMaxArchiveBytes || !sha_ok || m.unpacked_size < 1 ||
      m.unpacked_size > kMaxUnpackedBytes || m.file_count < 1 || m.file_count > kMaxPackFiles) {
    return std::unexpected(kBadMetadata);
  }
  const auto url = platform::parse_url(m.archive_url);
  if (!url) return std::unexpected("Builder archive URL is invalid: " + url.error());
  if (url->scheme != "https") return std::unexpected("The builder archive must use HTTPS.");
  return {};
}

// Expects a validated manifest. Version 1.4.0 with a hash starting 0123456789abcdef gives
// "1.4.0-0123456789ab", so two archives of the same version normally get separate folders.
std::string pack_folder_name(const BuilderReleaseManifest& m) {
  return m.version + "-" + m.archive_sha256.substr(0, 12);
}

std::expected<void, std::string> unpack_builder_archive(const fs::path& archive, const fs::path& into,
                                                        const BuilderReleaseManifest& manifest,
                                                        const UnpackProgress& progress) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(platform::path_text(archive).c_str(), ZIP_RDONLY, &code));
  if (!zip) return std::unexpected("Builder archive is invalid: " + zip_code_text(code));

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // A negative count signals an error and must be ruled out before the casts, which would turn it
  // into a huge number.
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxPackFiles ||
      static_cast<std::uint64_t>(count) != manifest.file_count) {
    return std::unexpected(kFileCount);
  }

  if (stored_name_holds_nul(archive)) return std::unexpected(kUnsafePath);

  // Every entry is judged before anything is written, so a bad entry late in the archive cannot
  // leave earlier ones on disk.
  std::vector<PlannedEntry> plan;
  plan.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), i, 0, &st) != 0) return std::unexpected(kReadPrefix + zip_strerror(zip.get()));
    // libzip marks in `valid` which fields it has filled in; the others must not be read.
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      return std::unexpected(kReadPrefix + "entry " + std::to_string(i) + " has no name or size");
    }
    PlannedEntry entry;
    entry.name = st.name;
    auto relative = safe_relative_path(entry.name, entry.folder);
    if (!relative) return std::unexpected(kUnsafePath);
    entry.relative = std::move(*relative);

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), i, 0, &system, &attributes) != 0) {
      return std::unexpected(kReadPrefix + zip_strerror(zip.get()));
    }
    // Entries made on Unix keep their file mode in the upper 16 bits. For 0x81ED0000 the mode is
    // 0x81ED: type 8 is a regular file, and the permissions 0755 make it executable. Type 0 means
    // that none was recorded. Entries from other systems stay non-executable.
    if (system == ZIP_OPSYS_UNIX) {
      const std::uint32_t mode = attributes >> 16;
      const std::uint32_t type = (mode >> 12) & 0xF;
      if (type == 0xA) return std::unexpected(kSymlink);
      // Only files and folders: a device, FIFO or socket in a tool pack is a trap, not a tool.
      if (type != 0 && type != 0x8 && type != 0x4) return std::unexpected(kSpecialFile);
      entry.executable = (mode & 0111) != 0;
    }

    entry.size = st.size;
    // Compared before adding, since an unsigned sum would wrap silently. Checking the running
    // total inside the loop ends the plan at the first entry that goes too far.
    if (total > UINT64_MAX - entry.size) return std::unexpected(kOverflow);
    total += entry.size;
    if (total > kMaxUnpackedBytes) return std::unexpected(kTooLarge);
    plan.push_back(std::move(entry));
  }

  if (auto made = platform::create_folders(into); !made) return std::unexpected(made.error());
  std::vector<unsigned char> buffer(kCopyBuffer);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedEntry& entry = plan[i];
    const fs::path target = into / entry.relative;
    if (entry.folder) {
      if (auto made = platform::create_folders(target); !made) return std::unexpected(made.error());
      if (entry.size != 0) return std::unexpected(kExtractPrefix + entry.name + " is a folder that holds data");
    } else {
      // An archive need not list a folder before the files in it, so the parent is created here.
      if (auto made = platform::create_folders(target.parent_path()); !made) return std::unexpected(made.error());
      // A second entry of the same name must not replace the first one's checked bytes.
      auto created = platform::create_new_file(target, entry.executable);
      if (!created) return std::unexpected(created.error());
      // Only borrowed: `created` keeps ownership and closes the file on the early returns below.
      const int fd = created->get();
      std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), i, 0));
      if (!file) return std::unexpected(kExtractPrefix + zip_strerror(zip.get()));
      // Reading one byte past the declared size shows an entry that holds more than its directory
      // says; reading on to the end lets the library check the entry's CRC.
      std::uint64_t left = entry.size;
      for (;;) {
        // With 5 bytes declared, the first read asks for 6. Getting 5 leaves 0, the next read asks
        // for 1, and getting 0 ends the loop.
        const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), left + 1);
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), want);
        if (got < 0) return std::unexpected(kExtractPrefix + zip_file_strerror(file.get()));
        if (got == 0) break;
        // Tested before the write, so surplus bytes do not reach the disk.
        if (static_cast<std::uint64_t>(got) > left) {
          return std::unexpected(kExtractPrefix + entry.name + " holds more data than the archive declares");
        }
        if (auto w = platform::write_all(fd, {buffer.data(), static_cast<std::size_t>(got)}); !w) {
          return std::unexpected(kExtractPrefix + w.error());
        }
        left -= static_cast<std::uint64_t>(got);
      }
      // The entry ended before its declared size was reached.
      if (left != 0) return std::unexpected(kExtractPrefix + entry.name + " holds less data than the archive declares");
      if (auto closed = created->close(); !closed) return std::unexpected(kExtractPrefix + closed.error());
    }
    // Reports the first entry, then every hundredth after it, and the last: 250 entries give 1,
    // 101, 201 and 250.
    if (progress && (i % 100 == 0 || i + 1 == plan.size())) progress(i + 1);
  }

  // `total` sums the declared sizes, and the loop above has held the files to them, so this
  // compares the real unpacked size with the manifest.
  if (total != manifest.unpacked_size) return std::unexpected(kUnpackedSize);
  return {};
}

}  // namespace lumo::builder
