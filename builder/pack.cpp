/*
 * Fetches a release manifest over HTTPS and installs the archive it names as a folder under
 * `builder-packs`, unless a matching one is already there. ensure_builder_pack leads: it reads the
 * manifest into memory, validates it, sweeps old attempts and tries the cached folder before it
 * calls fetch_and_install. That function hashes the archive while writing it, unpacks it under a
 * temporary name and renames the result into place last, so the final name goes only to a checked
 * pack. Both transfers run under a TransferWatch, fed by the data callback and asked by the
 * client's tick. Failures travel up as message strings.
 */
#include "builder/pack.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <span>
#include <system_error>

#include "builder/build_log.hpp"
#include "builder/pack_layout.hpp"
#include "builder/rules.hpp"
#include "core/data_folder.hpp"
#include "core/events.hpp"
#include "platform/guarded.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/https.hpp"
#include "platform/sha256.hpp"
#include "platform/subprocess.hpp"

#ifndef LUMO_BUILDER_MANIFEST_URL
#define LUMO_BUILDER_MANIFEST_URL ""
#endif

namespace lumo::builder {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUserAgent = "PogoLauncher/0.1.1";
// The page is told about the download no more often than this.
constexpr auto kProgressPeriod = std::chrono::milliseconds(150);

constexpr const char* kCachedDetail = "Using cached builder pack";
constexpr const char* kWaitingDetail = "Waiting for the server…";

// The unit of `done` and `total` depends on the phase: bytes for "download", archive entries for
// "extract", 1 of 1 for "ready", and 0 of 0 for "manifest", whose size is not known beforehand.
void progress(core::LauncherState& state, std::string phase, std::uint64_t done, std::uint64_t total,
              std::string detail) {
  core::emit_event(state, core::events::BuilderDownloadProgress{std::move(phase), done, total, std::move(detail)});
}

std::string ec_text(const std::error_code& ec) { return platform::error_text(ec); }

std::string count_text(std::uint64_t n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// "31 seconds", "2 minutes and 5 seconds", "2 hours and 14 minutes": whole seconds, rounded up.
std::string duration_text(std::chrono::milliseconds time) {
  // Adding 999 before the division rounds up: 1000 ms gives 1 second, 1001 ms gives 2.
  const std::uint64_t s = static_cast<std::uint64_t>((time.count() + 999) / 1000);
  if (s < 60) return count_text(s, "second");
  if (s < 3600) {
    std::string text = count_text(s / 60, "minute");
    return s % 60 ? text + " and " + count_text(s % 60, "second") : text;
  }
  std::uint64_t hours = s / 3600;
  // Past an hour the seconds are folded into the minutes, again rounded up: 8041 s is 2 hours and
  // 841 s, and (841 + 59) / 60 gives 15 minutes.
  std::uint64_t minutes = (s % 3600 + 59) / 60;
  // Rounding up can fill the hour: 7199 s leaves 3599 s after 1 hour, which becomes 60 minutes and
  // is carried to give "2 hours".
  if (minutes == 60) {
    ++hours;
    minutes = 0;
  }
  std::string text = count_text(hours, "hour");
  return minutes ? text + " and " + count_text(minutes, "minute") : text;
}

// Keeps one transfer to its time limit and to a cancel of the build, and tells the page when no
// byte has come for a while.
class TransferWatch {
 public:
  // Keeps references to `state` and `options`, so both must outlive the watch. The time limit
  // starts at construction, before the request is sent.
  TransferWatch(core::LauncherState& state, const PackDownload& options, std::uint64_t bytes, std::string phase,
                std::uint64_t total)
      : state_(state),
        options_(options),
        bytes_(bytes),
        phase_(std::move(phase)),
        total_(total),
        deadline_(started_ + download_time_limit(bytes, options.pace)) {}

  // Takes the running total, not the size of one chunk, and restarts the quiet period. The
  // manifest transfer passes 0, as only the time matters there.
  void arrived(std::uint64_t done) {
    done_ = done;
    last_byte_ = Clock::now();
  }

  // The client's tick: false ends the transfer, with reason() to tell.
  bool tick() {
    // The cancel is looked at before the deadline, so a transfer that meets both reports the
    // cancel. `cancelled` may be left unset, and calling an empty std::function would throw.
    if (options_.cancelled && options_.cancelled()) {
      reason_ = kBuildCancelled;
      return false;
    }
    const auto now = Clock::now();
    if (now >= deadline_) {
      reason_ = too_slow_message(bytes_, options_.pace);
      return false;
    }
    // Two clocks must both have run out: the one since the last byte, and the one since the last
    // waiting message. With the default pace the first message comes about 2 seconds after the
    // last byte, then repeats no faster than kProgressPeriod.
    if (now - last_byte_ >= options_.pace.quiet_after && now - last_report_ >= kProgressPeriod) {
      last_report_ = now;
      progress(state_, phase_, done_, total_, kWaitingDetail);
    }
    return true;
  }
  // Empty until tick() has returned false.
  const std::string& reason() const { return reason_; }

 private:
  core::LauncherState& state_;
  const PackDownload& options_;
  std::uint64_t bytes_;
  std::string phase_;
  std::uint64_t total_;
  // Members are initialized in the order they are declared, so started_ must stay above deadline_,
  // last_byte_ and last_report_, which are all computed from it.
  Clock::time_point started_ = Clock::now();
  Clock::time_point deadline_;
  Clock::time_point last_byte_ = started_;
  Clock::time_point last_report_ = started_;
  std::uint64_t done_ = 0;
  std::string reason_;
};

// The download and installation of one attempt; `download` and `extract` are its temporary names.
std::expected<fs::path, std::string> fetch_and_install(core::LauncherState& state, platform::HttpsClient& client,
                                                       const PackDownload& options, const BuilderReleaseManifest& m,
                                                       const std::string& body, const fs::path& packs,
                                                       const fs::path& download, const fs::path& extract,
                                                       const std::string& stamp) {
  log_build_line(state, "Downloading builder pack " + m.version + "...");

  // Fed with the same chunks that go to the file, so the archive need not be read again to be
  // checked.
  platform::Sha256 sha;
  std::uint64_t received = 0;
  platform::FileDescriptor file;
  std::string stop;  // why the sink stopped the transfer: the message to return
  auto last_report = Clock::now();
  TransferWatch watch(state, options, m.archive_size, "download", m.archive_size);
  const auto result = client.get(m.archive_url, [&](std::span<const unsigned char> chunk) {
    // The first chunk opens the file, so a request that fails before any body leaves none behind.
    // A server that announces no length passes here and is held to the byte count instead.
    if (file.get() < 0) {
      if (const auto length = client.announced_length(); length && *length != m.archive_size) {
        stop = "Builder archive size does not match its manifest.";
        return false;
      }
      auto opened = platform::create_new_file(download);
      if (!opened) {
        stop = opened.error();
        return false;
      }
      file = std::move(*opened);
    }
    // A sum that would wrap is pinned to UINT64_MAX, so it cannot come out small and pass the size
    // check below.
    received = chunk.size() > UINT64_MAX - received ? UINT64_MAX : received + chunk.size();
    watch.arrived(received);
    // Checked before the write, so the file on disk never grows beyond the declared size.
    if (received > m.archive_size || received > kMaxArchiveBytes) {
      stop = "Builder archive exceeded its declared size.";
      return false;
    }
    sha.update(chunk);
    if (auto w = platform::write_all(file.get(), chunk); !w) {
      stop = w.error();
      return false;
    }
    if (const auto now = Clock::now(); now - last_report >= kProgressPeriod) {
      last_report = now;
      progress(state, "download", received, m.archive_size, "Downloading verified builder tools");
    }
    return true;
  }, [&] { return watch.tick(); });
  // Asked before close(), because the descriptor is what tells whether any chunk arrived.
  const bool started = file.get() >= 0;
  const auto closed = file.close();
  // The sink fills `stop` before it returns false, so an empty `stop` means the tick ended the
  // transfer and the watch holds the reason.
  if (result.stopped_by_caller) return std::unexpected(stop.empty() ? watch.reason() : stop);
  if (!result.ok) {
    return std::unexpected((result.body_started ? "Builder download failed: " : "Could not download the builder pack: ") +
                           result.error);
  }
  // An empty body never reached the sink, so its announced length is checked here.
  if (!started) {
    if (const auto length = client.announced_length(); length && *length != m.archive_size) {
      return std::unexpected("Builder archive size does not match its manifest.");
    }
  }
  // A write error can surface as late as the close, so a failed close counts as a failed download.
  // It is reported after the transfer's own errors, which say more.
  if (!closed) return std::unexpected(closed.error());
  const std::string digest = sha.hex();
  // The manifest may spell the hash in either case, so letters are compared without regard to it.
  // Passing both end iterators makes a difference in length count as unequal.
  const bool digest_ok = std::equal(digest.begin(), digest.end(), m.archive_sha256.begin(), m.archive_sha256.end(),
                                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                                std::tolower(static_cast<unsigned char>(b)); });
  // A transfer that ended early without an error is caught here, for example 900 bytes received of
  // 1000 declared. Unpacking must stay below this line.
  if (received != m.archive_size || !digest_ok) return std::unexpected("Builder archive failed its size or SHA-256 check.");
  progress(state, "download", m.archive_size, m.archive_size, "Download verified");

  // The watch's tick no longer runs after the transfer, so the cancel is asked for by hand.
  // Unpacking itself is not interrupted: a cancel during it is noticed once it has finished.
  const auto cancelled = [&] { return options.cancelled && options.cancelled(); };
  if (cancelled()) return std::unexpected(std::string(kBuildCancelled));
  if (auto unpacked = unpack_builder_archive(download, extract, m,
                                             [&](std::uint64_t done) {
                                               progress(state, "extract", done, m.file_count, "Installing builder files");
                                             });
      !unpacked) {
    return std::unexpected(unpacked.error());
  }
  if (!pack_has_required_contents(extract)) return std::unexpected("Builder pack is missing required tools or source files.");
  // The last moment a cancel can still keep the pack from being installed.
  if (cancelled()) return std::unexpected(std::string(kBuildCancelled));
  // Written into the temporary folder, after the checks and before the rename, so the marker and
  // the pack appear under the final name together. ensure_builder_pack later compares these bytes
  // with the manifest it has just fetched.
  if (auto w = platform::write_file_atomic(extract / kPackMarker, body); !w) return std::unexpected(w.error());

  // The older pack is moved aside in one rename rather than deleted in place, so its name never
  // holds half a pack; it is deleted once the new one is in.
  const fs::path root = packs / pack_folder_name(m);
  const fs::path aside = packs / ("replaced-" + stamp);
  std::error_code ec;
  // symlink_status does not follow links, so a link under this name counts as existing even when
  // its target is gone, and is moved aside too.
  const bool had_old = fs::exists(fs::symlink_status(root, ec));
  if (had_old) {
    fs::rename(root, aside, ec);
    if (ec) return std::unexpected("Could not replace an older builder pack: " + ec_text(ec));
  }
  fs::rename(extract, root, ec);
  if (ec) {
    // The way back has its own error code, so the message below still tells why the installation
    // failed and not how the undo went.
    std::error_code back;
    if (had_old) fs::rename(aside, root, back);
    return std::unexpected("Could not install builder pack: " + ec_text(ec));
  }
  // A failure here is ignored because the new pack is already in place. What remains keeps its
  // `replaced-` name, which remove_pack_attempts looks for in a later run.
  if (had_old) fs::remove_all(aside, ec);

  progress(state, "ready", 1, 1, "Builder pack ready");
  log_build_line(state, "Builder pack " + m.version + " installed and verified.");
  return root;
}

}  // namespace

