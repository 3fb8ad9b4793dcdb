// lumo-disc-author: writes a synthetic disc for tests and demos.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "testkit/demo.hpp"

namespace {

// Goes to standard output even when it is shown for a bad command line; main then sets the exit
// status, 0 for --help and 2 for an error.
void usage() {
  std::puts(
      "Usage: lumo-disc-author --demo OUTPUT.{iso,gcm,ciso,wbfs}\n"
      "       lumo-disc-author [--id ID] [--title TEXT] [--wii --key HEX32 [--no-encrypt]]\n"
      "                        [--files FOLDER] [--synthetic COUNT:BYTES] [--dol FILE] [--junk-padding]\n"
      "                        OUTPUT.{iso,gcm,ciso,wbfs,wia}\n"
      "Writes a GameCube-layout disc (default) or a Wii disc with one data partition whose title key\n"
      "is wrapped with the given common key. FOLDER's files become the disc's file system.");
}

// Reads two hex digits per byte, so a key that begins "0a1f" gives key[0] = 0x0a and key[1] =
// 0x1f. Bytes go straight into the caller's array, so after a false return the key may be partly
// overwritten and must not be used.
bool parse_key(const std::string& hex, std::array<unsigned char, 16>& key) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i * 2, "%2x", &v) != 1) return false;
    key[i] = static_cast<unsigned char>(v);
  }
  return true;
}

std::vector<unsigned char> slurp(const std::filesystem::path& p) {
  // Binary mode keeps every byte as stored; text mode on Windows would translate line endings.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  lumo::author::DiscSpec spec;
  std::filesystem::path out, files;
  bool have_key = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option and moves the loop's own i past it, so that the
    // value is not parsed again as an option. Each call consumes one argument, so an option must
    // call it once. With nothing left to take, the program ends with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumo-disc-author: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Acts as soon as it is met: options given earlier do not change the demo disc, and arguments
    // after the output path are not looked at.
    if (a == "--demo") {
      // The fixed demo disc, in the container the path names.
      auto written = lumo::author::write_image(lumo::author::build_disc(lumo::author::demo_spec()), value());
      // The comma operator prints the message first and then makes 1 the returned status.
      if (!written) return std::fprintf(stderr, "lumo-disc-author: %s\n", written.error().c_str()), 1;
      return 0;
    }
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (a == "--id") {
      spec.id = value();
    } else if (a == "--title") {
      spec.title = value();
    } else if (a == "--wii") {
      spec.wii = true;
    } else if (a == "--junk-padding") {
      spec.junk_padding = true;
    } else if (a == "--no-encrypt") {
      spec.encrypt = false;
    } else if (a == "--key") {
      have_key = parse_key(value(), spec.common_key);
      if (!have_key) {
        std::fprintf(stderr, "lumo-disc-author: --key needs 32 hex digits\n");
        return 2;
      }
    } else if (a == "--synthetic") {
      // COUNT:BYTES files of pseudo-random content under data/, for large test discs.
      unsigned long long count = 0, bytes = 0;
      if (std::sscanf(value().c_str(), "%llu:%llu", &count, &bytes) != 2) {
        std::fprintf(stderr, "lumo-disc-author: --synthetic needs COUNT:BYTES\n");
        return 2;
      }
      for (unsigned long long n = 0; n < count; ++n) {
        char name[64];
        // The number is padded to at least four digits, not cut to four: 7 gives data/file0007.bin
        // and 12345 gives data/file12345.bin, so the names stay distinct.
        std::snprintf(name, sizeof name, "data/file%04llu.bin", n);
        spec.files.push_back({name, lumo::author::synthetic_data(n, bytes)});
      }
    } else if (a == "--files") {
      files = value();
    } else if (a == "--dol") {
      spec.dol = slurp(value());
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "lumo-disc-author: unknown option %s\n", a.c_str());
      return 2;
    } else {
      // With several plain arguments the last one is the output path.
      out = a;
    }
  }
  // A Wii disc needs a key even with --no-encrypt, while a key without --wii is accepted and does
  // not stop the run.
  if (out.empty() || spec.id.size() != 6 || spec.title.size() > 63 || (spec.wii && !have_key)) {
    usage();
    return 2;
  }
  // The folder is walked after all options are parsed, so its files follow the synthetic ones in
  // spec.files whatever the order on the command line.
  if (!files.empty()) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(files)) {
      if (!e.is_regular_file()) continue;
      // Paths are made relative to the folder and use forward slashes on each platform, so
      // FOLDER\a\b.bin on Windows becomes a/b.bin.
      spec.files.push_back({std::filesystem::relative(e.path(), files).generic_string(), slurp(e.path())});
    }
  }
  auto written = lumo::author::write_image(lumo::author::build_disc(spec), out, &spec);
  if (!written) {
    std::fprintf(stderr, "lumo-disc-author: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
