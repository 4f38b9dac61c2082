/*
 * Turns the raw bytes of a numeric column into 32-bit floats by reading its encoding chain, which
 * runs from the outermost step down to the ByteArray at its end. The vector-filling numeric_into
 * recognises the chain, sets up an IntegerReader and a FloatTransform from it, and picks one of
 * three ways: literal floats, runs, or single values with an optional running sum. For single
 * values decode_words goes first and the reader's next_value takes over where it stops, so both
 * share the reader's index and the accumulator. Failures come back as a Diagnostic, and a payload
 * with values left over counts as a failure.
 */
#include "trevanix/bcif/codec/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "codec/payload.hpp"

namespace trevanix::bcif::codec {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;

namespace numeric {
Diagnostic type_error(std::string_view text) { return Diagnostic(Code::E(1403)).with_message(text); }
Diagnostic length_error(std::string_view text) { return Diagnostic(Code::E(1401)).with_message(text); }
}  // namespace numeric

namespace {

using Word = NumericResult<std::optional<std::int64_t>>;

// Walks the runs without writing: every check and text of decode_runs, with
// `on_run(position, length, value)` called for each run.
template <class OnRun>
NumericResult<void> walk_runs(IntegerReader& reader, std::uint64_t rows, OnRun&& on_run) {
  // With no rows nothing is read, so any words present are left for trailing_check to report.
  if (rows == 0) return {};
  std::uint64_t position = 0;
  for (;;) {
    auto value = reader.next_value();
    if (!value) return err(std::move(value).error());
    if (!*value) return err(numeric::length_error("run-length payload is shorter than output"));
    auto length = reader.next_value();
    if (!length) return err(std::move(length).error());
    if (!*length || **length < 0)
      return err(numeric::length_error("run length is not addressable"));
    const auto n = static_cast<std::uint64_t>(**length);
    // Subtracting cannot wrap because position never passes rows, whereas position + n could. With
    // rows 5, the values 7, 3, 9, 2 give three 7s at 0 and two 9s at 3; a last length of 4 would
    // fail here, as 4 > 5 - 3.
    if (n > rows - position) return err(numeric::length_error("run length exceeds output"));
    on_run(position, n, **value);
    position += n;
    if (position == rows) return {};
  }
}

NumericResult<void> trailing_check(IntegerReader& reader) {
  auto extra = reader.next_value();
  if (!extra) return err(std::move(extra).error());
  if (*extra) return err(numeric::length_error("encoded payload has trailing numeric values"));
  return {};
}

// Decodes rows from the reader's position while every word of a value is
// there, for element type T: the checks of next_value without its
// per-word dispatch. It stops before the first value that runs past the
// payload or overflows; the caller goes on from there with the general
// reader, which gives that failure its text. Returns the rows decoded.
template <class T, bool kPacking>
std::uint64_t decode_words(IntegerReader& reader, const FloatTransform& transform, bool delta, std::int64_t& acc,
                           std::vector<float>& out, std::uint64_t rows) {
  const std::uint8_t* data = reader.payload.data();
  const std::uint64_t words = reader.payload.size() / sizeof(T);
  const auto word_at = [data](std::uint64_t j) {
    // The cast to T reads the low bytes in T's own signedness: as int8_t the byte 0xFF is -1, as
    // uint8_t it is 255. T must match reader.type, or the word count above is wrong too.
    return static_cast<std::int64_t>(static_cast<T>(payload::load_le(data + j * sizeof(T), sizeof(T))));
  };
  const std::int64_t upper = reader.upper;
  const bool has_lower = reader.lower.has_value();
  // The 0 is a filler that counts only together with has_lower; comparing against it alone would
  // make an unsigned word 0 continue the value.
  const std::int64_t lower = reader.lower.value_or(0);
  std::uint64_t next = reader.index;
  std::uint64_t row = 0;
  for (; row < rows; ++row) {
    // Reads ahead on a copy: next moves on only once the whole value is decoded, so a break leaves
    // it at the value's first word.
    std::uint64_t j = next;
    if (j >= words) break;
    std::int64_t word = word_at(j++);
    std::int64_t value = word;
    if constexpr (kPacking) {
      bool whole = true;
      // A word equal to a limit means that the value goes on in the next word. With signed bytes
      // 127, 127, 3 give 257, and 127, 0 give 127, the zero being needed to end it.
      while (word == upper || (has_lower && word == lower)) {
        if (j >= words) {
          whole = false;
          break;
        }
        word = word_at(j++);
        if (__builtin_add_overflow(value, word, &value)) {
          whole = false;
          break;
        }
      }
      if (!whole) break;
    }
    if (delta) {
      std::int64_t sum = 0;
      // acc keeps its old value on overflow, so the caller can add the same delta again and report
      // it.
      if (__builtin_add_overflow(acc, value, &sum)) break;
      acc = sum;
      value = acc;
    }
    out.push_back(transform.apply(value));
    next = j;
  }
  reader.index = next;
  return row;
}

template <class T>
std::uint64_t decode_words(IntegerReader& reader, const FloatTransform& transform, bool delta, std::int64_t& acc,
                           std::vector<float>& out, std::uint64_t rows) {
  return reader.packing ? decode_words<T, true>(reader, transform, delta, acc, out, rows)
                        : decode_words<T, false>(reader, transform, delta, acc, out, rows);
}

}  // namespace

// Gives the word at index and steps past it. Fewer than a word's bytes left yields the empty
// optional, not an error, and index stays put; the callers decide whether an end is allowed there.
Word IntegerReader::next_word() {
  const unsigned w = element_width(type);
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(index, std::uint64_t{w}, &offset)) {
    return err(numeric::length_error("ByteArray offset overflow"));
  }
  if (offset > payload.size() || payload.size() - offset < w) return std::optional<std::int64_t>{};
  if (is_float_type(type))
    return err(numeric::type_error("integer reader received floating-point bytes"));
  const std::int64_t v = payload::integer_at(payload, type, static_cast<std::size_t>(index));
  ++index;
  return std::optional<std::int64_t>{v};
}

