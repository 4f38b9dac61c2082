// Canonical float text of the scene side's JSON: the shortest decimal digits
// that read back to the same value (nearest to the exact value, ties to an
// even last digit), fixed notation for middling exponents and "d.ddde±X"
// otherwise; non-finite values are written as null. Stable hashes cover this
// text, so it must never depend on locale or run.
#pragma once

#include <string>

namespace vexora::api {

// Fixed notation for decimal exponents -6..12 ("1.0", "0.000001",
// "1000000000000.0"), exponent notation beyond ("1e+13", "1e-7").
void write_f32(std::string& out, float value);

// The same rules with up to 17 digits and fixed notation for exponents -5..15.
void write_f64(std::string& out, double value);

// Debug text of an f32 (representation forms in explanations): the same
// shortest digits, always with a fraction ("1.0"); exponent notation without
// a plus sign when the magnitude is at least 1e16 or below 1e-4 and not zero
// ("1e16", "1.5e-5"); "NaN", "inf" and "-inf" for the non-finite values.
void write_f32_debug(std::string& out, float value);

// The exact decimal value of a finite f32 rounded to eight places (ties to
// the even digit), positional, with "-" for every value whose sign bit is
// set, negative zero included: the number text of visual-style WGSL.
void write_f32_fixed8(std::string& out, float value);

}  // namespace vexora::api
