/*
 * Turns builder records from JSON into structs and derives the names that tie a build to its
 * builder. An identity is rewritten as one canonical text, that text is hashed, and the start of
 * the hash goes into the build folder's name. The overloads without an identity argument use the
 * embedded one, which is parsed and hashed once on first use and then shared for the life of the
 * process.
 */
#include "builder/identity.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "core/settings.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"

namespace lumo::builder {

std::span<const unsigned char> identity_bytes();  // generated from the identity file

namespace {

using core::ordered_json;

// With exceptions off, malformed text gives a discarded value, which is not an object, so the
// callers' is_object check also catches parse failures.
ordered_json parse(std::string_view text) {
  return ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The pointer refers into `j` and is valid only while `j` lives, so callers copy the string. A
// missing member and one of another type both give null.
const std::string* string_member(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string json_string(const std::string& s) { return platform::json_text(nlohmann::json(s)); }

}  // namespace

std::optional<BuilderIdentity> parse_builder_identity(std::string_view json_text) {
  const auto j = parse(json_text);
  if (!j.is_object()) return std::nullopt;
  BuilderIdentity p;
  auto version = j.find("schema_version");
  if (version == j.end()) return std::nullopt;
  auto number = core::json_u32(*version);
  if (!number) return std::nullopt;
  p.schema_version = *number;
  auto revision = string_member(j, "revision");
  if (revision == nullptr) return std::nullopt;
  p.revision = *revision;
  auto inputs = j.find("required_inputs");
  if (inputs == j.end() || !inputs->is_object()) return std::nullopt;
  // The ordered JSON type keeps the members in the order of the text. Only the digest's type is
  // checked here, not its length or digits, and an empty object gives an empty list.
  for (const auto& [path, digest] : inputs->items()) {
    if (!digest.is_string()) return std::nullopt;
    p.required_inputs.emplace_back(path, digest.get<std::string>());
  }
  return p;
}

std::optional<RuntimeBuild> parse_runtime_build(std::string_view json_text) {
  const auto j = parse(json_text);
  if (!j.is_object()) return std::nullopt;
  RuntimeBuild r;
  // Each key is paired with the field it fills; one missing member rejects the whole record.
  for (auto [key, field] : {std::pair{"dol_sha256", &r.dol_sha256}, std::pair{"builder_revision", &r.builder_revision},
                            std::pair{"builder_inputs", &r.builder_inputs},
                            std::pair{"executable_sha256", &r.executable_sha256}}) {
    auto value = string_member(j, key);
    if (value == nullptr) return std::nullopt;
    *field = *value;
  }
  return r;
}

std::string canonical_text(const BuilderIdentity& p) {
  // Sorts a copy, leaving the identity's own order untouched.
  auto entries = p.required_inputs;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The layout is fixed by hand, for example
  // {"required_inputs":{"a":"1","b":"2"},"revision":"r1","schema_version":1}. Changing a single
  // byte of it changes the digests and so the build folder names.
  std::string out = R"({"required_inputs":{)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string(entries[i].first);
    out += ':';
    out += json_string(entries[i].second);
  }
  out += R"(},"revision":)";
  out += json_string(p.revision);
  out += R"(,"schema_version":)";
  out += std::to_string(p.schema_version);
  out += '}';
  return out;
}

std::string identity_digest(const BuilderIdentity& p) {
  const auto text = canonical_text(p);
  return platform::sha256_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string build_folder_name(const BuilderIdentity& p, std::string_view disc_digest) {
  // A digest shorter than 12 characters is used whole, as substr stops at the end.
  return "clean-room-" + std::string(disc_digest.substr(0, 12)) + "-" + p.revision + "-" +
         identity_digest(p).substr(0, 8);
}

std::string_view identity_text() {
  const auto bytes = identity_bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const BuilderIdentity& identity() {
  // A function-local static is initialised once even if several threads call this together.
  static const BuilderIdentity parsed = [] {
    auto p = parse_builder_identity(identity_text());
    if (!p) {
      // The build checks the identity file before embedding it, so only a broken build gets here.
      std::fputs("The builder identity compiled into this launcher does not parse.\n", stderr);
      std::abort();
    }
    return std::move(*p);
  }();
  return parsed;
}

const std::string& identity_digest() {
  static const std::string digest = identity_digest(identity());
  return digest;
}

std::string build_folder_name(std::string_view disc_digest) { return build_folder_name(identity(), disc_digest); }

}  // namespace lumo::builder
