// PogoNative.exe stand-in: a small SDL2 program that behaves like the native game towards the
// launcher, so the launcher's tests, benchmarks and demo run end to end without the real game.
//
// Command line: PogoNative.exe <game folder> <config.toml>; the working folder is the profile
// folder (its nand/shared2/sys/SYSCONF is read). Every value received is printed as a line:
//   [stand-in] arg 1: <path>            [stand-in] config resolution_scale = 2
//   [stand-in] sysconf IPL.LNG = 1      [stand-in] env KSTR_FPS_LIMIT=60 / env KSTR_TURBO unset
// render-wait.txt, prompt-mode.txt, input-map.txt and input-maps/controller-<slot>.txt are polled
// for changes and reread ("[stand-in] render-wait changed: cv"). KSTR_LOAD_STATE is read at start
// ("[stand-in] loaded state <id> from <path>"). The frontend script in <game folder>/files/default.rcf
// is read at start for the launcher's episode patch ("[stand-in] frontend start: L3, menus skipped").
//
// Without LUMO_STAND_IN_SCENARIO (or with it empty) a window opens at config.toml's size,
// borderless when KSTR_WINDOW_MODE=borderless; it shows which Wii inputs are held under the
// input maps. F1 saves a state into KSTR_STATE_DIR (<id>.kstate, <id>.json, <id>.bmp) and prints
// "[SaveState] saved <id>"; F11 switches windowed/borderless. Closing the window exits with 0.
//
// With LUMO_STAND_IN_SCENARIO set, no window opens and SDL video is never started. The value is a
// comma-separated list of steps, run in order:
//   echo-config     print the value lines above and the live files' first reading
//   lines:N         print N lines "[stand-in] line <i>" to stdout as fast as possible
//   stderr:N        print N lines "[stand-in] stderr line <i>" to stderr
//   rate:N          later lines and stderr steps print at most N lines a second (0: no limit)
//   save-after:MS   wait MS ms, then write a save state (thumbnail drawn off screen)
//   sleep:MS        wait MS ms (live files are still polled)
//   exit:C          exit at once with code C (0 to 255)
//   ignore-term     ignore SIGTERM and SIGINT from now on
//   stay            stay until killed, polling the live files
//   edge-lines      print lines that test a line reader (CR endings, empty, not UTF-8, save words)
//   signal:N        end by signal N (default action)
// After the last step the program exits with 0. A malformed list runs nothing and exits with 2.
#include <cstdlib>
#include <string>

#include "handover.hpp"
#include "scenario.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
  const standin::Handover handover = standin::read_handover(argc, argv);
  const std::string scenario = standin::env_or_empty("LUMO_STAND_IN_SCENARIO");
  if (!scenario.empty()) return standin::run_scenario(scenario, handover);
  return standin::run_window(handover);
}
