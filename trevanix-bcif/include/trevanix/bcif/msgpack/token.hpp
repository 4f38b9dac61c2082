// One MessagePack value header as the pull reader hands it out. Scalars are
// complete; str, bin and ext payloads are views of the input buffer; arrays
// and maps carry only their declared count (their elements follow).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trevanix::bcif::msgpack {

enum class Kind : std::uint8_t { Nil, Bool, Int, F32, F64, Str, Bin, Array, Map, Ext };

// The marker an integer was stored with. Some readers accept only certain
// forms (a signed form holding 5 is not an unsigned key), so the form is kept.
enum class IntForm : std::uint8_t { PosFixint, U8, U16, U32, U64, NegFixint, I8, I16, I32, I64 };

struct Scalar {
  Kind kind = Kind::Nil;
  std::uint8_t marker = 0xC0;  // the first byte of the value
  IntForm int_form = IntForm::PosFixint;
  bool boolean = false;
  std::uint64_t uint = 0;  // value of an unsigned-form integer
  std::int64_t sint = 0;   // value of a signed-form integer
  double real = 0;         // F32 (widened exactly) and F64
  std::span<const std::uint8_t> bytes;  // str, bin and ext payloads
  std::int8_t ext_type = 0;
  std::uint32_t count = 0;  // array elements or map entries as declared

  bool is_integer() const { return kind == Kind::Int; }
  bool is_unsigned_form() const { return kind == Kind::Int && int_form <= IntForm::U64; }
  bool is_container() const { return kind == Kind::Array || kind == Kind::Map || kind == Kind::Ext; }

  // The integer's value when it is not negative, whatever its form.
  std::optional<std::uint64_t> as_u64() const;
  // The integer's value when it fits a signed 64-bit integer.
  std::optional<std::int64_t> as_i64() const;
  // True when the integer is negative.
  bool is_negative() const { return kind == Kind::Int && !is_unsigned_form() && sint < 0; }

  // The description of the value found in invalid-type and invalid-value
  // texts: "unit value", "boolean `true`", "integer `5`", "floating point
  // `1.5`", string "...", "byte array", "sequence", "map", "newtype struct".
  std::string describe() const;
};

using Token = Scalar;

// The marker's name in "wrong msgpack marker {}" texts: "FixStr(2)",
// "Bin8", "Array16", "Reserved" and so on.
std::string marker_name(const Scalar& value);

}  // namespace trevanix::bcif::msgpack
