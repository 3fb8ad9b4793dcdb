// The start the launcher's episode patch asks for: read at start from the frontend script in the
// game folder's files/default.rcf, so a test can see an area start arrive end to end.
#pragma once

#include <string>

namespace standin {

// "L3, menus skipped", "L0, title flow", or "unknown (<why>)".
std::string frontend_start(const std::string& game_folder);

}  // namespace standin
