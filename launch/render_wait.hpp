#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "core/data_folder.hpp"

namespace lumo::launch {

// Atomically replaces render-wait.txt in the profile folder ("timer" or "cv" and a line feed);
// a running game rereads it. Returns the file's full path.
std::expected<std::filesystem::path, std::string> write_render_wait(const core::ProfileFolder& profile,
                                                                    bool frame_pacing);

}  // namespace lumo::launch
