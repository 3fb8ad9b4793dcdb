// Windows only: the Edge window, started through a stand-in msedge.exe (this test program itself,
// copied where Edge is looked for), which records its command line and ends as a closed window does.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "platform/random.hpp"
#include "platform/text.hpp"
#include "platform/window_shell.hpp"

namespace fs = std::filesystem;

namespace lumo {
namespace {

constexpr const wchar_t* kRecordVariable = L"LUMO_TEST_EDGE_RECORD";

class EdgeWindow : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    // A folder per test: the launcher keeps its hold on the profile it took until the process ends.
    // A stand-in Edge left open can keep an earlier run's folder from being removed, and Wine hands
    // process numbers out again, so the name has a random part.
    root_ = fs::path(temp) / ("lumo-edge-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              platform::random_hex(4) + "-" +
                              testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path edge_folder = root_ / "programs" / "Microsoft" / "Edge" / "Application";
    fs::create_directories(edge_folder);
    wchar_t self[MAX_PATH];
    ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    fs::copy_file(self, edge_folder / "msedge.exe");
    ::SetEnvironmentVariableW(L"ProgramFiles(x86)", (root_ / "programs").c_str());
    ::SetEnvironmentVariableW(L"ProgramFiles", (root_ / "nothing").c_str());
    ::SetEnvironmentVariableW(kRecordVariable, (root_ / "edge-command-line.txt").c_str());
  }
  // One attempt: this process's hold on the profile it took stays until it ends, so retrying only waits.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  platform::WindowOptions options() const {
    return {"Pogo: Lumo Quest Launcher", 1040, 700, 900, 600, "http://127.0.0.1:5/#ticket=ab12", "", root_ / "data"};
  }
  std::string edge_command_line() const {
    std::ifstream in(root_ / "edge-command-line.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(EdgeWindow, OpensThePageAsAnAppWindowWithAProfileInTheDataFolder) {
  const auto ran = platform::run_window(options());
  ASSERT_TRUE(ran.has_value()) << ran.error();
  const std::string line = edge_command_line();
  for (const std::string& arg : {std::string("--app=http://127.0.0.1:5/#ticket=ab12"),
                                 "--user-data-dir=" + platform::utf8_from_wide((root_ / "data" / "webview").native()),
                                 std::string("--no-first-run"), std::string("--window-size=1040,700")}) {
    EXPECT_NE(line.find(arg), std::string::npos) << arg << " in " << line;
  }
}

// Edge hands a window for a profile in use to the browser that uses it and ends at once; so a
// profile held by another launcher, or by an Edge still open, is passed over.
TEST_F(EdgeWindow, AProfileInUseIsPassedOver) {
  const fs::path data = root_ / "data";
  fs::create_directories(data / "webview");
  fs::create_directories(data / "webview-2");
  const HANDLE other_launcher = ::CreateFileW((data / "webview" / "lumo-launcher.lock").c_str(), GENERIC_WRITE, 0,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other_launcher, INVALID_HANDLE_VALUE);
  const HANDLE open_edge = ::CreateFileW((data / "webview-2" / "lockfile").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open_edge, INVALID_HANDLE_VALUE);
  const auto ran = platform::run_window(options());
  ::CloseHandle(other_launcher);
  ::CloseHandle(open_edge);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  const std::string line = edge_command_line();
  EXPECT_NE(line.find("--user-data-dir=" + platform::utf8_from_wide((data / "webview-3").native())), std::string::npos)
      << line;
}

}  // namespace
}  // namespace lumo

int main(int argc, char** argv) {
  // As the stand-in Edge: record the command line and end, as a window the user closed.
  if (argc > 1 && std::string_view(argv[1]).starts_with("--app=")) {
    wchar_t record[MAX_PATH];
    if (::GetEnvironmentVariableW(lumo::kRecordVariable, record, MAX_PATH) == 0) return 3;
    std::ofstream(fs::path(record), std::ios::binary) << lumo::platform::utf8_from_wide(::GetCommandLineW());
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
