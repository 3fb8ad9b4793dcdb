#pragma once
#include <memory>
#include <span>
#include <string>

namespace lumo::platform {

// SHA-256 fed piece by piece; `hex` gives the 64 lowercase digits and ends the digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const unsigned char> data);
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::span<const unsigned char> data);

}  // namespace lumo::platform
