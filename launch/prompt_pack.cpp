/*
 * Builds the pack of button pictures that sets each Wii input's own picture beside replacements
 * for other controllers. build_prompt_pack finds the action font in the game archive,
 * read_native_prompts walks its nested chunks into eight native pictures, and render_prompt_pack
 * adds what family_image picks from player 1's bindings. A picture without a matching icon falls
 * back to the native one, but a broken icon or package ends the build with an error. Disk is
 * written only once the whole pack exists in memory, so earlier failures leave no file behind.
 */
#include "launch/prompt_pack.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "controls/input_map.hpp"
#include "formats/archive.hpp"
#include "formats/png.hpp"
#include "platform/byte_order.hpp"
#include "platform/files.hpp"
#include "platform/ascii.hpp"

namespace lumo::launch {

namespace {

using Bytes = std::span<const unsigned char>;

// The real action font is a few hundred kilobytes; the cap keeps a lying archive index from making
// us read gigabytes into memory.
constexpr std::uint64_t kMaxActionFontBytes = 16ull << 20;
// Real packages nest a handful of levels; the bound keeps a hostile package from exhausting the stack.
constexpr unsigned kMaxChunkDepth = 16;

constexpr std::uint32_t kRootChunk = 0xFF443350;
constexpr std::uint32_t kTextureChunk = 0x00019001;
constexpr std::uint32_t kImageChunk = 0x00019002;
// Three 32-bit words open a chunk: id, header size h and total size s. h counts these 12 bytes
// plus the chunk's own data, and s adds the children, which therefore lie from p + h to p + s.
constexpr std::uint64_t kChunkHeader = 12;
// The image chunk: its 12-byte header, a 32-bit length, then the TGA file.
constexpr std::uint32_t kTgaBytes = 18 + 256 * 4 + kPromptSide * kPromptSide;
// The TGA takes 18 + 1024 + 1024 = 2066 bytes, which makes the chunk 12 + 4 + 2066 = 2082.
constexpr std::uint32_t kImageChunkBytes = kChunkHeader + 4 + kTgaBytes;

constexpr const char* kNotFound = "The Lumo action font package was not found.";
constexpr const char* kBadSize = "Unexpected action font package size.";
constexpr const char* kBadPackage = "Unsupported frontend prompt package.";
constexpr const char* kBadHeader = "Invalid prompt package header.";
constexpr const char* kBadNesting = "Prompt package nesting is invalid.";
constexpr const char* kTruncatedChunk = "Truncated prompt chunk.";
constexpr const char* kBadChunk = "Invalid prompt chunk.";
constexpr const char* kBadName = "Invalid prompt name.";
constexpr const char* kDuplicate = "Duplicate action prompt texture.";
constexpr const char* kNoImage = "Missing native prompt image.";
constexpr const char* kBadImageSize = "Unexpected native prompt image size.";
constexpr const char* kBadImageFormat = "Unsupported native prompt image format.";
constexpr const char* kTruncatedRead = "Truncated prompt texture.";
constexpr const char* kMissingTextures = "The Lumo action font is missing one or more button textures.";
constexpr const char* kBadIcon = "Invalid replacement prompt dimensions.";
constexpr const char* kWriteFailed = "Could not write button prompts: ";
constexpr const char* kPublishFailed = "Could not publish button prompts: ";

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

std::expected<std::uint32_t, std::string> u32_at(Bytes bytes, std::uint64_t offset) {
  // The offset is tested first because the unsigned subtraction would wrap for an offset past the
  // end.
  if (offset > bytes.size() || bytes.size() - offset < 4) return fail(kTruncatedRead);
  return platform::le32(bytes.data() + offset);
}

// Evaluates expr once, then returns its error from the enclosing function or declares var with a
// copy of the value. It expands to several statements, so it cannot be the body of an if without
// braces.
#define LUMO_TRY(var, expr)                                          \
  auto var##_result = (expr);                                        \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = *var##_result

// The TGA header bytes the format fixes (origin bytes 8 to 11 are free).
bool tga_header_ok(const unsigned char* tga) {
  return tga[0] == 0 && tga[1] == 1 && tga[2] == 1 && platform::le32(tga + 3) == 0x01000000 && tga[7] == 32 &&
         platform::le32(tga + 12) == 0x00200020 && tga[16] == 8 && tga[17] == 32;
}

// State of one pass over a package, which must outlive it. A slot stays empty until its texture
// has passed the checks, so an empty slot after the walk means a missing picture.
struct Walk {
  Bytes bytes;
  std::array<std::optional<PromptImage>, kPromptInputs.size()> slots;

  // Which action texture a stored name is, by exact bytes.
  static std::optional<std::size_t> texture_slot(std::string_view name) {
    if (!name.starts_with(kPromptTexturePrefix)) return std::nullopt;
    const auto number = name.substr(kPromptTexturePrefix.size());
    for (std::size_t i = 0; i < kPromptInputs.size(); ++i) {
      // Plain decimal is compared: "10" is slot 0 (a) and "17" slot 7 (one), while "18" and "010"
      // match nothing.
      if (number == std::to_string(10 + i)) return i;
    }
    return std::nullopt;
  }

