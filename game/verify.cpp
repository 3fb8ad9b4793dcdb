#include "game/verify.hpp"

#include <algorithm>

#include "core/events.hpp"
#include "core/throttle.hpp"
#include "disc/compare.hpp"
#include "game/game_folder.hpp"
#include "game/inspect.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace lumo::game {

namespace {

std::string bytes_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string problem_text(const disc::FileDifference& d) {
  using Kind = disc::FileDifference::Kind;
  switch (d.kind) {
    case Kind::Missing: return "missing";
    case Kind::NotAFile: return "not a regular file";
    case Kind::Size:
      return (d.found < d.expected ? "truncated: " : "too long: ") + bytes_text(d.found) + " instead of " +
             bytes_text(d.expected);
    case Kind::Content: return "changed: differs from the disc image at byte " + std::to_string(d.found);
    case Kind::Unlisted: return "not on the disc";
  }
  return {};
}

// The system files as preparation writes them, compared in memory: they are a few MiB at most.
void compare_system_file(const GameFolder& folder, const std::string& name, std::span<const unsigned char> expected,
                         std::vector<disc::FileDifference>& out) {
  const std::string relative = std::string(GameFolder::kSystemFolder) + "/" + name;
  const auto path = folder.system_files() / name;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!std::filesystem::exists(status)) {
    out.push_back({relative, disc::FileDifference::Kind::Missing, expected.size(), 0});
    return;
  }
  if (!std::filesystem::is_regular_file(status)) {
    out.push_back({relative, disc::FileDifference::Kind::NotAFile, expected.size(), 0});
    return;
  }
  auto bytes = platform::read_file(path);
  if (!bytes) {
    out.push_back({relative, disc::FileDifference::Kind::NotAFile, expected.size(), 0});
    return;
  }
  if (bytes->size() != expected.size()) {
    out.push_back({relative, disc::FileDifference::Kind::Size, expected.size(), bytes->size()});
    return;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (static_cast<unsigned char>((*bytes)[i]) != expected[i]) {
      out.push_back({relative, disc::FileDifference::Kind::Content, expected.size(), i});
      return;
    }
  }
}

std::string summary(const VerifyReport& report) {
  const auto n = report.findings.size();
  if (n == 0) return "All " + std::to_string(report.files) + " game files match the disc image.";
  if (n == 1) return "1 game file differs from the disc image.";
  return std::to_string(n) + " game files differ from the disc image.";
}

}  // namespace

nlohmann::ordered_json to_json(const VerifyReport& report) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const auto& f : report.findings) findings.push_back({{"path", f.path}, {"problem", f.problem}});
  return {{"files", report.files}, {"bytes", report.bytes}, {"findings", std::move(findings)}, {"message", report.message}};
}

std::expected<VerifyReport, std::string> verify_game_files(core::LauncherState& state, const LauncherChanges& changes) {
  if (state.activities->active(core::Activity::Preparing)) {
    return std::unexpected(std::string("Wait for the preparation to finish before verifying the game files."));
  }
  const auto iso = state.settings.copy().iso_path;
  if (!iso || iso->empty()) {
    return std::unexpected(
        std::string("No disc image is set (iso_path), so there is nothing to verify against. Prepare the game from "
                    "your disc image first."));
  }
  const auto& release = active_release();
  const auto folder = game_folder(release);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder.root(), ec)) {
    return std::unexpected(std::string("The game files are not prepared yet, so there is nothing to verify."));
  }

  const std::filesystem::path image_path = platform::path_from_utf8(*iso);
  const std::string shown = platform::display_text(image_path);
  auto image = open_release(image_path);
  if (!image) return std::unexpected("Could not read the disc image " + shown + ": " + image.error());
  if (image->release != &release) {
    return std::unexpected("The disc image " + shown + " is " + image->info.game_id + ", not " + release.disc_id +
                           ", so it cannot vouch for these game files. Set the image the game was prepared from.");
  }
  auto contents = image->read_contents();
  if (!contents) return std::unexpected("Could not read the disc image " + shown + ": " + contents.error());
  const auto& sys = contents->sys;
  const auto& table = contents->table;
  if (!table) return std::unexpected("Could not read the disc image " + shown + ": " + table.error());

  std::vector<disc::FileDifference> differences;
  const auto system_files = disc::system_file_parts(sys);
  VerifyReport report;
  std::vector<disc::FstEntry> system_table;
  for (const auto& [name, bytes] : system_files) {
    compare_system_file(folder, name, bytes, differences);
    system_table.push_back({name, false, 0, static_cast<std::uint32_t>(bytes.size())});
    report.files += 1;
    report.bytes += bytes.size();
  }

  core::Throttle throttle;
  auto progress = [&](std::uint64_t done, std::uint64_t total, const std::string& file) {
    if (throttle.due()) {
      core::emit_event(state, core::events::VerifyProgress{done, total, platform::printable_text(file)});
    }
  };
  auto compared = disc::compare_files(*contents->volume, *table, folder.files(), progress);
  if (!compared) return std::unexpected(compared.error());
  const std::uint64_t total = disc::total_file_bytes(*table);
  core::emit_event(state, core::events::VerifyProgress{total, total, ""});
  for (auto& d : *compared) {
    d.path = std::string(GameFolder::kFilesFolder) + "/" + d.path;
    differences.push_back(std::move(d));
  }
  for (const auto& e : *table) report.files += e.is_dir ? 0 : 1;
  report.bytes += total;

  for (const auto& [where, listing] : {std::pair{GameFolder::kSystemFolder, std::span<const disc::FstEntry>(system_table)},
                                       std::pair{GameFolder::kFilesFolder, std::span<const disc::FstEntry>(*table)}}) {
    auto extra = disc::unlisted_entries(listing, folder.root() / where);
    if (!extra) return std::unexpected(extra.error());
    for (auto& path : *extra) {
      std::string relative = std::string(where) + "/" + path;
      if (std::find(changes.own_files.begin(), changes.own_files.end(), relative) != changes.own_files.end()) continue;
      differences.push_back({std::move(relative), disc::FileDifference::Kind::Unlisted});
    }
  }

  for (const auto& d : differences) {
    std::string problem = problem_text(d);
    if (const auto why = changes.explained.find(d.path); why != changes.explained.end()) problem += " (" + why->second + ")";
    // Names come from the disc's table or from the folder, whoever wrote it.
    report.findings.push_back({platform::printable_text(d.path), std::move(problem)});
  }
  // The marker vouches for main.dol; one that no longer matches leaves the game unready.
  const std::string marker_name(GameFolder::kReadyMarker);
  auto marker = platform::read_file(folder.ready_marker());
  if (!marker) {
    report.findings.push_back({marker_name, "missing: the launcher treats the game as not prepared"});
  } else if (platform::trim(*marker) != platform::sha256_hex(sys.dol)) {
    report.findings.push_back({marker_name, "does not match the disc's main.dol"});
  }
  report.message = summary(report);
  return report;
}

}  // namespace lumo::game
