// Fingerprints: known values, and the byte stream rebuilt by hand for every
// node kind and hashed with a separate FNV-1a loop.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "trevanix/query/execution/query.hpp"

namespace trevanix::query {
namespace {

// The stream as the format describes it, built independently of Encoder.
struct Stream {
  // Bytes gather here in call order and are hashed only in hash_text, so one stream can be chained
  // up piece by piece in the order the nodes are written.
  std::vector<std::uint8_t> bytes;
  Stream& b(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // Shifting puts the low byte first whatever the host's byte order: le(0x0102, 4) appends 02 01
  // 00 00. n must not exceed 8, since a shift by 64 or more is undefined.
  Stream& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Stream& u32(std::uint32_t v) { return le(v, 4); }
  Stream& w(std::uint64_t v) { return le(v, 8); }
  // The bit pattern is written, not the numeric value, so -0.0f gives 00 00 00 80 and differs from
  // 0.0f, and infinity needs no special case.
  Stream& f32(float v) { return le(std::bit_cast<std::uint32_t>(v), 4); }
  Stream& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
  // The length goes first, so neighbouring texts cannot run together: "ALA", "", "GLY" stays three
  // values, the empty one being eight zero bytes.
  Stream& t(const std::string& s) {
    w(s.size());
    for (char c : s) bytes.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  std::string hash_text() const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a xors the byte in before multiplying; the other order is a different hash. The product
    // wraps modulo 2^64, which unsigned arithmetic guarantees.
    for (std::uint8_t x : bytes) h = (h ^ x) * 0x100000001b3ull;
    // Sixteen hex digits and the terminating null.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string("query-fnv1a64:") + buf;
  }
};

// A text that fails to compile is reported here and yields an empty string, so the remaining rows
// of the caller's table still run.
std::string fingerprint_of(const std::string& text) {
  auto q = Query::compile(text);
  EXPECT_TRUE(q.ok()) << text;
  if (!q.ok()) return {};
  return q->fingerprint().text();
}

// Literal digests pin the format itself, which a change made alike to the encoder and to Stream
// would slip past. The three spellings of protein and water share one value because keyword case
// and redundant parentheses leave no mark on the tree.
TEST(Fingerprint, KnownValues) {
  const struct {
    const char* text;
    const char* fingerprint;
  } cases[] = {
      {"all", "query-fnv1a64:af63bd4c8601b7df"},
      {"none", "query-fnv1a64:af63bc4c8601b62c"},
      {"around 5 all", "query-fnv1a64:00bfa345e0edb036"},
      {"within 5 of all", "query-fnv1a64:73b91ad9e30bce04"},
      {"protein and water", "query-fnv1a64:aef2dada36fb5f6a"},
      {"PROTEIN AND water", "query-fnv1a64:aef2dada36fb5f6a"},
      {"(protein) and (water)", "query-fnv1a64:aef2dada36fb5f6a"},
      {"name CA", "query-fnv1a64:53469673b509e01a"},
      {"smarts '[$(C=O)]'", "query-fnv1a64:85749cee4584c680"},
  };
  for (const auto& c : cases) EXPECT_EQ(fingerprint_of(c.text), c.fingerprint) << c.text;
}

TEST(Fingerprint, StreamOfEveryNodeKind) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    Stream stream;
  } cases[] = {
      {"all", Stream().b(0)},
      {"around 5 all", Stream().b(9).b(2).f32(5).b(0)},
      {"within 5 of all", Stream().b(9).b(0).f32(5).b(0)},
      {"smarts '[$(C=O)]'",
       Stream().b(16).w(1).w(1).w(1).b(0).w(13)
           .w(2).w(1).w(1).b(0).w(1).b(6).w(1).w(1).b(0).w(1).b(8).w(1).w(0).w(1).w(2).w(1)
           .w(0)},
      {"protein and water", Stream().b(2).b(14).w(0).b(14).w(7)},
      {"name CA", Stream().b(11).w(15).w(1).t("CA")},
      {"water or not ion and global hetero",
       Stream().b(3).b(14).w(7).b(2).b(4).b(14).w(8).b(5).b(14).w(11)},
      {"byres same chain as bonded 2 group g",
       Stream().b(6).b(7).w(1).b(8).u32(2).b(12).t("g")},
      {"same auth_name as chirality R", Stream().b(7).w(6).w(17).b(15).t("R")},
      {"atom A -1 CA", Stream().b(13).t("A").u32(0xffffffffu).t("CA")},
      {"prop abs occupancy <= 0.5", Stream().b(10).w(34).w(1).f64(0.5).b(1)},
      {"2 != pae", Stream().b(10).w(36).w(5).f64(2).b(0)},
      {"x > 1.1", Stream().b(10).w(26).w(2).f64(1.10000002384185791015625).b(0)},
      {"resname ALA '' GLY", Stream().b(11).w(12).w(3).t("ALA").t("").t("GLY")},
      {"beyond -0 of sphzone 1 sphlayer 2 3 isolayer 4 5 none",
       Stream().b(9).b(1).f32(-0.0f).b(9).b(3).f32(1).b(9).b(4).f32(2).f32(3).b(9).b(5).f32(4)
           .f32(5).b(1)},
      {"cyzone 1 2 3 cylayer 4 5 6 7 point 8 9 10 inf",
       Stream().b(9).b(6).f32(1).f32(2).f32(3).b(9).b(7).f32(4).f32(5).f32(6).f32(7).b(9).b(8)
           .f32(8).f32(9).f32(10).f32(inf)},
      // Every atom test and bond expression of the SMARTS stream.
      {"smarts '[!C;r;R2,x2v4-2@@,D3X4Aa*R]!@[$(*~c)H]!=[#200]=C'",
       Stream()
           .b(16)
           .w(4)
           // atom 0: three alternatives
           .w(3)
           .w(3).b(1).w(1).b(6).b(0).w(9).w(0).b(0).w(8).w(1).b(2)
           .w(4).b(0).w(11).b(2).b(0).w(10).b(4).b(0).w(7).b(0xfe).b(0).w(12).w(1)
           .w(6).b(0).w(4).b(3).b(0).w(5).b(4).b(0).w(3).b(0).w(2).b(0).w(0).b(0).w(8).w(0)
           // atom 1: a nested pattern, then one hydrogen
           .w(1).w(2).b(0).w(13)
           .w(2).w(1).w(1).b(0).w(0).w(1).w(2).b(0).w(1).b(6).b(0).w(2)
           .w(1).w(0).w(1).w(1)
           .b(0).w(6).b(1)
           // atoms 2 and 3
           .w(1).w(1).b(0).w(1).b(0)
           .w(1).w(1).b(0).w(1).b(6)
           // bonds: not in a ring, not double, double
           .w(3).w(0).w(1).w(3).b(0).w(1).w(2).w(4).w(1).w(2).w(3).w(2).w(1)},
      // Tags only on the way down the left spine; right operands follow in order.
      {"(all and none) or (none and all)", Stream().b(3).b(2).b(0).b(1).b(2).b(1).b(0)},
      {"all or (none or (all or none))", Stream().b(3).b(0).b(3).b(1).b(3).b(0).b(1)},
  };
  // Only digests are compared, so a failure does not show which byte differs; the printed text
  // tells which row to take apart.
  for (const auto& c : cases) EXPECT_EQ(fingerprint_of(c.text), c.stream.hash_text()) << c.text;
}

TEST(Fingerprint, OnlyTheTreeCounts) {
  const struct {
    const char* a;
    const char* b;
    // Whether the two fingerprints must agree; a false row fails when they collide.
    bool same;
  } cases[] = {
      {"x > 1.5", "1.5 < x", true},    // 1.5 is exact in 32 bits
      {"x > 1.1", "1.1 < x", false},   // the column-first form holds the widened float
      {"within 1e39 of all", "within inf of all", true},
      {"name CA", "name ca", false},
      {"around 5 all", "within 5 of all", false},
      // W4001 is on the first only.
      {"protein and water or ligand", "(protein and water) or ligand", true},
      {"  all ", "all", true},
      {"tempfactor > 1", "BFACTOR > 1", true},
      {"within 0 of all", "within -0 of all", false},
  };
  // 1e39 lies above the largest 32-bit float, about 3.4e38, so as a distance it ends up as
  // infinity. 0 and -0 compare equal as numbers but differ in the sign bit, which is hashed.
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint_of(c.a) == fingerprint_of(c.b), c.same) << c.a << " / " << c.b;
  }
}

// The values are built directly from integers, because a compiled query seldom hashes to one with
// leading zeros. 0xabc has three digits and so needs thirteen zeros in front.
TEST(Fingerprint, TextIsZeroPadded) {
  EXPECT_EQ(QueryFingerprint{0}.text(), "query-fnv1a64:0000000000000000");
  EXPECT_EQ(QueryFingerprint{0xabc}.text(), "query-fnv1a64:0000000000000abc");
  EXPECT_EQ(QueryFingerprint{~0ull}.text(), "query-fnv1a64:ffffffffffffffff");
}

}  // namespace
}  // namespace trevanix::query
