/*
 * Collects what this process was started with, namely its arguments, a config file, a SYSCONF file
 * under the working folder and environment variables, into one Handover and prints it.
 * read_handover fills the struct in a fixed order, because the file readers depend on paths set
 * before them. Faults found on the way are kept as text in the struct, so reading goes on and echo
 * can report them together with the values. echo looks at the environment again for its own list,
 * so the variables should not change between the two calls.
 */
#include "handover.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "frontend.hpp"
#include "out.hpp"

// Declared outside the namespace, because inside it the name would mean a different variable,
// standin::environ, and not the C library's.
extern char** environ;

namespace standin {

namespace fs = std::filesystem;

namespace {

// The launcher writes 22 short lines; a file far larger is not its config.toml.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;
// The console's system-settings container always has this size.
constexpr std::size_t kSysconfSize = 16384;
// The end marker sits in the last four bytes; entries must end before it.
constexpr std::size_t kSysconfDataEnd = kSysconfSize - 4;
// Window sizes beyond any display are a broken setting, not a request.
constexpr long kMaxWindowSide = 16384;
// Both ends of the range are allowed, so 64 and 16384 are accepted.
constexpr long kMinWindowSide = 64;
// The launcher only passes limits in this range; outside it we keep the default.
constexpr double kMinFpsLimit = 10;
constexpr double kMaxFpsLimit = 1000;

// Also strips a carriage return, so a config file with Windows line endings reads the same. Text
// of blanks alone gives an empty string.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// Works in two passes: the lines are first split into key and value pairs, then the known keys are
// applied. A bad line is noted as a fault and skipped, and the lines after it still count.
void read_config(Handover& h) {
  if (h.config_path.empty()) {
    h.config_faults.push_back("no config.toml on the command line");
    return;
  }
  const FileText file = read_small_file(h.config_path, kMaxConfigBytes);
  if (!file.error.empty()) {
    h.config_faults.push_back("config " + h.config_path + " " + file.error);
    return;
  }
  std::size_t start = 0;
  int number = 0;
  while (start < file.bytes.size()) {
    auto end = file.bytes.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the file.
    if (end == std::string::npos) end = file.bytes.size();
    ++number;
    const std::string line = trim(std::string_view(file.bytes).substr(start, end - start));
    start = end + 1;
    // Section headings are skipped and not remembered, so a key means the same in whichever
    // section it stands.
    if (line.empty() || line[0] == '#' || (line.front() == '[' && line.back() == ']')) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)).empty()) {
      h.config_faults.push_back("config line " + std::to_string(number) + " is not key = value: " + line);
      continue;
    }
    // Only the first equals sign splits the line, so a value may contain more of them. Quotes
    // around a value are kept.
    h.config.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  // Pairs are applied in file order, so the last valid value of a repeated key wins.
  for (const auto& [key, value] : h.config) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    // The whole value must be a number: "1280" passes, while "1280px" stops at the p and leaves
    // the window size as it was.
    const bool whole = !value.empty() && *end == '\0';
    if (key == "window_width" && whole && n >= kMinWindowSide && n <= kMaxWindowSide) h.window_width = int(n);
    if (key == "window_height" && whole && n >= kMinWindowSide && n <= kMaxWindowSide) h.window_height = int(n);
    // Any value other than the exact text true turns vsync off.
    if (key == "vsync") h.vsync = value == "true";
  }
}

unsigned be16(const std::string& b, std::size_t at) {
  return (unsigned(static_cast<unsigned char>(b[at])) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// Returns an empty string on success and a reason otherwise. Entries read before a fault stay in
// out, so the caller has to discard them.
std::string read_sysconf_entries(const std::string& b, std::vector<std::pair<std::string, std::string>>& out) {
  if (b.size() != kSysconfSize)
    return "is " + std::to_string(b.size()) + " bytes, not " + std::to_string(kSysconfSize);
  if (b.compare(0, 4, "SCv0") != 0) return "does not begin with SCv0";
  if (b.compare(kSysconfDataEnd, 4, "SCed") != 0) return "does not end with SCed";
  const std::size_t count = be16(b, 4);
  // The table starts at byte 6 with two bytes per offset and has room for one more offset than
  // there are entries. This check keeps the be16 reads below inside the file.
  if (6 + 2 * (count + 1) > kSysconfDataEnd) return "lists " + std::to_string(count) + " entries, more than fit";
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = be16(b, 6 + 2 * i);
    const std::string where = "entry " + std::to_string(i + 1) + " ";
    // An offset can be as large as 65535, far past the file's end, so it is tested before the
    // header byte is read.
    if (at >= kSysconfDataEnd) return where + "starts past the data";
    const auto header = static_cast<unsigned char>(b[at]);
    // The top three bits are the type and the low five are the name's length less one. A header of
    // 0x67 means type 3 with a name of 8 characters and a one-byte value, 10 bytes in all.
    const unsigned type = header >> 5;
    const std::size_t name_length = (header & 0x1f) + 1u;
    // Indexed by type; a size of 0 marks the types that are refused.
    static constexpr std::size_t kValueSize[8] = {0, 0, 0, 1, 2, 4, 8, 1};
    const std::size_t value_size = kValueSize[type];
    if (value_size == 0) return where + "has type " + std::to_string(type) + ", which the launcher never writes";
    if (at + 1 + name_length + value_size > kSysconfDataEnd) return where + "runs past the data";
    const std::string name = b.substr(at + 1, name_length);
    at += 1 + name_length;
    unsigned long long value = 0;
    // The highest byte comes first, so the bytes 01 2C give 300. The largest size, 8 bytes, just
    // fills the 64-bit value.
    for (std::size_t k = 0; k < value_size; ++k) value = (value << 8) | static_cast<unsigned char>(b[at + k]);
    out.emplace_back(name, std::to_string(value));
  }
  return {};
}

void read_sysconf(Handover& h) {
  // The working folder is the root of the console storage.
  h.sysconf_path = (fs::path(h.cwd) / "nand" / "shared2" / "sys" / "SYSCONF").string();
  // With the required size as the limit, a longer file is refused here and a shorter one by
  // read_sysconf_entries.
  const FileText file = read_small_file(h.sysconf_path, kSysconfSize);
  if (!file.error.empty()) {
    h.sysconf_fault = file.error;
    return;
  }
  h.sysconf_fault = read_sysconf_entries(file.bytes, h.sysconf);
  // A damaged file gives no entries at all, not the part that was read before the fault.
  if (!h.sysconf_fault.empty()) h.sysconf.clear();
}

}  // namespace

