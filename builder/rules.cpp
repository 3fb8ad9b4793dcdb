/*
 * Decides whether a builder folder and a finished executable belong to the identity this launcher
 * carries. A JSON record is compared with that identity first, and files are hashed only when it
 * agrees. Results are remembered per path behind a lock and reused while the file's stamp stays
 * the same. The free functions at the end forward to one shared BuilderChecks, so callers in the
 * process share what it remembers.
 */
#include "builder/rules.hpp"

#include <limits>
#include <vector>

#include "platform/files.hpp"
#include "platform/sha256.hpp"

namespace lumo::builder {

namespace {

// A failed read drops whatever text had arrived, so callers treat an unreadable record like one
// that does not match.
std::optional<std::string> read_record(const std::filesystem::path& file) {
  std::string text;
  auto read = platform::read_regular_file(file, kMaxRecordBytes, [&](std::span<const unsigned char> piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (!read) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> input_sha256(const std::filesystem::path& file, bool as_stored) {
  platform::Sha256 hash;
  bool held_cr = false;  // a CR ending one piece may pair with an LF starting the next
  std::vector<unsigned char> normalised;
  // Inputs and executables are hashed as they stream past, so their size costs time, never memory.
  auto read = platform::read_regular_file(file, std::numeric_limits<std::uint64_t>::max(),
                                          [&](std::span<const unsigned char> piece) {
    if (as_stored) {
      hash.update(piece);
      return;
    }
    normalised.clear();
    // A CR is held back until the next byte shows whether it belongs to a CR LF. "a\r\nb" hashes
    // as "a\nb", also when split between the CR and the LF, while "\r\r\n" becomes "\r\n" because
    // only the second CR is paired.
    for (unsigned char c : piece) {
      if (held_cr && c != '\n') normalised.push_back('\r');
      held_cr = c == '\r';
      if (!held_cr) normalised.push_back(c);
    }
    hash.update(normalised);
  });
  if (!read) return std::nullopt;
  // No byte follows to release a CR that ends the file; without this "a\r" would hash like "a".
  if (held_cr) {
    const unsigned char cr = '\r';
    hash.update({&cr, 1});
  }
  return hash.hex();
}

// The later members read `identity_`, not the moved-from parameter, so `identity_` must stay
// declared before them.
BuilderChecks::BuilderChecks(BuilderIdentity identity)
    : identity_(std::move(identity)),
      digest_(builder::identity_digest(identity_)),
      inputs_(identity_.required_inputs.begin(), identity_.required_inputs.end()) {}

std::optional<BuilderChecks::Stamp> BuilderChecks::stamp_of(const std::filesystem::path& file) {
  return platform::file_stamp(file);
}

bool BuilderChecks::check_builder(const std::filesystem::path& root, const std::filesystem::path& record) const {
  const auto text = read_record(record);
  if (!text) return false;
  const auto found = parse_builder_identity(*text);
  if (!found || found->schema_version != identity_.schema_version || found->revision != identity_.revision) return false;
  // Compared as sorted maps, so listing order does not matter, but a missing, extra or altered
  // entry fails.
  if (std::map<std::string, std::string>(found->required_inputs.begin(), found->required_inputs.end()) != inputs_) {
    return false;
  }
  for (const auto& [path, expected] : inputs_) {
    const auto actual = input_sha256(root / path, path.ends_with(".bin"));
    if (!actual || *actual != expected) return false;
  }
  return true;
}

bool BuilderChecks::builder_root_matches(const std::filesystem::path& root) {
  const auto record = root / "builder-revision.json";
  // Taken before hashing: if the record is rewritten meanwhile, the result is stored under the old
  // stamp and the next call checks again.
  const auto stamp = stamp_of(record);
  if (!stamp) return false;
  const auto known = builders_.with([&](auto& memo) -> std::optional<bool> {
    auto it = memo.find(root);
    if (it == memo.end() || it->second.stamp != *stamp) return std::nullopt;
    return it->second.matches;
  });
  if (known) return *known;
  // Hashing runs without the lock; two threads may both check, and the later store wins.
  const bool matches = check_builder(root, record);
  builders_.with([&](auto& memo) { memo.insert_or_assign(root, BuilderMemo{*stamp, matches}); });
  return matches;
}

bool BuilderChecks::is_build_current(const std::filesystem::path& exe, std::string_view disc_digest) {
  std::error_code ec;
  if (!std::filesystem::exists(exe, ec)) return false;
  const auto text = read_record(exe.parent_path() / "runtime-build.json");
  if (!text) return false;
  const auto record = parse_runtime_build(*text);
  if (!record || record->builder_revision != identity_.revision || record->builder_inputs != digest_ ||
      record->dol_sha256 != disc_digest) {
    return false;
  }
  const auto stamp = stamp_of(exe);
  if (!stamp) return false;
  // The digest is remembered rather than a verdict, because the record is read anew on each call
  // and may name another digest.
  auto sha256 = executables_.with([&](auto& memo) -> std::optional<std::string> {
    auto it = memo.find(exe);
    if (it == memo.end() || it->second.stamp != *stamp) return std::nullopt;
    return it->second.sha256;
  });
  if (!sha256) {
    sha256 = input_sha256(exe, /*as_stored=*/true);
    if (!sha256) return false;
    executables_.with([&](auto& memo) { memo.insert_or_assign(exe, ExecutableMemo{*stamp, *sha256}); });
  }
  return *sha256 == record->executable_sha256;
}

BuilderChecks& builder_checks() {
  static BuilderChecks rules(identity());
  return rules;
}

bool builder_root_matches(const std::filesystem::path& root) { return builder_checks().builder_root_matches(root); }

bool is_build_current(const std::filesystem::path& exe, std::string_view disc_digest) {
  return builder_checks().is_build_current(exe, disc_digest);
}

}  // namespace lumo::builder