// Removes what an attempt of a launcher that is gone left behind (a crash or a kill mid-download):
// `download-`, `extract-` and `replaced-` names whose process id is not running.
void remove_pack_attempts(const fs::path& packs) {
  std::error_code ec;
  // With an error code given, a folder that cannot be opened yields an empty range, so nothing is
  // removed.
  for (const auto& e : fs::directory_iterator(packs, ec)) {
    const std::string name = e.path().filename().string();
    std::string_view rest = name;
    bool ours = false;
    for (std::string_view prefix : {"download-", "extract-", "replaced-"}) {
      if (rest.starts_with(prefix)) {
        rest.remove_prefix(prefix.size());
        ours = true;
        break;
      }
    }
    // The process id sits between the prefix and the next dash: "download-4120-1700000000000.zip"
    // leaves "4120-1700000000000.zip", so the id is 4120.
    const std::size_t dash = rest.find('-');
    if (!ours || dash == 0 || dash == std::string_view::npos) continue;
    unsigned long pid = 0;
    const auto [end, err] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // The digits must reach exactly to the dash, so a name such as "extract-12a-5" is left alone,
    // as is an id of 0.
    if (err != std::errc() || end != rest.data() + dash || pid <= 0) continue;
    // This also spares the attempts of the running launcher itself. If another process has taken
    // over an old id, the leftover waits for a later run.
    if (platform::process_exists(pid)) continue;
    std::error_code ignored;
    fs::remove_all(e.path(), ignored);
  }
}

