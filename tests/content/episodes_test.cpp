// Episodes: the area list, the frontend patch for an area start and its restore, on written archives
// whose bytes are compared before and after every refused start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "content/episodes.hpp"
#include "platform/sha256.hpp"
#include "testkit/demo.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/writers.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using content::prepare_area_start;
using content::restore_frontend;

constexpr std::uint32_t kLicenceValue = 0x4C1C0DE5;  // what the demo's licence references hold
constexpr std::uint32_t kDemoValue = 0x0DE30F0D;     // the demo value the boot flow names

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
// Highest byte first: 0x4C1C0DE5 becomes 4C 1C 0D E5. That is the order in which the tests look
// for values in the frontend's blocks.
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
// Moves on by one byte after each hit, so overlapping matches count too.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}
// The areas each level start names, in file order.
std::vector<std::string> level_starts(const std::string& frontend) {
  // A start is found as two neighbouring string constants of compiled Lua: the name with its
  // closing NUL (17 bytes), the string tag 4 (1 byte) and the next string's length 3, low byte
  // first (4 bytes), 22 in all. The length includes a NUL, so the area name is the two characters
  // after it, and the whole match spans 25 bytes.
  const std::string constant("StartLevelByName\0\x04\x03\0\0\0", 22);
  std::vector<std::string> areas;
  for (auto at = frontend.find(constant); at != std::string::npos; at = frontend.find(constant, at + 25)) {
    areas.push_back(frontend.substr(at + 22, 2));
  }
  return areas;
}

// A game folder's default.rcf holding a frontend and the level packages of some areas.
struct Archive {
  // Members are initialised in the order they are declared, and path needs home just as record
  // needs path, so this order has to stay.
  test::TempDataHome home;
  fs::path path = home.root() / "files" / "default.rcf";
  fs::path record = content::restore_record_path(path);
  std::size_t frontend_at = 0;
  std::size_t frontend_size = 0;

  // Writes the archive and notes where the frontend landed, by searching for its bytes. An empty
  // frontend adds no entry; the search for empty text then gives offset 0 and size 0, so
  // frontend() returns nothing.
  explicit Archive(const Bytes& frontend = author::frontend_script(), std::vector<int> areas = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    std::vector<writers::ArchiveEntry> entries = {{"package\\cdd70a8c.p3d", Bytes(40, 1), 1}};
    if (!frontend.empty()) entries.push_back({"fighttrees\\Frontend.bfig", frontend, 2});
    for (int a : areas) entries.push_back({"levels\\L" + std::to_string(a) + "\\LevelPackages.p3d", Bytes(20, 3), 3});
    const auto image = writers::write_archive(entries);
    test::spit(path, text(image.bytes));
    const std::string all = bytes();
    frontend_at = all.find(text(frontend));
    frontend_size = frontend.size();
  }
  // Reads the file afresh on each call, so it shows what the code under test has just written.
  std::string bytes() const { return test::slurp(path); }
  // Uses the place noted when the archive was written, which holds because a patch changes neither
  // the frontend's size nor its position.
  std::string frontend() const { return bytes().substr(frontend_at, frontend_size); }
};

std::string digest(const Bytes& b) { return platform::sha256_hex(b); }
// The failure's message, or "" when the call succeeded.
template <class T>
std::string message(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

TEST(Episodes, TheDemoFrontendIsTheOneTheDefaultBuildExpects) {
  EXPECT_EQ(digest(author::frontend_script()), LUMO_DEMO_FRONTEND_SHA256);
  std::size_t members = 0;
  // The comparison adds 1 for each member whose name fits and 0 otherwise.
  for (const auto& m : author::episode_members()) members += m.name.starts_with("levels\\L");
  EXPECT_EQ(members, 10u);
}

// L7 is left out, so L8 moves up to index 7 and its number must come from its name, not from its
// place in the list.
TEST(Episodes, ListsThePresentAreasInOrderAndRefusesAnAbsentOne) {
  Archive disc(author::frontend_script(), {0, 1, 2, 3, 4, 5, 6, 8, 9});
  auto list = content::list_chapters(disc.path);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 9u);
  EXPECT_EQ(content::to_json((*list)[7]).dump(), R"({"id":"L8","number":8})");
  const auto before = disc.bytes();
  const Bytes frontend = author::frontend_script();
  EXPECT_EQ(message(prepare_area_start(disc.path, "L7", true, digest(frontend))), content::kAreaNotPresent);
  // L3 is present, so this fails only because of the lower case letter.
  EXPECT_EQ(message(prepare_area_start(disc.path, "l3", true, digest(frontend))), content::kAreaNotPresent);
  EXPECT_EQ(disc.bytes(), before);
  // A refused start leaves no restore record behind, so it gives a later restore nothing to undo.
  EXPECT_FALSE(fs::exists(disc.record));

  EXPECT_TRUE(message(content::list_chapters(disc.home.root() / "missing.rcf")).starts_with("Could not open "));
}

