// Writes small valid inputs for each fuzz target, as the campaigns' starting points.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "testkit/writers.hpp"
#include "testkit/author.hpp"
#include "testkit/demo.hpp"
#include "testkit/sound.hpp"
#include "testkit/zip_writer.hpp"

using namespace lumo::writers;

// Opening the stream empties an existing file, so a second run replaces the seeds.
static void save(const std::filesystem::path& p, const Buffer& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The single argument is the output folder; each target's seeds go into their own subfolder.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path out = argv[1];
  save(out / "archive_index" / "two.rcf",
       write_archive({{"package\\cdd70a8c.p3d", Buffer(8, 1), 7}, {"b\\c", Buffer(3, 2), 1}}, {1, 0}, {1, 0}).bytes);
  save(out / "archive_index" / "empty.rcf", write_archive({}).bytes);
  save(out / "texture_group" / "title.p3d",
       package({texture_group("Pogo_Title_ENG.tga",
                              {texture_chunk("a", solid_image(4, 2, {1, 2, 3, 255})),
                               texture_chunk("b", solid_image(4, 2, {1, 2, 3, 128})),
                               texture_chunk("c", solid_image(2, 1, {9, 9, 9, 255}))}),
                texture_group("Pogo_Subtitle_ENG.tga", {texture_chunk("s", solid_image(3, 3, {0, 0, 0, 255}))})}));
  // The demo's action font, and the same textures two levels down inside a group.
  const Buffer font = lumo::author::action_font_package();
  save(out / "prompt_package" / "demo.p3d", font);
  // The cut at 12 + 28 bytes drops what precedes the textures in the font package, and the new
  // group's header and name take its place. The offset is fixed, so it must change if that leading
  // part changes length.
  save(out / "prompt_package" / "nested.p3d",
       package({chunk(0x00012000, {}, {chunk(0x00019005, name_field("Harbor_final_48"),
                                             {Buffer(font.begin() + 12 + 28, font.end())})})}));
  // Small discs in each container we write, GameCube and Wii layouts.
  for (bool wii : {false, true}) {
    lumo::author::DiscSpec spec;
    spec.wii = wii;
    spec.files = {{"a.bin", Buffer(300, 1)}, {"d/b.txt", Buffer(20, 'b')}};
    auto raw = lumo::author::build_disc(spec);
    for (const char* ext : {".iso", ".ciso"}) {
      // Gives gc.iso, gc.ciso, wii.iso and wii.ciso; only the path tells write_image which
      // container is wanted.
      auto p = out / "disc_image" / (std::string(wii ? "wii" : "gc") + ext);
      std::filesystem::create_directories(p.parent_path());
      (void)lumo::author::write_image(raw, p);
    }
    if (wii) {
      // The same disc as an NFS title, under the fuzz target's key.
      auto nfs_spec = spec;
      nfs_spec.encrypt = false;
      // Copies the sixteen characters without the terminator. The key must stay equal to the one
      // the target uses, or the seed no longer decrypts to a disc.
      std::copy_n("0123456789abcdef", 16, nfs_spec.nfs_key.begin());
      // The image is built in a working folder with the content layout, then only the .nfs file is
      // copied out and the folder removed, so that no stray files stay beside the seeds.
      const auto dir = out / "nfs-build";
      (void)lumo::author::write_image(lumo::author::build_disc(nfs_spec), dir / "content" / "hif_000000.nfs", &nfs_spec);
      std::filesystem::create_directories(out / "nfs");
      std::filesystem::copy_file(dir / "content" / "hif_000000.nfs", out / "nfs" / "wii.nfs",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove_all(dir);
    }
    if (!wii) {
      // The table alone, for the parser target.
      const std::size_t fst = (std::size_t{raw[0x424]} << 24) | (std::size_t{raw[0x425]} << 16) |
                              (std::size_t{raw[0x426]} << 8) | raw[0x427];
      const std::size_t size = (std::size_t{raw[0x428]} << 24) | (std::size_t{raw[0x429]} << 16) |
                               (std::size_t{raw[0x42A]} << 8) | raw[0x42B];
      save(out / "fst" / "fst.bin", Buffer(raw.begin() + static_cast<std::ptrdiff_t>(fst),
                                           raw.begin() + static_cast<std::ptrdiff_t>(fst + size)));
    }
  }
  // Builder packs: a manifest, a small pack with folders, modes and a link, and a directory that lies.
  {
    const auto dir = out / "builder_manifest";
    std::filesystem::create_directories(dir);
    // The sizes and the digest match no real pack, which is enough because the manifest target
    // only parses and validates. The digest mixes capital and small hex digits.
    std::ofstream(dir / "valid.json")
        << R"({"schema_version":1,"version":"2026.11-r1","platform":"linux-x86_64",)"
           R"("archive_url":"https://example.invalid/pack.zip","archive_size":1000,)"
           R"("archive_sha256":"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef",)"
           R"("unpacked_size":2000,"file_count":10})";
    const auto zips = out / "builder_archive";
    std::filesystem::create_directories(zips);
    using lumo::test::ZipEntry;
    lumo::test::write_zip(zips / "pack.zip", {{"native-builder/", "", {}},
                                              {"native-builder/tools/clean_room_build.py", "print(1)\n", 0100644},
                                              {"toolchain/bin/cmake", "#!/bin/sh\n", 0100755},
                                              {"deps/glad-src/", "", {}},
                                              {"deps/glad-src/a.c", std::string(300, 'a'), 0100644}});
    // Mode 0120777 marks a symbolic link, whose contents "a" are its destination. The name "../up"
    // points above the folder being unpacked into, which the archive target checks.
    lumo::test::write_zip(zips / "link.zip", {{"a", "x", 0100644}, {"l", "a", 0120777}, {"../up", "x", 0100644}});
    lumo::test::write_zip(zips / "lying.zip", {{"big", std::string(4096, 0), 0100644}});
    // Runs after the archive is written, as it edits the finished file: 4096 bytes are stored
    // under a declared size of 16.
    lumo::test::patch_declared_size(zips / "lying.zip", "big", 16);
  }
  // The demo frontend as an area start takes it: L3 with and without a direct start.
  {
    const Buffer frontend = lumo::author::frontend_script();
    for (unsigned char control : {0x03, 0x83}) {
      // Braces make a buffer of one byte. In 0x83 the low four bits pick area 3 and the top bit
      // asks for a direct start.
      Buffer input{control};
      input.insert(input.end(), frontend.begin(), frontend.end());
      save(out / "frontend_patch" / (control & 0x80 ? "direct.bfig" : "title-flow.bfig"), input);
    }
  }
  // Sound files in both codecs, their bare data, and the demo's sound scripts.
  {
    std::vector<std::int16_t> tone;
    // A sawtooth of 128 samples from -12000 to 10500, within 16 bits. The same samples serve as
    // mono or as 64 per channel in stereo.
    for (int i = 0; i < 2 * 64; ++i) tone.push_back(static_cast<std::int16_t>((i % 16 - 8) * 1500));
    for (unsigned channels : {1u, 2u}) {
      const std::string tag = channels == 1 ? "mono" : "stereo";
      save(out / "sound_file" / (tag + "-radp.rsd"),
           encoded_sound_file("RADP", channels, 22050, "art\\sounds\\music\\pogo_theme.rsd", tone));
      save(out / "sound_file" / (tag + "-wadp.rsd"),
           encoded_sound_file("WADP", channels, 32000, "art\\sounds\\ambience\\waves.rsd", tone));
      // A leading byte of 0 for mono or 1 for stereo goes before the bare data.
      Buffer radp = {static_cast<unsigned char>(channels - 1)};
      const auto r = encode_radp(tone, channels);
      radp.insert(radp.end(), r.begin(), r.end());
      save(out / "radp" / (tag + ".bin"), radp);
      // Filled in by the encoder, so encoding has to come before the coefficients are written out.
      WadpCoefficients coefficients{};
      const auto w = encode_wadp(tone, channels, coefficients);
      Buffer wadp = {static_cast<unsigned char>(channels - 1)};
      for (const auto& channel : coefficients) {
        for (auto v : channel) {
          // High byte first: -2 becomes FF FE.
          wadp.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(v) >> 8));
          wadp.push_back(static_cast<unsigned char>(v));
        }
      }
      wadp.insert(wadp.end(), w.begin(), w.end());
      save(out / "wadp" / (tag + ".bin"), wadp);
    }
    const char script[] = "P3D\xff sounds\\music\\pogo_theme\0sounds\\AMBIENCE\\Waves\0";
    // The size is taken from the array because the text has zero bytes inside it. Subtracting one
    // drops only the terminator the compiler adds and keeps the written zero after the last name.
    save(out / "sound_script" / "level3.p3d", Buffer(script, script + sizeof script - 1));
    const std::string stem = "pogo08_idea12_combat01_bbq";
    save(out / "sound_script" / "stem", Buffer(stem.begin(), stem.end()));
  }
  return 0;
}
