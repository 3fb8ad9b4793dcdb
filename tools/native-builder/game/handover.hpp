// What the launcher hands the game at start: the command line, config.toml, the SYSCONF file and
// the KSTR_ variables. Read once; echo() prints one line per value so tests can check them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct Handover {
  std::vector<std::string> args;  // argv[1..]
  std::string cwd;
  std::string config_path;
  std::vector<std::pair<std::string, std::string>> config;  // key, value text as written
  std::vector<std::string> config_faults;
  std::string sysconf_path;
  std::vector<std::pair<std::string, std::string>> sysconf;  // name, value in decimal
  std::string sysconf_fault;
  std::string frontend_start = "unknown (no game folder)";  // from the frontend script, read at start

  // What the window takes from them.
  int window_width = 1280;
  int window_height = 720;
  bool vsync = false;
  bool borderless = false;
  double fps_limit = 60;
};

Handover read_handover(int argc, char** argv);
void echo(const Handover& h);

// The KSTR_ variables the launcher sets, removes or leaves, in the order it applies them.
extern const std::vector<const char*> kLauncherVariables;

std::string env_or_empty(const char* name);

}  // namespace standin
