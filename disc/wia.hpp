#pragma once
// WIA and RVZ containers: compressed chunks, with Wii partition data stored decrypted.
#include <expected>
#include <memory>
#include <string>

#include "disc/blob.hpp"

namespace lumo::disc {

std::expected<std::unique_ptr<BlobReader>, std::string> open_wia(RawFile file);

}  // namespace lumo::disc
