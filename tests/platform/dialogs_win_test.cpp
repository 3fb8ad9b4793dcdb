// Windows only: what the system's dialogs are given. The dialogs themselves need a desktop.
#include <gtest/gtest.h>

#include "platform/dialogs_win.hpp"

namespace lumo {
namespace {

TEST(WindowsDialogs, TheFiltersExtensionsBecomeOnePatternListInTheirOrder) {
  struct Case {
    const char* name;
    platform::FileFilter filter;
    std::wstring patterns;
  };
  const Case cases[] = {
      {"the disc images",
       {"Wii disc images", {"iso", "wbfs", "rvz", "wia", "ciso", "gcz", "nfs"}},
       L"*.iso;*.wbfs;*.rvz;*.wia;*.ciso;*.gcz;*.nfs"},
      {"one extension", {"Images", {"png"}}, L"*.png"},
      {"a name beyond ASCII", {"Bilder", {"bild\xc3\xa4"}}, L"*.bild\u00e4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::filter_patterns(c.filter), c.patterns);
  }
}

}  // namespace
}  // namespace lumo
