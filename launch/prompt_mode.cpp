/*
 * Stores the input mode and the prompt choice from the settings as one line of text, creating the
 * target's parent folder before writing; either failure ends the call with its error.
 */
#include "launch/prompt_mode.hpp"

#include "platform/files.hpp"

namespace lumo::launch {

std::expected<void, std::string> write_prompt_mode(const core::ProfileFolder& profile,
                                                   const core::Settings& settings) {
  const auto target = profile.prompt_mode();
  if (auto made = platform::create_folders(target.parent_path()); !made) return std::unexpected(made.error());
  auto text = std::to_string(settings.input_mode) + " " + settings.button_prompts + "\n";
  if (auto w = platform::write_file_atomic(target, text); !w) {
    return std::unexpected("Could not update live button prompts: " + w.error());
  }
  return {};
}

}  // namespace lumo::launch
