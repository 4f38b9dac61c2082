// Number forms of CIF values. Private to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trevanix::cif {

// An optional sign and one or more ASCII digits within the signed 64-bit
// range; overflow is a failure.
std::optional<std::int64_t> parse_cif_integer(std::string_view text);

// The nearest 64-bit float (ties to even) of a decimal with optional sign,
// digits with an optional full stop (at least one digit), optional exponent;
// or inf, infinity, nan in any case with an optional sign.
std::optional<double> parse_cif_float(std::string_view text);

}  // namespace trevanix::cif
