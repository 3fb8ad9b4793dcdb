/*
 * Judges the runtime named in the settings and finds the builders and packs present on this PC. An
 * executable under the data folder's `builds` must pass is_build_current, while one elsewhere only
 * has to exist. The searches list candidates in order of preference and return the first that
 * passes its check; the builder search starts with the pack search.
 */
#include "builder/runtime.hpp"

#include "builder/pack_layout.hpp"

#include <vector>

#include "builder/rules.hpp"
#include "core/data_folder.hpp"
#include "game/game_folder.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::builder {

namespace {

// The marker holds one digest and a line end; a larger file is not a marker.
constexpr std::uint64_t kMaxMarkerBytes = 4096;

bool inside_builds(const std::filesystem::path& exe) { return path_inside(exe, core::data_folder() / "builds"); }

// The prepared disc's digest; an unreadable marker counts as empty text, which no build records.
std::string prepared_disc_digest() {
  std::string text;
  auto read = platform::read_regular_file(game::game_folder().ready_marker(), kMaxMarkerBytes,
                                          [&](std::span<const unsigned char> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (!read) return {};
  // is_build_current compares digests exactly, so the marker's line end has to go.
  return std::string(platform::trim(text));
}

}  // namespace

// Compares whole components, so /d/builds-old is not inside /d/builds, and /d/builds/../y
// normalises to /d/y and is outside. Symbolic links are not followed.
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  // Something must remain below the folder: /d/builds is not inside /d/builds.
  return pi != p.end();
}

bool runtime_ready(const core::Settings& settings) {
  if (!settings.runtime_override) return false;
  const std::filesystem::path exe = platform::path_from_utf8(*settings.runtime_override);
  // May hash the whole executable the first time; later calls reuse the digest while the file's
  // stamp is unchanged.
  if (inside_builds(exe)) return is_build_current(exe, prepared_disc_digest());
  std::error_code ec;
  return std::filesystem::exists(exe, ec);
}

// Goes by the path alone, so a build that is out of date still reads as built from the disc.
std::string runtime_label(const core::Settings& settings) {
  if (!settings.runtime_override) return "no runtime embedded";
  if (inside_builds(platform::path_from_utf8(*settings.runtime_override))) return "built from your disc";
  return "custom runtime";
}

std::optional<std::filesystem::path> build_to_adopt(const std::optional<std::string>& runtime_override,
                                                    std::string_view disc_digest) {
  const auto builds = core::data_folder() / "builds";
  // Must match the layout build_runtime uses, or finished builds would not be found.
  const auto candidate = builds / build_folder_name(disc_digest) / "storage" / "toolchain" / "PogoNative.exe";
  // A custom runtime and a build that is still current are left alone. Only a missing setting or
  // an outdated build goes on to the candidate.
  if (runtime_override && (!path_inside(*runtime_override, builds) || is_build_current(*runtime_override, disc_digest))) {
    return std::nullopt;
  }
  if (!is_build_current(candidate, disc_digest)) return std::nullopt;
  return candidate;
}

bool is_native_builder(const std::filesystem::path& root) {
  std::error_code ec;
  // The cheap script test comes first, so a folder without it is never hashed.
  return std::filesystem::is_regular_file(root / "tools" / "clean_room_build.py", ec) && builder_root_matches(root) &&
         std::filesystem::is_directory(root / "vendor", ec);
}

// Stops at the first match, so later candidates cost no hashing.
std::optional<std::filesystem::path> first_native_builder(std::span<const std::filesystem::path> candidates) {
  for (const auto& c : candidates) {
    if (is_native_builder(c)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_native_builder() {
  std::vector<std::filesystem::path> candidates;
  // Order is preference: the pack's builder, then the environment variable, then the folder beside
  // the executable.
  if (auto pack = find_builder_pack()) candidates.push_back(*pack / "native-builder");
  // Made absolute here: the builder runs in another working folder than the launcher's.
  if (auto root = platform::env_var("POGO_NATIVE_BUILDER_ROOT"); root && !root->empty()) {
    std::error_code ec;
    candidates.push_back(std::filesystem::absolute(*root, ec));
  }
  if (auto exe = platform::executable_path()) candidates.push_back(exe->parent_path() / "native-builder");
  return first_native_builder(candidates);
}

std::filesystem::path pack_python(const std::filesystem::path& pack) {
  return pack / kPackPython;
}

// Asks for the builder record and Python only; find_native_builder also wants the script and
// `vendor`.
bool is_builder_pack(const std::filesystem::path& root) {
  std::error_code ec;
  return builder_root_matches(root / "native-builder") && std::filesystem::is_regular_file(pack_python(root), ec);
}

std::optional<std::filesystem::path> first_builder_pack(std::span<const std::filesystem::path> candidates) {
  for (const auto& c : candidates) {
    if (is_builder_pack(c)) return c;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_builder_pack() {
  std::vector<std::filesystem::path> candidates;
  if (auto pack = platform::env_var("POGO_BUILDER_PACK"); pack && !pack->empty()) {
    std::error_code ec;
    candidates.push_back(std::filesystem::absolute(without_extended_prefix(*pack), ec));
  }
  if (auto exe = platform::executable_path()) candidates.push_back(exe->parent_path() / "builder-pack");
  std::error_code ec;
  // A missing folder sets `ec` and skips the loop, and an error midway ends it, keeping the
  // candidates found so far. Listing order is unspecified, so it decides between several usable
  // packs here.
  for (std::filesystem::directory_iterator it(core::data_folder() / "builder-packs", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec)) candidates.push_back(it->path());
  }
  return first_builder_pack(candidates);
}

std::string without_extended_prefix(std::string path) {
  constexpr std::string_view kPrefix = R"(\\?\)";
  constexpr std::string_view kUnc = R"(\\?\UNC\)";
  if (path.starts_with(kPrefix) && !path.starts_with(kUnc)) path.erase(0, kPrefix.size());
  return path;
}

}  // namespace lumo::builder
