#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controls/model.hpp"
#include "core/data_folder.hpp"
#include "game/game_folder.hpp"

namespace lumo::launch {

// One prompt picture: 32 x 32 pixels from the top-left, red, green, blue, alpha.
inline constexpr std::size_t kPromptSide = 32;
inline constexpr std::size_t kPromptImageBytes = kPromptSide * kPromptSide * 4;
using PromptImage = std::array<unsigned char, kPromptImageBytes>;

// The eight Wii inputs of the action font, in pack order; input i is texture "..._texture_<10 + i>".
inline constexpr std::array<std::string_view, 8> kPromptInputs = {"a", "two", "b", "z", "minus", "plus", "c", "one"};
inline constexpr std::string_view kPromptTexturePrefix = "Harbor_final_48_texture_";
// Replacement families in pack order, after the native picture.
inline constexpr std::array<std::string_view, 3> kPromptFamilies = {"xbox", "playstation", "kbm"};

inline constexpr std::string_view kPromptPackMagic = "LQPRMT01";
inline constexpr std::size_t kPromptPackBytes = kPromptPackMagic.size() + kPromptInputs.size() * 4 * kPromptImageBytes;
inline constexpr std::string_view kActionFontMember = "package\\b4c85fe7.p3d";

// One replacement icon of the program's own: a 32 x 32 RGBA PNG for a family's button or key.
struct PromptIcon {
  std::string_view family;
  std::string_view key;
  std::span<const unsigned char> png;
};

// The 167 icons shipped with the launcher, drawn by tools/prompt_icons/draw-icons.
std::span<const PromptIcon> builtin_prompt_icons();

// The action font's eight pictures, in the order of kPromptInputs.
using NativePrompts = std::array<PromptImage, kPromptInputs.size()>;

// Walks the action-font package strictly and converts its eight colour-mapped textures.
std::expected<NativePrompts, std::string> read_native_prompts(std::span<const unsigned char> package);

// The icon key a binding token names for `family`, or "" when that family does not consider it.
std::string prompt_icon_key(std::string_view family, std::string_view token);

// The whole pack: magic, then per input the native picture and one picture per family chosen from
// player 1's bindings.
std::expected<std::vector<unsigned char>, std::string> render_prompt_pack(const NativePrompts& native,
                                                                          const controls::Controls& player1,
                                                                          std::span<const PromptIcon> icons);

// Reads files/default.rcf of the game folder and publishes button-prompts.bin in the profile folder
// (which must exist) through button-prompts.pending, so a running game never reads half a pack.
// A failure leaves the previous pack in place.
std::expected<void, std::string> build_prompt_pack(const game::GameFolder& game, const core::ProfileFolder& profile,
                                                   const controls::Controls& player1,
                                                   std::span<const PromptIcon> icons = builtin_prompt_icons());

}  // namespace lumo::launch
