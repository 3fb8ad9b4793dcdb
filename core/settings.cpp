/*
 * Converts settings to and from JSON, checks them, and sets aside a copy of a settings file. The
 * work is driven by for_each_setting, whose descriptors carry a setting's name, member, fallback,
 * value when absent and rule, while overloads chosen by member type do the conversion. Reading
 * does not apply the rules; validate_settings does that as a separate step. Failures come back as
 * text, and the first one found wins.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/json.hpp"

namespace lumo::core {

namespace {

using Read = std::expected<void, std::string>;

Read read_member(const ordered_json& v, std::uint32_t& out) {
  auto n = json_u32(v);
  if (!n) return std::unexpected(std::string("expected an integer from 0 to 4294967295"));
  out = *n;
  return {};
}
Read read_member(const ordered_json& v, double& out) {
  // Integers count as numbers too, so 3 reads as 3.0.
  if (!v.is_number()) return std::unexpected(std::string("expected a number"));
  out = v.get<double>();
  return {};
}
Read read_member(const ordered_json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(std::string("expected true or false"));
  out = v.get<bool>();
  return {};
}
Read read_member(const ordered_json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(std::string("expected a string"));
  out = v.get<std::string>();
  return {};
}
// Null empties the optional; other values go through the overload for T, and `out` changes only on
// success. A string given for an optional double fails with "expected a number or null".
template <class T>
Read read_member(const ordered_json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_member(v, value); !r) return std::unexpected(r.error() + " or null");
  out = std::move(value);
  return {};
}
Read read_member(const ordered_json& v, controls::ControlSetup& out) {
  auto c = controls::read_controls_value(v);
  if (!c) return std::unexpected(c.error());
  out = std::move(*c);
  return {};
}

template <class T>
ordered_json member_json(const T& v) {
  return ordered_json(v);
}
template <class T>
ordered_json member_json(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}
// Not a template, so it wins over the generic member_json, which would otherwise match equally
// well.
ordered_json member_json(const controls::ControlSetup& v) { return controls::to_json(v); }

// The name of a number that is not finite, or null. JSON has no infinity or NaN; writing them as
// null would make the file unreadable next start.
const char* non_finite(const char* name, double v) { return std::isfinite(v) ? nullptr : name; }
const char* non_finite(const char* name, const std::optional<double>& v) { return v ? non_finite(name, *v) : nullptr; }
// Ignores the setting's name and reports the field inside the pad, since that is where the bad
// number sits.
const char* non_finite(const char*, const controls::ControlSetup& setup) {
  for (const auto& [slot, pad] : setup.pads) {
    if (!std::isfinite(pad.motion_sensitivity)) return "motion_sensitivity";
  }
  return nullptr;
}
// Integers and booleans land here, because an exact match beats a conversion to double. A new
// member type that contains doubles needs its own overload, or its infinities go unnoticed.
template <class T>
const char* non_finite(const char*, const T&) {
  return nullptr;
}

}  // namespace

Settings::Settings() {
  for_each_setting([this](const auto& d) { this->*d.member = d.fallback; });
}

// Non-negative integers may be stored as unsigned or signed, so both forms are tried. 4294967295
// passes; 4294967296 fails both tests, -1 fails the sign test, and 1.0 is refused because it is
// stored as floating point.
std::optional<std::uint32_t> json_u32(const ordered_json& v) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// Starts from the fallbacks and overwrites what the object holds; members with unknown names are
// ignored.
std::expected<Settings, std::string> read_settings(const ordered_json& j) {
  if (!j.is_object()) return std::unexpected(std::string("expected a settings object"));
  Settings s;
  std::string error;
  for_each_setting([&](const auto& d) {
    // The walk has no early exit, so after an error the remaining settings are skipped one by one.
    if (!error.empty()) return;
    auto it = j.find(d.name);
    if (it == j.end()) {
      // An absent member keeps its fallback unless the descriptor names another value for that
      // case. A null member counts as present and goes to read_member.
      if (d.when_absent) s.*d.member = *d.when_absent;
      return;
    }
    if (auto r = read_member(*it, s.*d.member); !r) error = "`" + std::string(d.name) + "`: " + r.error();
  });
  if (!error.empty()) return std::unexpected(error);
  return s;
}

// Empty optionals are written as null rather than left out, so reading the result back does not
// trigger when_absent.
ordered_json settings_to_json(const Settings& s) {
  ordered_json out = ordered_json::object();
  for_each_setting([&](const auto& d) { out[d.name] = member_json(s.*d.member); });
  return out;
}

std::expected<std::string, std::string> serialize_settings(const Settings& s) {
  const char* bad = nullptr;
  for_each_setting([&](const auto& d) {
    if (!bad) bad = non_finite(d.name, s.*d.member);
  });
  if (bad) {
    return std::unexpected("Could not serialise the settings: " + std::string(bad) + " is not a finite number.");
  }
  try {
    return platform::json_text(settings_to_json(s), 2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Could not serialise the settings: ") + e.what());
  }
}

// A missing file gives the defaults without an error text. An unreadable or malformed one gives
// the defaults with the reason, so the caller can tell the two apart.
LoadedSettings read_settings_file(const std::filesystem::path& file) {
  std::error_code ec;
  // If the existence check itself fails, reading goes on, so that read_file reports the cause
  // instead of the file passing as missing.
  if (!std::filesystem::exists(file, ec) && !ec) return {};
  auto text = platform::read_file(file);
  if (!text) return {Settings{}, text.error()};
  // The parser rejects text that is not valid UTF-8.
  auto j = ordered_json::parse(*text, nullptr, false);
  // With exceptions switched off, the parser signals bad text through a discarded value.
  if (j.is_discarded()) return {Settings{}, "it is not valid JSON"};
  auto s = read_settings(j);
  if (!s) return {Settings{}, s.error()};
  return {std::move(*s), {}};
}


// Leaves the original in place and returns the copy's file name, without its folder.
std::expected<std::string, std::string> keep_unreadable_settings(const std::filesystem::path& file,
                                                                  std::chrono::system_clock::time_point now) {
  const std::string prefix = platform::path_text(file.filename()) + ".unreadable-";
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  // Splits the time into whole days and the rest: 90061 seconds after the epoch is day 1 plus 3661
  // seconds, or 01:01:01.
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(seconds - day);
  char stamp[32];
  // Zero padding and fixed order, largest unit first, make the names sort by time.
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  const std::string name = prefix + stamp;
  const auto copy = file.parent_path() / platform::path_from_utf8(name);
  std::error_code ec;
  // A copy made earlier in the same second is replaced; removed first, since the Windows C++
  // library's copy_file refuses to overwrite any file.
  std::filesystem::remove(copy, ec);
  // Through a new file of a random name, so a link planted at the copy's name is never written through.
  if (auto copied = platform::copy_file_no_replace(file, copy, std::numeric_limits<std::uint64_t>::max()); !copied) {
    // Returning here means pruning never runs without a new copy in place.
    return std::unexpected(copied.error());
  }
  // UTC times in the names sort as the copies were made; the oldest go first.
  std::vector<std::filesystem::path> kept;
  // If the folder cannot be opened the loop has no entries, so nothing is pruned and the call
  // still succeeds.
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (platform::path_text(e.path().filename()).starts_with(prefix)) kept.push_back(e.path());
  }
  std::sort(kept.begin(), kept.end());
  // Adding to `i` avoids subtracting from an unsigned size, which would wrap when few copies
  // exist. With a limit of 5 and 7 copies, indexes 0 and 1 are removed.
  for (std::size_t i = 0; i + kKeptUnreadableSettings < kept.size(); ++i) std::filesystem::remove(kept[i], ec);
  return name;
}

std::expected<Settings, std::string> validate_settings(Settings s) {
  std::string error;
  for_each_setting([&](const auto& d) {
    if (!error.empty()) return;
    // The rule's text is passed on without the setting's name, unlike in read_settings, so the
    // rule must word its message to stand alone.
    if (auto r = d.rule(s.*d.member, d.fallback); !r) error = r.error();
  });
  if (!error.empty()) return std::unexpected(error);
  return s;
}

}  // namespace lumo::core