// Sums words until one is not a limit. The empty optional comes back only if the payload ends
// before a first word; an end after a limit word is an error, since the value is still open.
Word IntegerReader::next_value() {
  if (!packing) return next_word();
  auto first = next_word();
  if (!first || !*first) return first;
  std::int64_t word = **first;
  std::int64_t sum = word;
  while (word == upper || (lower && word == *lower)) {
    auto more = next_word();
    if (!more) return more;
    if (!*more) return err(numeric::length_error("unterminated packed integer"));
    word = **more;
    if (__builtin_add_overflow(sum, word, &sum))
      return err(numeric::length_error("packed integer overflow"));
  }
  return std::optional<std::int64_t>{sum};
}

// Writes into storage the caller has sized to at least rows elements; walk_runs keeps each fill
// inside that range. Runs before a failure have already been written, and values after the last
// row are not looked at.
NumericResult<void> decode_runs(IntegerReader& reader, const FloatTransform& transform, std::span<float> output,
                                std::uint64_t rows) {
  return walk_runs(reader, rows, [&](std::uint64_t position, std::uint64_t n, std::int64_t value) {
    const float f = transform.apply(value);
    std::fill_n(output.begin() + static_cast<std::ptrdiff_t>(position), static_cast<std::ptrdiff_t>(n), f);
  });
}

NumericResult<std::vector<float>> numeric_into(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                                               std::uint64_t rows) {
  std::vector<float> out;
  if (auto done = numeric_into(chain, payload, rows, out); !done) return err(std::move(done).error());
  return out;
}