namespace {

// A function-local static is built on first use, so it does not depend on the order in which other
// files' statics are initialized.
platform::Guarded<std::optional<BuilderSource>>& source_for_tests() {
  static platform::Guarded<std::optional<BuilderSource>> source;
  return source;
}

}  // namespace

std::optional<BuilderSource> builder_source() {
  // A source set by a test wins over the compiled-in address. With neither, there is no source and
  // builder_pack_downloadable() is false.
  if (auto source = source_for_tests().copy()) return source;
  constexpr std::string_view compiled_in = LUMO_BUILDER_MANIFEST_URL;
  if (compiled_in.empty()) return std::nullopt;
  return BuilderSource{std::string(compiled_in), {}};
}

bool builder_pack_downloadable() { return builder_source().has_value(); }

void set_builder_source_for_tests(std::optional<BuilderSource> source) {
  source_for_tests().with([&](auto& s) { s = std::move(source); });
}

// At the default pace, 100 MiB needs 1600 s at 64 KiB/s, and with the 30 s allowance the limit is
// 1630 s. A floor rate of 0 is taken as 1 to keep the division defined.
std::chrono::milliseconds download_time_limit(std::uint64_t bytes, const DownloadPace& pace) {
  const std::uint64_t rate = std::max<std::uint64_t>(pace.floor_rate, 1);
  // Sizes are at most a few GiB, so the product stays far inside 64 bits.
  const auto at_floor = std::chrono::milliseconds((bytes * 1000 + rate - 1) / rate);
  return std::min(pace.allowance + at_floor, pace.cap);
}

