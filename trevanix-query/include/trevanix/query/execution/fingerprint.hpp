// Query fingerprint: FNV-1a 64 over a fixed little-endian byte stream of the
// syntax tree. Two texts that compile to the same tree get the same value on
// every run and machine; the source text and the warnings never enter it.
#pragma once

#include <cstdint>
#include <string>

#include "trevanix/query/language/expr.hpp"

namespace trevanix::query {

struct QueryFingerprint {
  std::uint64_t value = 0;

  // "query-fnv1a64:" and 16 zero-padded lower-case hexadecimal digits.
  std::string text() const;

  friend bool operator==(const QueryFingerprint&, const QueryFingerprint&) = default;
};

class Encoder {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
  static constexpr std::uint64_t kPrime = 0x100000001b3ull;

  std::uint64_t state = kOffsetBasis;

  void byte(std::uint8_t b) { state = (state ^ b) * kPrime; }
  // One step over a whole value zero-extended to 64 bits, not over its bytes:
  // the word-wise variant other fingerprints of this project use.
  void whole(std::uint64_t v) { state = (state ^ v) * kPrime; }
  void u32(std::uint32_t v);
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v);
  // Enum discriminants, lengths and 64-bit indices.
  void word(std::uint64_t v);
  void f64(double v);
  void text(std::string_view t);

  // Feeds one tree, depth first, left before right. Walks the tree with an
  // explicit work list, so chains as long as memory allows are fine.
  void expression(const Expr& node);
  // Feeds a SMARTS pattern field by field; recurses once per nested pattern,
  // whose depth the SMARTS parser bounds.
  void smarts(const chem::SmartsPattern& pattern);
};

QueryFingerprint fingerprint(const Expr& expression);

}  // namespace trevanix::query
