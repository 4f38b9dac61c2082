/*
 * Splits a MessagePack buffer into tokens, one per call to next(). Scalars, text, bins and
 * extensions are consumed whole, while arrays and maps yield just a head with a count, and the
 * caller then reads the children. The cursor pos_ and the nesting depth depth_ are shared by all
 * of this: next() raises the depth for each array or map, and whoever reads the children must call
 * leave() after the last one. skip_values does that bookkeeping itself. Token bytes are views into
 * the input.
 */
#include "trevanix/bcif/msgpack/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace trevanix::bcif::msgpack {

using trevanix::core::err;

namespace {

// Big-endian, as MessagePack stores numbers: {0x01, 0x02} gives 258. Eight bytes at most fit; more
// would push the leading ones out.
std::uint64_t be(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (const std::uint8_t x : b) v = (v << 8) | x;
  return v;
}

}  // namespace

// The value sits in `uint` or `sint` depending on the encoded form, so the form must be checked
// before either is read. A non-negative number in a signed form still converts.
std::optional<std::uint64_t> Scalar::as_u64() const {
  if (kind != Kind::Int) return std::nullopt;
  if (is_unsigned_form()) return uint;
  if (sint < 0) return std::nullopt;
  return static_cast<std::uint64_t>(sint);
}