// For 2 GiB at the default pace the cap applies: 21,600 s less the 30 s allowance leaves 21,570 s,
// which needs 99,559 bytes per second, shown as 98 KiB/s. For 100 MiB the floor rate stands and 64
// KiB/s is shown.
std::string too_slow_message(std::uint64_t bytes, const DownloadPace& pace) {
  const auto limit = download_time_limit(bytes, pace);
  // Under the cap the rate needed is the floor rate; at the cap, what the size needs in the time left.
  std::uint64_t rate = pace.floor_rate;
  // With no transfer time beyond the allowance, as for 0 bytes, the division below would have a
  // zero or negative divisor, so the floor rate is named as it is.
  if (limit > pace.allowance) {
    const auto transfer_ms = static_cast<std::uint64_t>((limit - pace.allowance).count());
    rate = std::max(rate, (bytes * 1000 + transfer_ms - 1) / transfer_ms);
  }
  return "The builder download was stopped after " + duration_text(limit) +
         " because it was slower than the launcher accepts (at least " + std::to_string((rate + 1023) / 1024) +
         " KiB/s).";
}

bool pack_has_required_contents(const fs::path& root) {
  std::error_code ec;
  // The error code only keeps these calls from throwing: a path that is missing or cannot be
  // examined counts as absent. Presence is all that is tested, not content.
  auto file = [&](std::string_view rel) { return fs::is_regular_file(root / rel, ec); };
  auto folder = [&](const char* rel) { return fs::is_directory(root / rel, ec); };
  return builder_root_matches(root / "native-builder") && file("native-builder/tools/clean_room_build.py") &&
         file("native-builder/vendor/Kestrel/PINNED_COMMIT") && folder("native-builder/vendor") &&
         file(kPackPython) && file(kPackCmake) && file(kPackNinja) &&
         folder("deps/sdl2-src") && folder("deps/tomlplusplus-src") && folder("deps/glad-src") &&
         file("native-builder/data/main.dol.sha256");
}