// echo prints these in this order, set or not; another KSTR_ variable appears only when it is set.
const std::vector<const char*> kLauncherVariables = {
    "KSTR_FPS_LOG", "KSTR_PERF_CENSUS", "KSTR_PERF_PC_HISTOGRAM", "KSTR_FPS_LIMIT", "KSTR_SINGLE_VI",
    "KSTR_RENDER_WAIT", "KSTR_RENDER_WAIT_FILE", "KSTR_NO_CAMERA_GLIDE", "KSTR_CAMERA_GLIDE_MS",
    "KSTR_DIRECT_FIFO", "KSTR_GX_BATCHING", "KSTR_VSYNC", "KSTR_SYNC_GPU", "KSTR_WALLTB", "KSTR_GPU_VERTEX",
    "KSTR_PERSISTENT_UPLOAD", "KSTR_NO_GPU_VERTEX", "KSTR_NO_GPU_TEXGEN", "KSTR_NO_FUSED_BATCH",
    "KSTR_NO_GPU_INPUT_PACKING", "KSTR_NO_GPU_UNIFORM_STREAM", "KSTR_NO_PERSISTENT_UPLOAD", "KSTR_INPUT_MAP",
    "KSTR_PROMPT_PACK", "KSTR_INPUT_MAP_DIR", "KSTR_STATE_DIR", "KSTR_DOL_SHA256", "KSTR_LOAD_STATE",
    "KSTR_PROGRAM_CACHE_DIR", "KSTR_TURBO", "KSTR_ANISO", "KSTR_WINDOW_MODE"};

// Makes an unset variable and an empty one look the same; echo calls getenv itself where the
// difference matters.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Handover read_handover(int argc, char** argv) {
  Handover h;
  for (int i = 1; i < argc; ++i) h.args.emplace_back(argv[i]);
  std::error_code ec;
  // Must come before read_sysconf, which builds its path from cwd.
  h.cwd = fs::current_path(ec).string();
  // The first argument is the game folder and the second the config file, so with fewer than two
  // the path stays empty and read_config records that.
  if (h.args.size() >= 2) h.config_path = h.args[1];
  read_config(h);
  read_sysconf(h);
  if (!h.args.empty()) h.frontend_start = frontend_start(h.args[0]);
  h.borderless = env_or_empty("KSTR_WINDOW_MODE") == "borderless";
  const std::string fps = env_or_empty("KSTR_FPS_LIMIT");
  char* end = nullptr;
  const double limit = std::strtod(fps.c_str(), &end);
  // The whole text must be a number within the range: "60" is taken, "60fps" and "5" are not. The
  // comparisons also turn away "nan", which strtod accepts.
  if (!fps.empty() && *end == '\0' && limit >= kMinFpsLimit && limit <= kMaxFpsLimit) h.fps_limit = limit;
  return h;
}

void echo(const Handover& h) {
  say("cwd: " + h.cwd);
  say("args: " + std::to_string(h.args.size()));
  for (std::size_t i = 0; i < h.args.size(); ++i) say("arg " + std::to_string(i + 1) + ": " + h.args[i]);
  if (h.args.size() != 2) complain("expected 2 arguments (game folder, config.toml), got " + std::to_string(h.args.size()));
  if (!h.args.empty()) {
    std::error_code ec;
    if (!fs::is_directory(h.args[0], ec)) complain("game folder " + h.args[0] + " is not a folder");
  }
  say("frontend start: " + h.frontend_start);
  for (const auto& [key, value] : h.config) say("config " + key + " = " + value);
  for (const auto& fault : h.config_faults) complain(fault);
  if (!h.sysconf_fault.empty()) complain("sysconf " + h.sysconf_path + " " + h.sysconf_fault);
  for (const auto& [name, value] : h.sysconf) say("sysconf " + name + " = " + value);

  std::vector<std::string> others;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (entry.rfind("KSTR_", 0) != 0) continue;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::none_of(kLauncherVariables.begin(), kLauncherVariables.end(),
                     [&](const char* known) { return name == known; }))
      others.push_back(entry);
  }
  for (const char* name : kLauncherVariables) {
    const char* v = std::getenv(name);
    // A variable set to nothing prints as "NAME=", which keeps it apart from one that is unset.
    say(v ? "env " + std::string(name) + "=" + v : "env " + std::string(name) + " unset");
  }
  // Sorted, because the environment has no fixed order and the output should be the same for the
  // same variables.
  std::sort(others.begin(), others.end());
  for (const auto& entry : others) say("env " + entry);

  const std::string pack = env_or_empty("KSTR_PROMPT_PACK");
  if (!pack.empty()) {
    std::error_code ec;
    const auto size = fs::file_size(pack, ec);
    say(ec ? "prompt pack missing" : "prompt pack " + std::to_string(size) + " bytes");
  }
}

}  // namespace standin
