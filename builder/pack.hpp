#pragma once
// Builder packs: fetched over HTTPS from a release manifest, checked byte for byte, unpacked safely
// and installed into the data folder's `builder-packs`, where the build finds them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "builder/pack_archive.hpp"
#include "core/launcher_state.hpp"

namespace lumo::builder {

// The marker inside an installed pack: the exact manifest bytes it was installed from.
inline constexpr std::string_view kPackMarker = ".pogo-builder-release.json";

// What a build stopped by cancel_build ends with, in its download as in its builder.
inline constexpr std::string_view kBuildCancelled = "The build was cancelled.";

// Each download (the manifest, the archive) must end within a fixed allowance plus its size at the
// floor rate, and never later than the cap.
// Connecting, the TLS handshake and a busy server's first answer fit in this even on a poor line.
inline constexpr std::chrono::seconds kDownloadAllowance{30};
// Below this rate a pack of a few hundred megabytes takes the whole evening: not a line to build over.
inline constexpr std::uint64_t kDownloadFloorRate = 64 * 1024;  // bytes per second
// No player waits longer than this for one download; a pack this slow to fetch needs a faster line.
inline constexpr std::chrono::hours kDownloadCap{6};
// A server that has sent nothing for this long is shown as being waited on, not as downloading.
inline constexpr std::chrono::seconds kDownloadQuietAfter{2};

// The limits above, as one download applies them (tests shorten them).
struct DownloadPace {
  std::chrono::milliseconds allowance = kDownloadAllowance;
  std::uint64_t floor_rate = kDownloadFloorRate;
  std::chrono::milliseconds cap = kDownloadCap;
  std::chrono::milliseconds quiet_after = kDownloadQuietAfter;
};

// How long a download of `bytes` may take.
std::chrono::milliseconds download_time_limit(std::uint64_t bytes, const DownloadPace& pace);
// The message of a download of `bytes` that ran out of that time: the time and the rate it needed.
std::string too_slow_message(std::uint64_t bytes, const DownloadPace& pace);

struct PackDownload {
  // A CA bundle to trust instead of the system's (tests trust their own certificate this way).
  // Peer and host verification stay on whatever it names.
  std::filesystem::path ca_file;
  DownloadPace pace;
  // True once the build was cancelled: the download stops with kBuildCancelled and leaves nothing.
  std::function<bool()> cancelled;
};

// Where a build without a builder on this PC fetches a pack from.
struct BuilderSource {
  std::string manifest_url;
  PackDownload download;
};
// The manifest location compiled in (CMake setting LUMO_BUILDER_MANIFEST_URL), none by default; or
// the source set for tests.
std::optional<BuilderSource> builder_source();
// True only when there is a source.
bool builder_pack_downloadable();
// Tests only: the source builder_source() gives instead of the compiled-in one, until reset with
// nullopt.
void set_builder_source_for_tests(std::optional<BuilderSource> source);

// Removes what a download or installation attempt of a launcher that is gone left in `packs` (a
// crash or a kill mid-download): its `download-`, `extract-` and `replaced-` names.
void remove_pack_attempts(const std::filesystem::path& packs);

// The folder holds a builder that passes the builder rule, its tool chain and the library sources.
bool pack_has_required_contents(const std::filesystem::path& root);

// The installed pack root for the manifest at `manifest_url`: the cached one when its marker equals
// the manifest, else a fresh download. Sends "builder-download-progress" and adds the pack phases
// to the build log. Leaves no temporary file or folder behind.
std::expected<std::filesystem::path, std::string> ensure_builder_pack(core::LauncherState& state,
                                                                      std::string_view manifest_url,
                                                                      const PackDownload& options = {});

}  // namespace lumo::builder
