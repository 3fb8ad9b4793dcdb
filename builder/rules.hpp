#pragma once
// Whether a builder may be used and whether a build is still current. Both checks hash files, so
// each remembers its results per path until the file it is keyed on changes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "builder/identity.hpp"
#include "platform/guarded.hpp"
#include "platform/files.hpp"

namespace lumo::builder {

// Records are a few dozen kilobytes; anything far larger is not a record and is not read whole.
inline constexpr std::uint64_t kMaxRecordBytes = 1u << 20;

// SHA-256 of a builder input: ".bin" files as stored, every other file with each CR LF read as LF.
std::optional<std::string> input_sha256(const std::filesystem::path& file, bool as_stored);

class BuilderChecks {
 public:
  explicit BuilderChecks(BuilderIdentity identity);

  const BuilderIdentity& identity() const { return identity_; }
  const std::string& identity_digest() const { return digest_; }

  // builder-revision.json in `root` names this identity and every input it lists hashes to its digest.
  bool builder_root_matches(const std::filesystem::path& root);
  // runtime-build.json beside `exe` names this identity and `disc_digest`, and `exe` hashes to the
  // digest it records.
  bool is_build_current(const std::filesystem::path& exe, std::string_view disc_digest);

 private:
  // Size and last-write time: one cheap query, and a rewrite changes at least one of them.
  using Stamp = platform::FileStamp;
  struct BuilderMemo {
    Stamp stamp;
    bool matches = false;
  };
  struct ExecutableMemo {
    Stamp stamp;
    std::string sha256;
  };
  static std::optional<Stamp> stamp_of(const std::filesystem::path& file);
  bool check_builder(const std::filesystem::path& root, const std::filesystem::path& record) const;

  BuilderIdentity identity_;
  std::string digest_;
  std::map<std::string, std::string> inputs_;  // sorted by path: the order inputs are checked in
  // Keyed by builder root, stamped with its builder-revision.json.
  platform::Guarded<std::map<std::filesystem::path, BuilderMemo>> builders_;
  // Keyed by executable path, stamped with the executable itself.
  platform::Guarded<std::map<std::filesystem::path, ExecutableMemo>> executables_;
};

// The rules for the identity compiled into this launcher, shared by every thread of the process.
BuilderChecks& builder_checks();
bool builder_root_matches(const std::filesystem::path& root);
bool is_build_current(const std::filesystem::path& exe, std::string_view disc_digest);

}  // namespace lumo::builder
