/*
 * Reads disc images from end to end and compares the result byte for byte, or damages an image and
 * compares the exact error text. The path is the same throughout: open the image, open its data
 * volume with a key source, read the system files, parse the file table, then read the files it
 * lists. One helper collects the files in memory through small reads, another has them written to
 * a folder and loads them back. Expected contents come from a reference tree on disk or from the
 * spec a disc was built from. The first step that fails ends the chain, and its message is what
 * the damage tests check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "disc/extract.hpp"
#include "disc/filesystem.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/author.hpp"

namespace lumo {
namespace {

using Bytes = std::vector<unsigned char>;
// The macro has to expand to a string literal, since it is joined to the path by literal
// concatenation.
const std::filesystem::path kFixtures = LUMO_SOURCE_DIR "/tests/disc/fixtures";

// A file that cannot be opened gives an empty vector and no error, so a test that depends on the
// contents has to check the size or count itself.
Bytes load(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads until a read returns 0 bytes, which marks the end of the file; an empty file therefore
// gives an empty vector on the first pass. An error part way through discards what was read so
// far.
std::expected<Bytes, std::string> read_all(disc::Volume& v, const disc::FstEntry& e) {
  auto r = disc::FileReader::open(v, e);
  if (!r) return std::unexpected(r.error());
  Bytes out, buf(7777);  // an odd buffer size crosses block and cluster edges
  for (;;) {
    auto n = r->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // A read may fill less than the whole buffer, so only the first *n bytes are taken; the rest
    // is left over from earlier reads.
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// What one image yields: the system files, and the contents of each ordinary file under its path
// in the disc's table.
struct Extracted {
  disc::SystemFiles sys;
  std::map<std::string, Bytes> files;
};

// Gives the first error of the chain unchanged, so the damage tests can compare it with the full
// message. The default key source is empty, which is enough for images without an encrypted
// partition.
std::expected<Extracted, std::string> extract(const std::filesystem::path& image, const disc::KeySource& keys = {}) {
  auto d = disc::Disc::open(image);
  if (!d) return std::unexpected(d.error());
  auto v = d->open_data_volume(keys);
  if (!v) return std::unexpected(v.error());
  auto sys = disc::read_system_files(**v);
  if (!sys) return std::unexpected(sys.error());
  // The table is parsed with the shift of the volume it came from, as the two disc layouts do not
  // share one.
  auto entries = disc::parse_fst(sys->fst, (*v)->offset_shift());
  if (!entries) return std::unexpected(entries.error());
  Extracted out{std::move(*sys), {}};
  for (const auto& e : *entries) {
    // Folders carry no data of their own; their names already appear in the paths of the files
    // inside them.
    if (e.is_dir) continue;
    auto data = read_all(**v, e);
    if (!data) return std::unexpected(data.error());
    out.files[e.path] = std::move(*data);
  }
  return out;
}

// The preparation's copy (kernel copies of stored runs, decoding on one thread while another writes)
// into `folder`; gives back what landed there.
std::expected<std::map<std::string, Bytes>, std::string> extract_to_folder(const std::filesystem::path& image,
                                                                           const std::filesystem::path& folder) {
  auto d = disc::Disc::open(image);
  if (!d) return std::unexpected(d.error());
  auto v = d->open_data_volume({});
  if (!v) return std::unexpected(v.error());
  auto sys = disc::read_system_files(**v);
  if (!sys) return std::unexpected(sys.error());
  auto entries = disc::parse_fst(sys->fst, (*v)->offset_shift());
  if (!entries) return std::unexpected(entries.error());
  if (auto done = disc::extract_files(**v, *entries, folder, {}); !done) return std::unexpected(done.error());
  std::map<std::string, Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    // generic_string() writes the relative path with forward slashes, the form in which the disc's
    // own table gives paths, so both maps can be compared directly. Folders without files leave no
    // trace in this map.
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder).generic_string()] = load(e.path());
  }
  return files;
}

// Images written by other tools read back identical to wit's own extraction.
TEST(DiscReader, IndependentImagesMatchTheReferenceExtraction) {
  const auto ref = kFixtures / "reference";
  std::map<std::string, Bytes> expected;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ref / "files")) {
    if (e.is_regular_file()) expected[std::filesystem::relative(e.path(), ref / "files").generic_string()] = load(e.path());
  }
  // Guards against an incomplete reference tree, which would make the comparisons below prove less
  // than they seem to.
  ASSERT_EQ(expected.size(), 6u);
  // The list covers plain images, block containers and the compression methods of WIA and RVZ.
  // Each image is read twice, once into memory and once through the copy to a folder, because the
  // two go through different reading code.
  for (const char* image : {"gc.iso", "gc-junk.iso", "wit.wbfs", "wit.ciso", "dolphin.gcz", "dolphin-none.wia",
                            "dolphin-lzma.wia", "dolphin-lzma2.wia", "dolphin-none.rvz", "dolphin-zstd.rvz",
                            "dolphin-lzma.rvz", "dolphin-lzma2.rvz", "dolphin-junk-zstd.rvz", "dolphin-junk-lzma2.wia",
                            "wit-bzip2.wia", "wit-purge.wia"}) {
    SCOPED_TRACE(image);
    auto x = extract(kFixtures / "images" / image);
    ASSERT_TRUE(x) << x.error();
    EXPECT_EQ(x->sys.boot, load(ref / "sys" / "boot.bin"));
    EXPECT_EQ(x->sys.bi2, load(ref / "sys" / "bi2.bin"));
    EXPECT_EQ(x->sys.apploader, load(ref / "sys" / "apploader.img"));
    EXPECT_EQ(x->sys.fst, load(ref / "sys" / "fst.bin"));
    EXPECT_EQ(x->sys.dol, load(ref / "sys" / "main.dol"));
    EXPECT_EQ(x->files, expected);

    // Declared inside the loop, so files left by one image cannot stand in for files the next one
    // failed to write.
    test::TempDataHome out;
    auto copied = extract_to_folder(kFixtures / "images" / image, out.root() / "files");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, expected);
  }
}

// A file over many small groups: the preparation's large reads take them whole, decoded in turn by
// the reading thread and a second one, and must give the same bytes as small reads through the cache.
TEST(DiscReader, LongReadsOverManyGroupsGiveTheSameBytes) {
  // One run of these lines is 318,894 bytes: 138,894 digits plus six other characters for each of
  // the 30,000 lines. The expected file is that run, then the theme, then the run again, and so
  // stretches over many groups.
  std::string lines;
  for (int i = 1; i <= 30000; ++i) lines += "line " + std::to_string(i) + "\n";
  Bytes expected(lines.begin(), lines.end());
  const Bytes theme = load(kFixtures / "reference" / "files" / "audio" / "music" / "theme.bin");
  expected.insert(expected.end(), theme.begin(), theme.end());
  expected.insert(expected.end(), lines.begin(), lines.end());

  const auto image = kFixtures / "images" / "dolphin-zstd-32k-long.rvz";
  auto small_reads = extract(image);
  ASSERT_TRUE(small_reads) << small_reads.error();
  EXPECT_EQ(small_reads->files["long.bin"], expected);
  test::TempDataHome out;
  for (int round = 0; round < 3; ++round) {  // the second thread is timing-dependent: a few rounds
    // Each round writes to a folder of its own, so a round that writes nothing cannot pass on the
    // files of the one before.
    const auto folder = out.root() / std::to_string(round);
    auto copied = extract_to_folder(image, folder);
    ASSERT_TRUE(copied) << copied.error();
    // Looking up a path that is missing inserts an empty entry, which then differs from the
    // expected bytes, so a lost file fails here too.
    EXPECT_EQ((*copied)["long.bin"], expected);
  }
}

// A Wii disc: our WIA (partition stored decrypted, read without a key) and the ISO dolphin-tool
// rebuilt from it (partition encrypted, read with the test common key) hold the same files.
TEST(DiscReader, WiiPartitionsFromWiaAndFromDolphinsIso) {
  const auto ref = kFixtures / "reference" / "files";
  std::map<std::string, Bytes> expected;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ref)) {
    if (e.is_regular_file()) expected[std::filesystem::relative(e.path(), ref).generic_string()] = load(e.path());
  }
  const Bytes key_bytes = load(kFixtures / "images" / "wii-test-common-key.bin");
  // Checked before the copy below, whose length is set by the file and not by the size of the key
  // array.
  ASSERT_EQ(key_bytes.size(), 16u);
  disc::AesKey key{};
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());

  // No key is passed, only a label for messages, which shows that the WIA route gets by without
  // one.
  auto from_wia = extract(kFixtures / "images" / "wii.wia", disc::KeySource{std::nullopt, "unused"});
  ASSERT_TRUE(from_wia) << from_wia.error();
  EXPECT_EQ(from_wia->files, expected);
  auto from_iso = extract(kFixtures / "images" / "wii-dolphin.iso", disc::KeySource{key, "key"});
  ASSERT_TRUE(from_iso) << from_iso.error();
  EXPECT_EQ(from_iso->files, expected);
  // The system files of the two routes are compared with each other, as the reference tree is used
  // only for the ordinary files here.
  EXPECT_EQ(from_iso->sys.dol, from_wia->sys.dol);
  EXPECT_EQ(from_iso->sys.fst, from_wia->sys.fst);
  EXPECT_EQ(from_wia->sys.dol, author::sample_dol(0x5EED));
}

// The container layer gives back exactly the disc that was converted, padding included.
TEST(DiscReader, CompressedContainersGiveBackTheRawDisc) {
  const auto images = kFixtures / "images";
  struct Case {
    const char* image;
    const char* original;
  };
  for (const auto& c : std::vector<Case>{{"dolphin.gcz", "gc.iso"},          {"dolphin-none.wia", "gc.iso"},
                                         {"dolphin-lzma2.wia", "gc.iso"},    {"dolphin-zstd.rvz", "gc.iso"},
                                         {"dolphin-none.rvz", "gc.iso"},     {"dolphin-junk-zstd.rvz", "gc-junk.iso"},
                                         {"dolphin-junk-lzma2.wia", "gc-junk.iso"}, {"wit-bzip2.wia", "gc.iso"},
                                         {"wit-purge.wia", "gc.iso"}}) {
    SCOPED_TRACE(c.image);
    auto d = disc::Disc::open(images / c.image);
    ASSERT_TRUE(d) << d.error();
    const Bytes original = load(images / c.original);
    // The sizes must agree before the loop, which reads as many bytes as the original has.
    ASSERT_EQ(d->blob().size(), original.size());
    Bytes raw(original.size());
    // Read in uneven pieces so chunk edges fall inside reads.
    for (std::size_t at = 0; at < raw.size();) {
      // The last piece is whatever remains, so the read ends exactly at the end of the disc.
      const std::size_t n = std::min<std::size_t>(12345, raw.size() - at);
      ASSERT_TRUE(d->blob().read(at, {raw.data() + at, n}));
      at += n;
    }
    EXPECT_TRUE(raw == original);
  }
}

// Describes a small disc with the same contents on each call, so a failure can be repeated. The
// flag picks the Wii or the GameCube layout; the file list is the same for both.
author::DiscSpec sample_spec(bool wii) {
  author::DiscSpec s;
  s.wii = wii;
  // The key bytes run from 0x10 to 0x1F, which differs from the wrong key used further down.
  for (std::size_t i = 0; i < 16; ++i) s.common_key[i] = static_cast<unsigned char>(0x10 + i);
  Bytes big(300000);
  // Spreads the index over the byte values so that misplaced blocks show up: byte 0 is 0, and byte
  // 1 is 2654435761 >> 13 = 324027, cut to its low byte 187.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  // The four files differ in kind: one with a single repeated byte, one of 300,000 bytes that
  // spans many blocks, one that is empty, and one of a single byte two folders deep.
  s.files = {{"default.rcf", Bytes(5000, 7)}, {"audio/music.rsd", big}, {"audio/empty.bin", {}}, {"z/y/x.txt", {'x'}}};
  return s;
}

TEST(DiscReader, OwnContainersRoundTripBothLayouts) {
  test::TempDataHome home;
  for (bool wii : {false, true}) {
    auto spec = sample_spec(wii);
    auto raw = author::build_disc(spec);
    // The key is passed for the GameCube layout as well, which has to read correctly all the same.
    disc::KeySource keys{spec.common_key, "key.bin"};
    for (const char* ext : {".iso", ".ciso", ".wbfs"}) {
      SCOPED_TRACE(std::string(wii ? "wii" : "gc") + ext);
      auto path = home.root() / (std::string("disc") + ext);
      ASSERT_TRUE(author::write_image(raw, path));
      auto d = disc::Disc::open(path);
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(d->is_wii(), wii);
      auto x = extract(path, keys);
      ASSERT_TRUE(x) << x.error();
      // Comparing the counts first catches extra files, which the lookups by path below would not
      // notice.
      ASSERT_EQ(x->files.size(), spec.files.size());
      for (const auto& f : spec.files) EXPECT_EQ(x->files[f.path], f.data) << f.path;
      EXPECT_EQ(x->sys.dol, author::sample_dol(0x5EED));
      // The two sizes add up to 1088 + 8192 = 9280, or 0x2440, the offset at which the damage
      // tests below find the apploader.
      EXPECT_EQ(x->sys.boot.size(), 1088u);
      EXPECT_EQ(x->sys.bi2.size(), 8192u);
      EXPECT_EQ(std::string(x->sys.boot.begin(), x->sys.boot.begin() + 6), "SKQP4Z");
    }
  }
}

TEST(DiscReader, NfsImagesWithTheirKeyFile) {
  test::TempDataHome home;
  auto spec = sample_spec(true);
  spec.encrypt = false;  // NFS keeps the partition in the clear under its own encryption
  for (std::size_t i = 0; i < 16; ++i) spec.nfs_key[i] = static_cast<unsigned char>(0x5A ^ (i * 13));
  // The image lies in content and its key file in the sibling folder code, so the reader finds the
  // key from the image's own path.
  const auto first = home.root() / "title" / "content" / "hif_000000.nfs";
  ASSERT_TRUE(author::write_image(author::build_disc(spec), first, &spec));
  auto d = disc::Disc::open(first);
  ASSERT_TRUE(d) << d.error();
  EXPECT_STREQ(d->container(), "NFS");
  // The partition is not encrypted here, so no common key is given; the NFS key is found without
  // the caller's help.
  auto x = extract(first, disc::KeySource{std::nullopt, "unused"});
  ASSERT_TRUE(x) << x.error();
  for (const auto& f : spec.files) EXPECT_EQ(x->files[f.path], f.data) << f.path;

  const auto key = home.root() / "title" / "code" / "htk.bin";
  std::filesystem::remove(key);
  // A missing key file already fails in open, before any volume is asked for, and the message
  // names the full path that was tried.
  auto no_key = disc::Disc::open(first);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "This NFS image needs its key file, which is missing or too short: " + key.string() + ".");
  // The key goes back first; otherwise the cut image would fail for its key and not for its
  // length.
  test::spit(key, std::string(spec.nfs_key.begin(), spec.nfs_key.end()));
  // Taking 0x8000 = 32,768 bytes off the end leaves less data than the listed blocks need, which
  // open notices without reading a file.
  std::filesystem::resize_file(first, std::filesystem::file_size(first) - 0x8000);
  auto cut = disc::Disc::open(first);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "The disc image is damaged: the NFS parts are shorter than their blocks.");
}

TEST(DiscReader, WiiKeyProblemsAreExplained) {
  test::TempDataHome home;
  auto spec = sample_spec(true);
  auto path = home.root() / "wii.iso";
  ASSERT_TRUE(author::write_image(author::build_disc(spec), path));
  // The path in the key source serves the message here: it is quoted to tell the user where the
  // key file belongs.
  auto missing = extract(path, disc::KeySource{std::nullopt, "/data/keys/common-key.bin"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "This disc image holds an encrypted Wii partition, which needs the Wii common key: place the 16-byte key "
            "file at /data/keys/common-key.bin. RVZ and WIA images need no key.");
  // A key that is present but wrong has to give a message of its own, different from the one for a
  // missing key.
  disc::AesKey wrong{};
  wrong.fill(0x42);
  auto bad = extract(path, disc::KeySource{wrong, "/data/keys/common-key.bin"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "The Wii common key in /data/keys/common-key.bin does not decrypt this disc; check that file. RVZ and WIA "
            "images need no key.");
}

// Builds a GameCube-layout disc and lets a test damage its raw bytes.
class DamagedDisc : public ::testing::Test {
 protected:
  // The intact disc. Tests damage copies of it, and the offsets below are worked out from this
  // one.
  Bytes raw = author::build_disc(sample_spec(false));
  test::TempDataHome home;
  // Reuses the same path for the same name, so each save replaces the last image. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before the path is
  // returned.
  std::filesystem::path save(const Bytes& b, const char* name = "bad.iso") {
    auto p = home.root() / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return p;
  }
  // Reads the big-endian word at 0x424, the position of the file table: bytes 00 04 80 00 would
  // give 0x48000. It looks at raw, so the answer stays right after a test has changed that word in
  // its copy.
  std::size_t fst_at() const {
    return (std::size_t{raw[0x424]} << 24) | (std::size_t{raw[0x425]} << 16) | (std::size_t{raw[0x426]} << 8) | raw[0x427];
  }
  // Name bytes of the entry at `index`, for renaming in place.
  unsigned char* name_of(Bytes& b, std::size_t index) {
    // Entries are 12 bytes each. Bytes 8 to 11 of the first give the number of entries, and the
    // names start right after the last one. Bytes 1 to 3 of an entry are its name's offset from
    // there, so entry 1 keeps it at table offsets 13 to 15. The count is read from the copy, so
    // call this before changing it, and drop the pointer once the copy is resized.
    const std::size_t fst = fst_at();
    const std::size_t count = (std::size_t{b[fst + 8]} << 24) | (std::size_t{b[fst + 9]} << 16) |
                              (std::size_t{b[fst + 10]} << 8) | b[fst + 11];
    const std::size_t off = (std::size_t{b[fst + index * 12 + 1]} << 16) | (std::size_t{b[fst + index * 12 + 2]} << 8) |
                            b[fst + index * 12 + 3];
    return &b[fst + count * 12 + off];
  }
};

TEST_F(DamagedDisc, BadInputGivesClearErrors) {
  const std::string fst_damaged = "The disc's file-system table is damaged: ";
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string message;
    const char* file = "bad.iso";
  };
  // Entry 1 is the folder "audio" (4 entries: root, audio, empty.bin, music.rsd, ...).
  std::vector<Case> cases = {
      {"zero-length file", [](Bytes& b) { b.clear(); }, "The disc image is empty."},
      {"shorter than a header", [](Bytes& b) { b.resize(100); }, "The disc image is too small to be a disc."},
      {"no disc magic", [](Bytes& b) { b[0x1C] = 0; }, "The disc image is damaged: it is neither a GameCube nor a Wii disc."},
      {"truncated inside the data", [](Bytes& b) { b.resize(0x9000); },
       "The disc image is damaged: the file \"audio/music.rsd\" runs past the end of the disc."},
      {"FST offset past the end", [](Bytes& b) { b[0x424] = 0x7F; },
       "The disc image is damaged: the file-system table lies outside the disc."},
      {"apploader size lies", [](Bytes& b) { b[0x2440 + 0x14] = 0x7F; },
       "The disc image is damaged: the apploader lies outside the disc."},
      {"entry count beyond the table", [this](Bytes& b) { b[fst_at() + 8] = 0x10; }, fst_damaged + "its entry count is not valid."},
      {"folder loops back", [this](Bytes& b) { b[fst_at() + 12 + 11] = 1; }, fst_damaged + "a folder's extent is not valid."},
      {"folder ends past its parent", [this](Bytes& b) { b[fst_at() + 12 + 11] = 0x7F; },
       fst_damaged + "a folder's extent is not valid."},
      {"dot-dot name", [this](Bytes& b) { std::memcpy(name_of(b, 1), "..\0\0\0", 6); },
       fst_damaged + "the name \"..\" is not allowed."},
      {"slash in a name", [this](Bytes& b) { name_of(b, 1)[1] = '/'; }, fst_damaged + "the name \"a/dio\" is not allowed."},
      {"backslash in a name", [this](Bytes& b) { name_of(b, 1)[0] = '\\'; }, fst_damaged + "the name \"\\udio\" is not allowed."},
      {"empty name", [this](Bytes& b) { name_of(b, 1)[0] = 0; }, fst_damaged + "the name \"\" is not allowed."},
      // Names reach the terminal and the page: control bytes are shown, not sent.
      {"ESC in a name", [this](Bytes& b) { std::memcpy(name_of(b, 1), "\x1b[2J", 4); },
       fst_damaged + "the name \"\\x1b[2Jo\" is not allowed."},
      {"DEL and broken UTF-8 in a file's name", [](Bytes& b) {
         // These bytes do not make the table invalid, so the cut provokes a later error that
         // quotes the name. The table itself lies before 0x9000 and survives.
         b.resize(0x9000);
         // The - 1 leaves out the literal's closing zero.
         const auto at = std::search(b.begin(), b.end(), std::begin("music.rsd"), std::end("music.rsd") - 1);
         // DEL is expected back as the visible text \x7f, and the stray 0xFF as the UTF-8
         // replacement character, bytes EF BF BD.
         at[0] = 0x7F;
         at[1] = 0xFF;
       },
       "The disc image is damaged: the file \"audio/\\x7f\xEF\xBF\xBDsic.rsd\" runs past the end of the disc."},
      {"name offset outside", [this](Bytes& b) { b[fst_at() + 12 + 1] = 0x7F; }, fst_damaged + "a name lies outside the table."},
      {"file past the end", [this](Bytes& b) {
         // Entry 2 is audio/empty.bin, and byte 4 of an entry starts its data offset. With 0x7F on
         // top the offset is far outside the disc, which is refused even though the file has no
         // bytes to read.
         unsigned char* e = &b[fst_at() + 2 * 12 + 4];
         e[0] = 0x7F;
       },
       "The disc image is damaged: the file \"audio/empty.bin\" runs past the end of the disc."},
  };
  for (const auto& c : cases) {
    // Each case starts from an intact copy, so its message can only come from its own damage.
    Bytes b = raw;
    c.damage(b);
    auto x = extract(save(b, c.file));
    ASSERT_FALSE(x) << c.name;
    EXPECT_EQ(x.error(), c.message) << c.name;
  }
  // A path that cannot be read as a file gives the system's own text and not a message about
  // damage.
  auto dir = extract(home.root());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Is a directory");
  auto missing = extract(home.root() / "none.iso");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), test::system_text(test::Fault::Missing));
}

TEST_F(DamagedDisc, DamagedContainersGiveClearErrors) {
  // Writes the intact disc in the container its extension names and loads the file back, so the
  // cases can change bytes of the container itself.
  auto write = [&](const char* ext) {
    auto p = home.root() / (std::string("c") + ext);
    EXPECT_TRUE(author::write_image(raw, p));
    return load(p);
  };
  Bytes ciso = write(".ciso");
  Bytes wbfs = write(".wbfs");
  Bytes gcz = load(kFixtures / "images" / "dolphin.gcz");
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(Bytes&)> damage;
    std::string message;
  };
  // In the CISO, bytes 4 to 7 are the block size and the map starts at byte 8; cutting at 0x8000 +
  // 0x4000 keeps the whole header and only 16,384 bytes of data. In the GCZ, the disc size ends at
  // byte 23 with its highest byte, and the block pointers start at 32 with 8 bytes each, so 32 + 8
  // + 6 raises the second pointer far above the ones after it.
  std::vector<Case> cases = {
      {"CISO block size 0", ciso, [](Bytes& b) { b[4] = b[5] = b[6] = b[7] = 0; },
       "The disc image is damaged: the CISO block size is not valid."},
      {"CISO map byte 7", ciso, [](Bytes& b) { b[8] = 7; }, "The disc image is damaged: the CISO block map is not valid."},
      {"CISO blocks missing", ciso, [](Bytes& b) { b.resize(0x8000 + 0x4000); },
       "The disc image is damaged: the CISO blocks run past the end of the file."},
      {"CISO header cut", ciso, [](Bytes& b) { b.resize(0x100); }, "The disc image is damaged: the CISO header is cut short."},
      {"WBFS bad shift", wbfs, [](Bytes& b) { b[9] = 3; }, "The disc image is damaged: the WBFS sector sizes are not valid."},
      {"WBFS no disc", wbfs, [](Bytes& b) { b[12] = 0; }, "The disc image is damaged: the WBFS file holds no disc."},
      {"WBFS block past the end", wbfs, [](Bytes& b) { b[512 + 0x100] = 0x7F; },
       "The disc image is damaged: a WBFS block lies past the end of the file."},
      {"GCZ lying disc size", gcz, [](Bytes& b) { b[23] = 0x7F; }, "The disc image is damaged: the GCZ header is not valid."},
      {"GCZ block count 0", gcz, [](Bytes& b) { b[28] = b[29] = b[30] = b[31] = 0; },
       "The disc image is damaged: the GCZ header is not valid."},
      {"GCZ tables cut", gcz, [](Bytes& b) { b.resize(64); },
       "The disc image is damaged: the GCZ tables run past the end of the file."},
      {"GCZ pointer backwards", gcz, [](Bytes& b) { b[32 + 8 + 6] = 0x40; },
       "The disc image is damaged: the GCZ block table is not valid."},
  };
  for (auto& c : cases) {
    c.damage(c.bytes);
    // The neutral extension shows that the container is recognised by its contents: the messages
    // still name CISO, WBFS or GCZ.
    auto x = extract(save(c.bytes, "damaged.img"));
    ASSERT_FALSE(x) << c.name;
    EXPECT_EQ(x.error(), c.message) << c.name;
  }
  // A PURGE WIA whose partition group starts with a lying exception-list count (0xFFFF lists of 22
  // bytes) in a group stored longer than the partition's single sector.
  {
    Bytes wia = load(kFixtures / "images" / "wii.wia");
    // Writes v as a big-endian number of the given width: 0x0102 in 4 bytes becomes 00 00 01 02.
    auto be = [](Bytes& b, std::size_t at, std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
    };
    // The reverse of be, but bound to the loaded image, so it gives the original values even after
    // out has been patched.
    auto get = [&](std::size_t at, int bytes) {
      std::uint64_t v = 0;
      for (int i = 0; i < bytes; ++i) v = (v << 8) | wia[at + i];
      return v;
    };
    constexpr std::size_t kDisc = 0x48;
    // The tables are read straight from the file, which works because this image stores them
    // uncompressed.
    const std::size_t groups_at = get(kDisc + 0xC8, 8), raw_at = get(kDisc + 0xB8, 8);
    const Bytes raw_table(wia.begin() + raw_at, wia.begin() + raw_at + 24);
    // Group offsets are stored in units of four bytes, so the value is multiplied by 4 here and
    // divided by 4 when the new table is written. Groups therefore have to start on a multiple of
    // four; the first does, at 0x17C = 380 = 4 * 95.
    const std::size_t g0 = get(groups_at, 4) * 4, g0_size = get(groups_at + 4, 4);
    const Bytes group0(wia.begin() + g0, wia.begin() + g0 + g0_size);
    Bytes out(wia.begin(), wia.begin() + 0x17C);  // headers and tables
    // Appends `data` as one PURGE segment with its (unchecked) 20-byte digest; gives its offset.
    auto append_purged = [&](const Bytes& data) {
      const std::size_t at = out.size();
      // A segment is 8 bytes of offset and length, the data, and the 20-byte digest. That is 28
      // bytes more than the data, the 28 that is added to the stored sizes below. The offset stays
      // 0, as resize fills with zeros.
      out.resize(at + 8 + data.size() + 20);
      be(out, at + 4, data.size(), 4);
      std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
      return at;
    };
    const std::size_t g0_at = append_purged(group0);
    const std::size_t g1_at = out.size();
    // The count 0xFFFF at the start claims 65,535 lists; at 22 bytes each that is 1,441,770 bytes,
    // while the group holds 110,000.
    out.resize(g1_at + 110000);
    out[g1_at] = out[g1_at + 1] = 0xFF;
    // Two entries of 8 bytes, each a start divided by four and a stored size: first the real
    // group, then the lying one.
    Bytes groups(16);
    be(groups, 0, g0_at / 4, 4);
    be(groups, 4, group0.size() + 28, 4);
    be(groups, 8, g1_at / 4, 4);
    be(groups, 12, 110000, 4);
    const std::size_t groups_table = append_purged(groups), raw_table_at = append_purged(raw_table);
    // Points the header at the rewritten tables. Their stored sizes become 24 + 28 = 52 and 16 +
    // 28 = 44 bytes, since the tables are now segments too.
    be(out, kDisc + 4, 1, 4);  // PURGE
    be(out, kDisc + 0xB8, raw_table_at, 8);
    be(out, kDisc + 0xC0, 24 + 28, 4);
    be(out, kDisc + 0xC8, groups_table, 8);
    be(out, kDisc + 0xD0, 16 + 28, 4);
    be(out, get(kDisc + 0x98, 8) + 16 + 4, 1, 4);  // the partition holds one sector
    auto x = extract(save(out, "purge.wia"));
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error(), "The disc image is damaged: a hash exception list in a group of the WIA image is too long.");
  }

  // A corrupt compressed stream inside an otherwise valid GCZ.
  Bytes corrupt = gcz;
  // Flips bits in 2,000 bytes near the end of the file, so the header and block table in front
  // stay valid and the error has to come from decoding a block.
  for (std::size_t i = corrupt.size() - 4000; i < corrupt.size() - 2000; ++i) corrupt[i] ^= 0x5A;
  auto x = extract(save(corrupt, "corrupt.gcz"));
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error(), "The disc image is damaged: a compressed block of the GCZ image is corrupt.");
}

// Reads every byte of the raw disc, so every group or block of the container is decoded.
std::expected<void, std::string> read_whole_disc(const std::filesystem::path& image) {
  auto d = disc::Disc::open(image);
  if (!d) return std::unexpected(d.error());
  // Works below the file system, in pieces of 1 MiB, so it needs no key and also reaches parts of
  // the disc that belong to no file. The first failed read is returned as it is.
  Bytes piece(1 << 20);
  for (std::uint64_t at = 0; at < d->blob().size(); at += piece.size()) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), d->blob().size() - at));
    if (auto r = d->blob().read(at, {piece.data(), n}); !r) return r;
  }
  return {};
}

// Compressed streams that stop before their group or block is full were once read as zeros, so the
// damage surfaced later as some other file's complaint.
TEST_F(DamagedDisc, CompressedDataThatEndsEarlyIsNamed) {
  // Reads eight bytes as a big-endian number, used for the table offsets in the image header.
  const auto be = [](const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
  };
  Bytes rvz = load(kFixtures / "images" / "dolphin-zstd.rvz");
  // The last Zstandard frame in the file that is not one of the two tables starts a data group.
  const Bytes magic = {0x28, 0xB5, 0x2F, 0xFD};
  std::size_t group = 0;
  // Moving on by one after each match keeps the search from finding the same frame again. A match
  // at the offset of either table is passed over, and group ends up holding the last one that
  // remains.
  for (auto at = rvz.begin(); (at = std::search(at, rvz.end(), magic.begin(), magic.end())) != rvz.end(); ++at) {
    const auto offset = static_cast<std::uint64_t>(at - rvz.begin());
    if (offset != be(rvz, 0x48 + 0xB8) && offset != be(rvz, 0x48 + 0xC8)) group = offset;
  }
  ASSERT_NE(group, 0u);
  // In its place, a whole frame of one 16-byte raw block: well formed, but far shorter than the group.
  Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 16, 0x81, 0x00, 0x00};
  frame.resize(frame.size() + 16, 'x');
  // The 25 bytes replace the start of the stored group, and the file's length and tables stay as
  // they were, so only the decoding can notice that data is lacking.
  std::copy(frame.begin(), frame.end(), rvz.begin() + static_cast<std::ptrdiff_t>(group));
  auto short_group = read_whole_disc(save(rvz, "short-group.rvz"));
  ASSERT_FALSE(short_group);
  EXPECT_EQ(short_group.error(), "The disc image is damaged: a compressed group of the RVZ image ends early.");

  Bytes cut = load(kFixtures / "images" / "dolphin-zstd.rvz");
  // The tables lie in the half that remains, so the image still opens and the failure comes from a
  // group whose position is now beyond the end.
  cut.resize(cut.size() / 2);
  auto half = read_whole_disc(save(cut, "half.rvz"));
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error(), "The disc image is damaged: a group of the RVZ image lies past the end of the file.");

  // The last block's stream loses its end when the header's count of compressed bytes falls short.
  Bytes gcz = load(kFixtures / "images" / "dolphin.gcz");
  // Byte 8 is the low byte of that count, so the last block appears to end 8 bytes before it
  // really does.
  gcz[8] = static_cast<unsigned char>(gcz[8] - 8);
  auto short_block = read_whole_disc(save(gcz, "short-block.gcz"));
  ASSERT_FALSE(short_block);
  EXPECT_EQ(short_block.error(), "The disc image is damaged: a compressed block of the GCZ image ends early.");
}

}  // namespace
}  // namespace lumo
