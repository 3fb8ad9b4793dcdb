/*
 * Checks the SHA-256 digest against known answers, in one call and in pieces on several threads,
 * and checks that random hex strings have the right form and that secrets compare equal only when
 * length and every byte agree.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/random.hpp"
#include "platform/sha256.hpp"

namespace lumo {
namespace {

// The span only points into the text, so the string behind it has to outlive its use.
std::span<const unsigned char> bytes_of(std::string_view s) { return {reinterpret_cast<const unsigned char*>(s.data()), s.size()}; }

TEST(Sha256, KnownAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [message, digest] : cases) {
    // Only the first 20 characters, or a failure would print the million-letter message.
    SCOPED_TRACE(message.substr(0, 20));
    EXPECT_EQ(platform::sha256_hex(bytes_of(message)), digest);
    // The same digest fed in uneven pieces, from several threads with their own digests at once.
    std::vector<std::string> results(4);
    {
      // The jthreads join at the end of this block, so the results are complete before they are
      // compared.
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < results.size(); ++t) {
        // t is captured by value because the loop goes on changing it; each thread writes only its
        // own slot.
        threads.emplace_back([&, t] {
          platform::Sha256 h;
          std::string_view rest = message;
          // Thread 0 feeds pieces of 1, 4, 13, 40 bytes and so on, thread 1 of 2, 7, 22; an empty
          // message gets no update at all.
          for (std::size_t piece = 1 + t; !rest.empty(); piece = piece * 3 + 1) {
            const auto n = std::min(piece, rest.size());
            h.update(bytes_of(rest.substr(0, n)));
            rest.remove_prefix(n);
          }
          results[t] = h.hex();
        });
      }
    }
    for (const auto& r : results) EXPECT_EQ(r, digest);
  }
}

TEST(Random, HexOfTheAskedLengthAndNeverTwiceTheSame) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string h = platform::random_hex(16);
    // Each byte gives two digits, so 16 bytes make 32.
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(platform::random_hex(0), "");
}

TEST(Random, SecretsEqualOnlyWhenEveryByteIs) {
  const std::string token = "3f9a0c1d2e4b5a6978c0d1e2f3a4b5c6";
  const struct {
    std::string other;
    bool equal;
  } cases[] = {
      {token, true},
      {"4f9a0c1d2e4b5a6978c0d1e2f3a4b5c6", false},  // first byte
      {"3f9a0c1d2e4b5a6978c0d1e2f3a4b5c7", false},  // last byte
      {token.substr(0, 31), false},
      {token + "0", false},
      {"", false},
  };
  for (const auto& [other, equal] : cases) EXPECT_EQ(platform::secrets_equal(token, other), equal) << other;
  EXPECT_TRUE(platform::secrets_equal("", ""));
  // The explicit length keeps the byte after the zero, the only one that differs.
  EXPECT_FALSE(platform::secrets_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace lumo
