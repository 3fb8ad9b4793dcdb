/*
 * Builds small archives with the test writer, saves them to a temporary folder and reads them back
 * through the index reader, the name lookup and the member reader. The writer also reports where
 * the index, the name table and the name records ended up, and the tests use these offsets to
 * patch single fields. Reading takes two steps: the listing comes first, and one of its members is
 * then passed with the archive path to fetch the data.
 */
#include <gtest/gtest.h>

#include "formats/archive.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/writers.hpp"
#include "platform/folders.hpp"

namespace lumo {
namespace {

using writers::ArchiveEntry;
using writers::Buffer;

class Archive : public ::testing::Test {
 protected:
  // With the default name, each call replaces the archive saved before it, so a path from an
  // earlier save then leads to the newer bytes.
  std::filesystem::path save(const Buffer& bytes, const std::string& name = "a.rcf") {
    auto p = home.root() / name;
    test::spit(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }
  test::TempDataHome home;
};

Buffer bytes_of(const std::string& s) { return Buffer(s.begin(), s.end()); }

TEST_F(Archive, ListsInDataOffsetOrderAndReadsMembers) {
  std::vector<ArchiveEntry> entries = {
      {"package\\cdd70a8c.p3d", bytes_of("front end"), 0x30},
      {"sound\\music_01.rsd", bytes_of("music!"), 0x10},
      {"empty.bin", {}, 0x20},
  };
  // Data laid out 2, 0, 1; the index sorted by key (1, 2, 0), as the game keeps it.
  auto img = writers::write_archive(entries, {2, 0, 1}, {1, 2, 0});
  auto path = save(img.bytes);
  auto listing = formats::read_archive_index(path);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), 3u);
  EXPECT_EQ((*listing)[0].name, "empty.bin");
  EXPECT_EQ((*listing)[1].name, "package\\cdd70a8c.p3d");
  EXPECT_EQ((*listing)[2].name, "sound\\music_01.rsd");
  EXPECT_LT((*listing)[0].offset, (*listing)[1].offset);

  // Lookup ignores letter case but returns the name as stored. The failing lookups below show that
  // a shortened name does not match and that slash and backslash count as different characters.
  const auto* m = formats::find_member(*listing, "PACKAGE\\CDD70A8C.P3D");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "package\\cdd70a8c.p3d");
  auto data = formats::read_member(path, *m);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, bytes_of("front end"));
  EXPECT_EQ(formats::find_member(*listing, "package\\cdd70a8c.p3"), nullptr);
  EXPECT_EQ(formats::find_member(*listing, "package/cdd70a8c.p3d"), nullptr);
  // An empty member is a success with no bytes, not an error.
  auto empty = formats::read_member(path, (*listing)[0]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Names live in the listing's one buffer; a short buffer is stored inside the listing itself, so a
// copy or a move must point the names at their new home.
TEST_F(Archive, NamesSurviveCopiesAndMovesOfTheListing) {
  // The names come to 4 characters in the first set and 31 in the second. That puts them on either
  // side of the usual limit up to which a std::string keeps its text inside itself, 15 characters
  // in libstdc++ and 22 in libc++.
  for (const std::vector<ArchiveEntry>& entries :
       {std::vector<ArchiveEntry>{{"a.b", bytes_of("1")}, {"c", bytes_of("2")}},
        std::vector<ArchiveEntry>{{"package\\a-long-enough-name.p3d", bytes_of("1")}, {"c", bytes_of("2")}}}) {
    auto listing = formats::read_archive_index(save(writers::write_archive(entries).bytes));
    ASSERT_TRUE(listing) << listing.error();
    // The copy is taken before the listing is moved from, and it lives on the heap so that reset
    // can free it. If the assigned listing still pointed into the copy, its names would then refer
    // to freed memory.
    auto copy = std::make_unique<formats::ArchiveListing>(*listing);
    formats::ArchiveListing moved(std::move(*listing));
    formats::ArchiveListing assigned;
    assigned = *copy;
    copy.reset();
    for (const auto* l : {&moved, &assigned}) {
      ASSERT_EQ(l->size(), 2u);
      EXPECT_EQ((*l)[0].name, entries[0].name);
      EXPECT_EQ((*l)[1].name, entries[1].name);
      // The pointer must lead into the very listing that was searched, not into the one it was
      // copied or moved from.
      EXPECT_EQ(formats::find_member(*l, entries[1].name), &(*l)[1]);
    }
  }
}

// Thousands of members whose offsets differ in three bytes, data and index each in their own
// shuffled order: the listing is in data order and each name still finds its own bytes.
TEST_F(Archive, ManyShuffledMembersComeInDataOrder) {
  constexpr std::size_t kCount = 3000;
  std::vector<ArchiveEntry> entries;
  std::vector<std::size_t> data_order(kCount), index_order(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    // Sizes run from 20 to 56 bytes and add up to 113,949, enough to push the last offsets past
    // 0x10000 and bring their third byte into play.
    entries.push_back({"m" + std::to_string(i), Buffer(20 + i % 37, static_cast<unsigned char>(i)), 0});
    // 7 and 11 share no factor with 3000, so both formulas visit each index exactly once: 429 * 7
    // = 3003 gives 3, for example. A count divisible by 7 or 11 would repeat some members and
    // leave others out.
    data_order[i] = i * 7 % kCount;
    index_order[i] = i * 11 % kCount;
  }
  auto path = save(writers::write_archive(entries, data_order, index_order).bytes);
  auto listing = formats::read_archive_index(path);
  ASSERT_TRUE(listing) << listing.error();
  ASSERT_EQ(listing->size(), kCount);
  EXPECT_GT(listing->back().offset, 0x10000u);
  for (std::size_t k = 0; k < kCount; ++k) {
    const auto& m = (*listing)[k];
    if (k > 0) ASSERT_LT((*listing)[k - 1].offset, m.offset);
    // Position k in the file belongs to entry data_order[k], so the second member listed has to be
    // "m7" with 27 bytes.
    ASSERT_EQ(m.name, entries[data_order[k]].name) << k;
    ASSERT_EQ(m.size, entries[data_order[k]].data.size()) << k;
  }
  EXPECT_EQ(*formats::read_member(path, *formats::find_member(*listing, "m1234")), entries[1234].data);
}

TEST_F(Archive, EqualOffsetsKeepIndexOrder) {
  auto img = writers::write_archive({{"first", bytes_of("x")}, {"second", bytes_of("y")}});
  // Point both index entries at the same data; the sizes tell the entries apart.
  writers::put_be32(img.bytes, img.index_offset + 4 + 12, static_cast<std::uint32_t>(
      (img.bytes[img.index_offset + 4] << 24) | (img.bytes[img.index_offset + 5] << 16) |
      (img.bytes[img.index_offset + 6] << 8) | img.bytes[img.index_offset + 7]));
  // The sizes 7 and 9 are made up, as each member has one byte of data. Listing accepts them
  // because it does not compare a size with the file's length.
  writers::put_be32(img.bytes, img.index_offset + 8, 7);
  writers::put_be32(img.bytes, img.index_offset + 8 + 12, 9);
  auto listing = formats::read_archive_index(save(img.bytes));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ((*listing)[0].size, 7u);
  EXPECT_EQ((*listing)[1].size, 9u);
}

TEST_F(Archive, NonUtf8NamesListLossilyAndStillRead) {
  auto img = writers::write_archive({{std::string("bad\xff\xc3name"), bytes_of("payload")}});
  auto path = save(img.bytes);
  auto listing = formats::read_archive_index(path);
  ASSERT_TRUE(listing);
  // Each of the two invalid bytes becomes its own three-byte replacement character, so the 9-byte
  // name grows to 13 bytes.
  EXPECT_EQ((*listing)[0].name, "bad\xEF\xBF\xBD\xEF\xBF\xBDname");
  EXPECT_EQ(*formats::read_member(path, (*listing)[0]), bytes_of("payload"));
}

TEST_F(Archive, EmptyArchiveReadsNoNameRecord) {
  auto img = writers::write_archive({});
  img.bytes.resize(img.names_offset + 8);  // the name table is only its 8 leading bytes
  auto listing = formats::read_archive_index(save(img.bytes));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->empty());
}