std::expected<fs::path, std::string> ensure_builder_pack(core::LauncherState& state, std::string_view manifest_url,
                                                         const PackDownload& options) {
  const auto url = platform::parse_url(manifest_url);
  if (!url) return std::unexpected("Invalid builder manifest URL: " + url.error());
  if (url->scheme != "https") return std::unexpected("The builder download must use HTTPS.");

  // One client serves both the manifest and the archive, so `ca_file` applies to both.
  auto client = platform::HttpsClient::create({kUserAgent, options.ca_file});
  if (!client) return std::unexpected("Could not initialize secure downloads: " + client.error());

  log_build_line(state, "Checking for the Windows game builder...");
  progress(state, "manifest", 0, 0, "Checking builder version");

  std::string body;
  bool too_large = false;
  // The manifest's size is unknown until it has arrived, so its time limit is that of the largest
  // one accepted.
  TransferWatch watch(state, options, kMaxManifestBytes, "manifest", 0);
  const auto fetched = client->get(std::string(manifest_url), [&](std::span<const unsigned char> chunk) {
    // `body` never exceeds the limit, so the subtraction cannot wrap, and a chunk that would pass
    // the limit is refused before it is stored.
    if (chunk.size() > kMaxManifestBytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    watch.arrived(0);
    return true;
  }, [&] { return watch.tick(); });
  // Must come before the next test: the sink's refusal stops the transfer as well, but leaves the
  // watch's reason empty.
  if (too_large) return std::unexpected("Builder manifest is unexpectedly large.");
  if (fetched.stopped_by_caller) return std::unexpected(watch.reason());
  if (!fetched.ok) {
    return std::unexpected(
        (fetched.body_started ? "Could not read the builder manifest: " : "Could not download the builder manifest: ") +
        fetched.error);
  }

  auto manifest = parse_builder_manifest(body);
  if (!manifest) return std::unexpected(manifest.error());
  // Has to pass before the manifest is used further, since its version and hash become a folder
  // name and its sizes bound the download.
  if (auto valid = validate_builder_manifest(*manifest); !valid) return std::unexpected(valid.error());

  const fs::path packs = core::data_folder() / "builder-packs";
  if (auto made = platform::create_folders(packs); !made) {
    return std::unexpected("Could not create builder cache: " + made.error());
  }

  remove_pack_attempts(packs);

  const fs::path root = packs / pack_folder_name(*manifest);
  // A cached pack needs both its contents and its marker. The manifest is fetched first in either
  // case, so even a cached pack is not returned when that fetch fails.
  if (pack_has_required_contents(root)) {
    std::string marker;
    const auto read = platform::read_regular_file(root / kPackMarker, kMaxManifestBytes,
                                                  [&](std::span<const unsigned char> piece) {
                                                    marker.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                                  });
    // The comparison is byte for byte, so a manifest that was merely reformatted also leads to a
    // new installation.
    if (read && marker == body) {
      progress(state, "ready", 1, 1, kCachedDetail);
      return root;
    }
  }

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The process id comes first because remove_pack_attempts reads it from there. The time
  // separates successive attempts of one process.
  const std::string stamp = std::to_string(platform::process_id()) + "-" + std::to_string(ms);
  const fs::path download = packs / ("download-" + stamp + ".zip");
  const fs::path extract = packs / ("extract-" + stamp);
  auto installed = fetch_and_install(state, *client, options, *manifest, body, packs, download, extract, stamp);
  std::error_code ignored;
  // The archive goes whether or not the installation succeeded. The extraction folder is removed
  // only on failure, as success has renamed it to the pack's final name.
  fs::remove(download, ignored);
  if (!installed) fs::remove_all(extract, ignored);
  return installed;
}

}  // namespace lumo::builder
