#pragma once
// WIA and RVZ containers: compressed chunks, with Wii partition data stored decrypted.
#include <expected>
#include <memory>
#include <string>

#include "disc/blob.hpp"

namespace lumo::disc {

class Volume;

// A container that keeps Wii partition data decrypted can hand it out directly.
class DecryptedPartitions {
 public:
  virtual ~DecryptedPartitions() = default;
  // The decrypted data of the partition starting at `partition_offset` on the disc.
  virtual std::expected<std::unique_ptr<Volume>, std::string> partition_data(std::uint64_t partition_offset) = 0;
};

std::expected<std::unique_ptr<BlobReader>, std::string> open_wia(RawFile file);

}  // namespace lumo::disc
