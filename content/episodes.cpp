/*
 * Makes a new game open in a chosen area by overwriting one script member inside the game archive,
 * and undoes that from a saved copy. prepare_area_start drives the sequence: check that the area
 * is present, restore earlier bytes, verify the digest, build the patched copy in memory, write
 * the restore record, then overwrite the member. The helpers find their places by marker and name,
 * read from the original bytes and write to a copy of equal length, so nothing else in the archive
 * has to move. A script whose layout differs from the expected one is refused.
 */
#include "content/episodes.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "formats/archive.hpp"
#include "platform/byte_order.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"

namespace lumo::content {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using View = std::span<const unsigned char>;

// A compiled Lua 5.1 script's signature and version, then three more header bytes, at offset 4.
constexpr unsigned char kLuaHeader[] = {0x1B, 0x4C, 0x75, 0x61, 0x51, 0x01, 0x04, 0x04};
constexpr std::size_t kLuaHeaderAt = 4;
// Offset 4 plus the 8 header bytes, so the header comparison in patch_frontend stays within the
// data.
constexpr std::size_t kMinFrontendBytes = 12;
// "StartLevelByName", its terminator, the string tag and length 3, then "L0" and its terminator.
constexpr unsigned char kLevelStart[] = {'S', 't', 'a', 'r', 't', 'L', 'e', 'v', 'e', 'l', 'B', 'y', 'N',
                                         'a', 'm', 'e', 0x00, 0x04, 0x03, 0x00, 0x00, 0x00, 'L', '0', 0x00};
// 16 name characters, the terminator, the tag byte and a 4-byte length come to 22, which is where
// the "L" of "L0" stands.
constexpr std::size_t kLevelNameAt = 22;
constexpr unsigned char kDefinitionMarker[] = {0x83, 0xA9, 0x36, 0x33};
constexpr unsigned char kReferenceMarker[] = {0xBC, 0x27, 0x35, 0x9D};
constexpr unsigned char kBlockMarker[] = {0x0A, 0x87, 0x0F, 0x46};
// Every record this patch reads carries at least this much payload.
constexpr std::uint64_t kMinPayload = 32;
// Eight bytes and "Demo": where the boot flow names the value the title flow's exits now lead to.
constexpr unsigned char kDemoPattern[] = {0xE8, 0xCB, 0x72, 0x1B, 0x00, 0x00, 0x00, 0x04, 'D', 'e', 'm', 'o'};
// The value a reference's payload holds that the title flow's exit is matched by.
constexpr std::uint64_t kTargetValueAt = 24;
constexpr std::size_t kTitleExits = 2;

constexpr std::string_view kLevelPrefix = "levels\\";
constexpr std::string_view kLevelSuffix = "\\LevelPackages.p3d";

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

// Position of the first occurrence of `needle` at or after `from`, if any.
std::optional<std::uint64_t> find_bytes(View d, View needle, std::uint64_t from) {
  // A start exactly at the end is allowed and finds nothing; one past it would form an invalid
  // iterator.
  if (from > d.size()) return std::nullopt;
  auto it = std::search(d.begin() + static_cast<std::ptrdiff_t>(from), d.end(), needle.begin(), needle.end());
  if (it == d.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - d.begin());
}

// Where one marked record lies: `position` is the offset of its marker, `payload` that of the
// first byte after its padded name, both counted from the start of the script.
struct Record {
  std::string name;
  std::uint64_t position = 0;
  std::uint64_t payload = 0;
};

// The marker's four bytes can also turn up by chance in other data, and requiring plain ASCII name
// characters after them weeds out such hits. The explicit ranges keep the test independent of the
// locale.
bool name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lists the records with this marker in file order, which the searches for "the next record" in
// rewire_title_flow rely on. A record is read as marker, big-endian name length, name, padding,
// payload. A hit that does not fit this form is skipped without an error, and the search resumes 4
// bytes after it.
std::vector<Record> collect_records(View d, View marker) {
  std::vector<Record> records;
  const std::uint64_t n = d.size();
  for (auto p = find_bytes(d, marker, 0); p; p = find_bytes(d, marker, *p + 4)) {
    if (*p + 8 > n) continue;
    const std::uint64_t length = platform::be32(d.data() + *p + 4);
    const std::uint64_t name_at = *p + 8;
    if (length < 1 || length > kMaxRecordNameLength || name_at + length > n) continue;
    if (!std::all_of(d.begin() + static_cast<std::ptrdiff_t>(name_at),
                     d.begin() + static_cast<std::ptrdiff_t>(name_at + length), name_byte)) {
      continue;
    }
    // The name is padded to a multiple of 4: the 13 letters of "LicenseScreen" take 16 bytes, so
    // with the marker at 100 the name starts at 108 and the payload at 124.
    const std::uint64_t payload = name_at + (length + 3) / 4 * 4;
    if (payload + kMinPayload > n) continue;
    records.push_back({std::string(d.begin() + static_cast<std::ptrdiff_t>(name_at),
                                   d.begin() + static_cast<std::ptrdiff_t>(name_at + length)),
                       *p, payload});
  }
  return records;
}

// The result points into `records`, so that vector must outlive it unchanged; null means no record
// has the name.
const Record* first_named(const std::vector<Record>& records, std::string_view name) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.name == name; });
  return it == records.end() ? nullptr : &*it;
}