TEST_F(Archive, DamagedArchivesGiveTheirMessages) {
  auto good = writers::write_archive({{"one", bytes_of("1")}, {"two", bytes_of("22")}});
  struct Case {
    const char* name;
    std::function<void(Buffer&)> damage;
    std::string message;
  };
  // Header fields are written big-endian but the length inside a name record little-endian, 12
  // bytes into the record. The value 1024 passes the length limit, so in the second record it
  // fails only because it runs past the table.
  const auto rec0 = good.record_offsets[0];
  const auto rec1 = good.record_offsets[1];
  std::vector<Case> cases = {
      {"24th magic byte not zero", [](Buffer& b) { b[23] = ' '; }, "Unsupported archive format."},
      {"wrong magic", [](Buffer& b) { b[0] = 'B'; }, "Unsupported archive format."},
      {"shorter than the header", [](Buffer& b) { b.resize(59); }, "unexpected end of file"},
      {"member count over 100000",
       [](Buffer& b) {
         // 100001 * 12 = 1200012, so the index size agrees with the count and the case does not
         // fail for a mismatch between the two.
         writers::put_be32(b, 56, 100001);
         writers::put_be32(b, 40, 1200012);
       },
       "Archive index is out of bounds."},
      {"index size not 12 per member", [](Buffer& b) { writers::put_be32(b, 40, 23); }, "Archive index is out of bounds."},
      {"index past the end", [](Buffer& b) { writers::put_be32(b, 36, 0xFFFFFFF0u); }, "Archive index is out of bounds."},
      {"name table past the end", [](Buffer& b) { writers::put_be32(b, 48, 0xFFFFFFFFu); },
       "Archive index is out of bounds."},
      {"name length 1", [&](Buffer& b) { writers::put_le32(b, rec0 + 12, 1); }, "Invalid member name."},
      {"name length 1025", [&](Buffer& b) { writers::put_le32(b, rec0 + 12, 1025); }, "Invalid member name."},
      {"name runs past the table", [&](Buffer& b) { writers::put_le32(b, rec1 + 12, 1024); }, "Invalid member name."},
      {"table ends inside a record's fixed part",
       [&](Buffer& b) { writers::put_be32(b, 48, static_cast<std::uint32_t>(rec1 + 10 - good.names_offset)); },
       "Truncated name table"},
  };
  for (const auto& c : cases) {
    Buffer b = good.bytes;
    c.damage(b);
    auto r = formats::read_archive_index(save(b));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
  auto missing = formats::read_archive_index(home.root() / "nope.rcf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not open " + platform::display_text(home.root() / "nope.rcf") + std::string(": ") + test::system_text(test::Fault::Missing));

  // A member whose data runs past the end fails on read, not on listing.
  Buffer b = good.bytes;
  // Overwrites the first member's size in the index with 2147483647.
  writers::put_be32(b, good.index_offset + 8, 0x7FFFFFFF);
  auto path = save(b);
  auto listing = formats::read_archive_index(path);
  ASSERT_TRUE(listing);
  auto read = formats::read_member(path, (*listing)[0]);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "unexpected end of file");
}

}  // namespace
}  // namespace lumo