std::optional<std::int64_t> Scalar::as_i64() const {
  if (kind != Kind::Int) return std::nullopt;
  if (!is_unsigned_form()) return sint;
  // Larger values have no signed counterpart, so the result is empty rather than a wrapped
  // negative number.
  if (uint > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(uint);
}

std::string Scalar::describe() const {
  switch (kind) {
    case Kind::Nil: return "unit value";
    case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return is_unsigned_form() ? describe_integer(uint) : describe_integer(sint);
    case Kind::F32:
    case Kind::F64: return describe_float(real);
    case Kind::Str:
      // Tokens are not checked for UTF-8 when read, so malformed text can arrive here and is made
      // printable first.
      return is_utf8(bytes) ? describe_string(as_text(bytes)) : describe_string(lossy_utf8(bytes));
    case Kind::Bin: return "byte array";
    case Kind::Array: return "sequence";
    case Kind::Map: return "map";
    case Kind::Ext: return "newtype struct";
  }
  return "unit value";
}

// The ranges are tested so that each check can rely on the earlier ones; 0xE0 and up must go
// before the upper-bound tests. 0x93 gives FixArray(3), 0xFF gives FixNeg(-1).
std::string marker_name(const Scalar& v) {
  const std::uint8_t m = v.marker;
  if (m <= 0x7F) return "FixPos(" + std::to_string(m) + ")";
  if (m >= 0xE0) return "FixNeg(" + std::to_string(static_cast<int>(static_cast<std::int8_t>(m))) + ")";
  if (m <= 0x8F) return "FixMap(" + std::to_string(m & 0x0F) + ")";
  if (m <= 0x9F) return "FixArray(" + std::to_string(m & 0x0F) + ")";
  if (m <= 0xBF) return "FixStr(" + std::to_string(m & 0x1F) + ")";
  // Indexed by marker minus 0xC0, with one entry for each marker from 0xC0 to 0xDF. Order and
  // count must stay as they are.
  static constexpr const char* kNames[] = {
      "Null",  "Reserved", "False", "True",  "Bin8",    "Bin16",   "Bin32",   "Ext8",
      "Ext16", "Ext32",    "F32",   "F64",   "U8",      "U16",     "U32",     "U64",
      "I8",    "I16",      "I32",   "I64",   "FixExt1", "FixExt2", "FixExt4", "FixExt8",
      "FixExt16", "Str8",  "Str16", "Str32", "Array16", "Array32", "Map16",   "Map32"};
  return kNames[m - 0xC0];
}

// On failure neither the cursor nor `out` changes.
bool Reader::take(std::size_t n, std::span<const std::uint8_t>& out) {
  if (n > remaining()) return false;
  out = input_.subspan(pos_, n);
  pos_ += n;
  return true;
}

// Only checks; it does not raise depth_. Arrays and maps do that once their count is read, and
// extensions never do, as they have no children to leave.
Result<void> Reader::open_level() {
  // The new value would sit at level depth_ + 1; level 1024 is refused.
  if (depth_ + 1 >= kDepthBudget) return err(depth_limit_exceeded());
  return {};
}

// An element takes at least one input byte, so the remaining bytes bound how many can really
// follow. The byte cap limits memory for large element types, and the max avoids dividing by zero.
std::size_t Reader::reserve_hint(std::uint64_t declared, std::size_t element_size) const {
  const std::uint64_t cap = kReserveCapBytes / std::max<std::size_t>(element_size, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>({declared, remaining(), cap}));
}

// A failed call does not rewind: the marker, and perhaps a length prefix, are already consumed.
// Reading should not resume after an error.
Result<Token> Reader::next() {
  if (pos_ >= input_.size()) return err(eof_at_marker());
  Token t;
  const std::uint8_t m = input_[pos_++];
  t.marker = m;
  std::span<const std::uint8_t> b;

  auto fixed = [&](std::size_t n) -> bool { return take(n, b); };
  auto payload = [&](std::uint64_t n) -> bool {
    // Compared in 64 bits before the casts below, so a large declared length cannot be cut down to
    // one that seems to fit.
    if (n > remaining()) return false;
    b = input_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  };
  auto unsigned_int = [&](IntForm f, std::uint64_t v) {
    t.kind = Kind::Int;
    t.int_form = f;
    t.uint = v;
  };
  auto signed_int = [&](IntForm f, std::int64_t v) {
    t.kind = Kind::Int;
    t.int_form = f;
    t.sint = v;
  };
  // Reads a length prefix of `width` bytes, then the payload it declares.
  auto sized = [&](Kind k, std::size_t width) -> Result<Token> {
    if (!fixed(width)) return err(eof_in_fixed());
    // The length must be taken out now, because payload() reuses `b` for the data itself.
    const std::uint64_t n = be(b);
    if (!payload(n)) return err(eof_in_payload());
    t.kind = k;
    t.bytes = b;
    return t;
  };
  auto container = [&](Kind k, std::size_t width, std::uint32_t inline_count) -> Result<Token> {
    // The depth is checked ahead of the count, so a too deep container reports that even if its
    // count is cut off. A width of 0 means the count came from the marker.
    if (auto r = open_level(); !r) return err(std::move(r).error());
    std::uint32_t n = inline_count;
    if (width > 0) {
      if (!fixed(width)) return err(eof_in_fixed());
      n = static_cast<std::uint32_t>(be(b));
    }
    ++depth_;
    t.kind = k;
    t.count = n;
    return t;
  };
  auto ext = [&](std::size_t length_width, std::uint64_t fixed_length) -> Result<Token> {
    if (auto r = open_level(); !r) return err(std::move(r).error());
    std::uint64_t n = fixed_length;
    if (length_width > 0) {
      if (!fixed(length_width)) return err(eof_in_fixed());
      n = be(b);
    }
    if (!fixed(1)) return err(eof_in_fixed());
    // The type byte lies between the length and the payload and is not included in `n`.
    t.ext_type = static_cast<std::int8_t>(b[0]);
    if (!payload(n)) return err(eof_in_payload());
    t.kind = Kind::Ext;
    t.bytes = b;
    return t;
  };

  if (m <= 0x7F) {
    unsigned_int(IntForm::PosFixint, m);
    return t;
  }
  if (m >= 0xE0) {
    // The marker byte is itself the value in two's complement: 0xFF is -1 and 0xE0 is -32.
    signed_int(IntForm::NegFixint, static_cast<std::int8_t>(m));
    return t;
  }
  if (m <= 0x8F) return container(Kind::Map, 0, m & 0x0F);
  if (m <= 0x9F) return container(Kind::Array, 0, m & 0x0F);
  if (m <= 0xBF) {
    const std::size_t n = m & 0x1F;
    if (!payload(n)) return err(eof_in_payload());
    t.kind = Kind::Str;
    t.bytes = b;
    return t;
  }
  switch (m) {
    case 0xC0: t.kind = Kind::Nil; return t;
    case 0xC1: return err(wrong_marker("Reserved"));
    case 0xC2:
    case 0xC3:
      t.kind = Kind::Bool;
      t.boolean = m == 0xC3;
      return t;
    case 0xC4: return sized(Kind::Bin, 1);
    case 0xC5: return sized(Kind::Bin, 2);
    case 0xC6: return sized(Kind::Bin, 4);
    case 0xC7: return ext(1, 0);
    case 0xC8: return ext(2, 0);
    case 0xC9: return ext(4, 0);
    case 0xCA: {
      if (!fixed(4)) return err(eof_in_fixed());
      t.kind = Kind::F32;
      t.real = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(be(b))));
      return t;
    }
    case 0xCB: {
      if (!fixed(8)) return err(eof_in_fixed());
      t.kind = Kind::F64;
      t.real = std::bit_cast<double>(be(b));
      return t;
    }
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF: {
      // Widths double with the marker: 0xCC reads 1 byte, 0xCD 2, 0xCF 8. The form is found by the
      // same offset, so the U8 to U64 enumerators must stay consecutive, as must I8 to I64 below.
      const std::size_t w = std::size_t{1} << (m - 0xCC);
      if (!fixed(w)) return err(eof_in_fixed());
      unsigned_int(static_cast<IntForm>(static_cast<int>(IntForm::U8) + (m - 0xCC)), be(b));
      return t;
    }
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3: {
      const std::size_t w = std::size_t{1} << (m - 0xD0);
      if (!fixed(w)) return err(eof_in_fixed());
      const std::uint64_t raw = be(b);
      // For one byte the shift is 56: raw 0xFF moves to the top, and the arithmetic shift back
      // fills with the sign bit, giving -1. At eight bytes the shift is 0 and the value passes
      // unchanged.
      const unsigned shift = static_cast<unsigned>(64 - 8 * w);
      // Sign-extend from the stored width.
      const auto v = static_cast<std::int64_t>(raw << shift) >> shift;
      signed_int(static_cast<IntForm>(static_cast<int>(IntForm::I8) + (m - 0xD0)), v);
      return t;
    }
    // These five markers imply the payload length, so no length prefix is read.
    case 0xD4: return ext(0, 1);
    case 0xD5: return ext(0, 2);
    case 0xD6: return ext(0, 4);
    case 0xD7: return ext(0, 8);
    case 0xD8: return ext(0, 16);
    case 0xD9: return sized(Kind::Str, 1);
    case 0xDA: return sized(Kind::Str, 2);
    case 0xDB: return sized(Kind::Str, 4);
    case 0xDC: return container(Kind::Array, 2, 0);
    case 0xDD: return container(Kind::Array, 4, 0);
    case 0xDE: return container(Kind::Map, 2, 0);
    case 0xDF: return container(Kind::Map, 4, 0);
    default: break;
  }
  return err(wrong_marker("Reserved"));
}

Result<void> Reader::skip() { return skip_values(1); }

Result<void> Reader::skip_values(std::uint64_t values) {
  // Iterative, so a deeply nested value cannot exhaust the call stack. Each
  // entry is the number of values still owed by one open container (the
  // first entry is the caller's).
  std::vector<std::uint64_t> owed;
  owed.push_back(values);
  while (!owed.empty()) {
    if (owed.back() == 0) {
      owed.pop_back();
      // The bottom entry belongs to the caller and opened no level here, so leave() runs just for
      // the containers above it.
      if (!owed.empty()) leave();
      continue;
    }
    // Counted off before reading, since the token may push a new entry and back() would then be a
    // different container.
    --owed.back();
    auto t = next();
    if (!t) return err(std::move(t).error());
    // A map owes a key and a value per pair, so a count of 3 adds 6. The count is widened first,
    // as doubling it in 32 bits could overflow. Other tokens are already consumed whole.
    if (t->kind == Kind::Array) owed.push_back(t->count);
    else if (t->kind == Kind::Map) owed.push_back(std::uint64_t{t->count} * 2);
  }
  return {};
}

}  // namespace trevanix::bcif::msgpack
