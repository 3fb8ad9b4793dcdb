/*
 * Turns the game's sound archive into a sorted track list, into WAV bytes and into exported WAV
 * files. list_tracks does the shared work: it reads the archive index, collects what the sound
 * scripts refer to, then examines sound headers and keeps music and ambience. A track's id is its
 * position in the archive listing, which is how track_wav and export_tracks find its bytes again.
 * Failures travel up as error strings; a member that is simply no fitting track is skipped
 * instead.
 */
#include "content/soundtrack.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "core/activity.hpp"
#include "core/events.hpp"
#include "core/launcher_state.hpp"
#include "platform/files.hpp"
#include "formats/archive.hpp"
#include "platform/folders.hpp"
#include "platform/ascii.hpp"

namespace lumo::content {

namespace {

constexpr std::string_view kScriptFolder = "sound/zscripts/";
constexpr std::string_view kScriptExtension = ".p3d";
constexpr const char* kMiddleDot = " \xC2\xB7 ";
constexpr const char* kExportFolder = "Glass Harbor Soundtrack";


// Member names and header paths may use either separator; later tests and splits look for '/'
// alone.
std::string slashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The parts are views into `s`, so the text must outlive them. The result has at least one part,
// even for empty input, which lets callers use back() unchecked. "a//b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The category is the folder right after "sounds", or the file's parent folder when there is none.
// "x/Sounds/Music/sub/a.rsd" gives "music". The bound i + 2 keeps the file name itself from being
// taken as the category: "sounds/a.rsd" skips the loop and gives "sounds".
std::string category_of(const std::vector<std::string_view>& parts) {
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
    if (platform::ascii_iequals(parts[i], "sounds")) return platform::ascii_lowered(parts[i + 1]);
  }
  return parts.size() >= 2 ? platform::ascii_lowered(parts[parts.size() - 2]) : std::string();
}

// Cuts at the last dot, so "a.b.rsd" gives "a.b". The result is a view into `file`.
std::string_view stem_of(std::string_view file) {
  const auto dot = file.rfind('.');
  return dot == std::string_view::npos ? file : file.substr(0, dot);
}

// One listing of the archive serves the track list and the reads that follow it.
struct Listed {
  std::filesystem::path archive;
  formats::ArchiveListing members;
  std::vector<Track> tracks;
};

// Builds the map that list_tracks searches by lower-cased file stem. A script without a value or
// above the size limit is passed over, but a failed read ends the whole listing, so a partial map
// is not taken for a complete one.
std::expected<ReferenceMap, std::string> reference_map(const formats::OpenArchive& file,
                                                       const formats::ArchiveListing& members) {
  ReferenceMap map;
  for (const auto& m : members) {
    const auto name = slashes(m.name);
    if (!name.starts_with(kScriptFolder) || !name.ends_with(kScriptExtension)) continue;
    const auto value = script_value(name);
    if (!value || m.size > kMaxScriptBytes) continue;
    auto bytes = file.read_head(m, m.size);
    if (!bytes) return std::unexpected(bytes.error());
    scan_script(*bytes, *value, map);
  }
  return map;
}

std::expected<Listed, std::string> list_tracks(const game::GameFolder& game) {
  Listed listed;
  listed.archive = sound_archive(game);
  auto members = formats::read_archive_index(listed.archive);
  if (!members) return std::unexpected(members.error());
  listed.members = std::move(*members);
  auto file = formats::OpenArchive::open(listed.archive);
  if (!file) return std::unexpected(file.error());
  auto map = reference_map(*file, listed.members);
  if (!map) return std::unexpected(map.error());

  auto& tracks = listed.tracks;
  // The index is kept as the track's id, so the loop counts over the full listing, including
  // members it skips.
  for (std::size_t id = 0; id < listed.members.size(); ++id) {
    const auto& m = listed.members[id];
    // The size test comes first so that the header read below does not ask for more bytes than the
    // member has.
    if (!m.name.ends_with(".rsd") || m.size < kSoundHeaderExamined) continue;
    auto head = file->read_head(m, kSoundHeaderExamined);
    if (!head) return std::unexpected(head.error());
    // The head is just the start of the member, so the full size is passed separately.
    const auto header = parse_sound_header(*head, m.size);
    if (!header) continue;
    const auto path = slashes(header->internal_path);
    const auto parts = split(path, '/');
    Track t;
    t.category = category_of(parts);
    if (t.category != "music" && t.category != "ambience") continue;
    t.id = static_cast<std::uint32_t>(id);
    t.file = std::string(parts.back());
    // This view points into t.file, so t.file must stay unchanged, and `t` unmoved, until the map
    // lookup below is done.
    const auto stem = stem_of(t.file);
    t.channels = header->channels;
    t.rate = header->rate;
    t.seconds = static_cast<double>(sound_frames(header->codec, t.channels, m.size - kSoundHeaderSize)) / t.rate;
    t.role = role_from_stem(stem);
    // A track that no script mentions has no entry; place_of then gets a null pointer, and an
    // empty place leaves the role alone as the name.
    const auto found = map->find(platform::ascii_lowered(stem));
    auto placement = place_of(found == map->end() ? nullptr : &found->second);
    t.place = std::move(placement.place);
    t.first_episode = placement.first_episode;
    t.name = t.place.empty() ? t.role : t.role + kMiddleDot + t.place;
    tracks.push_back(std::move(t));
  }

  // Display order: category, role without regard to case, first episode, then file name. Ids were
  // set before this, so sorting does not break their link to the listing.
  std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
    if (a.category != b.category) return a.category < b.category;
    const auto ra = platform::ascii_lowered(a.role), rb = platform::ascii_lowered(b.role);
    if (ra != rb) return ra < rb;
    if (a.first_episode != b.first_episode) return a.first_episode < b.first_episode;
    return a.file < b.file;
  });
  // Numbering runs after the sort, so the numbers follow display order: two tracks named "Theme"
  // in one category become "Theme" and "Theme (2)". The '\0' in the key keeps category and name
  // from running together, and names differing just in case count as equal.
  std::unordered_map<std::string, unsigned> seen;
  for (auto& t : tracks) {
    const auto count = ++seen[t.category + '\0' + platform::ascii_lowered(t.name)];
    if (count > 1) t.name += " (" + std::to_string(count) + ")";
  }
  return listed;
}