TEST(Episodes, ADirectStartRewiresTheTitleFlowAndTheRestoreGivesBackEveryByte) {
  const Bytes original = author::frontend_script();
  Archive disc(original);
  const auto before = disc.bytes();
  const auto started = prepare_area_start(disc.path, "L3", true, digest(original));
  ASSERT_TRUE(started) << started.error();
  const auto after = disc.bytes();
  // Fatal on failure, because the comparisons by position below mean nothing if the archive
  // changed its length.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, disc.frontend_at), before.substr(0, disc.frontend_at)) << "only the frontend changes";
  EXPECT_EQ(after.substr(disc.frontend_at + disc.frontend_size), before.substr(disc.frontend_at + disc.frontend_size));

  const auto patched = disc.frontend();
  // With a direct start the first level start moves too, so all five name L3.
  EXPECT_EQ(level_starts(patched), std::vector<std::string>(5, "L3"));
  // Both title-screen exits now carry the title screen's level exit; the licence's references lead to the demo value.
  EXPECT_EQ(count(text(original), "title-ex"), 2u);
  EXPECT_EQ(count(patched, "title-ex"), 0u);
  EXPECT_EQ(count(patched, "enter-le"), 3u);
  EXPECT_EQ(count(patched, be32(kLicenceValue)), 1u) << "only the licence screen's own value stays";
  EXPECT_EQ(count(patched, be32(kDemoValue)), 3u);

  const auto record = test::slurp(disc.record);
  // A record is 8 bytes of marker, 8 bytes of offset and then the unpatched frontend, hence the
  // 16.
  ASSERT_EQ(record.size(), 16 + original.size());
  EXPECT_EQ(record.substr(0, 8), "LUMAREA1");
  std::uint64_t offset = 0;
  // The offset is stored low byte first, so it is put together from the last byte down. The cast
  // keeps bytes from 0x80 up from being sign-extended and spilling into the higher bits.
  for (int i = 7; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(record[8 + i]);
  EXPECT_EQ(offset, disc.frontend_at);
  EXPECT_EQ(record.substr(16), text(original));

  ASSERT_TRUE(restore_frontend(disc.path, digest(original)));
  EXPECT_EQ(disc.bytes(), before);
  EXPECT_FALSE(fs::exists(disc.record));
  // The record is gone after the first restore, and without one a restore succeeds and does
  // nothing. A normal launch can therefore call it each time.
  EXPECT_TRUE(restore_frontend(disc.path, digest(original))) << "nothing to restore is no fault";
}

// Without a direct start the first level start keeps L0, and only the four after it are moved.
TEST(Episodes, WithoutDirectStartOnlyTheLaterLevelStartsMove) {
  const Bytes original = author::frontend_script();
  Archive disc(original);
  ASSERT_TRUE(prepare_area_start(disc.path, "L3", false, digest(original)));
  const auto patched = disc.frontend();
  EXPECT_EQ(level_starts(patched), (std::vector<std::string>{"L0", "L3", "L3", "L3", "L3"}));
  std::size_t differing = 0;
  // The two sides differ in signedness, so the original is cast first; otherwise equal bytes from
  // 0x80 up could compare as different.
  for (std::size_t i = 0; i < patched.size(); ++i) differing += patched[i] != static_cast<char>(original[i]);
  EXPECT_EQ(differing, 4u) << "four level starts, one byte each; the title flow is left alone";
}

// The digest given is that of the unpatched frontend, which a patched one can't meet. A second
// start can therefore succeed only if the earlier patch is undone from the record first.
TEST(Episodes, AnAreaTwiceInARowPatchesFromTheUnpatchedBytes) {
  const Bytes original = author::frontend_script();
  Archive disc(original);
  const auto before = disc.bytes();
  ASSERT_TRUE(prepare_area_start(disc.path, "L3", true, digest(original)));
  const auto first = disc.bytes();
  ASSERT_TRUE(prepare_area_start(disc.path, "L3", true, digest(original)));
  EXPECT_EQ(disc.bytes(), first);
  ASSERT_TRUE(prepare_area_start(disc.path, "L5", false, digest(original)));
  // L0 is back in first place although the L3 start had replaced it, so nothing of that patch
  // remains.
  EXPECT_EQ(level_starts(disc.frontend()), (std::vector<std::string>{"L0", "L5", "L5", "L5", "L5"}));
  ASSERT_TRUE(restore_frontend(disc.path, digest(original)));
  // The record still held the original bytes after three starts; had a later start recorded the
  // patched ones, this would fail.
  EXPECT_EQ(disc.bytes(), before);
}

// Records that are too short or carry the wrong marker are invalid, and those whose offset, length
// or content doesn't fit are mismatches. Either way both entry points refuse, and neither the
// archive nor the record is touched.
TEST(Episodes, ABadRestoreRecordBlocksEveryLaunchAndChangesNothing) {
  const Bytes original = author::frontend_script();
  struct Case {
    const char* name;
    std::function<std::string(const Archive&)> record;
    const char* message;
  };
  auto le64 = [](std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  // 15 bytes is one less than the 16-byte header. The text is given its length explicitly, since
  // it would otherwise end at the first NUL.
  const std::vector<Case> cases = {
      {"15 bytes", [](const Archive&) { return std::string("LUMAREA1\0\0\0\0\0\0\0", 15); }, content::kInvalidRestoreRecord},
      {"other text", [&](const Archive& a) { return "LUMAREA2" + le64(a.frontend_at) + text(original); },
       content::kInvalidRestoreRecord},
      {"bytes of another frontend",
       [&](const Archive& a) {
         // Offset and length are right and only one bit of the last byte is wrong, so the content
         // itself has to be checked.
         auto other = text(original);
         other.back() ^= 1;
         return "LUMAREA1" + le64(a.frontend_at) + other;
       },
       content::kRestoreRecordMismatch},
      {"another offset", [&](const Archive& a) { return "LUMAREA1" + le64(a.frontend_at + 4) + text(original); },
       content::kRestoreRecordMismatch},
      {"a byte short", [&](const Archive& a) { return "LUMAREA1" + le64(a.frontend_at) + text(original).substr(1); },
       content::kRestoreRecordMismatch},
      {"longer than any frontend",
       [&](const Archive& a) { return "LUMAREA1" + le64(a.frontend_at) + std::string(content::kMaxFrontendBytes + 1, 'x'); },
       content::kRestoreRecordMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new archive, because its record must start from the offset found in that
    // archive.
    Archive disc(original);
    test::spit(disc.record, c.record(disc));
    const auto before = disc.bytes();
    const auto record = test::slurp(disc.record);
    EXPECT_EQ(message(restore_frontend(disc.path, digest(original))), c.message);
    EXPECT_EQ(message(prepare_area_start(disc.path, "L3", true, digest(original))), c.message);
    EXPECT_EQ(disc.bytes(), before);
    // The record is kept, so a later launch meets the same refusal and doesn't start from a
    // frontend of unknown state.
    EXPECT_EQ(test::slurp(disc.record), record);
  }
  // A runaway record is refused by its size alone, before any of its (here 3 GiB of sparse) bytes are read.
  Archive disc(original);
  // resize_file needs an existing file, so an empty one is made first and then grown. Its bytes
  // read as zeros and so carry no marker, yet the expected message is the mismatch and not the
  // invalid record: the size has to be judged before the marker.
  test::spit(disc.record, "");
  fs::resize_file(disc.record, 3ull << 30);
  EXPECT_EQ(message(restore_frontend(disc.path, digest(original))), content::kRestoreRecordMismatch);
}

// A crash after the record was made durable but before the frontend was patched: the record holds
// the bytes the archive still has, and the next restore writes them back and clears it. A crash while
// the record was written leaves only a temporary file, which blocks nothing.
TEST(Episodes, AStartInterruptedByACrashIsRepairedByTheNextLaunch) {
  const Bytes original = author::frontend_script();
  Archive disc(original);
  const auto before = disc.bytes();
  std::string record = "LUMAREA1";
  // Appends the offset low byte first, as prepare_area_start would store it.
  for (int i = 0; i < 8; ++i) record.push_back(static_cast<char>((disc.frontend_at >> (8 * i)) & 0xFF));
  test::spit(disc.record, record + text(original));
  ASSERT_TRUE(restore_frontend(disc.path, digest(original)));
  // The record's bytes equal those already in the archive, so writing them back changes nothing,
  // and removing the record is the visible result.
  EXPECT_EQ(disc.bytes(), before);
  EXPECT_FALSE(fs::exists(disc.record));

  // Only 12 bytes, less than a header: taken for the restore record, this would be refused as
  // invalid. The start goes through because the file has another name.
  test::spit(disc.path.parent_path() / ".default.rcf.episodes.lumo-tmp-99999-0", record.substr(0, 12));
  ASSERT_TRUE(prepare_area_start(disc.path, "L2", true, digest(original)));
  EXPECT_EQ(level_starts(disc.frontend()), std::vector<std::string>(5, "L2"));
}

// Here the archive holds a patched frontend but no record, so the original bytes can't be brought
// back from anywhere. An area start needs them and refuses, while a restore has nothing to do and
// succeeds without judging the frontend.
TEST(Episodes, AnAlreadyPatchedFrontendRefusesAnAreaStartButANormalLaunchGoesOn) {
  const Bytes original = author::frontend_script();
  auto patched = content::patch_frontend(original, "L4", true);
  ASSERT_TRUE(patched) << patched.error();
  Archive disc(*patched);
  const auto before = disc.bytes();
  EXPECT_EQ(message(prepare_area_start(disc.path, "L3", true, digest(original))), content::kNeedsOriginalFrontend);
  EXPECT_TRUE(restore_frontend(disc.path, digest(original)));
  EXPECT_EQ(disc.bytes(), before);
  EXPECT_FALSE(fs::exists(disc.record));
}

TEST(Episodes, AFrontendMissingOrOver8MiBIsRefusedUnread) {
  Archive none(Bytes{});
  EXPECT_EQ(message(prepare_area_start(none.path, "L3", true)), content::kFrontendNotFound);
  // A well-formed header with no frontend bytes after it. The missing archive entry is what gets
  // reported, not the record.
  test::spit(none.record, "LUMAREA1" + std::string(8, '\0'));
  EXPECT_EQ(message(restore_frontend(none.path)), content::kFrontendNotFound);

  Bytes huge = author::frontend_script();
  // One byte over the limit. The digest passed below is that of this very frontend, so only the
  // size can be the reason for the refusal.
  huge.resize(content::kMaxFrontendBytes + 1, 0);
  Archive big(huge);
  const auto before = big.bytes();
  EXPECT_EQ(message(prepare_area_start(big.path, "L3", true, digest(huge))), content::kUnexpectedFrontendSize);
  EXPECT_EQ(big.bytes(), before);
}

// Frontends that hash to the digest they are checked against, so the layout checks are what refuses them.
TEST(Episodes, AFrontendOfAnotherLayoutIsRefusedAndLeftAlone) {
  const Bytes demo = author::frontend_script();
  const std::string s = text(demo);
  // Each edit works on a new copy of the demo frontend, so the offsets found in s stay right for
  // it and edits don't add up.
  auto edit = [&](auto change) {
    Bytes b = demo;
    change(b);
    return b;
  };
  // Writes a value highest byte first, the same order as be32.
  auto put = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  const std::size_t last_start = s.rfind("StartLevelByName");
  const std::size_t first_exit = s.find("ExitTitleScreen");
  const std::size_t level_exit = s.rfind("ExitToLevel");  // the title screen's, after the boot's
  // The title screen's level exit: name (11, padded to 12), value, block marker, block length.
  const std::size_t level_block_length = level_exit + 12 + 4 + 4;
  struct Case {
    const char* name;
    Bytes frontend;
    bool direct;
  };
  // The first four cases fail in the script's header or its number of level starts, so they need
  // no direct start. Changing one letter of the last name leaves four starts, and appending its 25
  // bytes again makes six. The other cases damage the title flow, which is reached only when
  // direct is true.
  const std::vector<Case> cases = {
      {"shorter than a header", Bytes(demo.begin(), demo.begin() + 11), false},
      {"not a compiled Lua 5.1 script", edit([](Bytes& b) { b[8] = 0x52; }), false},
      {"four level starts", edit([&](Bytes& b) { b[last_start] = 's'; }), false},
      {"six level starts", edit([&](Bytes& b) { b.insert(b.end(), demo.begin() + last_start, demo.begin() + last_start + 25); }), false},
      {"three title-screen exits",
       edit([&](Bytes& b) {
         // Marker, length, the name padded to 16, a 32-byte payload: the whole first exit, twice.
         const auto record = demo.begin() + static_cast<std::ptrdiff_t>(first_exit - 8);
         // Inserts a second copy right behind the first: 8 bytes of marker and length, 16 of name
         // and 32 of payload make 56. The source range lies in demo, not in b, because insert may
         // not read from the vector it is growing.
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(first_exit - 8 + 56), record, record + 56);
       }),
       true},
      {"an exit's name length lies", edit([&](Bytes& b) { put(b, first_exit - 4, 200); }), true},
      {"a block length runs past the end", edit([&](Bytes& b) { put(b, level_block_length, 0x7FFFFFF0); }), true},
      {"block lengths differ", edit([&](Bytes& b) { put(b, level_block_length, 8); }), true},
      {"no demo pattern", edit([&](Bytes& b) { b[s.find("Demo") + 3] = 'i'; }), true},
      {"no reference holds the licence value",
       edit([&](Bytes& b) {
         for (auto at = s.find(be32(kLicenceValue)); at != std::string::npos; at = s.find(be32(kLicenceValue), at + 1)) {
           // Flips the last byte of each licence value, E5 to 1A, except the first one after
           // LicenseDone. The licence screen then still has its own value, but no reference to it
           // is left. The search runs over the unchanged s, so the edits don't disturb it.
           if (at != s.find(be32(kLicenceValue), s.find("LicenseDone"))) b[at + 3] ^= 0xFF;
         }
       }),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Archive disc(c.frontend);
    const auto before = disc.bytes();
    // The same frontend supplies the digest, so the digest check passes and the layout is what is
    // judged.
    EXPECT_EQ(message(prepare_area_start(disc.path, "L3", c.direct, digest(c.frontend))), content::kUnexpectedLayout);
    EXPECT_EQ(disc.bytes(), before);
    EXPECT_FALSE(fs::exists(disc.record));
  }
  // The title flow is read only for a direct start.
  const auto& no_demo_frontend = cases[8].frontend;
  // Guards the index: if a case is added or moved above, the test stops here instead of trying the
  // wrong frontend.
  ASSERT_STREQ(cases[8].name, "no demo pattern");
  Archive no_demo(no_demo_frontend);
  EXPECT_TRUE(prepare_area_start(no_demo.path, "L3", false, digest(no_demo_frontend)));
  // A level start holds room for two characters and a NUL, and L10 would need one more, so it is
  // refused as unknown.
  EXPECT_EQ(message(content::patch_frontend(demo, "L10", false)), content::kUnknownArea);
}

}  // namespace
}  // namespace lumo