// Bounds how many floats numeric_into can append, without checking the whole chain. A row takes at
// least one word, so 6 words for 100 rows give 6, but with a RunLength step a few words can fill
// all 100 and rows is returned.
std::uint64_t numeric_capacity(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                               std::uint64_t rows) {
  if (chain.empty()) return 0;
  const auto* bytes = chain.back().get_if<ByteArray>();
  if (!bytes) return 0;
  const std::uint64_t words = payload.size() / element_width(bytes->type);
  if (words >= rows) return rows;
  const bool runs = std::any_of(chain.begin(), chain.end(),
                                [](const Encoding& e) { return e.kind() == EncodingKind::RunLength; });
  return runs ? rows : words;
}

// Accepts an optional FixedPoint or IntervalQuantization, then an optional Delta or RunLength,
// then an optional IntegerPacking, then ByteArray; a different order or both middle steps at once
// is refused. Clearing out keeps capacity reserved by the caller. After a failure out may hold the
// rows decoded before it.
NumericResult<void> numeric_into(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                                 std::uint64_t rows, std::vector<float>& out) {
  out.clear();
  const std::size_t k = chain.size();
  if (k == 0) return err(numeric::type_error("numeric column has no ByteArray encoding"));
  const auto* bytes = chain.back().get_if<ByteArray>();
  if (!bytes) return err(numeric::type_error("numeric column does not end in ByteArray"));

  if (k == 1 && is_float_type(bytes->type)) {
    const unsigned w = element_width(bytes->type);
    // Compared by division, so a huge row count cannot overflow the product.
    if (payload.size() % w != 0 || payload.size() / w != rows) {
      return err(numeric::length_error("literal float length differs from output"));
    }
    // Appended rather than cleared and then overwritten: each fresh page
    // is written once.
    const auto n = static_cast<std::size_t>(rows);
    out.reserve(n);
    // One loop per width, as float_at reads: the value goes through a
    // double, which quiets a signalling NaN as before.
    const std::uint8_t* data = payload.data();
    if (bytes->type == DataType::Float32) {
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<float>(static_cast<double>(std::bit_cast<float>(payload::load_le32(data + i * 4)))));
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<float>(std::bit_cast<double>(payload::load_le64(data + i * 8))));
      }
    }
    return {};
  }
  if (is_float_type(bytes->type))
    return err(numeric::type_error("numeric transform requires integer bytes"));

  std::size_t at = 0;
  FloatTransform transform;
  if (const auto* fp = chain[0].get_if<FixedPoint>()) {
    if (!std::isfinite(fp->factor) || fp->factor == 0 || !is_float_type(fp->src_type)) {
      return err(numeric::type_error("invalid FixedPoint metadata"));
    }
    transform.kind = FloatTransform::Kind::FixedPoint;
    transform.factor = fp->factor;
    ++at;
  } else if (const auto* iq = chain[0].get_if<IntervalQuantization>()) {
    // num_steps of at least 2 keeps the divisor below from being 0; min equal to max is allowed
    // and gives a step of 0.
    if (iq->num_steps < 2 || !std::isfinite(iq->min) || !std::isfinite(iq->max) || iq->min > iq->max ||
        !is_float_type(iq->src_type)) {
      return err(numeric::type_error("invalid IntervalQuantization metadata"));
    }
    transform.kind = FloatTransform::Kind::IntervalQuantization;
    transform.min = iq->min;
    // A count of n steps leaves n - 1 gaps: min 0, max 10 and 11 steps make a step of 1.
    transform.step = (iq->max - iq->min) / static_cast<double>(iq->num_steps - 1);
    ++at;
  }

  IntegerReader reader;
  reader.payload = payload;
  reader.type = bytes->type;
  if (at < k - 1) {
    if (const auto* d = chain[at].get_if<Delta>()) {
      if (is_float_type(d->src_type))
        return err(numeric::type_error("integer transform has a non-integer source type"));
      reader.transform = {IntegerTransform::Kind::Delta, d->origin, 0};
      ++at;
    } else if (const auto* rl = chain[at].get_if<RunLength>()) {
      if (is_float_type(rl->src_type))
        return err(numeric::type_error("integer transform has a non-integer source type"));
      reader.transform = {IntegerTransform::Kind::RunLength, 0, rl->src_size};
      ++at;
    }
  }

  const std::size_t left = k - 1 - at;
  if (left == 1 && chain[at].kind() == EncodingKind::IntegerPacking) {
    const auto& packing = *chain[at].get_if<IntegerPacking>();
    if (packing.byte_count == 1) {
      reader.upper = packing.is_unsigned ? 255 : 127;
      if (!packing.is_unsigned) reader.lower = -128;
    } else if (packing.byte_count == 2) {
      reader.upper = packing.is_unsigned ? 65535 : 32767;
      if (!packing.is_unsigned) reader.lower = -32768;
    } else {
      return err(numeric::type_error("IntegerPacking byteCount must be one or two"));
    }
    reader.packing = true;
  } else if (left != 0) {
    return err(numeric::type_error("unsupported numeric codec chain"));
  }

  const unsigned width = element_width(bytes->type);
  if (payload.size() % width != 0)
    return err(numeric::length_error("ByteArray payload has an incomplete value"));

  if (reader.transform.kind == IntegerTransform::Kind::RunLength) {
    if (reader.transform.src_size != rows)
      return err(numeric::length_error("run-length size differs from output"));
    // Count the runs first, so the output is allocated only once the
    // payload is known to cover every row.
    IntegerReader probe = reader;
    if (auto counted = walk_runs(probe, rows, [](std::uint64_t, std::uint64_t, std::int64_t) {}); !counted) {
      return err(std::move(counted).error());
    }
    // The runs come in row order, so they are appended: no page is cleared
    // first.
    out.reserve(static_cast<std::size_t>(rows));
    auto filled = walk_runs(reader, rows, [&](std::uint64_t, std::uint64_t n, std::int64_t value) {
      out.insert(out.end(), static_cast<std::size_t>(n), transform.apply(value));
    });
    if (!filled) return err(std::move(filled).error());
    if (auto t = trailing_check(reader); !t) return err(std::move(t).error());
    return {};
  }

  // Every row takes at least one word, so the words present bound the
  // output; a short payload fails before the declared row count is reached.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(rows, payload.size() / width)));
  const bool delta = reader.transform.kind == IntegerTransform::Kind::Delta;
  // With Delta the origin is added before the first row: origin 10 and deltas 1, 2 give 11, 13.
  std::int64_t acc = reader.transform.origin;
  std::uint64_t row = 0;
  // The width is chosen once here. Types outside these six leave row at 0, and the loop below
  // reads them from the start.
  switch (reader.type) {
    case DataType::Int8: row = decode_words<std::int8_t>(reader, transform, delta, acc, out, rows); break;
    case DataType::Int16: row = decode_words<std::int16_t>(reader, transform, delta, acc, out, rows); break;
    case DataType::Int32: row = decode_words<std::int32_t>(reader, transform, delta, acc, out, rows); break;
    case DataType::Uint8: row = decode_words<std::uint8_t>(reader, transform, delta, acc, out, rows); break;
    case DataType::Uint16: row = decode_words<std::uint16_t>(reader, transform, delta, acc, out, rows); break;
    case DataType::Uint32: row = decode_words<std::uint32_t>(reader, transform, delta, acc, out, rows); break;
    default: break;
  }
  // Takes up at the reader's index and acc where decode_words stopped, so it decodes that value
  // again and returns its error; after a full decode it does not run.
  for (; row < rows; ++row) {
    auto value = reader.next_value();
    if (!value) return err(std::move(value).error());
    if (!*value) {
      return err(numeric::length_error(delta ? "delta payload is shorter than output"
                                             : "numeric payload is shorter than output"));
    }
    if (delta) {
      if (__builtin_add_overflow(acc, **value, &acc))
        return err(numeric::length_error("delta integer overflow"));
      out.push_back(transform.apply(acc));
    } else {
      out.push_back(transform.apply(**value));
    }
  }
  if (auto t = trailing_check(reader); !t) return err(std::move(t).error());
  return {};
}

}  // namespace trevanix::bcif::codec
