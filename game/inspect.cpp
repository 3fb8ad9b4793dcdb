#include "game/inspect.hpp"

#include <algorithm>
#include <cctype>

#include "core/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::game {

namespace {

constexpr const char* kInvalid = "[invalid]";

// The text after the last dot of the file name, upper case; none for names like ".iso".
std::string format_of(const std::filesystem::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!platform::is_valid_utf8(ext)) return {};
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return ext;
}

IsoInfo describe(const disc::Disc& disc, const std::filesystem::path& image) {
  const auto& h = disc.header();
  IsoInfo info;
  info.path = platform::display_text(image);
  // The page and the terminal show both; control bytes come out escaped, which matches no disc ID.
  const std::string id(reinterpret_cast<const char*>(h.data()), 6);
  info.game_id = platform::is_valid_utf8(id) ? platform::printable_text(id) : kInvalid;
  const auto* title_begin = h.data() + 0x20;
  const auto* title_end = h.data() + 0x60;
  const auto* nul = std::find(title_begin, title_end, 0);
  const std::string title(reinterpret_cast<const char*>(title_begin), static_cast<std::size_t>(nul - title_begin));
  info.title =
      (nul == title_end || !platform::is_valid_utf8(title)) ? kInvalid : platform::printable_text(platform::trim(title));
  info.format = format_of(image);
  std::error_code ec;
  const auto size = std::filesystem::file_size(image, ec);
  info.size = ec ? 0 : size;
  info.is_wii = disc.is_wii();

  const auto& release = releases().front();
  const std::string list = supported_release_text();
  info.supported = info.game_id == release.disc_id;
  if (info.supported) {
    info.message = release.region + " release. Ready to prepare.";
  } else if (info.game_id.size() >= 3 && info.game_id.compare(0, 3, release.disc_id, 0, 3) == 0) {
    info.message = "This is a different region/version of the game (" + info.game_id + "). This build supports " + list + ".";
  } else {
    info.message = "This is not Pogo: Lumo Quest (disc ID " + info.game_id + "). This build supports " + list + ".";
  }
  return info;
}

// The Wii common key from keys/common-key.bin in the data folder, when present and 16 bytes long.
disc::KeySource common_key_source() {
  const auto file = core::data_folder() / "keys" / "common-key.bin";
  disc::KeySource keys;
  keys.key_file = platform::display_text(file);
  if (auto bytes = platform::read_file(file); bytes && bytes->size() == 16) {
    disc::AesKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.common_key = key;
  }
  return keys;
}

}  // namespace

nlohmann::ordered_json to_json(const IsoInfo& i) {
  return nlohmann::ordered_json{{"path", i.path},       {"game_id", i.game_id}, {"title", i.title},
                                {"format", i.format},   {"size", i.size},       {"is_wii", i.is_wii},
                                {"supported", i.supported}, {"message", i.message}};
}

std::expected<IsoInfo, std::string> inspect_disc(const std::filesystem::path& image) {
  auto opened = open_release(image);
  if (!opened) return std::unexpected("Could not read this disc image: " + opened.error());
  return std::move(opened->info);
}

std::expected<OpenedRelease, std::string> open_release(const std::filesystem::path& image) {
  auto disc = disc::Disc::open(image);
  if (!disc) return std::unexpected(disc.error());
  IsoInfo info = describe(*disc, image);
  const ReleaseRecord* release = info.supported ? &releases().front() : nullptr;
  return OpenedRelease{std::move(*disc), std::move(info), release};
}

std::expected<DiscContents, std::string> OpenedRelease::read_contents() {
  auto volume = disc.open_data_volume(common_key_source());
  if (!volume) return std::unexpected(volume.error());
  auto sys = disc::read_system_files(**volume);
  if (!sys) return std::unexpected(sys.error());
  auto table = disc::parse_fst(sys->fst, (*volume)->offset_shift());
  return DiscContents{std::move(*volume), std::move(*sys), std::move(table)};
}

}  // namespace lumo::game
