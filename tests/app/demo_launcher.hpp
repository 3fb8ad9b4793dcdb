#pragma once
// A launcher over one data folder per test suite with the demo disc prepared on demand, and a
// recorder of the events it sends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "game/release.hpp"
#include "testkit/demo.hpp"
#include "testkit/temp_home.hpp"
#include "platform/folders.hpp"

namespace lumo::test {

// Events outlive a test body on the game's and builder's threads, so the recorder is shared with
// the launcher, never borrowed.
struct EventRecorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, core::ordered_json>> events;

  void add(std::string_view name, const core::ordered_json& payload) {
    {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
    }
    cv.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  std::vector<core::ordered_json> of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<core::ordered_json> found;
    for (const auto& [n, p] : events) {
      if (n == name) found.push_back(p);
    }
    return found;
  }
  // Waits until `done` holds for the events so far.
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return done(events); });
  }
  // The payload of the `count`th event of that name, waiting for it.
  std::optional<core::ordered_json> wait(const std::string& name, std::size_t count = 1,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    std::optional<core::ordered_json> found;
    cv.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& [n, p] : events) {
        if (n == name && ++seen == count) found = p;
      }
      return found.has_value();
    });
    return found;
  }
};

// One data folder for the suite, so that a disc is prepared (and a game compiled) once.
class DemoLauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { home_ = new TempDataHome; }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    if (game::releases().front().main_dol_sha256 != LUMO_DEMO_MAIN_DOL_SHA256) GTEST_SKIP() << "release build";
    test::set_env("XDG_DATA_HOME", platform::path_text(home_->root()));
    launcher = std::make_unique<app::Launcher>(app::build_command_table());
    launcher->state().emit = [r = recorder](std::string_view name, const core::ordered_json& payload) {
      r->add(name, payload);
    };
  }

  core::CallResult call(const std::string& name, const core::ordered_json& args = core::ordered_json::object()) {
    return launcher->dispatcher().call(name, args);
  }
  // The command's message, or "" when it succeeded with null.
  std::string error_of(const std::string& name, const core::ordered_json& args = core::ordered_json::object()) {
    auto r = call(name, args);
    if (r) {
      EXPECT_EQ(std::get<core::ordered_json>(*r), nullptr) << name;
    }
    return r ? std::string() : r.error().message;
  }
  void prepare() {
    if (std::filesystem::exists(home_->data() / "game" / "SKQP4Z" / ".pogo-launcher-ready")) return;
    const auto iso = home_->root() / "demo.iso";
    auto spec = author::demo_spec();
    ASSERT_TRUE(author::write_image(author::build_disc(spec), iso, &spec));
    ASSERT_EQ(error_of("prepare_game", {{"iso", iso.string()}}), "");
  }
  core::ordered_json state() { return std::get<core::ordered_json>(*call("get_state")); }
  std::vector<std::string> logs() {
    std::vector<std::string> lines;
    const auto answer = call("get_logs");
    for (const auto& l : std::get<core::ordered_json>(*answer)) lines.push_back(l.get<std::string>());
    return lines;
  }
  bool logged(const std::string& line) {
    const auto kept = logs();
    return std::find(kept.begin(), kept.end(), line) != kept.end();
  }
  // Output is read on its own threads; its end may come after the exit has been reported.
  bool wait_logged(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!logged(line)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static TempDataHome* home_;
  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
  std::unique_ptr<app::Launcher> launcher;
};

inline TempDataHome* DemoLauncherTest::home_ = nullptr;

}  // namespace lumo::test
