// Element type of a BinaryCIF byte payload, held as its one-byte code.
#pragma once

#include <cstdint>
#include <optional>

namespace trevanix::bcif {

enum class DataType : std::uint8_t {
  Int8 = 1,
  Int16 = 2,
  Int32 = 3,
  Uint8 = 4,
  Uint16 = 5,
  Uint32 = 6,
  Float32 = 32,
  Float64 = 33,
};

inline std::optional<DataType> data_type_from_code(std::uint64_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 32: case 33:
      return static_cast<DataType>(code);
    default: return std::nullopt;
  }
}

inline bool is_float_type(DataType t) { return t == DataType::Float32 || t == DataType::Float64; }

// Bytes per element in a payload.
inline unsigned element_width(DataType t) {
  switch (t) {
    case DataType::Int8: case DataType::Uint8: return 1;
    case DataType::Int16: case DataType::Uint16: return 2;
    case DataType::Int32: case DataType::Uint32: case DataType::Float32: return 4;
    case DataType::Float64: return 8;
  }
  return 1;
}

}  // namespace trevanix::bcif
