/*
 * Holds parse_json_bounded to three rules: text within the limit dumps exactly as nlohmann's own
 * parser would give it, text with too many values is refused as TooManyValues, and malformed text
 * as Invalid. The tests run tables of short texts, with the limit as the second argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.hpp"

namespace lumo::platform {
namespace {

using nlohmann::ordered_json;

TEST(BoundedJson, ReadsAsTheLibraryDoesKeepingMemberOrder) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,null,"x",{"z":2.5,"y":-3}],"c":{}})",
      R"({"k":1,"j":2,"k":3})",  // a repeated member: first place, last value
      R"([1,[2,[3,[]]],"\"[,]\""])",
      R"("plain")",
  };
  for (const auto& text : texts) {
    auto mine = parse_json_bounded(text, 100);
    ASSERT_TRUE(mine) << text;
    EXPECT_EQ(mine->dump(), ordered_json::parse(text).dump()) << text;
  }
}

// Containers count as well as what they hold: {"a":{"b":{"c":1}}} is three objects and a number,
// four values, so a limit of 3 refuses it.
TEST(BoundedJson, CountsEveryValueAgainstTheLimit) {
  struct Case {
    const char* text;
    std::size_t limit;
    bool read;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", 3, true},     // the object and its two members
      {R"({"a":1,"b":2})", 2, false},
      {R"([[],[],[]])", 4, true},
      {R"([[],[],[]])", 3, false},
      {R"(["a,b,c,d"])", 2, true},       // commas inside a string are not separators
      {R"({"a":{"b":{"c":1}}})", 3, false},
  };
  for (const auto& c : cases) {
    auto r = parse_json_bounded(c.text, c.limit);
    EXPECT_EQ(r.has_value(), c.read) << c.text << " within " << c.limit;
    if (!c.read) {
      EXPECT_EQ(r.error(), JsonProblem::TooManyValues) << c.text;
    }
  }
}

// The limit of 100 is far above these texts, so only their syntax can refuse them.
TEST(BoundedJson, RefusesWhatIsNotJson) {
  for (const char* text : {"", "{", R"({"a":1,})", "[1] 2", "{\"a\"}", "nul"}) {
    auto r = parse_json_bounded(text, 100);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), JsonProblem::Invalid) << text;
  }
}

}  // namespace
}  // namespace lumo::platform
