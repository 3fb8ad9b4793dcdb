#include "disc/filesystem.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace lumo::disc {

namespace {

constexpr std::uint64_t kBi2Offset = 0x440;
constexpr std::uint64_t kBi2Size = 0x2000;
constexpr std::uint64_t kApploaderOffset = 0x2440;
// Limits far above any real disc's, so a lying field cannot make us allocate gigabytes.
constexpr std::uint64_t kMaxApploader = 16ull << 20;
constexpr std::uint64_t kMaxDol = 256ull << 20;
constexpr std::uint64_t kMaxFst = 64ull << 20;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxPath = 4096;

std::expected<std::vector<unsigned char>, std::string> read_range(Volume& v, std::uint64_t offset, std::uint64_t size,
                                                                  std::uint64_t limit, const char* what) {
  if (size > limit || offset > v.size() || size > v.size() - offset) {
    return std::unexpected(damaged(std::string("the ") + what + " lies outside the disc."));
  }
  std::vector<unsigned char> out(size);
  if (auto r = v.read(offset, out); !r) return std::unexpected(r.error());
  return out;
}

bool safe_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

std::array<NamedBytes, 5> system_file_parts(const SystemFiles& sys) {
  return {{
      {"boot.bin", std::span<const unsigned char>(sys.boot).first(std::min(sys.boot.size(), kHeaderBytes))},
      {"bi2.bin", std::span<const unsigned char>(sys.bi2).first(std::min<std::size_t>(sys.bi2.size(), 8192))},
      {"apploader.img", sys.apploader},
      {"fst.bin", sys.fst},
      {"main.dol", sys.dol},
  }};
}

std::expected<SystemFiles, std::string> read_system_files(Volume& v) {
  SystemFiles s;
  const unsigned shift = v.offset_shift();
  auto boot = read_range(v, 0, kHeaderBytes, kHeaderBytes, "disc header");
  if (!boot) return std::unexpected(boot.error());
  s.boot = std::move(*boot);
  auto bi2 = read_range(v, kBi2Offset, kBi2Size, kBi2Size, "second header block");
  if (!bi2) return std::unexpected(bi2.error());
  s.bi2 = std::move(*bi2);

  auto app_header = read_range(v, kApploaderOffset, 0x20, 0x20, "apploader");
  if (!app_header) return std::unexpected(app_header.error());
  const std::uint64_t app_size = 0x20ull + be32(&(*app_header)[0x14]) + be32(&(*app_header)[0x18]);
  auto app = read_range(v, kApploaderOffset, app_size, kMaxApploader, "apploader");
  if (!app) return std::unexpected(app.error());
  s.apploader = std::move(*app);

  const std::uint64_t fst_offset = std::uint64_t{be32(&s.boot[0x424])} << shift;
  const std::uint64_t fst_size = std::uint64_t{be32(&s.boot[0x428])} << shift;
  auto fst = read_range(v, fst_offset, fst_size, kMaxFst, "file-system table");
  if (!fst) return std::unexpected(fst.error());
  s.fst = std::move(*fst);

  const std::uint64_t dol_offset = std::uint64_t{be32(&s.boot[0x420])} << shift;
  auto dol_header = read_range(v, dol_offset, 0x100, 0x100, "main executable");
  if (!dol_header) return std::unexpected(dol_header.error());
  std::uint64_t dol_size = 0x100;
  for (int i = 0; i < 18; ++i) {
    const std::uint64_t off = be32(&(*dol_header)[i * 4]);
    const std::uint64_t len = be32(&(*dol_header)[0x90 + i * 4]);
    if (len != 0) dol_size = std::max(dol_size, off + len);
  }
  auto dol = read_range(v, dol_offset, dol_size, kMaxDol, "main executable");
  if (!dol) return std::unexpected(dol.error());
  s.dol = std::move(*dol);
  return s;
}

std::expected<std::vector<FstEntry>, std::string> parse_fst(std::span<const unsigned char> fst, unsigned shift) {
  if (fst.size() < 12) return std::unexpected(damaged_fst("it is too short."));
  const std::uint64_t count = be32(&fst[8]);
  if (count == 0 || count > fst.size() / 12) return std::unexpected(damaged_fst("its entry count is not valid."));
  const std::span<const unsigned char> names = fst.subspan(count * 12);

  struct Open {
    std::uint64_t end;
    std::string path;
  };
  std::vector<Open> stack{{count, ""}};
  std::vector<FstEntry> entries;
  entries.reserve(count - 1);
  for (std::uint64_t i = 1; i < count; ++i) {
    while (i >= stack.back().end) stack.pop_back();  // the root's end is `count`, so it stays
    const unsigned char* e = &fst[i * 12];
    const std::uint64_t name_at = (std::uint64_t{e[1]} << 16) | (std::uint64_t{e[2]} << 8) | e[3];
    if (name_at >= names.size()) return std::unexpected(damaged_fst("a name lies outside the table."));
    const auto* start = names.data() + name_at;
    const auto* nul = std::find(start, names.data() + names.size(), 0);
    if (nul == names.data() + names.size()) return std::unexpected(damaged_fst("a name is not terminated."));
    std::string name(reinterpret_cast<const char*>(start), static_cast<std::size_t>(nul - start));
    if (!safe_name(name)) {
      return std::unexpected(damaged_fst("the name \"" + platform::printable_text(name) + "\" is not allowed."));
    }
    std::string path = stack.back().path.empty() ? name : stack.back().path + "/" + name;
    if (path.size() > kMaxPath) return std::unexpected(damaged_fst("a path is too long."));

    FstEntry entry{path, e[0] != 0, 0, 0};
    if (entry.is_dir) {
      const std::uint64_t next = be32(&e[8]);
      // A directory must end after itself and inside its parent; this also rules out loops.
      if (next <= i || next > stack.back().end) return std::unexpected(damaged_fst("a folder's extent is not valid."));
      stack.push_back({next, path});
    } else {
      entry.offset = std::uint64_t{be32(&e[4])} << shift;
      entry.size = be32(&e[8]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::expected<FileReader, std::string> FileReader::open(Volume& volume, const FstEntry& file) {
  if (file.is_dir) {
    const std::string shown = platform::printable_text(file.path);
    return std::unexpected("\"" + shown + "\" is a folder.");
  }
  if (file.offset > volume.size() || file.size > volume.size() - file.offset) {
    const std::string shown = platform::printable_text(file.path);
    return std::unexpected(damaged("the file \"" + shown + "\" runs past the end of the disc."));
  }
  return FileReader(volume, file.offset, file.size);
}

std::expected<std::size_t, std::string> FileReader::read(std::span<unsigned char> out) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - pos_));
  if (n == 0) return 0;
  if (auto r = volume_->read(offset_ + pos_, out.first(n)); !r) return std::unexpected(r.error());
  pos_ += n;
  return n;
}

}  // namespace lumo::disc