std::expected<std::vector<unsigned char>, std::string> member_wav(const std::filesystem::path& archive,
                                                                  const formats::ArchiveMember& member) {
  // Far larger than any track; refused before a byte is read, as no WAV could hold it.
  if (member.size > kMaxTrackBytes) return std::unexpected(std::string(kNotAudioTrack));
  auto bytes = formats::read_member(archive, member);
  if (!bytes) return std::unexpected(bytes.error());
  return sound_to_wav(*bytes);
}

}  // namespace

// The ordered JSON type keeps the keys in the order written here. `favourite` is null because a
// Track carries no such value.
nlohmann::ordered_json to_json(const Track& t) {
  return {{"id", t.id},
          {"category", t.category},
          {"name", t.name},
          {"role", t.role},
          {"place", t.place},
          {"file", t.file},
          {"favourite", nullptr},
          {"first_episode", t.first_episode},
          {"seconds", t.seconds},
          {"channels", t.channels},
          {"rate", t.rate}};
}

// The error_code form of exists does not throw for a file system error; it yields false, and the
// default archive is used.
std::filesystem::path sound_archive(const game::GameFolder& game) {
  auto sound = game.archive("sound");
  std::error_code ec;
  if (std::filesystem::exists(sound, ec)) return sound;
  return game.archive();
}

// Moves the tracks out and drops the listing. The ids stay meaningful as long as the same archive
// is read again.
std::expected<std::vector<Track>, std::string> list_soundtrack(const game::GameFolder& game) {
  auto listed = list_tracks(game);
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->tracks);
}

// Reads the index afresh and takes `id` as a position in it, without scanning scripts or headers
// again. An id equal to the member count is already out of range.
std::expected<std::vector<unsigned char>, std::string> track_wav(const game::GameFolder& game, std::uint32_t id) {
  const auto archive = sound_archive(game);
  auto members = formats::read_archive_index(archive);
  if (!members) return std::unexpected(members.error());
  if (id >= members->size()) return std::unexpected(std::string(kNoSuchTrack));
  return member_wav(archive, (*members)[id]);
}

