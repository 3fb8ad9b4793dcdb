/*
 * Stores the input mode and button prompt choice as a one-line text file in the profile, stopping
 * at the first step that fails.
 */
#include "launch/prompt_mode.hpp"

#include "platform/files.hpp"

namespace lumo::launch {

std::expected<void, std::string> write_prompt_mode(const std::filesystem::path& profile,
                                                   const core::Settings& settings) {
  auto folder = profile / "input-maps";
  if (auto made = platform::create_folders(folder); !made) return std::unexpected(made.error());
  auto text = std::to_string(settings.input_mode) + " " + settings.button_prompts + "\n";
  // Only a write failure gets this prefix; a folder error goes out unchanged.
  if (auto w = platform::write_file_atomic(folder / "prompt-mode.txt", text); !w) {
    return std::unexpected("Could not update live button prompts: " + w.error());
  }
  return {};
}

}  // namespace lumo::launch
