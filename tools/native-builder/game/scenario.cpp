#include "scenario.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "live_files.hpp"
#include "out.hpp"
#include "save_state.hpp"

namespace standin {

namespace {

// Far more than any test or benchmark asks for; a longer value is a mistake, not a plan.
constexpr std::size_t kMaxScenarioChars = 4096;
constexpr std::size_t kMaxSteps = 64;
// A billion lines is minutes of output; beyond that a count is a typo.
constexpr unsigned long long kMaxLineCount = 1'000'000'000;
// An hour; no test waits longer for a step.
constexpr unsigned long long kMaxWaitMs = 3'600'000;
// What a process exit status can carry.
constexpr unsigned long long kMaxExitCode = 255;
// Ordinary signal numbers on Linux.
constexpr unsigned long long kMaxSignal = 31;
// Lines are gathered into blocks of this size so a million lines cost a few hundred writes.
constexpr std::size_t kWriteBlock = 64 * 1024;

struct Step {
  enum class Kind { EchoConfig, Lines, Stderr, Rate, SaveAfter, Sleep, Exit, IgnoreTerm, Stay, EdgeLines, Signal, Crash } kind;
  unsigned long long n = 0;
};

struct StepName {
  const char* name;
  Step::Kind kind;
  unsigned long long max;  // 0: the step takes no number
};
constexpr StepName kStepNames[] = {
    {"echo-config", Step::Kind::EchoConfig, 0}, {"lines", Step::Kind::Lines, kMaxLineCount},
    {"stderr", Step::Kind::Stderr, kMaxLineCount}, {"save-after", Step::Kind::SaveAfter, kMaxWaitMs},
    {"sleep", Step::Kind::Sleep, kMaxWaitMs},       {"exit", Step::Kind::Exit, kMaxExitCode},
    {"ignore-term", Step::Kind::IgnoreTerm, 0},     {"stay", Step::Kind::Stay, 0},
    {"edge-lines", Step::Kind::EdgeLines, 0},       {"signal", Step::Kind::Signal, kMaxSignal},
    {"rate", Step::Kind::Rate, kMaxLineCount},      {"crash", Step::Kind::Crash, 0},
};

std::string parse_steps(const std::string& text, std::vector<Step>& steps) {
  if (text.size() > kMaxScenarioChars)
    return "LUMO_STAND_IN_SCENARIO is longer than " + std::to_string(kMaxScenarioChars) + " characters";
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (steps.size() == kMaxSteps) return "LUMO_STAND_IN_SCENARIO has more than " + std::to_string(kMaxSteps) + " steps";
    const auto colon = item.find(':');
    const std::string name = item.substr(0, colon);
    const StepName* known = nullptr;
    for (const auto& s : kStepNames)
      if (name == s.name) known = &s;
    if (!known) {
      std::string list;
      for (const auto& s : kStepNames) list += std::string(list.empty() ? "" : ", ") + s.name + (s.max ? ":N" : "");
      return "unknown scenario step \"" + item + "\" (known: " + list + ")";
    }
    Step step{known->kind};
    if (known->max == 0) {
      if (colon != std::string::npos) return "scenario step \"" + item + "\" takes no number";
    } else {
      const std::string number = colon == std::string::npos ? "" : item.substr(colon + 1);
      const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), step.n);
      if (number.empty() || ec != std::errc() || ptr != number.data() + number.size() || step.n > known->max)
        return "scenario step \"" + item + "\" needs a whole number from 0 to " + std::to_string(known->max);
      if (known->kind == Step::Kind::Signal && step.n == 0) return "scenario step \"" + item + "\" needs a signal from 1";
    }
    steps.push_back(step);
  }
  return {};
}

// Paced output is written in slices of this length, so a rate is kept within a frame or so.
constexpr auto kRateSlice = std::chrono::milliseconds(10);

