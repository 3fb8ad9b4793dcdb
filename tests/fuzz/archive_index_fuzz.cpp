// Fuzz target: resource archive listing and member reads from arbitrary file bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (auto listing = lumo::formats::read_archive_index(path)) {
    std::size_t read = 0;
    for (const auto& m : *listing) {
      if (read++ == 4) break;
      (void)lumo::formats::read_member(path, m);
    }
    if (!listing->empty()) (void)lumo::formats::find_member(*listing, listing->back().name);
  }
  ::close(fd);
  return 0;
}
