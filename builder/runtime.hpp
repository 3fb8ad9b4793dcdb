#pragma once
// The runtime fields of the state view and the lookup of a native builder on this PC.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/launcher_state.hpp"
#include "core/settings.hpp"

namespace lumo::builder {

// Component by component on the lexical form of both paths, so "builds-old" is not inside "builds".
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// From `runtime_override`: a build in the data folder's `builds` must pass the build rule for the
// prepared disc; any other path only has to exist.
bool runtime_ready(const core::Settings& settings);
// "no runtime embedded", "built from your disc" or "custom runtime".
std::string runtime_label(const core::Settings& settings);

// After a preparation: this disc's build, when that build is current and `runtime_override` is unset
// or names a build in `builds` that does not fit this disc; otherwise the setting stays as it is.
// Hashes files, so it runs before the settings lock is taken, never under it.
std::optional<std::filesystem::path> build_to_adopt(const std::optional<std::string>& runtime_override,
                                                    std::string_view disc_digest);

// A folder holding tools/clean_room_build.py and vendor/ whose builder-revision.json and inputs
// match this launcher's identity.
bool is_native_builder(const std::filesystem::path& root);
std::optional<std::filesystem::path> first_native_builder(std::span<const std::filesystem::path> candidates);
// The pack's `native-builder`, $POGO_NATIVE_BUILDER_ROOT, then `native-builder` beside the launcher.
std::optional<std::filesystem::path> find_native_builder();

// A folder holding a native builder and the toolchain's own Python.
bool is_builder_pack(const std::filesystem::path& root);
std::optional<std::filesystem::path> first_builder_pack(std::span<const std::filesystem::path> candidates);
// $POGO_BUILDER_PACK, `builder-pack` beside the launcher, then every folder of `builder-packs`.
std::optional<std::filesystem::path> find_builder_pack();
// The pack's Python, where a pack has it on this system.
std::filesystem::path pack_python(const std::filesystem::path& pack);

// A Windows extended-length path ("\\?\C:\...") names the same folder without its prefix; an
// extended UNC path ("\\?\UNC\...") keeps it, as it cannot be written otherwise.
std::string without_extended_prefix(std::string path);

}  // namespace lumo::builder
