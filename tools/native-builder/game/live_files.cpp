/*
 * Keeps the launcher's settings current by watching a set of files and rereading those whose
 * presence, time or size changed. The constructor only works out paths and starting values from
 * the environment; poll() does the file work and must be called again and again. For each file it
 * asks check() what happened, reads the text, validates or parses it, and then updates the state
 * that callers see through state(). For the two mode files, text that is missing or not understood
 * leaves the last good value in place.
 */
#include "live_files.hpp"

#include "handover.hpp"
#include "out.hpp"

namespace standin {

namespace fs = std::filesystem;

namespace {

// The launcher writes a few hundred bytes into each of these files.
constexpr std::size_t kMaxLiveFileBytes = 64 * 1024;
// A broken map could name hundreds of bad tokens; the log needs the first few.
constexpr std::size_t kMaxFaultLines = 20;

// Without a line break the whole text is the line. Carriage returns and spaces come off the end in
// any order, so "cv \r\n" becomes "cv".
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Accepts digits, one space and one word, so "2 auto" passes while "2", "x auto" and "2 auto on"
// do not.
bool is_prompt_mode(const std::string& line) {
  const auto space = line.find(' ');
  if (space == 0 || space == std::string::npos || space + 1 == line.size()) return false;
  for (std::size_t i = 0; i < space; ++i)
    if (line[i] < '0' || line[i] > '9') return false;
  return line.find(' ', space + 1) == std::string::npos;
}

}  // namespace

// A variable that is unset leaves its path empty, and check() then reports no change for that
// file, which turns the watch off without a message.
LiveFiles::LiveFiles() {
  render_wait_.path = env_or_empty("KSTR_RENDER_WAIT_FILE");
  render_wait_.name = "render-wait";
  input_map_.path = env_or_empty("KSTR_INPUT_MAP");
  input_map_.name = "input map " + fs::path(input_map_.path).filename().string();
  const std::string dir = env_or_empty("KSTR_INPUT_MAP_DIR");
  if (!dir.empty()) {
    prompt_mode_.path = (fs::path(dir) / "prompt-mode.txt").string();
    for (std::size_t slot = 0; slot < kPlayers; ++slot) {
      controllers_[slot].name = "input map controller-" + std::to_string(slot) + ".txt";
      controllers_[slot].path = (fs::path(dir) / ("controller-" + std::to_string(slot) + ".txt")).string();
    }
  }
  prompt_mode_.name = "prompt-mode";
  state_.render_wait = env_or_empty("KSTR_RENDER_WAIT") == "cv" ? "cv" : "timer";
}

// Compares the file with what the last call recorded, then records the new values. Missing and
// Appeared come only from the first call; a file that vanishes later is Removed, and one that
// comes back is Changed. The error code overloads keep a file that disappears between two of these
// calls from throwing.
LiveFiles::Change LiveFiles::check(Watched& w) {
  if (w.path.empty()) return Change::None;
  std::error_code ec;
  const bool exists = fs::is_regular_file(w.path, ec);
  const auto mtime = exists ? fs::last_write_time(w.path, ec) : fs::file_time_type{};
  const auto size = exists ? fs::file_size(w.path, ec) : 0;
  const bool first = !w.polled;
  // The size is compared too, so a rewrite within the same time stamp is still noticed when the
  // length differs. An absent file has fixed values for both and so stays unchanged.
  const bool same = exists == w.exists && mtime == w.mtime && size == w.size;
  w.polled = true;
  w.exists = exists;
  w.mtime = mtime;
  w.size = size;
  if (first) return exists ? Change::Appeared : Change::Missing;
  if (same) return Change::None;
  return exists ? Change::Changed : Change::Removed;
}

void LiveFiles::poll() {
  // The first reading prints "render-wait: cv" and a later one "render-wait changed: cv".
  const auto suffix = [](Change c) { return c == Change::Changed ? " changed: " : ": "; };

  if (Change c = check(render_wait_); c != Change::None) {
    if (c == Change::Removed || c == Change::Missing) {
      complain("render-wait " + render_wait_.path + " missing, keeping " + state_.render_wait);
    } else {
      const FileText file = read_small_file(render_wait_.path, kMaxLiveFileBytes);
      const std::string mode = first_line(file.bytes);
      if (!file.error.empty())
        complain("render-wait " + render_wait_.path + " " + file.error);
      else if (mode != "timer" && mode != "cv")
        complain("render-wait mode \"" + mode + "\" not understood, keeping " + state_.render_wait);
      else {
        state_.render_wait = mode;
        say(std::string("render-wait") + suffix(c) + mode);
      }
    }
  }

  if (Change c = check(prompt_mode_); c != Change::None) {
    if (c == Change::Removed || c == Change::Missing) {
      complain("prompt-mode " + prompt_mode_.path + " missing");
    } else {
      const FileText file = read_small_file(prompt_mode_.path, kMaxLiveFileBytes);
      const std::string line = first_line(file.bytes);
      if (!file.error.empty())
        complain("prompt-mode " + prompt_mode_.path + " " + file.error);
      else if (!is_prompt_mode(line))
        complain("prompt-mode \"" + line + "\" not understood");
      else {
        state_.prompt_mode = line;
        say(std::string("prompt-mode") + suffix(c) + line);
      }
    }
  }

  // A file that is gone empties the slot, but one that cannot be read leaves the earlier map in
  // use.
  const auto poll_map = [&](Watched& w, std::optional<InputMap>& slot) {
    const Change c = check(w);
    if (c == Change::None) return;
    if (c == Change::Removed || c == Change::Missing) {
      slot.reset();
      // Controller files come and go with the players in the layout; only player 1's map must be there.
      if (&w == &input_map_) complain(w.name + " missing, using the built-in bindings");
      else if (c == Change::Removed) say(w.name + " removed");
      return;
    }
    const FileText file = read_small_file(w.path, kMaxLiveFileBytes);
    if (!file.error.empty()) {
      complain(w.name + " " + file.error);
      return;
    }
    // Parsing starts from the defaults each time, so a binding deleted from the file returns to
    // its default rather than keeping its last value.
    slot = parse_input_map(file.bytes);
    say(w.name + suffix(c) + describe(file.bytes, *slot));
    for (std::size_t i = 0; i < slot->faults.size() && i < kMaxFaultLines; ++i)
      complain(w.name + ": " + slot->faults[i]);
  };
  poll_map(input_map_, state_.player1);
  for (std::size_t slot = 0; slot < kPlayers; ++slot) poll_map(controllers_[slot], state_.pads[slot]);
}

}  // namespace standin
