// The encoder of every integer sequence the writer emits (integer columns,
// validity masks, text indices and offsets). It measures a fixed set of
// candidate chains by their compact size and keeps the smallest:
//   [ByteArray], [IntegerPacking, ByteArray],
//   [Delta, ByteArray], [Delta, IntegerPacking, ByteArray],
//   [RunLength, ByteArray], [RunLength, IntegerPacking, ByteArray].
// Run-length always works on the original values, never on differences.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/bcif/codec/encoding.hpp"
#include "trevanix/bcif/writer/encoded_data.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"

namespace trevanix::bcif::writer {

template <class T>
using EncodeResult = trevanix::core::Result<T, trevanix::core::Diagnostic>;

// E1401 "integer column cannot be represented", no context.
trevanix::core::Diagnostic encoding_error();

// The narrowest BinaryCIF integer type holding [minimum, maximum], tried in
// the order Uint8, Int8, Uint16, Int16, Uint32, Int32; none when no type fits.
std::optional<DataType> integer_column_type(std::int64_t minimum, std::int64_t maximum);

// The smallest encoding of `values`; E1401 when they fit no integer type.
EncodeResult<EncodedData> encode_integers(std::span<const std::int64_t> values);

// The encoding `encode_integers` chooses, measured but not yet written: the
// candidates are compared by their exact compact sizes, computed from the
// values without building any candidate's bytes, and only the winner is
// written. Its data is the values themselves, their differences (Delta
// first) or their runs (RunLength first).
struct IntegerPlan {
  enum class Source : std::uint8_t { Values, Differences, Runs };
  Source source = Source::Values;
  std::vector<Encoding> chain;
  std::uint64_t data_length = 0;
  // Compact size of the chain and the data.
  std::uint64_t size = 0;
};

EncodeResult<IntegerPlan> plan_integers(std::span<const std::int64_t> values);

// The encoded data of a plan made for the same `values`.
EncodeResult<EncodedData> write_plan(std::span<const std::int64_t> values, const IntegerPlan& plan);

// The values as one ByteArray of their column type; none when none fits.
std::optional<EncodedData> plain(std::span<const std::int64_t> values, std::int64_t minimum,
                                 std::int64_t maximum);

// The IntegerPacking candidate; none unless its data is strictly shorter
// than `plain_length` bytes.
EncodeResult<std::optional<EncodedData>> packed(std::span<const std::int64_t> values,
                                                std::int64_t minimum, std::uint64_t plain_length);

// The better of plain and packed for an already transformed sequence, with
// `transform` put in front of its chain; none when plain gives none.
EncodeResult<std::optional<EncodedData>> transformed(std::span<const std::int64_t> sequence,
                                                     const Encoding& transform);

// Whether `transform` over `count` values could beat `best_size` even if
// every transformed value took one byte.
bool can_outperform(const Encoding& transform, std::uint64_t count, std::uint64_t best_size);

// Appends one packing word little-endian in `byte_count` bytes; E1401 when
// the word does not fit that width and signedness.
EncodeResult<void> push_packed_word(std::vector<std::uint8_t>& bytes, std::int64_t word,
                                    std::uint8_t byte_count, bool is_unsigned);

}  // namespace trevanix::bcif::writer
