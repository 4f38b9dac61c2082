#include "trevanix/bcif/writer/float_column.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "trevanix/bcif/writer/encoding_choice.hpp"

namespace trevanix::bcif::writer {

using trevanix::core::err;

namespace {

constexpr double kFactors[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether every value survives the round trip through a 32-bit float.
bool fits_float32(std::span<const double> values) {
  for (double v : values) {
    // A finite value beyond the float range cannot survive, and converting
    // it is undefined.
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
      return false;
    }
    if (!same_bits(static_cast<double>(static_cast<float>(v)), v)) return false;
  }
  return true;
}

EncodedData float64_data(std::span<const double> values) {
  EncodedData out;
  out.encoding.emplace_back(ByteArray{DataType::Float64});
  out.data.resize(values.size() * 8);
  std::uint8_t* at = out.data.data();
  // The file is little-endian: on such a machine the values are their bytes.
  if constexpr (std::endian::native == std::endian::little) {
    if (!values.empty()) std::memcpy(at, values.data(), values.size() * 8);
    return out;
  }
  for (double v : values) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (unsigned i = 0; i < 8; ++i) *at++ = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return out;
}

EncodedData float32_data(std::span<const double> values) {
  EncodedData out;
  out.encoding.emplace_back(ByteArray{DataType::Float32});
  out.data.resize(values.size() * 4);
  std::uint8_t* at = out.data.data();
  for (double v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    for (unsigned i = 0; i < 4; ++i) *at++ = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return out;
}

// The values scaled by `factor` as integers into `out` (its old contents
// dropped, its room kept), or false when one of them would not come back
// from the decoder bit for bit.
bool scaled(std::span<const double> values, double factor, std::vector<std::int64_t>& out) {
  out.clear();
  bool negative = false;
  bool above_int32 = false;
  for (double v : values) {
    const double x = v * factor;
    if (!std::isfinite(x) || x != std::trunc(x)) return false;
    if (x < -2147483648.0 || x > 4294967295.0) return false;
    const auto n = static_cast<std::int64_t>(x);
    // Checked on the integer the decoder will see: -0.0 scales to 0, which
    // decodes to +0.0 and would lose the sign.
    if (!same_bits(static_cast<double>(n) / factor, v)) return false;
    negative = negative || n < 0;
    above_int32 = above_int32 || n > 2147483647;
    if (out.empty()) out.reserve(values.size());
    out.push_back(n);
  }
  // No integer type holds both.
  return !(negative && above_int32);
}

}  // namespace

// Every candidate is measured before any is built; only the smallest is
// written, so a column costs one candidate's bytes, not nine.
EncodeResult<EncodedData> encode_floats(std::span<const double> values) {
  // Float64, Float32, or a factor with the plan of its scaled integers.
  enum class Kind : std::uint8_t { Float64, Float32, Scaled };
  struct FloatCandidate {
    Kind kind = Kind::Float64;
    double factor = 0;
    IntegerPlan plan;
  };
  const std::vector<Encoding> float64_chain = {ByteArray{DataType::Float64}};
  EncodingChoice<FloatCandidate> choice(FloatCandidate{},
                                        measured_size(float64_chain, values.size() * 8));
  if (fits_float32(values)) {
    const std::vector<Encoding> float32_chain = {ByteArray{DataType::Float32}};
    choice.consider(FloatCandidate{Kind::Float32}, measured_size(float32_chain, values.size() * 4));
  }
  std::vector<std::int64_t> integers;
  for (double factor : kFactors) {
    if (!scaled(values, factor, integers)) continue;
    auto plan = plan_integers(integers);
    if (!plan) return err(std::move(plan).error());
    std::vector<Encoding> chain = {FixedPoint{factor, DataType::Float64}};
    chain.insert(chain.end(), plan->chain.begin(), plan->chain.end());
    const std::uint64_t size = measured_size(chain, plan->data_length);
    choice.consider(FloatCandidate{Kind::Scaled, factor, std::move(plan).value()}, size);
    // No larger factor can win: its integers m are within rounding of ten
    // times these n, so |m| >= |n|, equal n give equal m (both decode to
    // the same value) and differences grow likewise. Every candidate chain
    // (plain type, packing words, differences, runs) is then at least as
    // long, the factor's record is a float 64 whatever its value, and a
    // tie keeps the earlier candidate.
    break;
  }
  const FloatCandidate& best = choice.best();
  if (best.kind == Kind::Float64) return float64_data(values);
  if (best.kind == Kind::Float32) return float32_data(values);
  // Later factors reused the buffer: the chosen one scales again, to the
  // same integers.
  if (!scaled(values, best.factor, integers)) return err(encoding_error());
  auto data = write_plan(integers, best.plan);
  if (!data) return err(std::move(data).error());
  data->encoding.insert(data->encoding.begin(), FixedPoint{best.factor, DataType::Float64});
  return std::move(data).value();
}

FloatColumnBuilder::FloatColumnBuilder(std::string_view name, std::uint64_t expected_rows)
    : mask_(expected_rows), name_(name) {
  values_.reserve(expected_rows);
}

EncodeResult<document::EncodedColumn> FloatColumnBuilder::finish() && {
  auto data = encode_floats(values_);
  if (!data) return err(std::move(data).error());
  std::vector<double>().swap(values_);
  auto mask = encode_mask(mask_);
  if (!mask) return err(std::move(mask).error());
  return document::EncodedColumn{std::string(name_), std::move(data).value(),
                                 std::move(mask).value()};
}

}  // namespace trevanix::bcif::writer
