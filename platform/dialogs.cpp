/*
 * Supplies the two dialog providers that need no real window. One refuses every question with a
 * fixed error; the other plays back answers from a JSON script, which is read and checked before
 * the object is built. A scripted call takes the mutex, logs its request and, unless it is a plain
 * message, takes the next answer queued for its kind. When those run out, a path dialog counts as
 * cancelled and a confirmation as declined.
 */
#include "platform/dialogs.hpp"

#include <fstream>

#include "platform/files.hpp"

namespace lumo::platform {

namespace {
constexpr const char* kNoWindow = "Dialogs are not available without the launcher window.";
}

std::expected<std::optional<std::filesystem::path>, std::string> NoDialogs::open_file(
    const std::vector<FileFilter>&) {
  return std::unexpected(kNoWindow);
}
std::expected<std::optional<std::filesystem::path>, std::string> NoDialogs::pick_folder() {
  return std::unexpected(kNoWindow);
}
// Succeeds without showing the text, since a message has no answer to report back.
std::expected<void, std::string> NoDialogs::message(const std::string&) { return {}; }
std::expected<bool, std::string> NoDialogs::confirm(const std::string&) {
  return std::unexpected(kNoWindow);
}

ScriptedDialogs::ScriptedDialogs(std::filesystem::path folder, nlohmann::json answers)
    : folder_(std::move(folder)), answers_(std::move(answers)) {}

std::expected<std::unique_ptr<ScriptedDialogs>, std::string> ScriptedDialogs::load(
    const std::filesystem::path& folder) {
  auto text = read_file(folder / "answers.json");
  if (!text) return std::unexpected("Could not read the dialog script: " + text.error());
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // check turns into an error.
  auto answers = nlohmann::json::parse(*text, nullptr, false);
  if (answers.is_discarded() || !answers.is_object()) {
    return std::unexpected(std::string("The dialog script is not a JSON object."));
  }
  return std::unique_ptr<ScriptedDialogs>(new ScriptedDialogs(folder, std::move(answers)));
}

// Like take(), expects the caller to hold mutex_, so requests are logged in the order in which
// they use up answers.
void ScriptedDialogs::record(const nlohmann::json& request) {
  std::ofstream out(folder_ / "requests.jsonl", std::ios::app);
  out << request.dump() << '\n';
}

// With {"confirm": [true, false]}, the first call returns true and leaves [false], the second
// returns false, and the third finds an empty array and returns nullopt.
std::optional<nlohmann::json> ScriptedDialogs::take(const std::string& kind) {
  auto it = answers_.find(kind);
  if (it == answers_.end() || !it->is_array() || it->empty()) return std::nullopt;
  nlohmann::json first = it->front();
  it->erase(it->begin());
  return first;
}

static std::expected<std::optional<std::filesystem::path>, std::string> as_path_answer(
    const std::optional<nlohmann::json>& a) {
  if (!a || a->is_null()) return std::optional<std::filesystem::path>{};
  if (!a->is_string()) return std::unexpected(std::string("The dialog script holds a non-path answer."));
  return std::optional<std::filesystem::path>(a->get<std::string>());
}

std::expected<std::optional<std::filesystem::path>, std::string> ScriptedDialogs::open_file(
    const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  nlohmann::json f = nlohmann::json::array();
  for (const auto& filter : filters) f.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  record({{"kind", "open_file"}, {"filters", f}});
  return as_path_answer(take("open_file"));
}

std::expected<std::optional<std::filesystem::path>, std::string> ScriptedDialogs::pick_folder() {
  std::lock_guard lock(mutex_);
  record({{"kind", "pick_folder"}});
  return as_path_answer(take("pick_folder"));
}

std::expected<void, std::string> ScriptedDialogs::message(const std::string& text) {
  std::lock_guard lock(mutex_);
  record({{"kind", "message"}, {"text", text}});
  return {};
}

std::expected<bool, std::string> ScriptedDialogs::confirm(const std::string& text) {
  std::lock_guard lock(mutex_);
  record({{"kind", "confirm"}, {"text", text}});
  auto a = take("confirm");
  // The type test must precede get<bool>(), which throws on other types.
  return a && a->is_boolean() && a->get<bool>();
}

}  // namespace lumo::platform
