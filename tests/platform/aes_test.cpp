/*
 * Checks AES-128 decryption in CBC mode against a published example, then through the ways a
 * caller may use it: separate or shared buffers, a message split into runs, changing keys, bad
 * lengths and several threads at once. All the cases share the same constant key, IV, ciphertext
 * and plaintext and work on copies of the ciphertext.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/aes.hpp"

namespace lumo {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "7649" gives 0x76 and 0x49. An odd last digit is dropped.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// The text must hold no more than 32 digits, as the copy goes by the length of the text and not of
// the key. A shorter one leaves the rest zero.
platform::AesKey key_of(std::string_view h) {
  platform::AesKey k{};
  const Bytes b = hex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// The CBC-AES128 decryption example of NIST SP 800-38A (F.2.2).
const platform::AesKey kKey = key_of("2b3f4c92420bce57e3989dce43c2c7c5");
const Bytes kIv = hex("009e604a6e419cd6a010ed980eea3d8a");
// Four blocks of 16 bytes, 64 in all.
const Bytes kCipher = hex(
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
const Bytes kPlain = hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

TEST(AesCbc, DecryptsTheStandardVectorInPlaceApartAndInChainedRuns) {
  Bytes out(kCipher.size());
  ASSERT_TRUE(platform::aes_cbc_decrypt(kKey, kIv.data(), kCipher, out));
  EXPECT_EQ(out, kPlain);

  // CBC combines each decrypted block with the ciphertext block before it, so working in place
  // requires keeping that block before it is overwritten.
  Bytes in_place = kCipher;
  ASSERT_TRUE(platform::aes_cbc_decrypt(kKey, kIv.data(), in_place));
  EXPECT_EQ(in_place, kPlain);

  // Two runs, the second chained on the last cipher block of the first, as clusters are read.
  Bytes runs = kCipher;
  ASSERT_TRUE(platform::aes_cbc_decrypt(kKey, kIv.data(), std::span(runs).first(16)));
  // The chaining block is taken from kCipher because the first 16 bytes of runs are already
  // plaintext by now.
  ASSERT_TRUE(platform::aes_cbc_decrypt(kKey, kCipher.data(), std::span(runs).subspan(16)));
  EXPECT_EQ(runs, kPlain);

  // The IV given is the caller's: it is not changed by the call.
  EXPECT_EQ(kIv, hex("009e604a6e419cd6a010ed980eea3d8a"));
}

TEST(AesCbc, AnotherKeyOnTheSameThreadIsTakenAndGivenBack) {
  const platform::AesKey other = key_of("009e604a6e419cd6a010ed980eea3d8a");
  Bytes a = kCipher, b = kCipher;
  ASSERT_TRUE(platform::aes_cbc_decrypt(kKey, kIv.data(), a));
  ASSERT_TRUE(platform::aes_cbc_decrypt(other, kIv.data(), b));
  EXPECT_NE(b, kPlain);
  // Going back to the first key shows that nothing of the second one stays behind on this thread.
  Bytes c = kCipher;
  ASSERT_TRUE(platform::aes_cbc_decrypt(kKey, kIv.data(), c));
  EXPECT_EQ(c, kPlain);
}

TEST(AesCbc, RefusesPartialBlocksAndShortOutput) {
  Bytes out(kCipher.size());
  // 15 bytes is one short of a block. The next call has whole blocks but offers 48 bytes of output
  // for 64 of input.
  EXPECT_FALSE(platform::aes_cbc_decrypt(kKey, kIv.data(), std::span(kCipher).first(15), out));
  EXPECT_FALSE(platform::aes_cbc_decrypt(kKey, kIv.data(), kCipher, std::span(out).first(48)));
  EXPECT_TRUE(platform::aes_cbc_decrypt(kKey, kIv.data(), std::span(kCipher).first(0), out)) << "no blocks is no error";
}

TEST(AesCbc, ManyThreadsAtOnce) {
  std::atomic<int> wrong{0};
  {
    // The inner scope makes the jthreads join as it closes, so the counter is read only after all
    // 800 decryptions are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          Bytes data = kCipher;
          if (!platform::aes_cbc_decrypt(kKey, kIv.data(), data) || data != kPlain) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace lumo