// End of the block opened by the first block marker at or after `q`. The value after the marker is
// added to a fixed 12 bytes, except that zero stands for 20 bytes in all: with the marker at 100,
// a value of 16 ends the block at 128 and a value of 0 at 120. The sum is made in 64 bits, so a
// huge value fails the bounds check instead of wrapping round it.
std::optional<std::uint64_t> block_end(View d, std::uint64_t q) {
  const std::uint64_t n = d.size();
  const auto f = find_bytes(d, kBlockMarker, q);
  if (!f || *f + 8 > n) return std::nullopt;
  const std::uint64_t v = platform::be32(d.data() + *f + 4);
  const std::uint64_t end = v != 0 ? *f + 12 + v : *f + 20;
  if (end > n) return std::nullopt;
  return end;
}

void put_be32(Bytes& out, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Sends the boot sequence's two title-screen exits where the title screen's level exit goes, and
// points what led to the licence screen at the demo's value instead.
std::expected<void, std::string> rewire_title_flow(View d, Bytes& copy) {
  // Offsets and old values come from `d` and writes go to `copy`, so no step can change what a
  // later one finds. After a failure `copy` may be half rewritten; patch_frontend then drops it.
  const std::uint64_t n = d.size();
  const auto definitions = collect_records(d, kDefinitionMarker);
  const auto references = collect_records(d, kReferenceMarker);

  const Record* boot = first_named(definitions, "LoadPersistentPostBootUp");
  const Record* title = first_named(definitions, "TitleScreen");
  if (!boot || !title) return fail(kUnexpectedLayout);
  // The title screen's definition is taken to reach up to the next definition, and its level exit
  // must lie between the two.
  auto after_title = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const Record& r) { return r.position > title->position; });
  if (after_title == definitions.end()) return fail(kUnexpectedLayout);
  const std::uint64_t title_end = after_title->position;

  auto exit_to_level = std::find_if(references.begin(), references.end(), [&](const Record& r) {
    return r.name == "ExitToLevel" && r.position > title->position && r.position < title_end;
  });
  if (exit_to_level == references.end()) return fail(kUnexpectedLayout);
  const std::uint64_t e = exit_to_level->payload;
  const auto level_end = block_end(d, e);
  if (!level_end) return fail(kUnexpectedLayout);

  std::vector<const Record*> title_exits;
  for (const auto& r : references) {
    if (r.name == "ExitTitleScreen" && r.position > boot->position && r.position < title->position) {
      title_exits.push_back(&r);
    }
  }
  if (title_exits.size() != kTitleExits) return fail(kUnexpectedLayout);
  for (const Record* exit : title_exits) {
    const std::uint64_t x = exit->payload;
    const auto exit_end = block_end(d, x);
    // Equal lengths let the level exit's bytes take the place of this exit's without shifting what
    // follows. The first 4 payload bytes stay as they are, so both sides start at +4.
    if (!exit_end || *exit_end - x != *level_end - e) return fail(kUnexpectedLayout);
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(e + 4), d.begin() + static_cast<std::ptrdiff_t>(*level_end),
              copy.begin() + static_cast<std::ptrdiff_t>(x + 4));
  }

  const Record* licence = first_named(definitions, "LicenseScreen");
  if (!licence) return fail(kUnexpectedLayout);
  auto after_licence = std::find_if(references.begin(), references.end(),
                                    [&](const Record& r) { return r.position > licence->position; });
  if (after_licence == references.end() || after_licence->payload + 4 > n) return fail(kUnexpectedLayout);
  // This reference holds the wanted value at the very start of its payload, while the references
  // compared with it below hold theirs at +24.
  const std::uint32_t old_value = platform::be32(d.data() + after_licence->payload);

  const auto demo = find_bytes(d, kDemoPattern, boot->position);
  if (!demo || *demo + 16 > n) return fail(kUnexpectedLayout);
  // The pattern is 12 bytes long, so the value sits right behind it and ends at +16, the bound
  // just checked.
  const std::uint32_t new_value = platform::be32(d.data() + *demo + 12);

  std::size_t replaced = 0;
  for (const auto& r : references) {
    const std::uint64_t at = r.payload + kTargetValueAt;
    // The comparison uses the original bytes, so a reference counts by its old value even if an
    // exit block has been copied over it. This loop must stay after those copies, or they could
    // overwrite the new value.
    if (at + 4 > n || platform::be32(d.data() + at) != old_value) continue;
    put_be32(copy, at, new_value);
    ++replaced;
  }
  if (replaced == 0) return fail(kUnexpectedLayout);
  return {};
}

