#include "trevanix/bcif/writer/integer_encoding.hpp"

#include <algorithm>
#include <utility>

#include "trevanix/bcif/writer/encoding_choice.hpp"
#include "trevanix/bcif/writer/encoding_record.hpp"

namespace trevanix::bcif::writer {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;

namespace {

std::pair<std::int64_t, std::int64_t> min_max(std::span<const std::int64_t> values) {
  if (values.empty()) return {0, 0};
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return {*lo, *hi};
}

void append_le(std::vector<std::uint8_t>& out, std::uint64_t bits, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Word limits of one packing width.
struct PackingLimits {
  std::int64_t upper;
  std::int64_t lower;  // meaningful for the signed packing only
};

PackingLimits limits_of(unsigned byte_count, bool is_unsigned) {
  if (byte_count == 1) return is_unsigned ? PackingLimits{255, 0} : PackingLimits{127, -128};
  return is_unsigned ? PackingLimits{65535, 0} : PackingLimits{32767, -32768};
}

// A value equal to a limit takes two words: the limit, then 0.
std::uint64_t words_of(std::int64_t value, PackingLimits lim, bool is_unsigned) {
  if (value >= lim.upper) return static_cast<std::uint64_t>(value / lim.upper) + 1;
  if (!is_unsigned && value <= lim.lower) return static_cast<std::uint64_t>(value / lim.lower) + 1;
  return 1;
}

}  // namespace

Diagnostic encoding_error() {
  return Diagnostic(Code::E(1401)).with_message("integer column cannot be represented");
}

std::optional<DataType> integer_column_type(std::int64_t minimum, std::int64_t maximum) {
  if (minimum >= 0 && maximum <= 255) return DataType::Uint8;
  if (minimum >= -128 && maximum <= 127) return DataType::Int8;
  if (minimum >= 0 && maximum <= 65535) return DataType::Uint16;
  if (minimum >= -32768 && maximum <= 32767) return DataType::Int16;
  if (minimum >= 0 && maximum <= 4294967295LL) return DataType::Uint32;
  if (minimum >= -2147483648LL && maximum <= 2147483647LL) return DataType::Int32;
  return std::nullopt;
}

std::optional<EncodedData> plain(std::span<const std::int64_t> values, std::int64_t minimum,
                                 std::int64_t maximum) {
  const auto type = integer_column_type(minimum, maximum);
  if (!type) return std::nullopt;
  const unsigned width = element_width(*type);
  EncodedData out;
  out.encoding.emplace_back(ByteArray{*type});
  out.data.reserve(values.size() * width);
  for (std::int64_t v : values) append_le(out.data, static_cast<std::uint64_t>(v), width);
  return out;
}

EncodeResult<void> push_packed_word(std::vector<std::uint8_t>& bytes, std::int64_t word,
                                    std::uint8_t byte_count, bool is_unsigned) {
  const PackingLimits lim = limits_of(byte_count, is_unsigned);
  const std::int64_t lowest = is_unsigned ? 0 : lim.lower;
  if (byte_count != 1 && byte_count != 2) return err(encoding_error());
  if (word < lowest || word > lim.upper) return err(encoding_error());
  append_le(bytes, static_cast<std::uint64_t>(word), byte_count);
  return {};
}

EncodeResult<std::optional<EncodedData>> packed(std::span<const std::int64_t> values,
                                                std::int64_t minimum, std::uint64_t plain_length) {
  const bool is_unsigned = minimum >= 0;
  const PackingLimits one = limits_of(1, is_unsigned);
  const PackingLimits two = limits_of(2, is_unsigned);
  std::uint64_t one_total = 0;
  std::uint64_t two_total = 0;
  for (std::int64_t v : values) {
    if (__builtin_add_overflow(one_total, words_of(v, one, is_unsigned), &one_total) ||
        __builtin_add_overflow(two_total, words_of(v, two, is_unsigned), &two_total)) {
      return err(encoding_error());
    }
    // Totals only grow: once neither width can beat the plain bytes, stop.
    if (one_total >= plain_length && two_total >= plain_length / 2 + plain_length % 2) {
      return std::optional<EncodedData>{};
    }
  }
  std::uint64_t two_bytes = 0;
  if (__builtin_mul_overflow(two_total, 2, &two_bytes)) return err(encoding_error());
  const bool wide = two_bytes < one_total;
  if (wide ? two_bytes >= plain_length : one_total >= plain_length) return std::optional<EncodedData>{};

  const std::uint8_t byte_count = wide ? 2 : 1;
  const PackingLimits lim = wide ? two : one;
  EncodedData out;
  out.data.reserve(wide ? two_bytes : one_total);
  for (std::int64_t v : values) {
    std::int64_t rest = v;
    while (rest >= lim.upper) {
      if (auto r = push_packed_word(out.data, lim.upper, byte_count, is_unsigned); !r) return err(std::move(r).error());
      rest -= lim.upper;
    }
    if (!is_unsigned) {
      while (rest <= lim.lower) {
        if (auto r = push_packed_word(out.data, lim.lower, byte_count, is_unsigned); !r) return err(std::move(r).error());
        rest -= lim.lower;
      }
    }
    if (auto r = push_packed_word(out.data, rest, byte_count, is_unsigned); !r) return err(std::move(r).error());
  }
  const DataType type = wide ? (is_unsigned ? DataType::Uint16 : DataType::Int16)
                             : (is_unsigned ? DataType::Uint8 : DataType::Int8);
  out.encoding.emplace_back(IntegerPacking{byte_count, is_unsigned, values.size()});
  out.encoding.emplace_back(ByteArray{type});
  return std::optional<EncodedData>(std::move(out));
}

EncodeResult<std::optional<EncodedData>> transformed(std::span<const std::int64_t> sequence,
                                                     const Encoding& transform) {
  const auto [lo, hi] = min_max(sequence);
  auto base = plain(sequence, lo, hi);
  if (!base) return std::optional<EncodedData>{};
  const std::uint64_t plain_length = base->data.size();
  EncodingChoice choice(std::move(*base));
  auto pack = packed(sequence, lo, plain_length);
  if (!pack) return err(std::move(pack).error());
  if (*pack) choice.consider(std::move(**pack));
  EncodedData best = std::move(choice).take();
  best.encoding.insert(best.encoding.begin(), transform.clone());
  return std::optional<EncodedData>(std::move(best));
}

bool can_outperform(const Encoding& transform, std::uint64_t count, std::uint64_t best_size) {
  EncodedData probe;
  probe.encoding.reserve(2);
  probe.encoding.push_back(transform.clone());
  probe.encoding.emplace_back(ByteArray{DataType::Uint8});
  auto s = compact_size(probe);
  if (!s || *s < 2) return true;
  std::uint64_t header = 0;
  if (count < 256) {
    header = 2;
  } else if (count < 65536) {
    header = 3;
  } else if (count < 4294967296ULL) {
    header = 5;
  } else {
    return true;
  }
  std::uint64_t bound = 0;
  if (__builtin_add_overflow(count, *s - 2, &bound) || __builtin_add_overflow(bound, header, &bound)) {
    return true;
  }
  return bound < best_size;
}

EncodeResult<EncodedData> encode_integers(std::span<const std::int64_t> values) {
  const auto [lo, hi] = min_max(values);
  const auto type = integer_column_type(lo, hi);
  if (!type) return err(encoding_error());
  auto base = plain(values, lo, hi);
  const std::uint64_t plain_length = base->data.size();
  EncodingChoice choice(std::move(*base));

  auto pack = packed(values, lo, plain_length);
  if (!pack) return err(std::move(pack).error());
  if (*pack) choice.consider(std::move(**pack));

  const std::size_t n = values.size();
  const Encoding delta = Delta{0, *type};
  if (can_outperform(delta, n, choice.size())) {
    std::vector<std::int64_t> differences(n);
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (__builtin_sub_overflow(values[i], previous, &differences[i])) return err(encoding_error());
      previous = values[i];
    }
    auto candidate = transformed(differences, delta);
    if (!candidate) return err(std::move(candidate).error());
    if (*candidate) choice.consider(std::move(**candidate));
  }

  std::uint64_t runs = n == 0 ? 0 : 1;
  for (std::size_t i = 1; i < n; ++i) runs += values[i] != values[i - 1];
  const Encoding run_length = RunLength{*type, n};
  if (can_outperform(run_length, 2 * runs, choice.size())) {
    std::vector<std::int64_t> pairs;
    pairs.reserve(2 * runs);
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && values[j] == values[i]) ++j;
      pairs.push_back(values[i]);
      pairs.push_back(static_cast<std::int64_t>(j - i));
      i = j;
    }
    auto candidate = transformed(pairs, run_length);
    if (!candidate) return err(std::move(candidate).error());
    if (*candidate) choice.consider(std::move(**candidate));
  }
  return std::move(choice).take();
}

}  // namespace trevanix::bcif::writer
