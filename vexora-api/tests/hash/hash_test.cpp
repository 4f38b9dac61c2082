// SHA-256 and SipHash against their published vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexora/api/hash/sha256.hpp"
#include "vexora/api/hash/siphash.hpp"

namespace vexora::api {
namespace {

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesDigestAsTheWholeText) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{55}, text.size()}) {
    Sha256 hasher;
    hasher.update(std::string_view(text).substr(0, cut));
    hasher.update(std::string_view(text).substr(cut));
    EXPECT_EQ(hasher.finish_hex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
        << cut;
  }
}

// The reference vectors of SipHash-2-4: key 00..0f, message 00..(n-1).
// They check the rounds, block loading and length byte that SipHash-1-3
// shares.
TEST(SipHash, PublishedSipHash24Vectors) {
  struct Case {
    std::size_t length;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL},
      {9, 0x9e0082df0ba9e4b0ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>(i);
    EXPECT_EQ(siphash(2, 4, key, message), c.want) << "length " << c.length;
  }
}

// SipHash-1-3 with the zero key; the same values are confirmed by an
// independent implementation in the Python tests.
TEST(SipHash, OneThreeZeroKey) {
  EXPECT_EQ(siphash13_zero_key(std::string("\x00\x00\x00\x80\x3f", 5)), 0x923a1192e51a326eULL);
  EXPECT_EQ(siphash13_zero_key(std::string("\x20\x01", 2)), 0x0b58ca8d30f9cd65ULL);
}

}  // namespace
}  // namespace vexora::api
