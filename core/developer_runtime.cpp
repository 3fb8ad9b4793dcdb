/*
 * Gathers all starting folders before touching the disk, then returns the first candidate that
 * exists.
 */
#include "core/developer_runtime.hpp"

#include <vector>

namespace lumo::core {

std::optional<std::filesystem::path> find_developer_runtime(
    const std::optional<std::filesystem::path>& lumo_repo, const std::optional<std::filesystem::path>& exe_path) {
  std::vector<std::filesystem::path> roots;
  if (lumo_repo) roots.push_back(*lumo_repo);
  if (exe_path) {
    for (auto p = *exe_path;; p = p.parent_path()) {
      roots.push_back(p);
      // A filesystem root is its own parent and a relative path shrinks to empty; either one ends
      // the climb.
      if (p == p.parent_path() || p.empty()) break;
    }
  }
  for (const auto& root : roots) {
    auto candidate = root / "export" / "build" / "LumoQuest.exe";
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace lumo::core
