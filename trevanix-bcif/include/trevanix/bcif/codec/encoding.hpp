// One step of a BinaryCIF encoding chain. Chains list steps in the order the
// writer applied them; decoding runs them from the last back to the first.
// A step owns everything it holds (nothing points into the input buffer), so
// copying it is a deep copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trevanix/bcif/codec/data_type.hpp"
#include "trevanix/bcif/msgpack/value.hpp"

namespace trevanix::bcif {

class Encoding;

struct ByteArray {
  DataType type = DataType::Uint8;
  friend bool operator==(const ByteArray&, const ByteArray&) = default;
};

struct FixedPoint {
  double factor = 1;
  DataType src_type = DataType::Float32;
  friend bool operator==(const FixedPoint&, const FixedPoint&) = default;
};

struct IntervalQuantization {
  double min = 0;
  double max = 0;
  std::uint32_t num_steps = 0;
  DataType src_type = DataType::Float32;
  friend bool operator==(const IntervalQuantization&, const IntervalQuantization&) = default;
};

struct RunLength {
  DataType src_type = DataType::Int32;
  std::uint64_t src_size = 0;
  friend bool operator==(const RunLength&, const RunLength&) = default;
};

struct Delta {
  std::int64_t origin = 0;
  DataType src_type = DataType::Int32;
  friend bool operator==(const Delta&, const Delta&) = default;
};

struct IntegerPacking {
  std::uint8_t byte_count = 1;
  bool is_unsigned = false;
  std::uint64_t src_size = 0;
  friend bool operator==(const IntegerPacking&, const IntegerPacking&) = default;
};

struct StringArray {
  std::vector<Encoding> data_encoding;
  std::string string_data;
  std::vector<Encoding> offset_encoding;
  std::vector<std::uint8_t> offsets;
  friend bool operator==(const StringArray&, const StringArray&);
};

// The seven kinds; the value is the variant index of the file format.
enum class EncodingKind : std::uint8_t {
  ByteArray = 0,
  FixedPoint = 1,
  IntervalQuantization = 2,
  RunLength = 3,
  Delta = 4,
  IntegerPacking = 5,
  StringArray = 6,
};

inline constexpr std::array<std::string_view, 7> kEncodingKindNames = {
    "ByteArray", "FixedPoint", "IntervalQuantization", "RunLength", "Delta", "IntegerPacking", "StringArray"};

class Encoding {
 public:
  using Variant =
      std::variant<ByteArray, FixedPoint, IntervalQuantization, RunLength, Delta, IntegerPacking, StringArray>;

  Encoding(ByteArray v) : v_(std::move(v)) {}             // NOLINT: a step is its variant
  Encoding(FixedPoint v) : v_(std::move(v)) {}            // NOLINT
  Encoding(IntervalQuantization v) : v_(std::move(v)) {}  // NOLINT
  Encoding(RunLength v) : v_(std::move(v)) {}             // NOLINT
  Encoding(Delta v) : v_(std::move(v)) {}                 // NOLINT
  Encoding(IntegerPacking v) : v_(std::move(v)) {}        // NOLINT
  Encoding(StringArray v) : v_(std::move(v)) {}           // NOLINT

  EncodingKind kind() const { return static_cast<EncodingKind>(v_.index()); }
  std::string_view kind_name() const { return kEncodingKindNames[v_.index()]; }
  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // A deep copy: a StringArray copies both nested chains, its text and its
  // bytes; the copy shares no storage with this step.
  Encoding clone() const { return *this; }

  // Reads one step straight from the reader (a step of a column's chain).
  static msgpack::Result<Encoding> deserialize(msgpack::Reader& reader);
  // Reads one step from a buffered value (a step of a nested chain).
  static msgpack::Result<Encoding> deserialize(const msgpack::Value& value);

  friend bool operator==(const Encoding&, const Encoding&) = default;

 private:
  Variant v_;
};

inline bool operator==(const StringArray& a, const StringArray& b) {
  return a.data_encoding == b.data_encoding && a.string_data == b.string_data &&
         a.offset_encoding == b.offset_encoding && a.offsets == b.offsets;
}

// Reads a chain straight from the reader, positioned at the chain's value
// (the `encoding` field of a column's data). Never returns a partial chain.
msgpack::Result<std::vector<Encoding>> read_encoding_chain(msgpack::Reader& reader);
// Reads a chain from a buffered value (the nested chains of a StringArray).
msgpack::Result<std::vector<Encoding>> read_encoding_chain(const msgpack::Value& value);

// Turns a buffered integer into a DataType (every `type` and `srcType`).
msgpack::Result<DataType> deserialize_data_type(const msgpack::Value& value);

}  // namespace trevanix::bcif
