#include "trevanix/bcif/writer/float_column.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "trevanix/bcif/writer/encoding_choice.hpp"

namespace trevanix::bcif::writer {

using trevanix::core::err;

namespace {

constexpr double kFactors[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

EncodedData float64_candidate(std::span<const double> values) {
  EncodedData out;
  out.encoding.emplace_back(ByteArray{DataType::Float64});
  out.data.reserve(values.size() * 8);
  for (double v : values) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (unsigned i = 0; i < 8; ++i) out.data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

std::optional<EncodedData> float32_candidate(std::span<const double> values) {
  for (double v : values) {
    // A finite value beyond the float range cannot survive, and converting
    // it is undefined.
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
      return std::nullopt;
    }
    if (!same_bits(static_cast<double>(static_cast<float>(v)), v)) return std::nullopt;
  }
  EncodedData out;
  out.encoding.emplace_back(ByteArray{DataType::Float32});
  out.data.reserve(values.size() * 4);
  for (double v : values) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    for (unsigned i = 0; i < 4; ++i) out.data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return out;
}

// The values scaled by `factor` as integers, or none when one of them would
// not come back from the decoder bit for bit.
std::optional<std::vector<std::int64_t>> scaled(std::span<const double> values, double factor) {
  std::vector<std::int64_t> out;
  bool negative = false;
  bool above_int32 = false;
  for (double v : values) {
    const double x = v * factor;
    if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
    if (x < -2147483648.0 || x > 4294967295.0) return std::nullopt;
    const auto n = static_cast<std::int64_t>(x);
    // Checked on the integer the decoder will see: -0.0 scales to 0, which
    // decodes to +0.0 and would lose the sign.
    if (!same_bits(static_cast<double>(n) / factor, v)) return std::nullopt;
    negative = negative || n < 0;
    above_int32 = above_int32 || n > 2147483647;
    if (out.empty()) out.reserve(values.size());
    out.push_back(n);
  }
  // No integer type holds both.
  if (negative && above_int32) return std::nullopt;
  return out;
}

}  // namespace

EncodeResult<EncodedData> encode_floats(std::span<const double> values) {
  EncodingChoice choice(float64_candidate(values));
  if (auto f32 = float32_candidate(values)) choice.consider(std::move(*f32));
  for (double factor : kFactors) {
    auto integers = scaled(values, factor);
    if (!integers) continue;
    auto encoded = encode_integers(*integers);
    if (!encoded) return err(std::move(encoded).error());
    EncodedData candidate = std::move(encoded).value();
    candidate.encoding.emplace(candidate.encoding.begin(), FixedPoint{factor, DataType::Float64});
    choice.consider(std::move(candidate));
  }
  return std::move(choice).take();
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
  return document::EncodedColumn{std::string(name_), std::move(data).value(), std::move(mask).value()};
}

}  // namespace trevanix::bcif::writer
