// Fuzz target: the fuzzer's bytes as a downloaded builder archive, installed into a temporary folder.
// Whatever the archive holds, nothing may land outside that folder.
#include <stdlib.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "builder/pack_archive.hpp"
#include "tests/fuzz/memory_file.hpp"

namespace fs = std::filesystem;

namespace {

// One scratch folder per process, in memory when the machine offers one.
const fs::path& scratch() {
  static const fs::path root = [] {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "lumo-fuzz-pack-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lumo::fuzz::MemoryFile input(data, size);
  if (!input.ok()) return 0;
  // The manifest that would have come with it: its entry count, so the install goes past that check.
  lumo::builder::BuilderReleaseManifest manifest;
  zip_error_t error;
  zip_error_init(&error);
  if (zip_source_t* src = zip_source_buffer_create(data, size, 0, &error)) {
    if (zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error)) {
      manifest.file_count = static_cast<std::uint64_t>(zip_get_num_entries(z, 0));
      zip_discard(z);
    } else {
      zip_source_free(src);
    }
  }
  zip_error_fini(&error);
  manifest.unpacked_size = size;

  const fs::path into = scratch() / "pack";
  (void)lumo::builder::unpack_builder_archive(input.path(), into, manifest);
  std::error_code ec;
  // Only the pack folder may appear in the scratch folder.
  for (const auto& e : fs::directory_iterator(scratch(), ec)) {
    if (e.path() != into) __builtin_trap();
  }
  fs::remove_all(into, ec);
  return 0;
}
