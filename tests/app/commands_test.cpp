#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "testkit/demo.hpp"
#include "testkit/temp_home.hpp"
#include "platform/folders.hpp"

namespace lumo {
namespace {

using core::ordered_json;

TEST(Commands, EveryCommandThePageCallsIsDeclared) {
  const auto table = app::build_command_table();
  std::set<std::string> called;
  const std::regex invoke(R"(invoke\(\s*['"]([a-z_]+)['"])");
  for (const auto& e : std::filesystem::recursive_directory_iterator(LUMO_SOURCE_DIR "/ui")) {
    if (e.path().extension() != ".js") continue;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator m(text.begin(), text.end(), invoke), end; m != end; ++m) called.insert((*m)[1]);
  }
  EXPECT_TRUE(called.contains("get_state"));
  EXPECT_TRUE(called.contains("dialog_confirm"));
  for (const auto& name : called) EXPECT_NE(table.find(name), nullptr) << name;
  // Arguments are snake case, but for the two camel-case names the launch command keeps.
  for (const auto& [name, entry] : table.entries()) {
    for (const auto& arg : entry.args) {
      EXPECT_TRUE(std::regex_match(arg, std::regex("[a-z][a-z_]*")) || arg == "stateId" || arg == "skipMenus")
          << name << " " << arg;
    }
  }
}

// A dialog that hands back a path the way a file system may spell it: not valid UTF-8.
class ByteDialog final : public platform::DialogProvider {
 public:
  explicit ByteDialog(std::filesystem::path p) : path_(std::move(p)) {}
  std::expected<std::optional<std::filesystem::path>, std::string> open_file(
      const std::vector<platform::FileFilter>&) override {
    return path_;
  }
  std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() override { return path_; }
  std::expected<void, std::string> message(const std::string&) override { return {}; }
  std::expected<bool, std::string> confirm(const std::string&) override { return true; }

 private:
  std::filesystem::path path_;
};

#ifndef _WIN32
// Windows names are UTF-16 and cannot hold bytes that are not text.
TEST(Commands, PathsThatAreNotUtf8ShowReplacementCharacters) {
  test::TempDataHome outer;
  // The data folder itself lies below a folder whose name is not UTF-8.
  const auto odd = outer.root() / "caf\xE9";
  std::filesystem::create_directories(odd);
  test::set_env("XDG_DATA_HOME", platform::path_text(odd));
  const auto image = odd / "pogo\xFF.iso";
  auto spec = author::demo_spec();
  ASSERT_TRUE(author::write_image(author::build_disc(spec), image, &spec));

  app::Launcher l(app::build_command_table());
  l.state().dialogs = std::make_shared<ByteDialog>(image);
  const std::string replacement = "\xEF\xBF\xBD";

  auto state = l.dispatcher().call("get_state", ordered_json::object());
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_NE(std::get<ordered_json>(*state)["data_dir"].get<std::string>().find("caf" + replacement), std::string::npos);

  auto picked = l.dispatcher().call("pick_iso", ordered_json::object());
  ASSERT_TRUE(picked) << picked.error().message;
  const auto info = std::get<ordered_json>(*picked);
  EXPECT_EQ(info["supported"], true);
  EXPECT_NE(info["path"].get<std::string>().find("pogo" + replacement + ".iso"), std::string::npos);

  // Raw bytes from elsewhere in the launcher still serialise, replaced, instead of failing the answer.
  auto missing = l.dispatcher().call("inspect_iso", ordered_json{{"path", (odd / "gone\xFE.iso").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Could not read this disc image: No such file or directory");
  auto reply = app::to_bridge_reply(core::CallResult(core::Reply(ordered_json{{"name", "bad\xFF"}})));
  EXPECT_EQ(reply.body, "{\"name\":\"bad" + replacement + "\"}");

  auto folder = l.dispatcher().call("dialog_pick_folder", ordered_json::object());
  ASSERT_TRUE(folder);
  EXPECT_NE(std::get<ordered_json>(*folder).get<std::string>().find(replacement), std::string::npos);
}
#endif

}  // namespace
}  // namespace lumo
