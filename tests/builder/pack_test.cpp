/*
 * Tests the way of a builder pack from manifest to installed folder: the manifest rules, the
 * download with its time limit, the unpacking, and the reuse or replacement of an installed pack.
 * The PackInstall tests run ensure_builder_pack() against a real local HTTPS server that the suite
 * shares, and look at the returned path or message, the recorded progress events, the server's
 * request log and the contents of the packs folder. publish() builds an archive with a manifest
 * that fits it, and failure cases then spoil one property, so that the intended check is the one
 * that fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/pack.hpp"
#include "core/data_folder.hpp"
#include "core/launcher_state.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "platform/subprocess.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/zip_writer.hpp"
#include "tests/builder/pack_server.hpp"

// A release build embeds another builder's identity and stages no stand-in to pack.
#ifndef LUMO_STAGED_BUILDER
#define LUMO_STAGED_BUILDER ""
#endif

namespace lumo::builder {
namespace {

namespace fs = std::filesystem;
using core::ordered_json;
using test::slurp;
using test::spit;
using test::PackServer;
using test::ZipEntry;

// Converts to unsigned bytes because the hash function takes those; the length is passed along, so
// NUL bytes in an archive are hashed too.
std::string sha(const std::string& s) {
  return platform::sha256_hex({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

const std::string kSha = std::string(64, 'a');

// A manifest that passes every rule, as the "valid" row below proves. Tests change single members
// of it, so a new rule in the validator may need a new value here.
ordered_json manifest_json(const std::string& url = "https://127.0.0.1/pack.zip") {
  return {{"schema_version", 1},   {"version", "2026.11-r1"}, {"platform", "linux-x86_64"},
          {"archive_url", url},    {"archive_size", 1000},    {"archive_sha256", kSha},
          {"unpacked_size", 2000}, {"file_count", 10}};
}

// What parsing and validating a manifest text says, in the words the user reads.
std::string verdict(const std::string& text) {
  auto m = parse_builder_manifest(text);
  if (!m) return m.error();
  auto v = validate_builder_manifest(*m);
  return v ? "ok" : v.error();
}

// Each row edits a fresh valid manifest and names the message it must give. Rows with two faults
// fix the order of the checks: platform, then version, then archive metadata, then URL. Limits are
// tested on both sides, for example 50,000 files pass and 50,001 do not.
TEST(BuilderManifest, EachRuleGivesItsMessageInOrder) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> edit;
    std::string message;  // a message ending in ": " is a prefix
  };
  const std::string incompatible = "This builder release is not compatible with this Windows PC.";
  const std::string version = "Builder manifest has an invalid version.";
  const std::string metadata = "Builder manifest has invalid archive metadata.";
  // A count of 0 and a count of -1 fail at different stages: 0 is parsed and then refused as
  // invalid metadata, while -1 is refused by the parser, as a missing member or a size given as
  // text is.
  const std::vector<Case> cases = {
      {"valid", [](ordered_json&) {}, "ok"},
      {"schema 2", [](ordered_json& j) { j["schema_version"] = 2; }, incompatible},
      {"windows platform", [](ordered_json& j) { j["platform"] = "windows-x86_64"; }, incompatible},
      {"platform checked before version", [](ordered_json& j) { j["platform"] = "x"; j["version"] = "a b"; }, incompatible},
      {"version with a space", [](ordered_json& j) { j["version"] = "1 2"; }, version},
      {"version with a slash", [](ordered_json& j) { j["version"] = "1/2"; }, version},
      {"empty version", [](ordered_json& j) { j["version"] = ""; }, version},
      {"64-character version", [](ordered_json& j) { j["version"] = std::string(64, 'v'); }, "ok"},
      {"65-character version", [](ordered_json& j) { j["version"] = std::string(65, 'v'); }, version},
      {"version checked before metadata", [](ordered_json& j) { j["version"] = "a b"; j["file_count"] = 0; }, version},
      {"63-digit sha", [](ordered_json& j) { j["archive_sha256"] = std::string(63, 'a'); }, metadata},
      {"upper-case sha", [](ordered_json& j) { j["archive_sha256"] = std::string(64, 'F'); }, "ok"},
      {"sha with a non-hex digit", [](ordered_json& j) { j["archive_sha256"] = std::string(63, 'a') + "g"; }, metadata},
      {"file_count 0", [](ordered_json& j) { j["file_count"] = 0; }, metadata},
      {"file_count 50,000", [](ordered_json& j) { j["file_count"] = 50000; }, "ok"},
      {"file_count 50,001", [](ordered_json& j) { j["file_count"] = 50001; }, metadata},
      {"archive_size 0", [](ordered_json& j) { j["archive_size"] = 0; }, metadata},
      {"archive_size 3 GiB", [](ordered_json& j) { j["archive_size"] = 3221225472ull; }, "ok"},
      {"archive_size 3 GiB + 1", [](ordered_json& j) { j["archive_size"] = 3221225473ull; }, metadata},
      {"unpacked_size 4 GiB + 1", [](ordered_json& j) { j["unpacked_size"] = 4294967297ull; }, metadata},
      {"metadata checked before the URL", [](ordered_json& j) { j["file_count"] = 0; j["archive_url"] = "http://x/"; }, metadata},
      {"http archive URL", [](ordered_json& j) { j["archive_url"] = "http://127.0.0.1/pack.zip"; }, "The builder archive must use HTTPS."},
      {"archive URL without a scheme", [](ordered_json& j) { j["archive_url"] = "pack.zip"; }, "Builder archive URL is invalid: "},
      {"missing member", [](ordered_json& j) { j.erase("file_count"); }, "Builder manifest is invalid: "},
      {"size as text", [](ordered_json& j) { j["archive_size"] = "1000"; }, "Builder manifest is invalid: "},
      {"negative count", [](ordered_json& j) { j["file_count"] = -1; }, "Builder manifest is invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one edit cannot leak into the next.
    auto j = manifest_json();
    c.edit(j);
    const std::string got = verdict(platform::json_text(j));
    // The detail after such a prefix is not fixed here, but it must not be empty.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << got;
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
  // A list at the top level and a text cut short must both end as a message, not as an exception.
  EXPECT_TRUE(verdict("[1]").starts_with("Builder manifest is invalid: "));
  EXPECT_TRUE(verdict("{").starts_with("Builder manifest is invalid: "));
}

// ---- packs ----

// The stand-in builder as the build staged it, with everything else a pack must hold.
std::vector<ZipEntry> valid_pack(std::size_t filler = 0) {
  // Without filler the list holds the staged files plus seven entries: the pinned commit, three
  // tools and three source folders.
  std::vector<ZipEntry> entries;
  const fs::path staged = LUMO_STAGED_BUILDER;
  for (const auto& e : fs::recursive_directory_iterator(staged)) {
    if (!e.is_regular_file()) continue;
    // The mode is the Unix one with its file type: 0100644 is a regular file readable by all,
    // 0100755 below is one that may also be executed.
    entries.push_back({"native-builder/" + fs::relative(e.path(), staged).generic_string(), slurp(e.path()), 0100644});
  }
  entries.push_back({"native-builder/vendor/Kestrel/PINNED_COMMIT", "0123abcd\n", 0100644});
  // The install test checks that ninja still has its execute bit after unpacking, so these modes
  // matter.
  for (const char* tool : {"toolchain/python/bin/python3", "toolchain/bin/cmake", "toolchain/bin/ninja"}) {
    entries.push_back({tool, "#!/bin/sh\n", 0100755});
  }
  // A name ending in a slash is a folder entry. It has no data but still counts towards
  // file_count.
  for (const char* dep : {"deps/sdl2-src/", "deps/tomlplusplus-src/", "deps/glad-src/"}) entries.push_back({dep, "", {}});
  // Filler only raises the entry count, so that progress during unpacking is reported more than
  // once.
  for (std::size_t i = 0; i < filler; ++i) {
    entries.push_back({"deps/glad-src/f" + std::to_string(i) + ".c", "int x" + std::to_string(i) + ";\n", 0100644});
  }
  return entries;
}

// Sums the unpacked sizes as listed here. When a case patches the archive afterwards, this stays
// the size the manifest declares, not the size the archive really holds.
std::uint64_t declared_total(const std::vector<ZipEntry>& entries) {
  std::uint64_t n = 0;
  for (const auto& e : entries) n += e.data.size();
  return n;
}

// One progress report, copied out of the JSON payload so that it can be compared after the call
// has ended.
struct Event {
  std::string phase;
  std::uint64_t done, total;
  std::string detail;
};

class PackInstall : public ::testing::Test {
 public:  // the case tables arrange through a reference
  // One server serves the whole suite, because each start makes a certificate and launches a
  // process. SetUp clears its folder, which keeps the tests independent of each other.
  static void SetUpTestSuite() { server_ = new PackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // valid_pack() reads the staged builder, so without one the test body is skipped instead of
    // failing on a missing folder.
    if (!fs::exists(fs::path(LUMO_STAGED_BUILDER) / "builder-revision.json")) GTEST_SKIP() << "no stand-in builder";
    server_->clear();
    // Other events are ignored. The lock is shared with phases(), so reports may arrive from
    // another thread.
    state_.emit = [this](std::string_view name, const ordered_json& p) {
      if (name != "builder-download-progress") return;
      std::lock_guard lock(events_mutex_);
      events_.push_back({p["phase"], p["done"], p["total"], p["detail"]});
    };
  }

  // Serves `entries` as pack.zip and a manifest for it as manifest.json; gives the manifest.
  ordered_json publish(const std::vector<ZipEntry>& entries, const std::function<void(const fs::path&)>& patch = {}) {
    // The order matters: the archive is written, then patched, and only then measured and hashed.
    // A patched archive therefore passes the size and SHA-256 checks and reaches the unpacking,
    // where the damage is meant to be found. The unpacked size and file count still come from the
    // entries passed in.
    const fs::path zip = server_->file("pack.zip");
    test::write_zip(zip, entries);
    if (patch) patch(zip);
    const std::string bytes = slurp(zip);
    ordered_json m = manifest_json(server_->url("pack.zip"));
    m["archive_size"] = bytes.size();
    m["archive_sha256"] = sha(bytes);
    m["unpacked_size"] = declared_total(entries);
    m["file_count"] = entries.size();
    set_manifest(m);
    return m;
  }
  // Writes only the manifest, so a test can publish a good archive and then make the manifest
  // disagree with it.
  void set_manifest(const ordered_json& m) { spit(server_->file("manifest.json"), platform::json_text(m, 2)); }

  // Adds the test server's certificate unless the caller chose one; without it every download
  // would fail on trust.
  std::expected<fs::path, std::string> ensure(PackDownload options = {}) {
    if (options.ca_file.empty()) options.ca_file = server_->cert();
    return ensure_builder_pack(state_, server_->url("manifest.json"), options);
  }

  fs::path packs() const { return core::data_folder() / "builder-packs"; }
  // With the error code a packs folder that does not exist yet gives an empty set instead of an
  // exception.
  std::set<std::string> packs_listing() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(packs(), ec)) names.insert(e.path().filename().string());
    return names;
  }
  // Joins phase and detail, and folds neighbouring repeats into one. Many progress reports with
  // the same detail thus become a single item, but a phase that comes back later shows up again.
  std::vector<std::string> phases() {
    std::lock_guard lock(events_mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      const std::string p = e.phase + ":" + e.detail;
      if (out.empty() || out.back() != p) out.push_back(p);
    }
    return out;
  }

  static PackServer* server_;
  // Declared before the launcher state, so it is set up first and taken down last.
  test::TempDataHome home_;
  core::LauncherState state_;
  std::mutex events_mutex_;
  std::vector<Event> events_;
};
PackServer* PackInstall::server_ = nullptr;

TEST_F(PackInstall, InstallsAVerifiedPackThenReusesItWithoutDownloading) {
  // 240 filler files and the seven fixed entries, with the staged files on top, put the total past
  // 201, which the progress check below relies on.
  const auto manifest = publish(valid_pack(240));
  // The folder name is the version, a dash and the first 12 digits of the archive's SHA-256.
  const std::string pack_name = "2026.11-r1-" + manifest["archive_sha256"].get<std::string>().substr(0, 12);
  // Left by a launcher that was killed mid-attempt (no process has an id this large), and by this one.
  spit(packs() / "download-999999999-1.zip", "partial");
  spit(packs() / "extract-999999999-1" / "deps" / "x", "partial");
  // This carries the id of the running test process, so the clean-up must take it for work in
  // progress and leave it, while the two leftovers of the dead process go.
  const std::string ours = "extract-" + std::to_string(::getpid()) + "-1";
  fs::create_directories(packs() / ours);

  auto root = ensure();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, packs() / pack_name);
  EXPECT_EQ(packs_listing(), (std::set<std::string>{pack_name, ours}));
  fs::remove(packs() / ours);
  // The marker is the manifest's text byte for byte, and it is what a later run compares to decide
  // on reuse.
  EXPECT_EQ(slurp(*root / ".pogo-builder-release.json"), slurp(server_->file("manifest.json")));
  EXPECT_TRUE(pack_has_required_contents(*root));
  EXPECT_NE(fs::status(*root / "toolchain/bin/ninja").permissions() & fs::perms::owner_exec, fs::perms::none);
  // The list is exact, so an extra detail, such as waiting for the server, would fail it too.
  EXPECT_EQ(phases(), (std::vector<std::string>{"manifest:Checking builder version", "download:Download verified",
                                                "extract:Installing builder files", "ready:Builder pack ready"}));
  std::vector<std::uint64_t> extract_done;
  for (const auto& e : events_) {
    if (e.phase != "extract") continue;
    extract_done.push_back(e.done);
    EXPECT_EQ(e.total, manifest["file_count"].get<std::uint64_t>());
  }
  const std::uint64_t n = manifest["file_count"];
  // Progress is reported for the first entry, then after every further hundred, and for the last
  // one: 1, 101, 201 and n.
  EXPECT_EQ(extract_done, (std::vector<std::uint64_t>{1, 101, 201, n}));
  EXPECT_EQ(state_.logs->snapshot(),
            (std::vector<std::string>{"Checking for the Windows game builder...", "Downloading builder pack 2026.11-r1...",
                                      "Builder pack 2026.11-r1 installed and verified."}));
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"/manifest.json", "/pack.zip"}));

  // Only the events are cleared. The request log goes on, so the second run must add exactly one
  // manifest request and no archive request.
  events_.clear();
  auto again = ensure();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *root);
  EXPECT_EQ(phases(), (std::vector<std::string>{"manifest:Checking builder version", "ready:Using cached builder pack"}));
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{"/manifest.json", "/pack.zip", "/manifest.json"}));
}

TEST_F(PackInstall, APackWhoseMarkerDiffersIsDownloadedAgainAndReplaced) {
  auto manifest = publish(valid_pack());
  auto root = ensure();
  ASSERT_TRUE(root) << root.error();
  // If the new pack were unpacked over the old folder, this file would still be there afterwards.
  spit(*root / "stale-file", "from the old pack");

  // The same release re-published with another text: same folder name, different marker.
  spit(server_->file("manifest.json"), platform::json_text(manifest, 4));
  auto again = ensure();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *root);
  EXPECT_FALSE(fs::exists(*root / "stale-file"));
  EXPECT_EQ(slurp(*root / ".pogo-builder-release.json"), slurp(server_->file("manifest.json")));
  EXPECT_EQ(packs_listing(), std::set<std::string>{root->filename().string()});
  // Two full rounds, each asking for the manifest and the archive.
  EXPECT_EQ(server_->requests().size(), 4u);
}

TEST_F(PackInstall, TrailingBytesPastTheAnnouncedLengthAreNeverRead) {
  publish(valid_pack());
  // The announced length stays correct here, so the HTTP client stops at it and the 100 bytes
  // behind it do no harm. The failure table covers the case with no announced length.
  server_->options("pack.zip", {{"extra", 100}});
  auto root = ensure();
  EXPECT_TRUE(root) << root.error();
}

// With the default pace the limit is 30 seconds plus one second for each 64 KiB. 100 MiB needs
// 1600 seconds, so 1630 in all, or 27 minutes and 10 seconds. 500 MiB gives 8030 seconds, which is
// 2 hours, 13 minutes and 50 seconds and is shown as 2 hours and 14 minutes.
TEST(DownloadTimeLimit, IsTheAllowancePlusTheSizeAtTheFloorRateUpToTheCap) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::string message;
  };
  const std::string start = "The builder download was stopped after ";
  const std::string slower = " because it was slower than the launcher accepts (at least ";
  // For the largest archive, 3 GiB, the floor rate would allow over 13 hours, so the 6-hour cap
  // applies. 3,145,728 KiB in the remaining 21,570 seconds is about 145.8 KiB/s, shown as 146.
  const Case cases[] = {
      {"the largest manifest", kMaxManifestBytes, start + "31 seconds" + slower + "64 KiB/s)."},
      {"100 MiB", 100ull << 20, start + "27 minutes and 10 seconds" + slower + "64 KiB/s)."},
      {"500 MiB", 500ull << 20, start + "2 hours and 14 minutes" + slower + "64 KiB/s)."},
      // At the cap the rate is what the size needs in the time after the allowance.
      {"the largest archive", kMaxArchiveBytes, start + "6 hours" + slower + "146 KiB/s)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(too_slow_message(c.bytes, {}), c.message);
  }
  EXPECT_EQ(download_time_limit(kMaxArchiveBytes, {}), std::chrono::hours(6));
}

// Lets real time pass with a shortened allowance, and checks both that the download is ended and
// that the user was told about the waiting before that.
TEST_F(PackInstall, ASlowServerIsWaitedOnUntilTheTimeLimitEndsTheDownload) {
  struct Case {
    const char* name;
    const char* slow;  // the file served slowly
    int rate;          // bytes a second; 0 sends nothing after the headers
    std::string phase;
    // Whether any waiting report shows received bytes. It is false for the manifest although bytes
    // do arrive, because its reports keep done and total at 0.
    bool bytes_before_waiting;
  };
  const Case cases[] = {
      {"dribbling archive", "pack.zip", 2, "download", true},
      {"silent archive", "pack.zip", 0, "download", false},
      {"dribbling manifest", "manifest.json", 2, "manifest", false},
  };
  // The launcher's floor rate with a short allowance: a manifest may take 2 seconds, the archive
  // of 1000 bytes 1.016 seconds, both shown as "2 seconds".
  PackDownload options;
  options.pace.allowance = std::chrono::seconds(1);
  // Well below the one-second allowance, so that at least one waiting report comes before the
  // limit.
  options.pace.quiet_after = std::chrono::milliseconds(200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear();
    events_.clear();
    // The content need not be a ZIP: at 2 bytes a second the 1000 bytes would take 500 seconds, so
    // the limit ends the download long before the archive is checked.
    spit(server_->file("pack.zip"), std::string(1000, 'p'));
    auto m = manifest_json(server_->url("pack.zip"));
    set_manifest(m);
    server_->options(c.slow, {{"rate", c.rate}});
    const auto started = std::chrono::steady_clock::now();
    auto got = ensure(options);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "The builder download was stopped after 2 seconds because it was slower than the launcher accepts "
              "(at least 64 KiB/s).");
    // The lower bound shows that the server was given its allowance; the upper one is loose, to
    // leave room for a busy machine.
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(8));
    // The partly downloaded file must be gone as well.
    EXPECT_TRUE(packs_listing().empty());
    // Between the bytes of a dribble too, each wait shows what has arrived so far.
    std::set<std::uint64_t> waited_at;
    for (const auto& e : events_) {
      if (e.phase != c.phase || e.detail != "Waiting for the server…") continue;
      waited_at.insert(e.done);
      EXPECT_EQ(e.total, c.phase == "download" ? 1000u : 0u);
    }
    ASSERT_FALSE(waited_at.empty()) << testing::PrintToString(phases());
    // The set is sorted, so its last element is the largest amount shown while waiting.
    EXPECT_EQ(*waited_at.rbegin() > 0, c.bytes_before_waiting);
  }
}

// Installs one good pack, then runs each failure as a new release and requires the exact listing
// from before. A leftover download, a half-unpacked folder or a lost installed pack would each
// change that listing.
TEST_F(PackInstall, EveryFailureLeavesOnlyInstalledPacksBehind) {
  struct Case {
    const char* name;
    std::function<void(PackInstall&)> arrange;
    std::string message;  // ending in ": ", a prefix
  };
  // Adds one bad entry behind a complete pack, so the manifest still fits and the bad entry is the
  // only reason to fail.
  auto entries_with = [](ZipEntry extra) {
    auto e = valid_pack();
    e.push_back(std::move(extra));
    return e;
  };
  const std::string unsafe = "Builder archive contains an unsafe path.";
  const std::vector<Case> cases = {
      {"one byte more than archive_size",
       [](PackInstall& t) {
         t.publish(valid_pack());
         // With no announced length the extra byte cannot be noticed from the headers; it has to
         // be caught by counting while the body arrives.
         server_->options("pack.zip", {{"length", nullptr}, {"extra", 1}});
       },
       "Builder archive exceeded its declared size."},
      {"one byte fewer than archive_size",
       [](PackInstall& t) {
         auto m = t.publish(valid_pack());
         // The manifest now asks for one byte more than is served. With no announced length to
         // compare, the shortfall shows only once the body has ended.
         m["archive_size"] = m["archive_size"].get<std::uint64_t>() + 1;
         t.set_manifest(m);
         server_->options("pack.zip", {{"length", nullptr}});
       },
       "Builder archive failed its size or SHA-256 check."},
      {"announced length differs",
       [](PackInstall& t) {
         auto m = t.publish(valid_pack());
         // The announced length is one less than the manifest's size, so the two numbers disagree
         // before any content matters.
         server_->options("pack.zip", {{"length", m["archive_size"].get<std::uint64_t>() - 1}});
       },
       "Builder archive size does not match its manifest."},
      {"sha mismatch",
       [](PackInstall& t) {
         auto m = t.publish(valid_pack());
         m["archive_sha256"] = std::string(64, '0');
         t.set_manifest(m);
       },
       "Builder archive failed its size or SHA-256 check."},
      {"archive redirected to http",
       [](PackInstall& t) {
         t.publish(valid_pack());
         // Nothing has to listen on that port, since libcurl refuses the protocol before it
         // connects.
         server_->options("pack.zip", {{"redirect", "http://127.0.0.1:9/pack.zip"}});
       },
       "Could not download the builder pack: Protocol \"http\" not supported or disabled in libcurl"},
      {"archive missing on the server",
       [](PackInstall& t) {
         auto m = t.publish(valid_pack());
         m["archive_url"] = server_->url("gone.zip");
         t.set_manifest(m);
       },
       "Could not download the builder pack: "},
      {"not a ZIP", [](PackInstall& t) { t.publish(valid_pack(), [](const fs::path& z) { spit(z, "not a zip at all"); }); },
       "Builder archive is invalid: "},
      {"file count mismatch",
       [](PackInstall& t) {
         auto m = t.publish(valid_pack());
         // The archive itself is intact and passes its hash, so only the comparison of the counts
         // can fail.
         m["file_count"] = m["file_count"].get<std::uint64_t>() + 1;
         t.set_manifest(m);
       },
       "Builder archive file count does not match its manifest."},
      {"unpacked size mismatch",
       [](PackInstall& t) {
         auto m = t.publish(valid_pack());
         m["unpacked_size"] = m["unpacked_size"].get<std::uint64_t>() + 1;
         t.set_manifest(m);
       },
       "Builder archive contents do not match the declared unpacked size."},
      {"parent-folder component", [=](PackInstall& t) { t.publish(entries_with({"deps/../../../escaped", "x"})); }, unsafe},
      {"absolute name", [=](PackInstall& t) { t.publish(entries_with({"/tmp/lumo-pack-escaped", "x"})); }, unsafe},
      {"backslash", [=](PackInstall& t) { t.publish(entries_with({"deps\\escaped", "x"})); }, unsafe},
      {"drive prefix", [=](PackInstall& t) { t.publish(entries_with({"C:/escaped", "x"})); }, unsafe},
      {"NUL in a name",
       [=](PackInstall& t) {
         // Index 6 of "deps/aXb" is the X. The name is written with a harmless letter first and
         // the byte is replaced in the finished archive.
         t.publish(entries_with({"deps/aXb", "x"}), [](const fs::path& z) { test::patch_name_byte(z, "deps/aXb", 6, '\0'); });
       },
       unsafe},
      {"symbolic link", [=](PackInstall& t) { t.publish(entries_with({"deps/link", "/etc/passwd", 0120777})); },
       "Builder archive contains an unsupported symbolic link."},
      {"character device", [=](PackInstall& t) { t.publish(entries_with({"deps/tty", "", 020644})); },
       "Builder archive contains an unsupported special file."},
      {"zip bomb whose directory lies",
       [=](PackInstall& t) {
         auto e = entries_with({"deps/bomb.bin", std::string(8u << 20, '\0'), 0100644});
         // The list given to publish() shrinks to 1000 bytes while the rewritten archive holds 8
         // MiB. Manifest and directory then agree on 1000, so the size comparison passes and only
         // the unpacking itself can notice the lie.
         e.back().data.resize(1000);  // what the manifest and the patched directory declare
         t.publish(e, [](const fs::path& z) {
           test::write_zip(z, [] {
             auto real = valid_pack();
             real.push_back({"deps/bomb.bin", std::string(8u << 20, '\0'), 0100644});
             return real;
           }());
           test::patch_declared_size(z, "deps/bomb.bin", 1000);
         });
       },
       "Could not extract builder pack: "},
      {"entry shorter than declared",
       [=](PackInstall& t) {
         auto e = entries_with({"deps/short.bin", std::string(5000, 'a'), 0100644});
         // The opposite lie: 6000 bytes are declared in the manifest and the directory, but the
         // entry holds 5000.
         e.back().data.resize(6000);
         t.publish(e, [](const fs::path& z) {
           auto real = valid_pack();
           real.push_back({"deps/short.bin", std::string(5000, 'a'), 0100644});
           test::write_zip(z, real);
           test::patch_declared_size(z, "deps/short.bin", 6000);
         });
       },
       "Could not extract builder pack: "},
      {"missing required tool",
       [](PackInstall& t) {
         auto e = valid_pack();
         // Removed before publishing, so the count and sizes fit the smaller archive and only the
         // check for required contents fails.
         std::erase_if(e, [](const ZipEntry& x) { return x.name == "toolchain/bin/ninja"; });
         t.publish(e);
       },
       "Builder pack is missing required tools or source files."},
  };

  // An installed pack of another release must survive every failure.
  publish(valid_pack());
  auto installed = ensure();
  ASSERT_TRUE(installed) << installed.error();
  const auto before = packs_listing();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear();
    c.arrange(*this);
    // Read back from the server's folder because a case may have replaced the manifest after
    // publish() returned it.
    auto m = ordered_json::parse(slurp(server_->file("manifest.json")));
    // The version is part of the folder name. Under the old one, a case that serves the same
    // archive and manifest as the installed pack could be answered from that pack and never reach
    // its failure.
    m["version"] = "next";  // a release not installed yet
    set_manifest(m);
    auto got = ensure();
    ASSERT_FALSE(got);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.message) && got.error().size() > c.message.size()) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.message);
    }
    EXPECT_EQ(packs_listing(), before);
    EXPECT_FALSE(fs::exists(packs().parent_path().parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/lumo-pack-escaped"));
  }
}

// Covers what can go wrong before there is a usable manifest: the URL, the transport, the
// certificate, the size and the parsing. No pack is installed first, so the packs folder must stay
// empty throughout.
TEST_F(PackInstall, ManifestFetchFailuresAreNamed) {
  struct Case {
    const char* name;
    std::function<std::string(PackInstall&)> arrange;  // gives the manifest URL
    bool trust_test_ca;
    std::string message;
  };
  // Pads the manifest with spaces, which JSON allows after the value, to reach an exact size. A
  // text longer than the size would be cut instead.
  auto body_of = [](std::size_t size, const char* platform) {
    auto m = manifest_json();
    m["platform"] = platform;
    std::string text = platform::json_text(m);
    text.resize(size, ' ');
    return text;
  };
  // The size limit is told apart by the message: at 65,536 bytes the text is parsed and refused
  // for its platform, and one byte more is refused for its size.
  const std::vector<Case> cases = {
      {"65,536 bytes are parsed",
       [=](PackInstall&) {
         spit(server_->file("m"), body_of(65536, "other"));
         return server_->url("m");
       },
       true, "This builder release is not compatible with this Windows PC."},
      {"65,537 bytes are too many",
       [=](PackInstall&) {
         spit(server_->file("m"), body_of(65537, "other"));
         return server_->url("m");
       },
       true, "Builder manifest is unexpectedly large."},
      {"http manifest", [](PackInstall&) { return std::string("http://127.0.0.1/m"); }, true,
       "The builder download must use HTTPS."},
      {"not a URL", [](PackInstall&) { return std::string("::"); }, true, "Invalid builder manifest URL: "},
      {"missing manifest", [](PackInstall&) { return server_->url("absent"); }, true,
       "Could not download the builder manifest: "},
      {"redirect to http",
       [](PackInstall&) {
         server_->options("m", {{"redirect", "http://127.0.0.1:9/m"}});
         return server_->url("m");
       },
       true, "Could not download the builder manifest: Protocol \"http\" not supported or disabled in libcurl"},
      {"untrusted certificate",
       [=](PackInstall&) {
         spit(server_->file("m"), body_of(100, "linux-x86_64"));
         return server_->url("m");
       },
       false, "Could not download the builder manifest: "},
      {"not JSON",
       [](PackInstall&) {
         spit(server_->file("m"), "<html>");
         return server_->url("m");
       },
       true, "Builder manifest is invalid: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear();
    const std::string url = c.arrange(*this);
    PackDownload options;
    // Without the test's certificate only the system's CAs are trusted, and they do not vouch for it.
    if (c.trust_test_ca) options.ca_file = server_->cert();
    // Called directly and not through ensure(), which would fill in the test certificate and make
    // the untrusted case succeed in connecting.
    auto got = ensure_builder_pack(state_, url, options);
    ASSERT_FALSE(got);
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.message) && got.error().size() > c.message.size()) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.message);
    }
    EXPECT_TRUE(packs_listing().empty());
  }
}

// Calls the unpacking alone, without server or hash check. 16 MiB of zeros are packed, but the
// directory and the manifest both say 4096, so the limit has to hold while data is being written.
TEST(BuilderArchive, ALyingDirectoryStopsAtTheDeclaredSize) {
  test::TempDataHome home;
  const fs::path zip = home.root() / "bomb.zip";
  test::write_zip(zip, {{"bomb.bin", std::string(16u << 20, '\0'), 0100644}});
  test::patch_declared_size(zip, "bomb.bin", 4096);
  BuilderReleaseManifest m;
  m.file_count = 1;
  m.unpacked_size = 4096;
  const fs::path into = home.root() / "out";
  auto got = unpack_builder_archive(zip, into, m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Could not extract builder pack: bomb.bin holds more data than the archive declares");
  // What was written before the stop may remain at this level, but never more than the declared
  // size.
  EXPECT_LE(fs::file_size(into / "bomb.bin"), 4096u);
}

// The bad name comes second on purpose: if names were checked one by one during unpacking,
// first.txt would already have been written.
TEST(BuilderArchive, NoEntryIsWrittenWhenALaterOneIsUnsafe) {
  test::TempDataHome home;
  const fs::path zip = home.root() / "a.zip";
  test::write_zip(zip, {{"first.txt", "fine", 0100644}, {"../second.txt", "escapes", 0100644}});
  BuilderReleaseManifest m;
  m.file_count = 2;
  // The two contents have 4 and 7 bytes, so count and total fit and the unsafe name is the only
  // fault.
  m.unpacked_size = 11;
  const fs::path into = home.root() / "out";
  auto got = unpack_builder_archive(zip, into, m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Builder archive contains an unsafe path.");
  // Even the target folder must not exist, so the names are checked before anything is created.
  EXPECT_FALSE(fs::exists(into));
}

}  // namespace
}  // namespace lumo::builder