// `offset` is the member's place in the archive: the restore record stores it and the in-place
// writes go there.
struct Frontend {
  std::uint64_t offset = 0;
  Bytes bytes;
};

// The size in the index is checked before the read, so an oversized member is not loaded. The
// digest is left to the caller, because restore_frontend has to work on a member that is already
// patched.
std::expected<Frontend, std::string> read_frontend(const fs::path& archive) {
  auto listing = formats::read_archive_index(archive);
  if (!listing) return std::unexpected(listing.error());
  const formats::ArchiveMember* member = formats::find_member(*listing, kFrontendMember);
  if (!member) return fail(kFrontendNotFound);
  if (member->size > kMaxFrontendBytes) return fail(kUnexpectedFrontendSize);
  auto bytes = formats::read_member(archive, *member);
  if (!bytes) return std::unexpected(bytes.error());
  return Frontend{member->offset, std::move(*bytes)};
}

std::string level_member(std::string_view id) {
  std::string name(kLevelPrefix);
  name += id;
  name += kLevelSuffix;
  return name;
}

}  // namespace

std::string_view expected_frontend_sha256() { return LUMO_FRONTEND_SHA256; }

nlohmann::ordered_json to_json(const Episode& e) { return {{"id", e.id}, {"number", e.number}}; }

std::expected<std::vector<Episode>, std::string> list_chapters(const fs::path& archive) {
  auto listing = formats::read_archive_index(archive);
  if (!listing) return std::unexpected(listing.error());
  std::vector<Episode> episodes;
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    if (formats::find_member(*listing, level_member(kAreas[i]))) {
      // The number is the place in kAreas, not in the result: on a disc without L1, L2 still gets
      // number 2.
      episodes.push_back({std::string(kAreas[i]), static_cast<std::uint32_t>(i)});
    }
  }
  return episodes;
}

fs::path restore_record_path(const fs::path& archive) {
  fs::path record = archive;
  record += ".episodes";
  return record;
}

std::expected<void, std::string> restore_frontend(const fs::path& archive, std::string_view expected_sha256) {
  const fs::path record_path = restore_record_path(archive);
  const auto stamp = platform::file_stamp(record_path);
  // No record means there is nothing to undo, which counts as success.
  if (!stamp) return {};
  // A record can only match a frontend we would read; a larger file is refused by its size before
  // a byte of it is read, and of one that grows meanwhile we keep no more than that.
  constexpr std::uint64_t kMaxRecordBytes = kRestoreHeaderSize + kMaxFrontendBytes;
  if (stamp->size > kMaxRecordBytes) return fail(kRestoreRecordMismatch);
  Bytes record;
  std::uint64_t record_size = 0;
  auto read = platform::read_regular_file(record_path, std::numeric_limits<std::uint64_t>::max(), [&](View piece) {
    const std::uint64_t room = record_size < kMaxRecordBytes ? kMaxRecordBytes - record_size : 0;
    const auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(room, piece.size()));
    record.insert(record.end(), piece.begin(), piece.begin() + kept);
    // Bytes that were not kept are counted too, so a record that outgrew the cap fails the size
    // comparison below even if its kept part looks right.
    record_size += piece.size();
  });
  if (!read) return std::unexpected(read.error());
  // The length is tested first because the magic, the offset at 8 and the saved bytes from 16 on
  // all need a complete header.
  if (record.size() < kRestoreHeaderSize || !std::equal(kRestoreMagic.begin(), kRestoreMagic.end(), record.begin())) {
    return fail(kInvalidRestoreRecord);
  }

  auto frontend = read_frontend(archive);
  if (!frontend) return std::unexpected(frontend.error());
  const View saved = View(record).subspan(kRestoreHeaderSize);
  // The archive's present member supplies only its place and length, since its contents may be
  // patched or half written; the digest is taken over the saved bytes. The write below therefore
  // covers exactly that member.
  const bool matches = platform::le64(record.data() + 8) == frontend->offset &&
                       record_size == frontend->bytes.size() + kRestoreHeaderSize &&
                       platform::sha256_hex(saved) == expected_sha256;
  if (!matches) return fail(kRestoreRecordMismatch);
  if (auto written = platform::overwrite_at(archive, frontend->offset, saved); !written) return written;
  // The record is removed last: after a failed or interrupted write it is still there for another
  // try, and if the removal itself fails, the next restore writes the same bytes again.
  std::error_code ec;
  fs::remove(record_path, ec);
  if (ec) return std::unexpected(platform::error_text(ec));
  return {};
}

