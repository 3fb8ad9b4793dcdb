#pragma once
// The command line's progress display: one line redrawn in place on a terminal, plain lines at a
// slow pace otherwise (a log file or a pipe gets a readable history, not a stream of redraws).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::app {

// "512.0 MiB", "1.2 GiB", "300 bytes".
std::string size_text(std::uint64_t bytes);

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;
  // `unit` "bytes" shows sizes and a rate; "" shows counts ("2 of 6").
  ProgressBar(std::FILE* out, bool terminal, std::string unit = "bytes", Clock::time_point started = Clock::now());

  // A job measured in units done of a total, on `detail` (a file name) now.
  void update(std::uint64_t done, std::uint64_t total, std::string_view detail, Clock::time_point now = Clock::now());
  // A job that only reports a percentage (the builder's progress lines).
  void update_percent(double percent, std::string_view detail, Clock::time_point now = Clock::now());
  // Clears the bar from a terminal so other output can be written; the next update draws it again.
  void clear();
  // Shows the last state if it has not been shown, and ends the line.
  void finish();

  // The text of one state, without the bar drawing; what a non-terminal line holds.
  std::string describe(std::uint64_t done, std::uint64_t total, std::string_view detail, Clock::time_point now) const;

 private:
  void show(double fraction, const std::string& text, Clock::time_point now, bool last);

  std::FILE* out_;
  bool terminal_;
  std::string unit_;
  Clock::time_point started_;
  std::optional<Clock::time_point> shown_;
  bool drawn_ = false;      // a terminal line holds the bar now
  std::string pending_;     // the newest state not yet printed
  double pending_fraction_ = 0;
  bool has_pending_ = false;
};

}  // namespace lumo::app
