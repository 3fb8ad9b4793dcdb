#pragma once
// NFS: the format of Wii games sold on the Wii U eShop. content/hif_000000.nfs (and following
// parts) hold AES-encrypted disc blocks; the key is code/htk.bin beside the content folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "disc/blob.hpp"

namespace lumo::disc {

std::expected<std::unique_ptr<BlobReader>, std::string> open_nfs(const std::filesystem::path& first_part, RawFile first);

}  // namespace lumo::disc
