#pragma once
#include <filesystem>
#include <optional>

namespace lumo::core {

// Looks for a developer build at export/build/LumoQuest.exe below $LUMO_REPO, then below the
// launcher's own path and each of its ancestors, nearest first.
std::optional<std::filesystem::path> find_developer_runtime(
    const std::optional<std::filesystem::path>& lumo_repo, const std::optional<std::filesystem::path>& exe_path);

}  // namespace lumo::core