  // Converts the texture chunk at p, whose extent walk has already checked, into its slot. A
  // second texture for the same slot is an error rather than a replacement.
  std::expected<void, std::string> texture(std::uint64_t p, std::uint32_t h, std::uint32_t s, std::size_t slot) {
    if (slots[slot]) return fail(kDuplicate);
    const std::uint64_t body = s - h;
    if (body < kChunkHeader) return fail(kNoImage);
    const std::uint64_t img = p + h;
    LUMO_TRY(type, u32_at(bytes, img));
    LUMO_TRY(img_total, u32_at(bytes, img + 8));
    // The image's total must equal the texture's whole body, which refuses a second child or
    // trailing bytes.
    if (type != kImageChunk || img_total != body) return fail(kNoImage);
    LUMO_TRY(length, u32_at(bytes, img + 12));
    LUMO_TRY(img_h, u32_at(bytes, img + 4));
    // These fixed sizes keep the header, palette and index reads below inside the chunk, so they
    // need no bounds checks of their own.
    if (length != kTgaBytes || body != kImageChunkBytes || img_h != kImageChunkBytes) return fail(kBadImageSize);
    const unsigned char* tga = bytes.data() + img + 16;
    if (!tga_header_ok(tga)) return fail(kBadImageFormat);
    const unsigned char* palette = tga + 18;
    const unsigned char* index = palette + 256 * 4;
    PromptImage& out = slots[slot].emplace();
    for (std::size_t i = 0; i < kPromptSide * kPromptSide; ++i) {
      // Index 5 reads palette bytes 20 to 23, and a one-byte index cannot pass entry 255. Entries
      // are stored blue, green, red, alpha, so the first and third bytes swap places on output.
      const unsigned char* bgra = palette + std::size_t{index[i]} * 4;
      out[i * 4] = bgra[2];
      out[i * 4 + 1] = bgra[1];
      out[i * 4 + 2] = bgra[0];
      out[i * 4 + 3] = bgra[3];
    }
    return {};
  }

  // Visits the siblings between start and end, recursing into their children; end must not exceed
  // the package size. Chunks with unknown ids are still descended into, so textures are found at
  // whatever level they sit.
  std::expected<void, std::string> walk(std::uint64_t start, std::uint64_t end, unsigned depth) {
    if (depth > kMaxChunkDepth) return fail(kBadNesting);
    for (std::uint64_t p = start; p < end;) {
      if (end - p < kChunkHeader) return fail(kTruncatedChunk);
      LUMO_TRY(id, u32_at(bytes, p));
      LUMO_TRY(h, u32_at(bytes, p + 4));
      LUMO_TRY(s, u32_at(bytes, p + 8));
      // Keeps the chunk inside its parent, and since s is at least h and h at least 12, p moves
      // forward on each round and the loop ends.
      if (s > end - p || h < kChunkHeader || s < h) return fail(kBadChunk);
      // A name needs its length byte and at least one character after the 12 header bytes.
      if (id == kTextureChunk && h > kChunkHeader + 1) {
        const std::uint64_t n = bytes[p + 12];
        // The name must end within the header: 26 characters, as in a prefix plus "10", need h to
        // be at least 39.
        if (p + 13 + n > bytes.size() || n + 13 > h) return fail(kBadName);
        std::string_view stored(reinterpret_cast<const char*>(bytes.data() + p + 13), n);
        // The stored length may include zero padding, which would spoil the exact comparison.
        stored = stored.substr(0, stored.find('\0'));
        if (auto slot = texture_slot(stored)) {
          if (auto t = texture(p, h, s, *slot); !t) return t;
        }
      }
      // An image chunk holds picture data, which must not be parsed as chunks.
      if (id != kImageChunk && h < s) {
        if (auto c = walk(p + h, p + s, depth + 1); !c) return c;
      }
      p += s;
    }
    return {};
  }
};

// Key names the game spells with punctuation, as the icon table names them.
constexpr std::pair<std::string_view, std::string_view> kKeyNames[] = {
    {"'", "Quote"},         {",", "Comma"},         {"-", "Minus"},          {".", "Period"},
    {"/", "Slash"},         {";", "Semicolon"},     {"=", "Equals"},         {"[", "LeftBracket"},
    {"\\", "Backslash"},    {"]", "RightBracket"},  {"`", "Backquote"},      {"Keypad /", "Keypad_Divide"},
    {"Keypad *", "Keypad_Multiply"}, {"Keypad -", "Keypad_Minus"}, {"Keypad +", "Keypad_Plus"},
    {"Keypad .", "Keypad_Period"},   {"Keypad =", "Keypad_Equals"}};

// Tries the input's bindings in order and takes the first one with an icon in this family. The
// result points at the caller's decoded buffer, valid until the next call overwrites it, or is
// null when no binding has an icon.
std::expected<const PromptImage*, std::string> family_image(std::string_view family, const controls::Controls& player1,
                                                            std::string_view input, std::span<const PromptIcon> icons,
                                                            PromptImage& decoded) {
  for (const auto& token : controls::effective_binding(player1, input)) {
    const std::string key = prompt_icon_key(family, token);
    if (key.empty()) continue;
    const auto icon = std::find_if(icons.begin(), icons.end(), [&](const PromptIcon& i) {
      return i.family == family && platform::ascii_iequals(i.key, key);
    });
    if (icon == icons.end()) continue;
    auto picture = formats::decode_png(icon->png);
    if (!picture) return std::unexpected(picture.error());
    // Needs 32 * 32 * 4 = 4096 bytes, so the copy fills decoded exactly.
    if (picture->rgba.size() != kPromptImageBytes) return fail(kBadIcon);
    std::copy(picture->rgba.begin(), picture->rgba.end(), decoded.begin());
    return &decoded;
  }
  return nullptr;
}

}  // namespace

// Controller families take tokens without a colon as they are; kbm takes only the "Mouse:" and
// "Key:" forms. "Key:Left Shift" becomes "Key_Left_Shift" and "Key:Keypad /" becomes
// "Key_Keypad_Divide".
std::string prompt_icon_key(std::string_view family, std::string_view token) {
  if (family == "xbox" || family == "playstation") {
    return token.find(':') == std::string_view::npos ? std::string(token) : std::string();
  }
  if (family != "kbm") return {};
  if (token.starts_with("Mouse:")) return "Mouse_" + std::string(token.substr(6));
  if (!token.starts_with("Key:")) return {};
  std::string name(token.substr(4));
  // Must run before spaces turn into underscores, since the table lists names such as "Keypad /"
  // with their space.
  for (const auto& [from, to] : kKeyNames) {
    if (name == from) {
      name = to;
      break;
    }
  }
  std::replace(name.begin(), name.end(), ' ', '_');
  return "Key_" + name;
}

std::expected<NativePrompts, std::string> read_native_prompts(Bytes package) {
  // The size test comes first because the reads after it reach byte 12. The root's total must
  // match the package exactly, so cut or padded data is refused.
  if (package.size() < kChunkHeader || platform::le32(package.data()) != kRootChunk ||
      platform::le32(package.data() + 8) != package.size()) {
    return fail(kBadPackage);
  }
  const std::uint32_t root_h = platform::le32(package.data() + 4);
  if (root_h < kChunkHeader || root_h > package.size()) return fail(kBadHeader);
  Walk w{package, {}};
  if (auto r = w.walk(root_h, package.size(), 0); !r) return std::unexpected(r.error());
  NativePrompts out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!w.slots[i]) return fail(kMissingTextures);
    out[i] = *w.slots[i];
  }
  return out;
}