std::expected<std::vector<unsigned char>, std::string> patch_frontend(View d, std::string_view id, bool direct) {
  // This also fixes `id` at two characters, as long as the "L0" it replaces, so the script keeps
  // its size and can be written back in place.
  if (std::find(kAreas.begin(), kAreas.end(), id) == kAreas.end()) return fail(kUnknownArea);
  if (d.size() < kMinFrontendBytes ||
      !std::equal(std::begin(kLuaHeader), std::end(kLuaHeader), d.begin() + kLuaHeaderAt)) {
    return fail(kUnexpectedLayout);
  }
  std::vector<std::uint64_t> level_starts;
  for (auto hit = find_bytes(d, kLevelStart, 0); hit; hit = find_bytes(d, kLevelStart, *hit + sizeof kLevelStart)) {
    level_starts.push_back(*hit);
    // More hits than that already decide the answer; counting on would only cost time.
    if (level_starts.size() > kLevelStartCount) break;
  }
  if (level_starts.size() != kLevelStartCount) return fail(kUnexpectedLayout);

  Bytes copy(d.begin(), d.end());
  // Without a direct start the boot's own start stays in L0, so the title flow still runs first.
  for (std::size_t i = direct ? 0 : 1; i < level_starts.size(); ++i) {
    std::copy(id.begin(), id.end(), copy.begin() + static_cast<std::ptrdiff_t>(level_starts[i] + kLevelNameAt));
  }
  if (direct) {
    if (auto rewired = rewire_title_flow(d, copy); !rewired) return std::unexpected(rewired.error());
  }
  return copy;
}

std::expected<void, std::string> prepare_area_start(const fs::path& archive, std::string_view id, bool direct,
                                                    std::string_view expected_sha256) {
  auto present = list_chapters(archive);
  if (!present) return std::unexpected(present.error());
  // An area the disc lacks is refused before anything is written, so an earlier patch and its
  // record stay as they are.
  if (std::none_of(present->begin(), present->end(), [&](const Episode& e) { return e.id == id; })) {
    return fail(kAreaNotPresent);
  }
  if (auto restored = restore_frontend(archive, expected_sha256); !restored) return restored;
  auto frontend = read_frontend(archive);
  if (!frontend) return std::unexpected(frontend.error());
  // The bytes read here become the next restore record, and restore_frontend would refuse a record
  // with a different digest.
  if (platform::sha256_hex(frontend->bytes) != expected_sha256) return fail(kNeedsOriginalFrontend);
  auto patched = patch_frontend(frontend->bytes, id, direct);
  if (!patched) return std::unexpected(patched.error());

  // The record must be durable before the frontend changes: a crash in between leaves a record
  // holding the same bytes the archive still has, which the next restore simply writes back.
  std::string record(kRestoreMagic);
  // The offset is stored low byte first, as restore_frontend reads it back: 0x1234 becomes 34 12
  // and six zero bytes. With the 8-byte magic this fills the 16-byte header.
  for (int i = 0; i < 8; ++i) record.push_back(static_cast<char>((frontend->offset >> (8 * i)) & 0xFF));
  record.append(frontend->bytes.begin(), frontend->bytes.end());
  if (auto saved = platform::write_file_no_replace(restore_record_path(archive), record); !saved) return saved;
  // If this write fails, the record remains, and the next restore_frontend puts the saved bytes
  // back.
  return platform::overwrite_at(archive, frontend->offset, *patched);
}

}  // namespace lumo::content
