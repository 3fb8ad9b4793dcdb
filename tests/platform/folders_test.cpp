/*
 * Checks what the platform layer learns from the system about names and places: variables, path
 * text, the running program, the user's data folder and the processor count. The tests on
 * variables change this process's own environment through test::set_env, where an empty optional
 * unsets a variable. Such changes are seen by whatever runs later in the same process.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <optional>
#include <string>

#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;

TEST(Folders, EnvironmentVariablesAsUtf8) {
  const std::string name = "LUMO_TEST_VARIABLE_" + platform::random_hex(4);
  EXPECT_EQ(platform::env_var(name.c_str()), std::nullopt);
  // An empty value and an unset variable must stay distinct. The 20'000 characters exceed a small
  // fixed buffer, and the last entry leaves the variable unset.
  const std::optional<std::string> values[] = {"C:\\Spiele\\Pogö ✓", std::string(20'000, 'x'), "", std::nullopt};
  for (const auto& value : values) {
    test::set_env(name, value);
    EXPECT_TRUE(platform::env_var(name.c_str()) == value) << (value ? value->substr(0, 20) : "unset");
  }
}

TEST(Folders, PathsFromUtf8AndBackAndLossyDisplay) {
  for (const std::string text : {"Spiele/Pogö ✓", "game/SKQP4Z", "日本語.iso"}) {
    EXPECT_EQ(platform::display_text(platform::path_from_utf8(text)), text);
  }
  // A name the system holds that is not valid text: an unpaired surrogate on Windows, a stray byte
  // elsewhere, each shown as U+FFFD.
#ifdef _WIN32
  const fs::path odd(std::wstring(L"a\xD800" L"b"));
#else
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape.
  const fs::path odd(std::string("a\xFF" "b"));
#endif
  EXPECT_EQ(platform::display_text(odd), "a\xEF\xBF\xBD" "b");
}

TEST(Folders, ExecutablePathIsThisRunningProgram) {
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute()) << platform::display_text(*exe);
  EXPECT_TRUE(fs::is_regular_file(*exe)) << platform::display_text(*exe);
  EXPECT_TRUE(platform::display_text(exe->filename()).starts_with("test_platform")) << platform::display_text(*exe);
}

TEST(Folders, UserDataRoot) {
#ifdef _WIN32
  // The known folder is asked, never the variable that usually names it.
  const auto before = platform::user_data_root();
  ASSERT_TRUE(before);
  // This folder is never created; it only has to differ from the real one.
  const auto planted = fs::temp_directory_path() / ("lumo-appdata-" + platform::random_hex(4));
  test::set_env("APPDATA", platform::display_text(planted));
  const auto root = platform::user_data_root();
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, *before);
  EXPECT_NE(*root, planted);
  EXPECT_TRUE(root->is_absolute()) << platform::display_text(*root);
  EXPECT_TRUE(fs::is_directory(*root)) << platform::display_text(*root);
#else
  const auto xdg = platform::env_var("XDG_DATA_HOME");
  const auto home = platform::env_var("HOME");
  // A relative or empty XDG_DATA_HOME is ignored in favour of .local/share under HOME; with
  // neither variable there is no root at all.
  const struct {
    std::optional<std::string> xdg, home;
    std::optional<fs::path> root;
  } cases[] = {
      {"/srv/data", "/home/pogo", fs::path("/srv/data")},
      {"relative/data", "/home/pogo", fs::path("/home/pogo/.local/share")},
      {"", "/home/pogo", fs::path("/home/pogo/.local/share")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test::set_env("XDG_DATA_HOME", c.xdg);
    test::set_env("HOME", c.home);
    EXPECT_EQ(platform::user_data_root(), c.root) << c.xdg.value_or("unset");
  }
  // A variable that was unset before is unset again, as the saved optional is then empty.
  test::set_env("XDG_DATA_HOME", xdg);
  test::set_env("HOME", home);
#endif
}

TEST(Folders, LogicalProcessorsAreCounted) { EXPECT_GE(platform::logical_processor_count(), 1u); }

}  // namespace
}  // namespace lumo
