#pragma once
// The builder identity (which builder this launcher accepts) and the two records a builder
// writes: builder-revision.json beside its tools, runtime-build.json beside each executable it built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::builder {

// A builder's revision and the SHA-256 of each of its input files; the identity compiled into the
// launcher and every builder-revision.json have this shape.
struct BuilderIdentity {
  std::uint32_t schema_version = 0;
  std::string revision;
  // Relative path (forward slashes) and 64 lowercase hex digits, in the builder's own order.
  std::vector<std::pair<std::string, std::string>> required_inputs;
};

// What the builder records beside PogoNative.exe at the end of a build.
struct RuntimeBuild {
  std::string dol_sha256;
  std::string builder_revision;
  std::string builder_inputs;  // identity digest of the builder that made it
  std::string executable_sha256;
};

// Records are read from outside; a text that does not parse, lacks a member or has one of the wrong
// type gives nothing. Unknown members are ignored.
std::optional<BuilderIdentity> parse_builder_identity(std::string_view json_text);
std::optional<RuntimeBuild> parse_runtime_build(std::string_view json_text);

// Compact JSON with the inputs sorted by path, so that the digest depends on the content alone and
// not on how the text is laid out.
std::string canonical_text(const BuilderIdentity& p);
// SHA-256 of the canonical text, 64 lowercase hex digits.
std::string identity_digest(const BuilderIdentity& p);
// "clean-room-<first 12 of the disc digest>-<revision>-<first 8 of the identity digest>".
std::string build_folder_name(const BuilderIdentity& p, std::string_view disc_digest);

// The identity text embedded at build time, exactly as the builder wrote it.
std::string_view identity_text();
// This launcher's identity, its digest and the build folder name under it.
const BuilderIdentity& identity();
const std::string& identity_digest();
std::string build_folder_name(std::string_view disc_digest);

}  // namespace lumo::builder
