#pragma once
// The builder release manifest and the unpacking of a builder archive: the parts of a pack that need
// neither the network nor the launcher state, so a fuzz build can take them alone.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "builder/pack_layout.hpp"

namespace lumo::builder {

// A manifest is a few hundred bytes; anything this large is not one.
inline constexpr std::size_t kMaxManifestBytes = 65536;
// A Python, a tool chain and the library sources compress well inside 3 GiB and expand inside 4 GiB;
// a release that claims more is refused before a byte is fetched.
inline constexpr std::uint64_t kMaxArchiveBytes = 3ull << 30;
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
// A pack has some thousands of files; more would only make a hostile directory costly to walk.
inline constexpr std::uint64_t kMaxPackFiles = 50000;
// The version becomes part of a folder name, so it stays short and plain.
inline constexpr std::size_t kMaxVersionLength = 64;

struct BuilderReleaseManifest {
  std::uint64_t schema_version = 0;
  std::string version;
  std::string platform;
  std::string archive_url;
  std::uint64_t archive_size = 0;
  std::string archive_sha256;
  std::uint64_t unpacked_size = 0;
  std::uint64_t file_count = 0;
};

// The manifest's JSON shape; the error is "Builder manifest is invalid: " and what is wrong.
std::expected<BuilderReleaseManifest, std::string> parse_builder_manifest(std::string_view body);
// Whether this launcher may install the release, in the order the user is told about it.
std::expected<void, std::string> validate_builder_manifest(const BuilderReleaseManifest& manifest);

// `<version>-<first 12 characters of archive_sha256>`: the installed pack's folder name.
std::string pack_folder_name(const BuilderReleaseManifest& manifest);

// Told how many entries are done after the entries at positions 0, 100, 200, ... and after the last.
using UnpackProgress = std::function<void(std::uint64_t done)>;

// Unpacks the archive into `into` (created if missing) after checking every entry's name, type and
// size; nothing is written unless all entries pass. Each entry must hold exactly the bytes its
// directory declares, so what is written never exceeds the declared total. On failure `into` may
// hold part of the pack: the caller removes it.
std::expected<void, std::string> unpack_builder_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& into,
                                                        const BuilderReleaseManifest& manifest,
                                                        const UnpackProgress& progress = {});

}  // namespace lumo::builder
