/*
 * Checks how save states in a folder are listed, given times, thumbnails and a compatibility flag,
 * looked up and deleted. A test writes state files, with optional metadata and bitmaps beside
 * them, into a temporary home through one small fixture, then calls the content functions on that
 * folder and compares the results. The folder on disk is the only state shared between those
 * calls, so several tests change it and list again. File times are set explicitly, because a
 * listing falls back to them when the metadata gives no time.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif
#include <unistd.h>

#include <chrono>
#include <set>

#include "content/save_states.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using content::SaveState;

// Lower case matters: one test offers the same 64 characters in upper case and expects no match.
const std::string kDigest(64, 'd');

// Members are initialised in order, so home must stay first: the other two paths are built from
// its root. Both are only paths here, and no folder is created for them by this struct.
struct Folders {
  test::TempDataHome home;
  fs::path states = home.root() / "profile" / "savestates";
  fs::path game = home.root() / "game";

  // Leaving meta empty writes no .json at all, which is how a test gets a state without metadata.
  // The time is set after the file is written, since writing would replace it with the current
  // time.
  void state(const std::string& id, const std::string& meta = "", std::int64_t mtime_ms = 1'000'000) {
    test::spit(states / (id + ".kstate"), "state");
    set_time(states / (id + ".kstate"), mtime_ms);
    if (!meta.empty()) test::spit(states / (id + ".json"), meta);
  }
  static void set_time(const fs::path& p, std::int64_t ms_since_1970) {
#ifdef _WIN32
    // The C++ library sets whole seconds on Windows; the system takes 100-nanosecond units since 1601.
    const std::uint64_t units = static_cast<std::uint64_t>(ms_since_1970) * 10'000 + 116'444'736'000'000'000ull;
    // The arithmetic also holds for times before 1970: -5000 wraps as an unsigned number and the
    // addition wraps it back, giving 116,444,735,950,000,000 units. FILETIME takes the low 32 bits
    // first, which the plain cast keeps.
    const FILETIME t{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A failed ASSERT returns from this helper only, so the calling test carries on with the file
    // time unset.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &t));
    ::CloseHandle(h);
#else
    // The epoch of file_clock depends on the library, so the time goes through the system clock,
    // which counts from 1970.
    const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms_since_1970));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
#endif
  }
  // A new GameFolder is built for each call, over whatever the test has put in the game folder by
  // then.
  std::vector<SaveState> list() const { return content::list_states(states, game::GameFolder(game)); }
};

std::vector<std::string> ids(const std::vector<SaveState>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

TEST(SaveStates, ListsMetadataTimesAndCompatibility) {
  Folders f;
  // The marker holds the digest with a line end after it; state "a" below still matches, so the
  // line end takes no part in the comparison.
  test::spit(f.game / ".pogo-launcher-ready", kDigest + "\n");
  // The unknown "extra" member does no harm, and saved_ms wins over the file time, which is the
  // default 1,000,000 here.
  f.state("a", R"({"format":1,"saved_ms":5000000,"dol_sha256":")" + kDigest + R"(","note":"Mill","extra":[1]})");
  f.state("b", "", 2'000'123);
  f.state("c", R"({"format":2,"saved_ms":4000000,"dol_sha256":")" + kDigest + R"("})");
  f.state("d", R"({"format":1,"saved_ms":3000000,"dol_sha256":"other"})");
  f.state("e", R"({"format":1,"saved_ms":0})", 2'500'000);
  f.state("upper", R"({"format":1,"saved_ms":100,"dol_sha256":")" + std::string(64, 'D') + R"("})");
  f.state("arr", R"([1, 6000000, "", "as an array"])");

  const auto list = f.list();
  // Newest first: 6,000,000, 5,000,000, 4,000,000, 3,000,000, 2,500,000, 2,000,123 and 100.
  // "upper" comes last by its metadata, although its file time is 1,000,000.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"arr", "a", "c", "d", "e", "b", "upper"}));
  const auto& a = list[1];
  EXPECT_EQ(a.saved_ms, 5'000'000u);
  EXPECT_EQ(a.note, "Mill");
  EXPECT_TRUE(a.compatible);
  EXPECT_EQ(list[0].note, "as an array");
  EXPECT_TRUE(list[0].compatible) << "an empty digest in the metadata matches any build";
  EXPECT_FALSE(list[2].compatible) << "format 2 is not understood";
  EXPECT_FALSE(list[3].compatible) << "another build's digest";
  // State "e" has no digest member at all, which counts the same as an empty one.
  EXPECT_TRUE(list[4].compatible);
  EXPECT_EQ(list[4].saved_ms, 2'500'000u) << "saved_ms 0 takes the file time";
  EXPECT_EQ(list[5].saved_ms, 2'000'123u) << "the file time in milliseconds";
  EXPECT_FALSE(list[5].compatible) << "no metadata is format 0";
  EXPECT_FALSE(list[6].compatible) << "digests are compared without case folding";

  // Comparing the dumped text fixes the order of the members as well as their values; neither the
  // format nor the digest is passed on.
  EXPECT_EQ(content::to_json(a).dump(),
            R"({"id":"a","saved_ms":5000000,"note":"Mill","compatible":true,"thumbnail":""})");
}

TEST(SaveStates, WithoutAReadyMarkerEveryFormatOneStateIsCompatible) {
  Folders f;
  f.state("a", R"({"format":1,"dol_sha256":"whatever"})");
  f.state("b", R"({"format":0})");
  const auto list = f.list();
  ASSERT_EQ(list.size(), 2u);
  // With no marker there is no digest to compare, so "whatever" passes; format 0 still fails.
  for (const auto& s : list) EXPECT_EQ(s.compatible, s.id == "a") << s.id;
}

TEST(SaveStates, DamagedMetadataReadsAsNone) {
  // One bad member discards the whole record. The negative saved_ms case shows it: its format is a
  // valid 1, yet the state must come out as not compatible.
  const char* damaged[] = {
      "{",                                       // not JSON
      R"({"format":"1"})",                       // a member of the wrong type fails the record
      R"({"format":4294967296})",                // beyond 32 bits
      R"({"format":-1})",
      R"({"format":1.0})",
      R"({"format":1,"saved_ms":-5})",
      R"({"format":1,"note":null})",
      R"([1, 7000000, "", "note", "a fifth"])",  // longer than the record
      R"("a string")",
      "\xff\xfe",
  };
  for (const char* meta : damaged) {
    SCOPED_TRACE(meta);
    Folders f;
    f.state("s", meta, 1234);
    const auto list = f.list();
    ASSERT_EQ(list.size(), 1u);
    // 1234 is the file time, so the state stays in the list and only its metadata is lost.
    EXPECT_EQ(list[0].saved_ms, 1234u);
    EXPECT_FALSE(list[0].compatible);
    EXPECT_EQ(list[0].note, "");
  }
  EXPECT_EQ(content::parse_state_metadata(R"([1, 9])").saved_ms, 9u) << "a short array keeps the defaults";
}

TEST(SaveStates, OnlyValidStateFileNamesAreListed) {
  Folders f;
  // Just the last name qualifies. The others have a space, an empty ID, an upper-case extension, a
  // dot inside the ID, or a different ending.
  for (const char* name : {"with space.kstate", ".kstate", "UPPER.KSTATE", "a.b.kstate", "x.kstate.bak", "x.json",
                           "Ok-id_9.kstate"}) {
    test::spit(f.states / name, "");
  }
  // The longest ID allowed is 64 characters, so the two names sit on either side of the limit.
  test::spit(f.states / (std::string(65, 'x') + ".kstate"), "");
  test::spit(f.states / (std::string(64, 'y') + ".kstate"), "");
  fs::create_directory(f.states / "folder.kstate");
  // The count is checked before the names go into a set, because a set would hide an ID listed
  // twice.
  EXPECT_EQ(ids(f.list()).size(), 2u);
  std::set<std::string> listed;
  for (const auto& id : ids(f.list())) listed.insert(id);
  EXPECT_EQ(listed, (std::set<std::string>{"Ok-id_9", std::string(64, 'y')}));
}

TEST(SaveStates, FileTimesBeforeNineteenSeventyGiveZero) {
  Folders f;
  // Taken as unsigned, -5000 would become an enormous time and sort as the newest; it must become
  // 0 instead.
  f.state("old", "", -5000);
  f.state("epoch", "", 0);
  for (const auto& s : f.list()) EXPECT_EQ(s.saved_ms, 0u) << s.id;
}

TEST(SaveStates, EqualTimesKeepTheListingOrder) {
  Folders f;
  // Enough for an unstable sort to reorder them.
  for (int i = 0; i < 40; ++i) f.state("s" + std::to_string(i), R"({"saved_ms":77})");
  // One later time shows that sorting takes place at all, since 78 has to move ahead of the forty
  // states at 77.
  f.state("newest", R"({"saved_ms":78})");
  std::vector<std::string> listing;
  // The file system decides this order, so it is read here rather than assumed. The folder must
  // not change between this pass and the listing below.
  for (const auto& e : fs::directory_iterator(f.states)) {
    const auto name = e.path().filename().string();
    if (name.ends_with(".kstate") && name != "newest.kstate") listing.push_back(e.path().stem().string());
  }
  auto got = ids(f.list());
  ASSERT_EQ(got.front(), "newest");
  got.erase(got.begin());
  EXPECT_EQ(got, listing);
}

TEST(SaveStates, ThumbnailsAreDataUrlsWithinTheirSizeCap) {
  // The two letters count towards the cap, so this content is exactly kMaxThumbnailBytes long.
  const std::string at_cap = "BM" + std::string(content::kMaxThumbnailBytes - 2, 'z');
  // A bitmap is recognised by its first two bytes, "BM", so a single "B" is too short to qualify.
  // The three bytes 42 4D 01 encode to "Qk0B", and two bytes need one "=" of padding.
  const struct {
    const char* name;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"a small bitmap", "BM\x01", "data:image/bmp;base64,Qk0B"},
      {"two bytes", "BM", "data:image/bmp;base64,Qk0="},
      {"one byte", "B", ""},
      {"other bytes", "PNG....", ""},
      {"one byte over the cap", at_cap + "z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    f.state("s");
    test::spit(f.states / "s.bmp", c.bytes);
    const auto list = f.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].thumbnail, c.want);
  }
  Folders f;
  f.state("s");
  test::spit(f.states / "s.bmp", at_cap);
  const auto url = f.list().at(0).thumbnail;
  EXPECT_TRUE(url.starts_with("data:image/bmp;base64,Qk16"));
  // 22 is the length of the prefix "data:image/bmp;base64,". Base64 writes 4 characters for each 3
  // bytes or part of them, hence the rounding up.
  EXPECT_EQ(url.size(), 22 + 4 * ((content::kMaxThumbnailBytes + 2) / 3));
  fs::remove(f.states / "s.bmp");
  fs::create_directories(f.states / "s.bmp");
  EXPECT_EQ(f.list().at(0).thumbnail, "") << "a folder is no thumbnail";
}

TEST(SaveStates, AMissingFolderListsNothing) {
  Folders f;
  EXPECT_TRUE(f.list().empty());
}

TEST(SaveStates, DeleteRefusesBadIdsWithoutTouchingAFile) {
  Folders f;
  // Files a careless delete could reach.
  test::spit(f.states / ".kstate", "");
  test::spit(f.states / "a.b.kstate", "");
  test::spit(f.states.parent_path() / "x.kstate", "");
  test::spit(f.states / (std::string(65, 'x') + ".kstate"), "");
  const auto before = test::slurp(f.states / ".kstate");
  // Several of these IDs would name a real file if joined to the folder unchecked: the empty one
  // gives ".kstate" and "../x" gives the file in the parent folder.
  for (const std::string& id : {std::string(), std::string(65, 'x'), std::string("a.b"), std::string("../x"),
                               std::string(".."), std::string("a/b"), std::string("a b")}) {
    SCOPED_TRACE(id);
    auto r = content::delete_state(f.states, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown save state.");
    // The lookup applies the same rule: it finds nothing even where a file of that name exists.
    EXPECT_EQ(content::existing_state_file(f.states, id), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(f.states / ".kstate"));
  EXPECT_TRUE(fs::exists(f.states / "a.b.kstate"));
  EXPECT_TRUE(fs::exists(f.states.parent_path() / "x.kstate"));
  EXPECT_TRUE(fs::exists(f.states / (std::string(65, 'x') + ".kstate")));
}

TEST(SaveStates, DeleteRemovesEachFileAndStopsAtTheFirstFailure) {
  Folders f;
  f.state("a", R"({"format":1})");
  test::spit(f.states / "a.bmp", "BM");
  f.state("b");
  ASSERT_TRUE(content::delete_state(f.states, "a"));
  EXPECT_EQ(ids(f.list()), std::vector<std::string>{"b"});
  EXPECT_FALSE(fs::exists(f.states / "a.json"));
  EXPECT_FALSE(fs::exists(f.states / "a.bmp"));
  EXPECT_TRUE(content::delete_state(f.states, "never-there")) << "an ID without files succeeds";
  EXPECT_EQ(content::existing_state_file(f.states, "b"), f.states / "b.kstate");
  EXPECT_EQ(content::existing_state_file(f.states, "a"), std::nullopt);

  // A non-empty folder in the metadata's place cannot be removed: the thumbnail stays.
  f.state("c");
  fs::create_directories(f.states / "c.json" / "inside");
  test::spit(f.states / "c.bmp", "BM");
  auto r = content::delete_state(f.states, "c");
  ASSERT_FALSE(r);
#ifndef _WIN32  // the system's words differ
  EXPECT_EQ(r.error(), "Could not delete " + (f.states / "c.json").string() + ": Directory not empty");
#endif
  // Files go in the order state, metadata, thumbnail, and nothing is restored after a failure, so
  // the state itself is already gone although the call reports an error.
  EXPECT_FALSE(fs::exists(f.states / "c.kstate"));
  EXPECT_TRUE(fs::exists(f.states / "c.bmp"));
}

}  // namespace
}  // namespace lumo
