#pragma once
// The one place settings change: the record in memory, settings.json and the files a running game
// follows move together, under the settings lock.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "controls/model.hpp"
#include "platform/guarded.hpp"
#include "core/settings.hpp"

namespace lumo::core {

// The files a running game follows, in the profile folder. launch/ writes them and sits above
// core, so the launcher hands the store its writers once at start-up; these defaults write
// nothing, so a bare state in a test touches no profile.
class LiveFiles {
 public:
  virtual ~LiveFiles() = default;
  // render-wait.txt, from frame_pacing.
  virtual std::expected<void, std::string> render_wait(bool /*frame_pacing*/) { return {}; }
  // input-maps/prompt-mode.txt, from input_mode and button_prompts.
  virtual std::expected<void, std::string> prompt_mode(const Settings&) { return {}; }
  // The prompt pack is rebuilt with the input maps (never by a settings save), and only once the
  // game is ready, since it is drawn from the game's own files.
  virtual bool game_ready() { return false; }
  virtual std::expected<void, std::string> prompt_pack(const controls::Controls& /*player1*/) { return {}; }
};

// How one update writes, and what memory holds when a write fails.
struct UpdateRule {
  // render-wait.txt before settings.json (put back if settings.json fails), prompt-mode.txt after it.
  bool live_files = true;
  // Memory takes the change before anything is written and keeps it when a write fails, so the
  // choice holds for this session; otherwise memory changes only once every write succeeded.
  bool memory_first = false;
  // Files written after settings.json, still under the lock, from the record now in memory.
  std::function<std::expected<void, std::string>(const Settings&)> then;
};

class SettingsStore {
 public:
  // Changes a copy of the record and checks what it changed; its error stops the update.
  using Change = std::function<std::expected<void, std::string>(Settings&)>;

  // Applies `change`, serialises the record, writes the live files and settings.json, then puts
  // the record in memory. The lock is held from the copy to the last write, so two updates never
  // interleave and a launch never copies a half-applied change; no other lock is taken meanwhile.
  std::expected<void, std::string> update(const Change& change, const UpdateRule& rule = {});
  // The same for a change that cannot fail.
  template <class F>
    requires std::is_void_v<std::invoke_result_t<F&, Settings&>>
  std::expected<void, std::string> update(F&& change, const UpdateRule& rule = {}) {
    return update(Change([&](Settings& s) -> std::expected<void, std::string> {
                    change(s);
                    return {};
                  }),
                  rule);
  }

  Settings copy() { return record_.copy(); }
  // Start-up: the record read from settings.json, or the defaults, held in memory and not written.
  void load(Settings loaded) { *record_.lock() = std::move(loaded); }

  // Set once before the bridge opens.
  void use_live_files(std::shared_ptr<LiveFiles> live) { live_ = std::move(live); }
  LiveFiles& live_files() { return *live_; }

 private:
  platform::Guarded<Settings> record_;
  std::shared_ptr<LiveFiles> live_ = std::make_shared<LiveFiles>();
};

}  // namespace lumo::core
