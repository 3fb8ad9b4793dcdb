#pragma once
#include "testkit/author.hpp"
#include "testkit/writers.hpp"

namespace lumo::author {

// The fixed demo disc: disc ID SKQP4Z with a real default.rcf whose front-end package holds the two
// title texture groups, so a preparation composes a real logo. Deterministic byte for byte.
DiscSpec demo_spec();

// The demo's action-font package: the eight button textures the prompt pack reads, each a 32 x 32
// colour-mapped picture of a Wii button inside its texture chunk.
std::vector<unsigned char> action_font_package();

// The demo's compiled front-end script ("fighttrees\\Frontend.bfig"): the Lua 5.1 header at
// offset 4, five level starts in L0, and the boot, title and licence records an area start rewires.
std::vector<unsigned char> frontend_script();

// The demo archive's members for the episodes: the frontend and the level packages of L0 to L9.
std::vector<writers::ArchiveEntry> episode_members();

// The demo's sound.rcf: music and ambience in both sound codecs, mono and stereo at several rates,
// and the sound scripts that place them in the menus and levels.
std::vector<unsigned char> demo_sound_archive();

}  // namespace lumo::author
