#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumo::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// Native dialogs. Every call blocks its caller (never the window's own thread) until answered;
// an empty optional means the user cancelled. The error is a message for the user.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual std::expected<std::optional<std::filesystem::path>, std::string> open_file(
      const std::vector<FileFilter>& filters) = 0;
  virtual std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() = 0;
  virtual std::expected<void, std::string> message(const std::string& text) = 0;
  virtual std::expected<bool, std::string> confirm(const std::string& text) = 0;
};

// Used with --no-window and no script: there is nothing to show a dialog on.
class NoDialogs final : public DialogProvider {
 public:
  std::expected<std::optional<std::filesystem::path>, std::string> open_file(
      const std::vector<FileFilter>&) override;
  std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() override;
  std::expected<void, std::string> message(const std::string&) override;
  std::expected<bool, std::string> confirm(const std::string&) override;
};

// Answers dialogs from a script so tests can drive them. The script folder holds `answers.json`:
// {"open_file": [path-or-null, ...], "pick_folder": [...], "confirm": [true, ...]}; answers are
// used in order, and each request is appended as one JSON line to `requests.jsonl`.
class ScriptedDialogs final : public DialogProvider {
 public:
  static std::expected<std::unique_ptr<ScriptedDialogs>, std::string> load(
      const std::filesystem::path& folder);

  std::expected<std::optional<std::filesystem::path>, std::string> open_file(
      const std::vector<FileFilter>& filters) override;
  std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() override;
  std::expected<void, std::string> message(const std::string& text) override;
  std::expected<bool, std::string> confirm(const std::string& text) override;

 private:
  explicit ScriptedDialogs(std::filesystem::path folder, nlohmann::json answers);
  void record(const nlohmann::json& request);
  std::optional<nlohmann::json> take(const std::string& kind);

  std::filesystem::path folder_;
  std::mutex mutex_;
  nlohmann::json answers_;
};

}  // namespace lumo::platform
