// Little-endian element access to payload bytes, shared by both decoders.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "trevanix/bcif/codec/data_type.hpp"

namespace trevanix::bcif::codec::payload {

// Builds the value byte by byte, lowest first, so the result is the same on either byte order:
// 0x34, 0x12 give 0x1234. width must not exceed 8, or the shift would pass 64 bits.
inline std::uint64_t load_le(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned k = 0; k < width; ++k) v |= std::uint64_t{p[k]} << (8 * k);
  return v;
}

// Fixed-width loads: one move on a little-endian machine.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    // Copied rather than read through a cast pointer, since p need not be aligned for a 32-bit
    // load.
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return static_cast<std::uint32_t>(load_le(p, 4));
  }
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return load_le(p, 8);
  }
}

// The element at `index`, widened: signed types sign-extended, unsigned
// types zero-extended. The caller has checked the bounds.
inline std::int64_t integer_at(std::span<const std::uint8_t> bytes, DataType type, std::size_t index) {
  const std::uint8_t* p = bytes.data();
  switch (type) {
    case DataType::Int8: return static_cast<std::int8_t>(p[index]);
    case DataType::Uint8: return p[index];
    // The narrowing cast brings the sign back: bytes FF FF load as 65535 and become -1, where
    // Uint16 below keeps 65535.
    case DataType::Int16: return static_cast<std::int16_t>(load_le(p + index * 2, 2));
    case DataType::Uint16: return static_cast<std::int64_t>(load_le(p + index * 2, 2));
    case DataType::Int32: return static_cast<std::int32_t>(load_le32(p + index * 4));
    case DataType::Uint32: return static_cast<std::int64_t>(load_le32(p + index * 4));
    default: break;
  }
  const unsigned w = element_width(type);
  return static_cast<std::int64_t>(load_le(p + index * w, w));
}

// Requires a floating-point type and a checked index: whatever is not Float32 is taken as the bits
// of a double. Widening a float changes no value; only the way back can round.
inline double float_at(std::span<const std::uint8_t> bytes, DataType type, std::size_t index) {
  const unsigned w = element_width(type);
  const std::uint64_t raw = load_le(bytes.data() + index * w, w);
  if (type == DataType::Float32) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)));
  return std::bit_cast<double>(raw);
}

}  // namespace trevanix::bcif::codec::payload
