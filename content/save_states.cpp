/*
 * Turns a folder of save-state files into a list for the page, finds one state's file for a
 * launch, and deletes a state. A state is known by its file stem, and valid_state_id is applied
 * before a path is built from an ID. The .json and .bmp beside a .kstate only add details: when
 * they are missing or unreadable, list_states falls back to defaults and keeps the entry.
 * Deleting, in contrast, reports its errors.
 */
#include "content/save_states.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "game/game_folder.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::content {

namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// Metadata is a few hundred bytes of JSON; a far larger file is not the game's and reads as none.
constexpr std::uint64_t kMaxMetadataBytes = 1 << 20;
// A marker is 64 hex digits and maybe a line end; a far larger file is not one.
constexpr std::uint64_t kMaxMarkerBytes = 4096;
// A state's files: the state itself first, so a failed delete never leaves a thumbnail without it.
constexpr std::array<const char*, 3> kStateExtensions = {"kstate", "json", "bmp"};
constexpr std::string_view kStateSuffix = ".kstate";
// StateMetadata starts with format 0, so a state without readable metadata is listed as not
// compatible.
constexpr std::uint32_t kUnderstoodFormat = 1;
constexpr std::string_view kThumbnailPrefix = "data:image/bmp;base64,";
constexpr std::uint64_t kMinThumbnailBytes = 2;

// A failed read yields nothing at all; pieces gathered before the failure are dropped with `out`.
std::optional<std::string> read_small(const fs::path& path, std::uint64_t limit) {
  std::string out;
  auto r = platform::read_regular_file(path, limit, [&](std::span<const unsigned char> piece) {
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (!r) return std::nullopt;
  return out;
}

// Accepts whole numbers that fit T and leaves `out` alone otherwise. The range check comes before
// the cast: for a 32-bit member 4294967296 is refused, where a bare cast would turn it into 0.
// Negative numbers, fractions and numbers in quotes are refused as well.
template <class T>
bool read_unsigned(const ordered_json& v, T& out) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(n);
    return true;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(n);
    return true;
  }
  return false;
}

bool read_text(const ordered_json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// One member by its position in the record: format, saved_ms, dol_sha256, note.
bool read_member(std::size_t index, const ordered_json& v, StateMetadata& m) {
  switch (index) {
    case 0: return read_unsigned(v, m.format);
    case 1: return read_unsigned(v, m.saved_ms);
    case 2: return read_text(v, m.dol_sha256);
    default: return read_text(v, m.note);
  }
}

// The order must match the cases of read_member, and it is also the order of the array form; a new
// member needs its place in both.
constexpr std::array<std::string_view, 4> kMemberNames = {"format", "saved_ms", "dol_sha256", "note"};

std::string thumbnail_url(const fs::path& file) {
  auto bytes = read_small(file, kMaxThumbnailBytes);
  if (!bytes || bytes->size() < kMinThumbnailBytes || !bytes->starts_with("BM")) return {};
  return std::string(kThumbnailPrefix) +
         platform::base64({reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()});
}

}  // namespace

bool valid_state_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxStateIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// An error while looking the file up counts as "not there".
std::optional<fs::path> existing_state_file(const fs::path& folder, std::string_view id) {
  if (!valid_state_id(id)) return std::nullopt;
  auto file = folder / (std::string(id) + std::string(kStateSuffix));
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  return file;
}

ordered_json to_json(const SaveState& s) {
  ordered_json j = ordered_json::object();
  j["id"] = s.id;
  j["saved_ms"] = s.saved_ms;
  j["note"] = s.note;
  j["compatible"] = s.compatible;
  j["thumbnail"] = s.thumbnail;
  return j;
}

// One bad member discards the whole record: {"format":1,"saved_ms":"x"} reads as format 0, not 1.
// Text that is not JSON parses to a discarded value, neither object nor array, and ends the same
// way. Unknown object members are ignored, but an array of more than four values is refused. [1,
// 5000] gives format 1 and saved_ms 5000.
StateMetadata parse_state_metadata(std::string_view text) {
  const auto j = ordered_json::parse(text, nullptr, false);
  StateMetadata m;
  bool ok = true;
  if (j.is_object()) {
    for (std::size_t i = 0; i < kMemberNames.size() && ok; ++i) {
      auto it = j.find(kMemberNames[i]);
      if (it != j.end()) ok = read_member(i, *it, m);
    }
  } else if (j.is_array() && j.size() <= kMemberNames.size()) {
    // The same members by position; a shorter array leaves the rest at their defaults.
    for (std::size_t i = 0; i < j.size() && ok; ++i) ok = read_member(i, j[i], m);
  } else {
    ok = false;
  }
  return ok ? m : StateMetadata{};
}

std::vector<SaveState> list_states(const fs::path& folder, const game::GameFolder& game) {
  // Stays empty when the marker cannot be read, and the digest comparison below is then skipped.
  std::string expected;
  if (auto marker = read_small(game.ready_marker(), kMaxMarkerBytes)) {
    expected = std::string(platform::trim(*marker));
  }
  std::vector<SaveState> states;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // `ec` ends the loop, so a folder that cannot be opened gives an empty list and an error midway
  // keeps the states found so far. The file-type check has its own error code so that one odd
  // entry does not stop the rest.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kStateSuffix)) continue;
    const std::string id = name.substr(0, name.size() - kStateSuffix.size());
    // Skips names the other functions would refuse: ".kstate" has an empty ID, and "a.b.kstate"
    // has a dot in it.
    if (!valid_state_id(id)) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;  // a folder or a device of that name is no state

    StateMetadata meta;
    if (auto text = read_small(folder / (id + ".json"), kMaxMetadataBytes)) meta = parse_state_metadata(*text);
    SaveState s;
    s.id = id;
    s.saved_ms = meta.saved_ms;
    // Metadata without a time falls back to the file's modification time; if that is unknown too,
    // the 0 sorts the state last.
    if (s.saved_ms == 0) s.saved_ms = platform::modified_ms_since_epoch(it->path()).value_or(0);
    s.note = meta.note;
    // The format must match, but a digest missing on either side does not count against the state;
    // only two known, different digests do.
    s.compatible = meta.format == kUnderstoodFormat &&
                   (expected.empty() || meta.dol_sha256.empty() || meta.dol_sha256 == expected);
    s.thumbnail = thumbnail_url(folder / (id + ".bmp"));
    states.push_back(std::move(s));
  }
  std::stable_sort(states.begin(), states.end(),
                   [](const SaveState& a, const SaveState& b) { return a.saved_ms > b.saved_ms; });
  return states;
}

std::expected<void, std::string> delete_state(const fs::path& folder, std::string_view id) {
  if (!valid_state_id(id)) return std::unexpected(std::string(kUnknownState));
  for (const char* extension : kStateExtensions) {
    const auto file = folder / (std::string(id) + "." + extension);
    std::error_code ec;
    // A file that is already gone is no error, so a delete that stopped halfway can be repeated
    // with the same ID. The first real failure ends the loop and leaves the remaining files in
    // place.
    if (!fs::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected("Could not delete " + platform::display_text(file) + ": " + platform::error_text(ec));
    }
  }
  return {};
}

}  // namespace lumo::content
