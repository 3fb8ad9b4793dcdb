#pragma once
// Every event the backend sends to the page: its name and payload, declared once.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumo::core::events {

using ordered_json = nlohmann::ordered_json;

struct PrepareProgress {
  static constexpr const char* kName = "prepare-progress";
  std::uint64_t done;
  std::uint64_t total;
  std::string file;
  std::string phase;
  ordered_json payload() const { return {{"done", done}, {"total", total}, {"file", file}, {"phase", phase}}; }
};

struct BuilderDownloadProgress {
  static constexpr const char* kName = "builder-download-progress";
  std::string phase;
  std::uint64_t done;
  std::uint64_t total;
  std::string detail;
  ordered_json payload() const { return {{"phase", phase}, {"done", done}, {"total", total}, {"detail", detail}}; }
};

struct RuntimeBuildLog {
  static constexpr const char* kName = "runtime-build-log";
  std::vector<std::string> lines;
  ordered_json payload() const {
    ordered_json batch = ordered_json::array();
    for (const auto& l : lines) batch.push_back({{"line", l}});
    return batch;
  }
};

struct GameLine {
  std::string line;
  const char* stream;  // "out" or "err"
};

struct GameLog {
  static constexpr const char* kName = "game-log";
  std::vector<GameLine> lines;
  ordered_json payload() const {
    ordered_json batch = ordered_json::array();
    for (const auto& l : lines) batch.push_back({{"line", l.line}, {"stream", l.stream}});
    return batch;
  }
};

struct StateSaved {
  static constexpr const char* kName = "state-saved";
  ordered_json payload() const { return nullptr; }
};

struct GameExit {
  static constexpr const char* kName = "game-exit";
  int code;
  ordered_json payload() const { return code; }
};

struct ExportProgress {
  static constexpr const char* kName = "export-progress";
  std::uint64_t done;
  std::uint64_t total;
  std::string file;
  ordered_json payload() const { return {{"done", done}, {"total", total}, {"file", file}}; }
};

// A controller press for moving around the page: a new press of a button, or a direction of the
// D-pad or left stick (repeated while held).
struct GamepadNav {
  static constexpr const char* kName = "gamepad-nav";
  std::string button;     // a button-table name; empty for a direction
  std::string direction;  // "up", "down", "left" or "right"; empty for a button
  ordered_json payload() const {
    if (!button.empty()) return {{"button", button}};
    return {{"direction", direction}};
  }
};

// Checking the game folder against the disc image: bytes compared so far of all the disc's files.
struct VerifyProgress {
  static constexpr const char* kName = "verify-progress";
  std::uint64_t done;
  std::uint64_t total;
  std::string file;
  ordered_json payload() const { return {{"done", done}, {"total", total}, {"file", file}}; }
};

}  // namespace lumo::core::events