// Prints `count` numbered lines; with a rate, no faster than `rate` lines a second.
void print_lines(std::FILE* to, const char* prefix, unsigned long long count, unsigned long long rate) {
  const unsigned long long per_slice = rate == 0 ? 0 : std::max<unsigned long long>(1, rate * kRateSlice.count() / 1000);
  const auto start = std::chrono::steady_clock::now();
  std::string block;
  block.reserve(kWriteBlock + 64);
  const auto flush = [&] {
    std::fwrite(block.data(), 1, block.size(), to);
    block.clear();
  };
  for (unsigned long long i = 1; i <= count; ++i) {
    block += prefix;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
    block.append(digits, end);
    block.push_back('\n');
    if (per_slice != 0 && i % per_slice == 0) {
      flush();
      std::fflush(to);
      std::this_thread::sleep_until(start + std::chrono::duration<double>(double(i) / double(rate)));
    } else if (block.size() >= kWriteBlock) {
      flush();
    }
  }
  flush();
  std::fflush(to);
}

// Waits while still noticing changes to the live files, as the running game would.
void wait_ms(unsigned long long ms, LiveFiles& live) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    live.poll();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(kPollMs)));
  }
}

// Lines that test the launcher's line reader: carriage returns, empty lines, bytes that are not
// UTF-8, and the save-state words with and without their exact case.
constexpr char kEdgeLines[] =
    "abc\r\r\n"
    "\n"
    "\r\r\n"
    "bad \xff\xfe utf-8\n"
    "[SaveState] saved by-edge-lines, no file\n"
    "[savestate] saved lower case\n";

}  // namespace

int run_scenario(const std::string& text, const Handover& handover) {
  std::vector<Step> steps;
  if (std::string error = parse_steps(text, steps); !error.empty()) {
    complain(error);
    return 2;
  }
  load_requested_state();
  LiveFiles live;
  unsigned long long rate = 0;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::EchoConfig:
        echo(handover);
        live.poll();
        break;
      case Step::Kind::Lines:
        print_lines(stdout, "[stand-in] line ", step.n, rate);
        break;
      case Step::Kind::Stderr:
        print_lines(stderr, "[stand-in] stderr line ", step.n, rate);
        break;
      case Step::Kind::Rate:
        rate = step.n;
        break;
      case Step::Kind::SaveAfter: {
        wait_ms(step.n, live);
        PanelView view;
        view.players[0].emplace();
        view.status = "HEADLESS SAVE AFTER " + std::to_string(step.n) + " MS";
        SDL_Surface* picture = draw_offscreen(view);
        report(save_state(picture, "stand-in headless save after " + std::to_string(step.n) + " ms",
                          "scenario=" + text + "\n"));
        SDL_FreeSurface(picture);
        break;
      }
      case Step::Kind::Sleep:
        wait_ms(step.n, live);
        break;
      case Step::Kind::Exit:
        return int(step.n);
      case Step::Kind::IgnoreTerm:
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        say("ignoring SIGTERM and SIGINT");
        break;
      case Step::Kind::Stay:
        // The first reading of the live files comes before this line, so a test can change them after it.
        live.poll();
        say("staying until stopped");
        for (;;) wait_ms(kPollMs, live);
      case Step::Kind::EdgeLines:
        std::fwrite(kEdgeLines, 1, sizeof kEdgeLines - 1, stdout);
        std::fflush(stdout);
        break;
      case Step::Kind::Signal:
        std::fflush(nullptr);
        std::signal(int(step.n), SIG_DFL);
        std::raise(int(step.n));
        break;
      case Step::Kind::Crash:
        // Ends as a game that touched a bad address does, without the system's crash dialog.
        std::fflush(nullptr);
#ifdef _WIN32
        ExitProcess(0xC0000005);
#else
        {
          // No core file left in the game folder.
          const rlimit none{0, 0};
          setrlimit(RLIMIT_CORE, &none);
        }
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
#endif
        break;
    }
  }
  return 0;
}

}  // namespace standin
