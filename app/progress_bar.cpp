/*
 * Shows the progress of a long job, as one line redrawn in place on a terminal and as separate
 * lines elsewhere. update and update_percent each work out a fraction and a text and pass them to
 * show, which limits the pace and remembers an update it held back. finish prints that remembered
 * update, so the last state is not lost, and clear wipes the bar to make room for other output.
 * The caller supplies the time of each update; finish reads the clock itself.
 */
#include "app/progress_bar.hpp"

#include <algorithm>
#include <cmath>

namespace lumo::app {

namespace {

// A terminal redraws ten times a second; anything else gets one line a second.
constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kLineEvery = std::chrono::seconds(1);
constexpr int kBarWidth = 24;
// The rate needs a little history before it means anything.
constexpr auto kRateAfter = std::chrono::milliseconds(500);

std::string fixed1(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60. Hours appear only
// from 3600 on: 3725 gives 1:02:05.
std::string clock_text(double seconds) {
  const auto s = static_cast<std::uint64_t>(std::llround(seconds));
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  }
  return buf;
}

}  // namespace

// Exact below 1024, then one decimal in the largest unit that fits: 1536 gives 1.5 KiB.
std::string size_text(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double v = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes only get a larger number of TiB.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return fixed1(v) + " " + kUnits[unit];
}

ProgressBar::ProgressBar(std::FILE* out, bool terminal, std::string unit, Clock::time_point started)
    : out_(out), terminal_(terminal), unit_(std::move(unit)), started_(started) {}

// For bytes, 1 MiB of 4 MiB after two seconds reads "25% 1.0 MiB of 4.0 MiB, 512.0 KiB/s, 0:06
// left". Other units show plain counts without a rate.
std::string ProgressBar::describe(std::uint64_t done, std::uint64_t total, std::string_view detail,
                                  Clock::time_point now) const {
  // A total of zero counts as finished, which avoids dividing by it, and a count beyond the total
  // stays at 100.
  const double fraction = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  // Appended piece by piece: GCC 12 warns falsely about "literal" + std::string chains here.
  std::string text = std::to_string(static_cast<int>(fraction * 100));
  text.append("% ");
  if (unit_ == "bytes") {
    text.append(size_text(done)).append(" of ").append(size_text(total));
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // Besides the short history, something must be done already: a rate of zero would be divided
    // by below.
    if (now - started_ >= kRateAfter && done > 0) {
      const double rate = static_cast<double>(done) / elapsed;
      text.append(", ").append(size_text(static_cast<std::uint64_t>(rate))).append("/s, ");
      // The subtraction is unsigned and would wrap if done passed total; the min turns that case
      // into 0:00 left.
      text.append(clock_text(static_cast<double>(total - std::min(done, total)) / rate)).append(" left");
    }
  } else {
    text.append(std::to_string(done)).append(" of ").append(std::to_string(total));
  }
  if (!detail.empty()) text.append(", ").append(detail);
  return text;
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total, std::string_view detail, Clock::time_point now) {
  const double fraction = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
  show(fraction, describe(done, total, detail, now), now, false);
}

void ProgressBar::update_percent(double percent, std::string_view detail, Clock::time_point now) {
  // NaN would pass through clamp, and converting it to int is undefined, so anything not finite
  // becomes 0 first.
  percent = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
  std::string text = std::to_string(static_cast<int>(percent));
  text.append("%");
  if (!detail.empty()) text.append(", ").append(detail);
  show(percent / 100, text, now, false);
}

// Every update is stored as pending first. If it comes too soon it stays there for finish;
// otherwise it is printed and the mark removed. The first update is printed at once because shown_
// is still empty, and `last` skips the pace.
void ProgressBar::show(double fraction, const std::string& text, Clock::time_point now, bool last) {
  pending_ = text;
  pending_fraction_ = fraction;
  has_pending_ = true;
  const auto every = terminal_ ? kTerminalEvery : kLineEvery;
  if (!last && shown_ && now - *shown_ < every) return;
  shown_ = now;
  has_pending_ = false;
  if (terminal_) {
    // A fraction of 0.5 gives 12 marks and 12 dots. Callers keep the fraction between 0 and 1, so
    // neither count can be negative.
    const int filled = static_cast<int>(std::lround(fraction * kBarWidth));
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    // Erase to the end of the line: the new text may be shorter than the last.
    std::fprintf(out_, "\r[%s] %s\x1b[K", bar.c_str(), text.c_str());
    drawn_ = true;
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  // The terminal line has no newline, so without a flush it could sit in the buffer unseen.
  std::fflush(out_);
}

// Leaves a held-back update pending, so finish can still print it.
void ProgressBar::clear() {
  if (terminal_ && drawn_) {
    std::fputs("\r\x1b[K", out_);
    std::fflush(out_);
    drawn_ = false;
    // Redraw at the next update, whatever the pace.
    shown_.reset();
  }
}

// Printed lines already end in a newline, so only a drawn bar needs one here. A second call does
// nothing, since both marks are then unset.
void ProgressBar::finish() {
  if (has_pending_) show(pending_fraction_, pending_, Clock::now(), true);
  if (terminal_ && drawn_) {
    std::fputs("\n", out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace lumo::app
