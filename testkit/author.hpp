#pragma once
// Writes synthetic GameCube- and Wii-layout discs for tests and the demo disc.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::author {

struct DiscFile {
  std::string path;  // "/" separated, e.g. "files/default.rcf" is written as "default.rcf" under files/
  std::vector<unsigned char> data;
};

struct DiscSpec {
  std::string id = "SKQP4Z";
  std::string title = "Pogo: Lumo Quest";
  bool wii = false;
  std::array<unsigned char, 16> common_key{};  // encrypts the title key (Wii)
  bool encrypt = true;                          // false: Wii clusters stored in the clear
  std::vector<DiscFile> files;                  // the file system, paths relative to its root
  std::vector<unsigned char> dol;               // main.dol; empty: a small well-formed one
  bool junk_padding = false;                    // GameCube layout: fill unused space with disc padding
  std::array<unsigned char, 16> nfs_key{};      // the key an NFS image's blocks are encrypted with
};

// The raw disc bytes (what an ISO holds).
std::vector<unsigned char> build_disc(const DiscSpec& spec);

// The title key the author wraps into a Wii disc's ticket.
std::array<unsigned char, 16> title_key_of(const DiscSpec& spec);

// Writes the disc in the container named by the path's extension: .iso/.gcm, .ciso, .wbfs, and
// for Wii discs .wia (uncompressed, partition data stored decrypted, as WIA keeps it) and .nfs
// (the path names content/hif_000000.nfs; the key goes to code/htk.bin beside the content folder;
// the disc must be built with `encrypt` off, as NFS keeps partitions in the clear).
std::expected<void, std::string> write_image(const std::vector<unsigned char>& disc, const std::filesystem::path& out,
                                            const DiscSpec* spec = nullptr);

// NFS parts for `disc` beside `out` (content/hif_000000.nfs and on) and the key in code/htk.bin.
std::expected<void, std::string> write_nfs(const std::vector<unsigned char>& disc, const std::filesystem::path& out,
                                          const std::array<unsigned char, 16>& key);

// Deterministic pseudo-random bytes (xorshift), for large test discs.
std::vector<unsigned char> synthetic_data(std::uint64_t seed, std::size_t bytes);

// A small DOL: one text and one data section.
std::vector<unsigned char> sample_dol(std::uint32_t seed);

}  // namespace lumo::author
