// Files the launcher rewrites while the game runs: render-wait.txt, prompt-mode.txt and the
// input maps. The game polls their modification times and rereads a file when it changed.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "input_map.hpp"

namespace standin {

// Four players, as the launcher's controller files are numbered 0 to 3.
constexpr std::size_t kPlayers = 4;
// Often enough that a settings change shows at once, rarely enough to cost nothing.
constexpr int kPollMs = 250;

struct LiveState {
  std::string render_wait;  // "timer" or "cv"
  std::string prompt_mode;  // "<input_mode> <button_prompts>", empty until read
  std::optional<InputMap> player1;                    // input-map.txt
  std::array<std::optional<InputMap>, kPlayers> pads;  // controller-<slot>.txt
};

class LiveFiles {
 public:
  LiveFiles();
  // Rereads what changed since the last poll and prints a line for each; the first poll
  // reports every file as it finds it.
  void poll();
  const LiveState& state() const { return state_; }

 private:
  struct Watched {
    std::string path;
    std::string name;  // as printed
    bool polled = false;
    bool exists = false;
    std::filesystem::file_time_type mtime{};
    std::uintmax_t size = 0;
  };
  enum class Change { None, Missing, Appeared, Changed, Removed };
  static Change check(Watched& w);

  Watched render_wait_, prompt_mode_, input_map_;
  std::array<Watched, kPlayers> controllers_;
  LiveState state_;
};

}  // namespace standin
