// Number words of the selection language. A float word is an optional sign and
// then either a decimal with optional fraction and exponent ("5", "5.", ".5",
// "1e-3") or "inf", "infinity" or "nan" in any letter case; nothing else may
// stand in the word. Integers are plain decimal digits and fail on overflow.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::query::number {

// The 32-bit float a word spells, rounded once from the decimal text. A finite
// word beyond the float range gives ±infinity, one below half the smallest
// subnormal gives ±0; "nan" is the quiet NaN 0x7fc00000, negative after "-".
std::optional<float> read_f32(std::string_view word);
// The same at 64 bits (NaN 0x7ff8000000000000).
std::optional<double> read_f64(std::string_view word);
// Digits with an optional leading "+", at most 4294967295.
std::optional<std::uint32_t> read_u32(std::string_view word);
// Digits with an optional leading "+" or "-", within the signed 32-bit range.
std::optional<std::int32_t> read_i32(std::string_view word);

}  // namespace trevanix::query::number
