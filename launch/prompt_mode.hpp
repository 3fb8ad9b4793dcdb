#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "core/data_folder.hpp"
#include "core/settings.hpp"

namespace lumo::launch {

// Writes input-maps/prompt-mode.txt below the profile folder: "<input_mode> <button_prompts>\n".
std::expected<void, std::string> write_prompt_mode(const core::ProfileFolder& profile,
                                                   const core::Settings& settings);

}  // namespace lumo::launch
