// The binary fields of an MMTF file: a 12-byte big-endian header (strategy,
// value count, parameter) and a payload packed by one of the numbered
// strategies. Each decoder returns the whole array or exactly one finding.
//
// A short field can declare up to 2^31 - 1 values (one run-length pair
// does it in 20 bytes), so every decoder first makes a count-only pass that
// runs every check and allocates nothing, and only then writes values, at
// most `limit` of them. Callers that know how many values they can use pass
// that number and never pay for what a field merely declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::pdb::mmtf {

template <class T>
using CodecResult = core::Result<T, core::Diagnostic>;

inline constexpr std::size_t kAllValues = std::numeric_limits<std::size_t>::max();

struct Header {
  static constexpr std::size_t kSize = 12;

  std::uint32_t codec = 0;
  std::int32_t length = 0;  // never negative in a header that reads
  std::int32_t param = 0;

  // Fewer than 12 bytes, or a negative length, is a finding.
  static CodecResult<Header> read(std::span<const std::uint8_t> bytes);
};

// "unsupported or invalid MMTF codec" with "target" ("integer",
// "floating-point" or "fixed-width string") and "codec".
core::Diagnostic codec_error(std::string_view target, std::int32_t codec);
// "MMTF decoded length disagrees with its header" (TREVANIX-E1103).
core::Diagnostic length_error(std::uint64_t expected, std::uint64_t actual);
// The divisor of strategies 9 to 13; zero is a finding.
CodecResult<float> float_divisor(std::int32_t param);

// Count-only passes: every check and finding of the matching decoder, and
// the number of values the field decodes to.
CodecResult<std::uint32_t> count_i32(std::span<const std::uint8_t> bytes);
CodecResult<std::uint32_t> count_f32(std::span<const std::uint8_t> bytes);
CodecResult<std::uint32_t> count_chars(std::span<const std::uint8_t> bytes);
CodecResult<std::uint32_t> count_strings(std::span<const std::uint8_t> bytes);

// The decoders: the count-only pass, then the first `limit` values (all of
// them by default).
CodecResult<std::vector<std::int32_t>> decode_i32(std::span<const std::uint8_t> bytes,
                                                  std::size_t limit = kAllValues);
CodecResult<std::vector<float>> decode_f32(std::span<const std::uint8_t> bytes,
                                           std::size_t limit = kAllValues);
CodecResult<std::vector<std::uint8_t>> decode_chars(std::span<const std::uint8_t> bytes,
                                                    std::size_t limit = kAllValues);
CodecResult<std::vector<std::string>> decode_strings(std::span<const std::uint8_t> bytes,
                                                     std::size_t limit = kAllValues);

// The same values after a count-only pass of the same bytes has answered
// `count`: the checks are not run again, so a read that counts every field
// first does not pay for them twice. Bytes whose count pass did not answer
// `count` decode to at most `count` values, with no finding promised.
CodecResult<std::vector<std::int32_t>> decode_counted_i32(std::span<const std::uint8_t> bytes,
                                                          std::uint32_t count,
                                                          std::size_t limit = kAllValues);
CodecResult<std::vector<float>> decode_counted_f32(std::span<const std::uint8_t> bytes,
                                                   std::uint32_t count,
                                                   std::size_t limit = kAllValues);
CodecResult<std::vector<std::uint8_t>> decode_counted_chars(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t count,
                                                            std::size_t limit = kAllValues);
CodecResult<std::vector<std::string>> decode_counted_strings(std::span<const std::uint8_t> bytes,
                                                             std::uint32_t count,
                                                             std::size_t limit = kAllValues);

// The same values into `out`, storage the caller has sized: at most
// out.size() of them are written, and `out` is cut to those written (on a
// finding it holds no meaning). A caller that decodes on pool threads
// sizes the storage on its own thread, so the memory comes from that
// thread's allocator and serves it again once given back.
CodecResult<void> decode_counted_i32_into(std::span<const std::uint8_t> bytes, std::uint32_t count,
                                          std::vector<std::int32_t>& out);
CodecResult<void> decode_counted_f32_into(std::span<const std::uint8_t> bytes, std::uint32_t count,
                                          std::vector<float>& out);
CodecResult<void> decode_counted_chars_into(std::span<const std::uint8_t> bytes,
                                            std::uint32_t count, std::vector<std::uint8_t>& out);

// Hands every value of an integer field to `visit`, in order, without
// building the array; `visit` returns false to stop early. The count-only
// pass runs first, so a finding comes before any value is visited.
CodecResult<std::uint32_t> visit_i32(std::span<const std::uint8_t> bytes,
                                     const std::function<bool(std::int32_t)>& visit);

}  // namespace trevanix::pdb::mmtf
