// The fast numeric decoder: a float column decoded straight into 32-bit
// floats, one per row, without intermediate arrays. It takes only chains of
// the shape [FixedPoint | IntervalQuantization]? [Delta | RunLength]?
// [IntegerPacking]? ByteArray(integer), or a lone ByteArray of floats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "trevanix/bcif/codec/encoding.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif::codec {

namespace numeric {
// E1403 with `text` as message, no context: chain shape and metadata.
trevanix::core::Diagnostic type_error(std::string_view text);
// E1401 with `text` as message, no context: payload length and content.
trevanix::core::Diagnostic length_error(std::string_view text);
}  // namespace numeric

template <class T>
using NumericResult = trevanix::core::Result<T, trevanix::core::Diagnostic>;

// The float step taken from the chain's first element.
struct FloatTransform {
  enum class Kind : std::uint8_t { None, FixedPoint, IntervalQuantization };
  Kind kind = Kind::None;
  double factor = 1;  // FixedPoint
  double min = 0;     // IntervalQuantization
  double step = 0;    // IntervalQuantization: (max - min) / (numSteps - 1)

  float apply(std::int64_t x) const {
    switch (kind) {
      case Kind::FixedPoint: return static_cast<float>(static_cast<double>(x) / factor);
      case Kind::IntervalQuantization: return static_cast<float>(static_cast<double>(x) * step + min);
      case Kind::None: break;
    }
    return static_cast<float>(static_cast<double>(x));
  }
};

struct IntegerTransform {
  enum class Kind : std::uint8_t { None, Delta, RunLength };
  Kind kind = Kind::None;
  std::int64_t origin = 0;     // Delta
  std::uint64_t src_size = 0;  // RunLength
};

// Streams widened elements out of the borrowed ByteArray payload.
struct IntegerReader {
  bool packing = false;
  std::int64_t upper = 0;
  std::optional<std::int64_t> lower;  // none for unsigned packing
  IntegerTransform transform;
  std::span<const std::uint8_t> payload;
  std::uint64_t index = 0;
  DataType type = DataType::Int32;

  // The next element, none at the end of the payload.
  NumericResult<std::optional<std::int64_t>> next_word();
  // The next integer with packing continuation applied, none at the end.
  NumericResult<std::optional<std::int64_t>> next_value();
};

// Expands (value, length) pairs into `output`, which holds `rows` floats.
NumericResult<void> decode_runs(IntegerReader& reader, const FloatTransform& transform, std::span<float> output,
                                std::uint64_t rows);

// Decodes a float column of `rows` rows. The output is allocated only from
// sizes checked against the payload.
NumericResult<std::vector<float>> numeric_into(std::span<const Encoding> chain,
                                               std::span<const std::uint8_t> payload, std::uint64_t rows);

// The same, written into `out` (emptied first): a capacity it already has
// is used, so the memory can come from whoever reserved it.
NumericResult<void> numeric_into(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                                 std::uint64_t rows, std::vector<float>& out);

// The capacity worth reserving for numeric_into's output: `rows` when the
// payload can cover them (every row takes a word, unless runs repeat them),
// else the words the payload holds.
std::uint64_t numeric_capacity(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                               std::uint64_t rows);

}  // namespace trevanix::bcif::codec
