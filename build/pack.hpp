#pragma once
// Builder packs: fetched over HTTPS from a release manifest, checked byte for byte, unpacked safely
// and installed into the data folder's `builder-packs`, where the build finds them.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "build/pack_archive.hpp"
#include "core/launcher_state.hpp"

namespace lumo::build {

// The marker inside an installed pack: the exact manifest bytes it was installed from.
inline constexpr std::string_view kPackMarker = ".pogo-builder-release.json";

struct PackDownload {
  // A CA bundle to trust instead of the system's (tests trust their own certificate this way).
  // Peer and host verification stay on whatever it names.
  std::filesystem::path ca_file;
};

// The manifest location compiled in (CMake setting LUMO_BUILDER_MANIFEST_URL); empty by default.
std::string_view builder_manifest_url();
// True only when a manifest location is compiled in.
bool builder_pack_downloadable();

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

}  // namespace lumo::build
