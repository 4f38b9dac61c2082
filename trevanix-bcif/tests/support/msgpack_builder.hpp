// Hand-assembled MessagePack for tests: every marker is chosen explicitly,
// so fixtures can hold the exact forms (uint 16 keys, int 8 kinds, short
// strs) that the readers must tell apart.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace bcif_test {

// Grows one byte vector: the append methods add at the end and return the object, so calls chain.
// arr and map write only a header with a count; the caller must then append that many elements, or
// key and value pairs, since nothing here checks it.
class Bytes {
 public:
  Bytes& raw(std::initializer_list<std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& raw(std::span<const std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& nil() { return raw({0xC0}); }
  Bytes& boolean(bool b) { return raw({static_cast<std::uint8_t>(b ? 0xC3 : 0xC2)}); }
  // Shortest unsigned form.
  Bytes& uint(std::uint64_t v) {
    // Up to 127 the value is its own marker byte. Above that the narrowest tagged form is taken:
    // 200 gives CC C8 and 300 gives CD 01 2C.
    if (v <= 127) return raw({static_cast<std::uint8_t>(v)});
    if (v <= 0xFF) return u8(static_cast<std::uint8_t>(v));
    if (v <= 0xFFFF) return u16(static_cast<std::uint16_t>(v));
    if (v <= 0xFFFFFFFF) return u32(static_cast<std::uint32_t>(v));
    return u64(v);
  }
  // Shortest signed form for negative values.
  Bytes& sint(std::int64_t v) {
    // Zero and positive values take the unsigned forms, so sint(5) is the single byte 05. To get a
    // signed marker for such a value, call i8 to i64 directly.
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    // The two's complement byte of -32 to -1 is already the one-byte form: -1 gives FF and -32
    // gives E0.
    if (v >= -32) return raw({static_cast<std::uint8_t>(v)});
    if (v >= -128) return i8(static_cast<std::int8_t>(v));
    if (v >= -32768) return i16(static_cast<std::int16_t>(v));
    if (v >= INT32_MIN) return i32(static_cast<std::int32_t>(v));
    return i64(v);
  }
  Bytes& u8(std::uint8_t v) { return tagged(0xCC, v, 1); }
  Bytes& u16(std::uint16_t v) { return tagged(0xCD, v, 2); }
  Bytes& u32(std::uint32_t v) { return tagged(0xCE, v, 4); }
  Bytes& u64(std::uint64_t v) { return tagged(0xCF, v, 8); }
  Bytes& i8(std::int8_t v) { return tagged(0xD0, static_cast<std::uint8_t>(v), 1); }
  Bytes& i16(std::int16_t v) { return tagged(0xD1, static_cast<std::uint16_t>(v), 2); }
  Bytes& i32(std::int32_t v) { return tagged(0xD2, static_cast<std::uint32_t>(v), 4); }
  Bytes& i64(std::int64_t v) { return tagged(0xD3, static_cast<std::uint64_t>(v), 8); }
  Bytes& f32(float v) { return tagged(0xCA, std::bit_cast<std::uint32_t>(v), 4); }
  Bytes& f64(double v) { return tagged(0xCB, std::bit_cast<std::uint64_t>(v), 8); }
  Bytes& str(std::string_view s) {
    // The length sits in the low five bits of the marker, so "_id" starts with A3, and 32 bytes or
    // more need a separate length field.
    if (s.size() <= 31) raw({static_cast<std::uint8_t>(0xA0 | s.size())});
    else if (s.size() <= 0xFF) tagged(0xD9, s.size(), 1);
    else if (s.size() <= 0xFFFF) tagged(0xDA, s.size(), 2);
    else tagged(0xDB, s.size(), 4);
    return text(s);
  }
  Bytes& bin(std::span<const std::uint8_t> b) {
    // Binary data has no one-byte header form, so even an empty payload writes C4 00.
    if (b.size() <= 0xFF) tagged(0xC4, b.size(), 1);
    else if (b.size() <= 0xFFFF) tagged(0xC5, b.size(), 2);
    else tagged(0xC6, b.size(), 4);
    return raw(b);
  }
  // The temporary vector lives until the end of this full expression, so the span stays valid
  // while bin copies from it.
  Bytes& bin(std::string_view s) { return bin(std::span<const std::uint8_t>(as_u8(s))); }
  Bytes& arr(std::uint32_t n) {
    if (n <= 15) return raw({static_cast<std::uint8_t>(0x90 | n)});
    if (n <= 0xFFFF) return tagged(0xDC, n, 2);
    return tagged(0xDD, n, 4);
  }
  Bytes& map(std::uint32_t n) {
    if (n <= 15) return raw({static_cast<std::uint8_t>(0x80 | n)});
    if (n <= 0xFFFF) return tagged(0xDE, n, 2);
    return tagged(0xDF, n, 4);
  }
  Bytes& text(std::string_view s) {
    for (char c : s) out_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  // Appends the bytes of another fixture.
  Bytes& add(const Bytes& other) { return raw(std::span<const std::uint8_t>(other.out_)); }

  const std::vector<std::uint8_t>& bytes() const { return out_; }
  // The view points into out_; a later append can reallocate the vector and leave the view
  // dangling.
  std::span<const std::uint8_t> span() const { return out_; }

 private:
  static std::vector<std::uint8_t> as_u8(std::string_view s) { return {s.begin(), s.end()}; }
  // Writes the marker and then the low `width` bytes of v, highest byte first as MessagePack
  // requires. For v = 0x012C and width 2, k = 1 gives 01 and k = 0 gives 2C.
  Bytes& tagged(std::uint8_t marker, std::uint64_t v, unsigned width) {
    out_.push_back(marker);
    for (unsigned k = width; k-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return *this;
  }
  std::vector<std::uint8_t> out_;
};

// Little-endian payloads (the test hosts are little-endian).
template <class T>
std::vector<std::uint8_t> le(std::initializer_list<T> values) {
  // memcpy below copies the host's own byte order, so on a big-endian host the build has to stop
  // here. The int16 value 1 becomes 01 00.
  static_assert(std::endian::native == std::endian::little);
  std::vector<std::uint8_t> out;
  for (T v : values) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
  }
  return out;
}

}  // namespace bcif_test
