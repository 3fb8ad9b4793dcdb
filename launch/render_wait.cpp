#include "launch/render_wait.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lumo::launch {

namespace {
constexpr const char* kPrefix = "Could not update frame pacing: ";
// A reader holding the file may deny the replace for a moment; retry that case briefly.
constexpr int kRenameAttempts = 10;
}  // namespace

std::expected<std::filesystem::path, std::string> write_render_wait(const core::ProfileFolder& profile,
                                                                    bool frame_pacing) {
  if (auto made = platform::create_folders(profile.root()); !made) return std::unexpected(made.error());
  auto target = profile.render_wait();
  auto written = platform::write_then_rename(platform::temp_path_for(target), target, frame_pacing ? "timer\n" : "cv\n", kRenameAttempts);
  if (!written) return std::unexpected(kPrefix + written.error());
  return target;
}

}  // namespace lumo::launch