// Each input takes four pictures of 4096 bytes, so picture f of input i starts at 8 + (4 * i + f)
// * 4096, with f = 0 for the native one. The xbox picture of "two" (i = 1, f = 1) starts at 20488.
std::expected<std::vector<unsigned char>, std::string> render_prompt_pack(const NativePrompts& native,
                                                                          const controls::Controls& player1,
                                                                          std::span<const PromptIcon> icons) {
  std::vector<unsigned char> pack(kPromptPackMagic.begin(), kPromptPackMagic.end());
  pack.reserve(kPromptPackBytes);
  PromptImage decoded;
  for (std::size_t i = 0; i < kPromptInputs.size(); ++i) {
    pack.insert(pack.end(), native[i].begin(), native[i].end());
    for (auto family : kPromptFamilies) {
      LUMO_TRY(chosen, family_image(family, player1, kPromptInputs[i], icons, decoded));
      // The picture is appended before the next family_image call reuses decoded.
      const PromptImage& image = chosen ? *chosen : native[i];
      pack.insert(pack.end(), image.begin(), image.end());
    }
  }
  return pack;
}

std::expected<void, std::string> build_prompt_pack(const game::GameFolder& game, const core::ProfileFolder& profile,
                                                   const controls::Controls& player1, std::span<const PromptIcon> icons) {
  const auto archive = game.archive();
  LUMO_TRY(listing, formats::read_archive_index(archive));
  const formats::ArchiveMember* member = formats::find_member(listing, kActionFontMember);
  if (!member) return fail(kNotFound);
  if (member->size > kMaxActionFontBytes) return fail(kBadSize);
  LUMO_TRY(package, formats::read_member(archive, *member));
  LUMO_TRY(native, read_native_prompts(package));
  LUMO_TRY(pack, render_prompt_pack(native, player1, icons));

  const auto pending = profile.prompt_pack_pending();
  const std::string_view content(reinterpret_cast<const char*>(pack.data()), pack.size());
  std::error_code ec;
  // The pending file is synced before the rename, so the published name never refers to data still
  // waiting to be written.
  if (auto w = platform::write_file_synced(pending, content); !w) {
    std::filesystem::remove(pending, ec);
    return std::unexpected(kWriteFailed + w.error());
  }
  std::filesystem::rename(pending, profile.prompt_pack(), ec);
  if (ec) {
    // The message is taken first because remove overwrites ec.
    const std::string text = platform::error_text(ec);
    std::filesystem::remove(pending, ec);
    return std::unexpected(kPublishFailed + text);
  }
  return {};
}

}  // namespace lumo::launch
