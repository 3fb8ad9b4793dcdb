/*
 * Checks how a builder identity is turned into a digest and a build folder name, and which JSON
 * texts are accepted as identity and runtime-build records. tiny_identity() is the shared input:
 * its canonical text is hashed, and the start of that hash comes back in the folder name, so a
 * change to the canonical form breaks both tests. The embedded identity is checked by parsing its
 * text a second time and comparing the result with what the accessors return.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/identity.hpp"
#include "core/settings.hpp"
#include "platform/sha256.hpp"

namespace lumo::builder {
namespace {

// Builder order on purpose (not sorted), with a path that needs every kind of JSON escaping.
BuilderIdentity tiny_identity() {
  // The paths stand in the order tools, config, data, while the canonical text needs config, data,
  // tools, so a digest made without sorting cannot match.
  return {1,
          "2026.11.14-3",
          {{"tools/clean_room_build.py", std::string(64, '1')},
           {"config.toml", std::string(64, '2')},
           {"data/na\xc3\xafve \"q\"\\\t.txt", std::string(64, '3')}}};
}

TEST(IdentityDigest, IsTheSha256OfTheSortedCompactTextWithMinimalEscaping) {
  // Written and hashed by hand (printf | sha256sum): sorted paths, no white space, quote, backslash
  // and tab escaped, the non-ASCII letter left as UTF-8.
  const std::string expected_text =
      R"({"required_inputs":{"config.toml":"2222222222222222222222222222222222222222222222222222222222222222",)"
      "\"data/na\xc3\xafve \\\"q\\\"\\\\\\t.txt\":\"3333333333333333333333333333333333333333333333333333333333333333\","
      R"("tools/clean_room_build.py":"1111111111111111111111111111111111111111111111111111111111111111"},)"
      R"("revision":"2026.11.14-3","schema_version":1})";
  EXPECT_EQ(canonical_text(tiny_identity()), expected_text);
  // The digest covers the exact bytes compared above, so another member order, spacing or escaping
  // gives another value. Its first eight digits, 102308cc, are expected again in the folder name.
  EXPECT_EQ(identity_digest(tiny_identity()), "102308cc4e3f3306e019f9f0f95f7f767498e678465c4e11d733aa73600df68b");
}

TEST(IdentityDigest, DependsOnTheEntriesNotOnTheLayoutOfTheText) {
  // Both texts hold the same entries but differ in white space, member order and path order.
  const auto pretty = R"({
  "schema_version": 1,
  "revision": "r",
  "required_inputs": {
    "b/x.py": "bb",
    "a/y.py": "aa"
  }
})";
  const auto compact_sorted = R"({"revision":"r","required_inputs":{"a/y.py":"aa","b/x.py":"bb"},"schema_version":1})";
  auto a = parse_builder_identity(pretty);
  auto b = parse_builder_identity(compact_sorted);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->required_inputs.front().first, "b/x.py") << "the builder's order is kept";
  EXPECT_EQ(identity_digest(*a), identity_digest(*b));
  // The hash of the raw text must be a different one, which shows that the digest comes from the
  // parsed entries and not from the input bytes.
  EXPECT_NE(identity_digest(*a),
            platform::sha256_hex({reinterpret_cast<const unsigned char*>(pretty), std::char_traits<char>::length(pretty)}));
}

TEST(BuildFolderName, JoinsDiscDigestRevisionAndIdentityDigest) {
  // The name takes the first 12 digits of the disc digest and the first 8 of the identity digest,
  // with the whole revision between them.
  EXPECT_EQ(build_folder_name(tiny_identity(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"),
            "clean-room-0123456789ab-2026.11.14-3-102308cc");
}

TEST(EmbeddedIdentity, IsTwoSpaceIndentedInItsFixedMemberOrderAndKeepsTheBuildersOrder) {
  const auto text = identity_text();
  // ordered_json keeps members as the text has them; the plain json type would sort them and hide
  // a wrong order.
  const auto j = core::ordered_json::parse(text);
  std::vector<std::string> members;
  for (const auto& [k, _] : j.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"schema_version", "revision", "required_inputs"}));
  // dump(2) ends without a newline, so newlines at the end of the embedded text are cut off before
  // comparing.
  EXPECT_EQ(std::string(text.substr(0, text.find_last_not_of('\n') + 1)), j.dump(2));
  EXPECT_EQ(identity().schema_version, 1u);
  // Asserted, not just expected, because the loop below indexes one list by the length of the
  // other.
  ASSERT_EQ(identity().required_inputs.size(), j["required_inputs"].size());
  std::size_t i = 0;
  for (const auto& [path, digest] : j["required_inputs"].items()) {
    EXPECT_EQ(identity().required_inputs[i].first, path);
    EXPECT_EQ(identity().required_inputs[i].second, digest);
    ++i;
  }
  EXPECT_EQ(identity_digest(), identity_digest(identity()));
}

TEST(Records, ParseOnlyWithEveryMemberOfTheRightType) {
  struct Case {
    const char* name;
    const char* text;
    // Whether the parse must succeed; the runtime-build table below uses it in the same way.
    bool patchset;
  };
  const std::vector<Case> patchsets = {
      {"complete", R"({"schema_version":1,"revision":"r","required_inputs":{"a":"b"}})", true},
      {"unknown member ignored", R"({"schema_version":1,"revision":"r","required_inputs":{},"x":[]})", true},
      {"no revision", R"({"schema_version":1,"required_inputs":{}})", false},
      {"version as text", R"({"schema_version":"1","revision":"r","required_inputs":{}})", false},
      {"negative version", R"({"schema_version":-1,"revision":"r","required_inputs":{}})", false},
      {"fractional version", R"({"schema_version":1.5,"revision":"r","required_inputs":{}})", false},
      {"inputs as a list", R"({"schema_version":1,"revision":"r","required_inputs":["a"]})", false},
      {"digest as a number", R"({"schema_version":1,"revision":"r","required_inputs":{"a":1}})", false},
      {"top level list", R"([1])", false},
      {"cut short", R"({"schema_version":1,"revision":"r","required_inp)", false},
      {"not UTF-8", "{\"schema_version\":1,\"revision\":\"\xff\",\"required_inputs\":{}}", false},
  };
  for (const auto& c : patchsets) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_builder_identity(c.text).has_value(), c.patchset);
  }

  const std::vector<Case> builds = {
      {"complete", R"({"dol_sha256":"d","builder_revision":"r","builder_inputs":"i","executable_sha256":"e"})", true},
      {"no executable digest", R"({"dol_sha256":"d","builder_revision":"r","builder_inputs":"i"})", false},
      {"revision as a number", R"({"dol_sha256":"d","builder_revision":1,"builder_inputs":"i","executable_sha256":"e"})",
       false},
      {"empty", "", false},
  };
  for (const auto& c : builds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_runtime_build(c.text).has_value(), c.patchset);
  }
  // The complete row gives each member its own letter, so two members stored in each other's field
  // would change the order of "drie".
  auto r = parse_runtime_build(builds.front().text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dol_sha256 + r->builder_revision + r->builder_inputs + r->executable_sha256, "drie");
}

}  // namespace
}  // namespace lumo::builder