// Works byte by byte and leaves other UTF-8 sequences whole. "a:b?.rsd" gives "a_b_". The
// extension is dropped here; export_tracks adds ".wav".
std::string export_base_name(std::string_view file) {
  const auto base = stem_of(file);
  std::string out;
  out.reserve(base.size() + 4);
  for (std::size_t i = 0; i < base.size(); ++i) {
    // Plain char may be signed; without the cast, UTF-8 bytes above 0x7F could compare as negative
    // and be replaced as control characters.
    const auto b = static_cast<unsigned char>(base[i]);
    // U+0080 to U+009F are two bytes in UTF-8: C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < base.size() && static_cast<unsigned char>(base[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(base[i + 1]) <= 0x9F) {
      out += '_';
      // Steps over the second byte, so one control character becomes one underscore.
      ++i;
    } else if (b < 0x20 || b == 0x7F || std::strchr("<>:\"/\\|?*", static_cast<char>(b)) != nullptr) {
      out += '_';
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

// Writes the tracks one after another and stops at the first failure, leaving those already
// written in place.
std::expected<std::optional<std::uint64_t>, std::string> export_tracks(core::LauncherState& state,
                                                                       const game::GameFolder& game,
                                                                       const std::vector<std::uint32_t>& ids) {
  auto chosen = state.dialogs->pick_folder();
  if (!chosen) return std::unexpected(chosen.error());
  // Cancelling is not an error: an empty optional is returned before the lease is taken or the
  // archive read.
  if (!*chosen) return std::optional<std::uint64_t>();
  // Exports are never refused; the lease only tells the rest of the launcher one is running.
  const auto lease = state.activities->try_take(core::Activity::Exporting);

  auto listed = list_tracks(game);
  if (!listed) return std::unexpected(listed.error());
  std::unordered_map<std::uint32_t, const Track*> by_id;
  // The map and `selected` hold pointers into listed->tracks, so that vector must not change until
  // the loop below ends.
  for (const auto& t : listed->tracks) by_id.emplace(t.id, &t);
  std::vector<const Track*> selected;
  for (const auto id : ids) {
    // Ids that match no listed track are dropped, so `total` counts what will really be written.
    if (const auto found = by_id.find(id); found != by_id.end()) selected.push_back(found->second);
  }

  const std::uint64_t total = selected.size();
  const auto root = **chosen / kExportFolder;
  // Holds paths given out in this run; files from an earlier export do not change the names
  // chosen.
  std::unordered_set<std::string> used;
  std::unordered_set<std::string> swept;
  for (std::uint64_t i = 0; i < total; ++i) {
    const Track& t = *selected[i];
    const auto folder = root / (t.category == "music" ? "Music" : "Ambience");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("Could not create " + platform::display_text(folder) + ": " + platform::error_text(ec));
    // An export that was killed left its half-written tracks here; the player's folder is not ours
    // alone, so only the files of writers that are gone go.
    if (swept.insert(folder.string()).second) platform::remove_stale_temp_files(folder);
    // The name holds no separator and ends in ".wav", so the path stays inside `folder`.
    const auto base = export_base_name(t.file);
    std::string name = base + ".wav";
    // Different archive members can share a base name. If ids 5 and 9 both give "theme", the files
    // are "theme.wav" and "theme-9.wav".
    if (used.contains((folder / name).string())) name = base + "-" + std::to_string(t.id) + ".wav";
    const auto path = folder / name;
    used.insert(path.string());
    // Sent before the track is decoded, so `i` is the number already finished; the event after the
    // loop reports total of total with an empty name.
    core::emit_event(state, core::events::ExportProgress{i, total, name});
    auto wav = member_wav(listed->archive, listed->members[t.id]);
    if (!wav) return std::unexpected(wav.error());
    const std::string_view bytes(reinterpret_cast<const char*>(wav->data()), wav->size());
    if (auto written = platform::write_file_atomic(path, bytes); !written) {
      return std::unexpected("Could not write " + platform::display_text(path) + ": " + written.error());
    }
  }
  core::emit_event(state, core::events::ExportProgress{total, total, ""});
  return std::optional<std::uint64_t>(total);
}

}  // namespace lumo::content
