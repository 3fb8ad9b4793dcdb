/*
 * Checks that control settings come out in one canonical form. The tests go from the smallest
 * piece to the largest: a single binding token, then one Controls with its bindings and options,
 * then a JSON value that may hold several pads. In the JSON, an out-of-range value of the right
 * type is repaired or dropped, while a wrong type makes the read fail.
 */
#include <gtest/gtest.h>

#include "controls/model.hpp"

namespace lumo::controls {
namespace {

TEST(BindingToken, Canonicalises) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Input names match in any letter case and come out in one spelling, but a key name keeps its
  // case, so Key:a stays as it is. A key name of 24 characters passes and one of 25 is refused.
  std::vector<Case> cases = {
      {" south ", "South"},
      {"DPADLEFT", "DpadLeft"},
      {"paddle4", "Paddle4"},
      {"KEY: Space", "Key:Space"},
      {" key : Left Shift ", "Key:Left Shift"},
      {"Key:a", "Key:a"},
      {"Key:123456789012345678901234", "Key:123456789012345678901234"},
      {"Key:1234567890123456789012345", std::nullopt},
      {"Key:", std::nullopt},
      {"Key:a=b", std::nullopt},
      {"Key:#", std::nullopt},
      {"Key:\xc3\xa9", std::nullopt},
      {"Key:\t", std::nullopt},
      {"Mouse:middle", "Mouse:Middle"},
      {"mouse:x2", "Mouse:X2"},
      {"Mouse:Wheel", std::nullopt},
      {"Foo", std::nullopt},
      {"Pad:South", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_binding_token(c.in), c.out) << c.in;
}

TEST(NormalizeControls, RepairsBindingsAndOptions) {
  Controls c;
  // The second south in a is a duplicate and goes. No token of b is valid, so the entry
  // disappears, while the blank home stays as an empty string. The input name jump is unknown, and
  // the empty piece in z is skipped.
  c.bindings = {{"a", " south , KEY: Space,Mouse:middle,south"},
                {"b", "Foo,Key:"},
                {"home", "  "},
                {"jump", "South"},
                {"z", "Key:Left Shift,,LeftTrigger"}};
  // Option words must match exactly: Gyro and RIGHT fall back to defaults although gyro and right
  // are accepted.
  c.pointer = "Gyro";
  c.nunchuk_stick = "RIGHT";
  c.motion_target = "remote";
  c.motion_sensitivity = 0;
  auto n = normalize_controls(c);
  EXPECT_EQ(n.bindings, (std::map<std::string, std::string>{
                            {"a", "South,Key:Space,Mouse:Middle"}, {"home", ""}, {"z", "Key:Left Shift,LeftTrigger"}}));
  EXPECT_EQ(n.pointer, "auto");
  EXPECT_EQ(n.nunchuk_stick, "left");
  EXPECT_EQ(n.motion_target, "remote");
  EXPECT_EQ(n.motion_sensitivity, 0.1);

  // Finite values are clamped to 0.1 through 4.0, but NaN and infinity take the default 1.0, so
  // negative infinity does not become 0.1.
  for (auto [in, out] : std::vector<std::pair<double, double>>{
           {9, 4.0}, {2.5, 2.5}, {std::numeric_limits<double>::quiet_NaN(), 1.0},
           {-std::numeric_limits<double>::infinity(), 1.0}}) {
    Controls m;
    m.motion_sensitivity = in;
    EXPECT_EQ(normalize_controls(m).motion_sensitivity, out) << in;
  }
  Controls t;
  t.motion_target = "wii";
  t.nunchuk_stick = "right";
  t.pointer = "none";
  auto nt = normalize_controls(t);
  EXPECT_EQ(nt.motion_target, "both");
  EXPECT_EQ(nt.nunchuk_stick, "right");
  EXPECT_EQ(nt.pointer, "none");
}

TEST(ReadControlsValue, ShapesAndRepairs) {
  auto parse = [](const char* text) { return read_controls_value(ordered_json::parse(text)); };

  auto from_null = parse("null");
  ASSERT_TRUE(from_null);
  EXPECT_EQ(to_json(*from_null), ordered_json::parse(R"({"active":"0","pads":{"0":{"bindings":{},"pointer":"auto",
    "nunchuk_stick":"left","gyro_invert_x":false,"gyro_invert_y":false,"motion":false,"motion_target":"both",
    "motion_sensitivity":1.0,"motion_invert_x":false,"motion_invert_y":false}}})"));

  auto legacy = parse(R"({"pointer": "gyro"})");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->active, "0");
  ASSERT_EQ(legacy->pads.size(), 1u);
  EXPECT_EQ(legacy->pads.at("0").pointer, "gyro");

  // Slot 7 is dropped, so active falls back to 0 even though the result has no pad 0.
  auto slots = parse(R"({"active": "7", "pads": {"1": {"motion": true}, "7": {}}})");
  ASSERT_TRUE(slots);
  EXPECT_EQ(slots->active, "0");
  ASSERT_EQ(slots->pads.size(), 1u);
  EXPECT_TRUE(slots->pads.at("1").motion);

  auto only_active = parse(R"({"active": "2"})");
  ASSERT_TRUE(only_active);
  EXPECT_EQ(*only_active, ControlSetup{});

  auto kept = parse(R"({"active": "3", "pads": {"3": {}, "0": {}}})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->active, "3");
  EXPECT_EQ(to_json(*kept)["pads"].begin().key(), "0") << "pads are kept sorted by key";

  for (const char* bad : {R"("text")", "5", "[]", R"({"motion": "yes"})", R"({"pads": []})",
                          R"({"pads": {"0": {"bindings": {"a": 1}}}})", R"({"active": 0})",
                          R"({"motion_sensitivity": "1"})"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumo::controls
