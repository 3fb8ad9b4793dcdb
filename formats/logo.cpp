#include "formats/logo.hpp"

#include <algorithm>

#include "formats/archive.hpp"
#include "formats/compose.hpp"
#include "formats/png.hpp"
#include "platform/files.hpp"

namespace lumo::formats {

namespace {

constexpr const char* kFrontendMember = "package\\cdd70a8c.p3d";

std::expected<Picture, std::string> group_picture(Bytes package, const char* name) {
  auto layout = read_texture_group(package, name);
  if (!layout) return std::unexpected(layout.error());
  return compose_tiles(*layout);
}

}  // namespace

std::expected<void, std::string> compose_launcher_logo(const std::filesystem::path& archive,
                                                       const std::filesystem::path& logo) {
  auto listing = read_archive_index(archive);
  if (!listing) return std::unexpected(listing.error());
  const auto* member = find_member(*listing, kFrontendMember);
  if (member == nullptr) return std::unexpected(std::string("The disc is missing its frontend asset package."));
  auto package = read_member(archive, *member);
  if (!package) return std::unexpected(package.error());

  auto title = group_picture(*package, "Pogo_Title_ENG.tga");
  if (!title) return std::unexpected(title.error());
  auto subtitle = group_picture(*package, "Pogo_Subtitle_ENG.tga");
  if (!subtitle) return std::unexpected(subtitle.error());
  auto wordmark = decode_png(wordmark_png());
  if (!wordmark) return std::unexpected(wordmark.error());

  const std::int64_t w_t = title->width, h_t = title->height;
  const std::int64_t w_s = subtitle->width, h_s = subtitle->height;
  const std::int64_t w_w = wordmark->width, h_w = wordmark->height;
  const std::int64_t width = std::max({w_t, w_s, w_w});
  const std::int64_t ys = h_t * 50 / 100;
  const std::int64_t yw = h_t * 50 / 100 + h_s * 58 / 100;
  const std::int64_t height = std::max(h_t, yw + h_w);
  const Layer layers[] = {
      {&*title, (width - w_t) / 2, 0},
      {&*subtitle, (width - w_s) / 2, ys},
      {&*wordmark, (width - w_w) / 2, yw},
  };
  auto picture = compose_layers(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), layers);
  if (!picture) return std::unexpected(picture.error());
  auto png = encode_png(*picture);
  if (!png) return std::unexpected(png.error());

  if (auto made = platform::create_folders(logo.parent_path()); !made) return std::unexpected(made.error());
  std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto w = platform::write_file_atomic(logo, bytes); !w) {
    return std::unexpected("Could not save the launcher logo: " + w.error());
  }
  return {};
}

std::expected<void, std::string> ensure_launcher_logo(const std::filesystem::path& archive,
                                                      const std::filesystem::path& logo) {
  std::error_code ec;
  if (std::filesystem::exists(logo, ec)) return {};
  if (!std::filesystem::exists(archive, ec)) return {};
  return compose_launcher_logo(archive, logo);
}

}  // namespace lumo::formats
