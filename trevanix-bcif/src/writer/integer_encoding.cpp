/*
 * Turns a list of 64-bit integers into the smallest BinaryCIF encoding among the candidates it
 * weighs. Planning comes first: plan_integers measures the values, their differences and their
 * runs, each plain or packed, without building any data, and keeps the smallest. write_plan then
 * walks the chosen sequence again and fills a buffer of exactly the planned length, failing if the
 * output does not end at its last byte. Sizing in words_of and writing in write_packed must
 * therefore split a value the same way. plain, packed and transformed offer parts of this path to
 * callers that bring their own bounds or sequence.
 */
#include "trevanix/bcif/writer/integer_encoding.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "trevanix/bcif/writer/encoding_choice.hpp"

namespace trevanix::bcif::writer {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;

namespace {

// The three sequences a candidate may hold, each walked in place rather than
// built: the values, their differences from the value before (the first
// from 0), and their runs as (value, length) pairs. `for_each(f)` calls
// f(value) for each element in order and stops once f returns false.
struct ValueSequence {
  std::span<const std::int64_t> values;

  std::uint64_t size() const { return values.size(); }
  template <class F>
  void for_each(F&& f) const {
    for (const std::int64_t v : values) {
      if (!f(v)) return;
    }
  }
};

// Used only on values that fit a BinaryCIF integer type, all within
// [-2^31, 2^32), so no difference overflows.
struct DifferenceSequence {
  std::span<const std::int64_t> values;

  std::uint64_t size() const { return values.size(); }
  template <class F>
  void for_each(F&& f) const {
    // Starting from 0 keeps the first value itself as the first element: 5, 7, 7 is walked as 5,
    // 2, 0. It has to agree with the origin given to Delta in plan_integers.
    std::int64_t previous = 0;
    for (const std::int64_t v : values) {
      if (!f(v - previous)) return;
      previous = v;
    }
  }
};

struct RunSequence {
  std::span<const std::int64_t> values;
  // Must equal run_count(values). for_each finds the runs by itself, so a wrong count here would
  // only show up as a wrong size().
  std::uint64_t runs = 0;

  // Each run contributes two elements: 4, 4, 4, 9 is walked as 4, 3, 9, 1, so two runs give size
  // 4.
  std::uint64_t size() const { return 2 * runs; }
  template <class F>
  void for_each(F&& f) const {
    const std::size_t n = values.size();
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && values[j] == values[i]) ++j;
      if (!f(values[i]) || !f(static_cast<std::int64_t>(j - i))) return;
      i = j;
    }
  }
};

// Counts a run at the first value and at each value that differs from the one before it; an empty
// list has none.
std::uint64_t run_count(std::span<const std::int64_t> values) {
  const std::size_t n = values.size();
  std::uint64_t runs = n == 0 ? 0 : 1;
  for (std::size_t i = 1; i < n; ++i) runs += values[i] != values[i - 1];
  return runs;
}

// An empty sequence reports 0 and 0, which integer_column_type maps to Uint8, so an empty column
// still gets a valid type.
template <class Sequence>
std::pair<std::int64_t, std::int64_t> min_max(const Sequence& sequence) {
  if (sequence.size() == 0) return {0, 0};
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();
  sequence.for_each([&](std::int64_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    return true;
  });
  return {lo, hi};
}

// Word limits of one packing width.
struct PackingLimits {
  std::int64_t upper;
  std::int64_t lower;  // meaningful for the signed packing only
};

// Any width other than 1 is taken as 2 here, so callers must pass only those two.
PackingLimits limits_of(unsigned byte_count, bool is_unsigned) {
  if (byte_count == 1) return is_unsigned ? PackingLimits{255, 0} : PackingLimits{127, -128};
  return is_unsigned ? PackingLimits{65535, 0} : PackingLimits{32767, -32768};
}

// A value equal to a limit takes two words: the limit, then 0.
std::uint64_t words_of(std::int64_t value, PackingLimits lim, bool is_unsigned) {
  // Counts the full limits that fit plus one closing word. With one unsigned byte, 600 / 255 is 2,
  // so 600 takes three words: 255, 255, 90.
  if (value >= lim.upper) return static_cast<std::uint64_t>(value / lim.upper) + 1;
  // Both operands are negative, so the quotient is positive: -300 / -128 is 2, giving the three
  // words -128, -128, -44.
  if (!is_unsigned && value <= lim.lower) return static_cast<std::uint64_t>(value / lim.lower) + 1;
  return 1;
}

// Shifting puts the low byte first whatever the host's byte order. A negative value arrives in
// two's complement, so its low bytes are already right: -2 at width 2 becomes FE FF. Higher bits
// are dropped without a check, so the range has to be settled by the caller.
template <unsigned Width>
void put_le(std::uint8_t* at, std::uint64_t bits) {
  for (unsigned i = 0; i < Width; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Writes one packing word at `at`; false when it does not fit the width and
// signedness.
template <unsigned Width>
bool put_word(std::uint8_t* at, std::int64_t word, bool is_unsigned) {
  const PackingLimits lim = limits_of(Width, is_unsigned);
  const std::int64_t lowest = is_unsigned ? 0 : lim.lower;
  if (word < lowest || word > lim.upper) return false;
  put_le<Width>(at, static_cast<std::uint64_t>(word));
  return true;
}

// The packing of a sequence: its width, signedness and word count.
struct Packing {
  std::uint8_t byte_count = 1;
  bool is_unsigned = true;
  std::uint64_t words = 0;

  std::uint64_t bytes() const { return words * byte_count; }
  DataType type() const {
    if (byte_count == 2) return is_unsigned ? DataType::Uint16 : DataType::Int16;
    return is_unsigned ? DataType::Uint8 : DataType::Int8;
  }
};

// The packing of `sequence`, none unless its data is strictly shorter than
// `plain_length` bytes.
template <class Sequence>
EncodeResult<std::optional<Packing>> packing_of(const Sequence& sequence, std::int64_t minimum,
                                                std::uint64_t plain_length) {
  // One negative value makes the whole packing signed, so `minimum` must be the true minimum. A
  // negative value counted under an unsigned packing would pass the sizing as one word and then be
  // refused by put_word.
  const bool is_unsigned = minimum >= 0;
  const PackingLimits one = limits_of(1, is_unsigned);
  const PackingLimits two = limits_of(2, is_unsigned);
  // Both widths are totalled in the same walk, so choosing between them needs no second pass.
  std::uint64_t one_total = 0;
  std::uint64_t two_total = 0;
  bool overflow = false;
  // The two-byte test below rounds half the plain length up: against 5 plain bytes, 3 words (6
  // bytes) cannot win but 2 words (4 bytes) can. Comparing words also avoids doubling a total that
  // might overflow.
  bool hopeless = false;
  sequence.for_each([&](std::int64_t v) {
    if (__builtin_add_overflow(one_total, words_of(v, one, is_unsigned), &one_total) ||
        __builtin_add_overflow(two_total, words_of(v, two, is_unsigned), &two_total)) {
      overflow = true;
      return false;
    }
    // Totals only grow: once neither width can beat the plain bytes, stop.
    hopeless = one_total >= plain_length && two_total >= plain_length / 2 + plain_length % 2;
    return !hopeless;
  });
  if (overflow) return err(encoding_error());
  if (hopeless) return std::optional<Packing>{};
  std::uint64_t two_bytes = 0;
  if (__builtin_mul_overflow(two_total, 2, &two_bytes)) return err(encoding_error());
  // Two-byte words must be strictly shorter, so a tie goes to one byte. For 1, 2, 3, 70000 the
  // one-byte form needs 278 words; the two-byte form needs 5, or 10 bytes, and beats the 16 plain
  // bytes of Uint32.
  const bool wide = two_bytes < one_total;
  if (wide ? two_bytes >= plain_length : one_total >= plain_length) return std::optional<Packing>{};
  return std::optional<Packing>(
      Packing{static_cast<std::uint8_t>(wide ? 2 : 1), is_unsigned, wide ? two_total : one_total});
}

// One candidate before it is built: its whole chain and its data length.
struct Candidate {
  std::vector<Encoding> chain;
  std::uint64_t data_length = 0;

  // Counts the description of the chain as well as the data, so a longer chain has to earn back
  // its own overhead.
  std::uint64_t size() const { return measured_size(chain, data_length); }
};

// The better of plain and packed for `sequence` (ties keep plain), with
// `transform`, when given, put in front of its chain; none when no integer
// type holds the sequence. `bounds` are the sequence's minimum and maximum
// when the caller has them already.
using Bounds = std::pair<std::int64_t, std::int64_t>;
template <class Sequence>
EncodeResult<std::optional<Candidate>> candidate_of(const Sequence& sequence,
                                                    const Encoding* transform,
                                                    std::optional<Bounds> bounds = std::nullopt) {
  // Bounds passed in must belong to this very sequence, not to the values it was derived from,
  // since they select both the type and the signedness.
  const auto [lo, hi] = bounds ? *bounds : min_max(sequence);
  const auto type = integer_column_type(lo, hi);
  if (!type) return std::optional<Candidate>{};
  const std::uint64_t plain_length = sequence.size() * element_width(*type);
  Candidate plain_candidate{{ByteArray{*type}}, plain_length};
  const std::uint64_t plain_size = plain_candidate.size();
  EncodingChoice<Candidate> choice(std::move(plain_candidate), plain_size);
  auto packing = packing_of(sequence, lo, plain_length);
  if (!packing) return err(std::move(packing).error());
  if (*packing) {
    // The count stored in IntegerPacking is the number of elements before packing, not the number
    // of words.
    const Packing& p = **packing;
    Candidate packed{
        {IntegerPacking{p.byte_count, p.is_unsigned, sequence.size()}, ByteArray{p.type()}},
        p.bytes()};
    const std::uint64_t size = packed.size();
    choice.consider(std::move(packed), size);
  }
  Candidate best = std::move(choice).take();
  // The chain lists encodings in the order they are applied, so the transform goes ahead of
  // packing and bytes. Plain and packed were compared without it, as both would carry the same
  // one.
  if (transform != nullptr) best.chain.insert(best.chain.begin(), transform->clone());
  return std::optional<Candidate>(std::move(best));
}

// Room is checked before each element and the end afterwards, so a data length that is too short
// or too long gives false. The values themselves are not range-checked.
template <unsigned Width, class Sequence>
bool write_plain(const Sequence& sequence, std::uint8_t* at, const std::uint8_t* end) {
  bool fits = true;
  sequence.for_each([&](std::int64_t v) {
    if (end - at < static_cast<std::ptrdiff_t>(Width)) return fits = false;
    put_le<Width>(at, static_cast<std::uint64_t>(v));
    at += Width;
    return true;
  });
  return fits && at == end;
}

template <unsigned Width, class Sequence>
bool write_packed(const Sequence& sequence, bool is_unsigned, std::uint8_t* at,
                  const std::uint8_t* end) {
  const PackingLimits lim = limits_of(Width, is_unsigned);
  bool fits = true;
  const auto word = [&](std::int64_t w) {
    if (end - at < static_cast<std::ptrdiff_t>(Width) || !put_word<Width>(at, w, is_unsigned)) {
      return fits = false;
    }
    at += Width;
    return true;
  };
  sequence.for_each([&](std::int64_t v) {
    std::int64_t rest = v;
    // Peels off whole limits while the rest still reaches one. The test is >= because a reader
    // keeps adding words until it meets one that is not a limit; 255 must therefore be followed by
    // 0, or the next value would be added to it.
    while (rest >= lim.upper) {
      if (!word(lim.upper)) return false;
      rest -= lim.upper;
    }
    // Unsigned packing skips this loop: its lower limit is 0, so a rest of 0 would satisfy the
    // test and never change.
    if (!is_unsigned) {
      while (rest <= lim.lower) {
        if (!word(lim.lower)) return false;
        rest -= lim.lower;
      }
    }
    // Closes each value with a word strictly inside the limits, possibly 0.
    return word(rest);
  });
  return fits && at == end;
}

// The data of a candidate chain over `sequence`: packed words when the chain
// packs, else each value in the width of its final ByteArray.
template <class Sequence>
EncodeResult<EncodedData> write_candidate(const Sequence& sequence, std::vector<Encoding> chain,
                                          std::uint64_t data_length) {
  EncodedData out;
  out.encoding = std::move(chain);
  // The buffer gets its final size before the pointers are taken and does not grow afterwards, so
  // both stay valid during the writing.
  out.data.resize(data_length);
  std::uint8_t* at = out.data.data();
  const std::uint8_t* end = at + out.data.size();
  const IntegerPacking* packing = nullptr;
  const ByteArray* bytes = nullptr;
  // The chain itself decides how the data is written, which keeps the stored description and the
  // bytes in step. A transform in front is passed over, because `sequence` already yields
  // transformed elements.
  for (const Encoding& step : out.encoding) {
    if (const auto* p = step.get_if<IntegerPacking>()) packing = p;
    if (const auto* b = step.get_if<ByteArray>()) bytes = b;
  }
  bool written = false;
  if (packing != nullptr) {
    written = packing->byte_count == 2 ? write_packed<2>(sequence, packing->is_unsigned, at, end)
                                       : write_packed<1>(sequence, packing->is_unsigned, at, end);
  } else if (bytes != nullptr) {
    switch (element_width(bytes->type)) {
      case 1:
        written = write_plain<1>(sequence, at, end);
        break;
      case 2:
        written = write_plain<2>(sequence, at, end);
        break;
      case 4:
        written = write_plain<4>(sequence, at, end);
        break;
      default:
        break;
    }
  }
  // Also reached when the chain has neither step, or when its type has a width other than 1, 2 or
  // 4.
  if (!written) return err(encoding_error());
  return out;
}

}  // namespace

Diagnostic encoding_error() {
  return Diagnostic(Code::E(1401)).with_message("integer column cannot be represented");
}

// Tries narrow widths first and unsigned before signed at each width, so the first match is the
// smallest. 0 to 200 gives Uint8, but -1 to 200 gives Int16 because Int8 stops at 127. A range
// such as -1 to 3000000000 fits neither 32-bit type and gives none.
std::optional<DataType> integer_column_type(std::int64_t minimum, std::int64_t maximum) {
  if (minimum >= 0 && maximum <= 255) return DataType::Uint8;
  if (minimum >= -128 && maximum <= 127) return DataType::Int8;
  if (minimum >= 0 && maximum <= 65535) return DataType::Uint16;
  if (minimum >= -32768 && maximum <= 32767) return DataType::Int16;
  if (minimum >= 0 && maximum <= 4294967295LL) return DataType::Uint32;
  if (minimum >= -2147483648LL && maximum <= 2147483647LL) return DataType::Int32;
  return std::nullopt;
}

// The bounds must cover all the values: they pick the width, and a value outside it would lose its
// high bytes without an error.
std::optional<EncodedData> plain(std::span<const std::int64_t> values, std::int64_t minimum,
                                 std::int64_t maximum) {
  const auto type = integer_column_type(minimum, maximum);
  if (!type) return std::nullopt;
  auto out = write_candidate(ValueSequence{values}, {ByteArray{*type}},
                             values.size() * element_width(*type));
  // A failed write gives the same empty result as a range that no type holds.
  if (!out) return std::nullopt;
  return std::move(out).value();
}

EncodeResult<void> push_packed_word(std::vector<std::uint8_t>& bytes, std::int64_t word,
                                    std::uint8_t byte_count, bool is_unsigned) {
  std::uint8_t buffer[2];
  const bool fits = byte_count == 1   ? put_word<1>(buffer, word, is_unsigned)
                    : byte_count == 2 ? put_word<2>(buffer, word, is_unsigned)
                                      : false;
  // Nothing is appended on failure, so `bytes` keeps whole words only. A width other than 1 or 2
  // also ends here.
  if (!fits) return err(encoding_error());
  bytes.insert(bytes.end(), buffer, buffer + byte_count);
  return {};
}

// An empty result is not an error: it says that packing would not be shorter than `plain_length`,
// and the caller should keep its plain form.
EncodeResult<std::optional<EncodedData>> packed(std::span<const std::int64_t> values,
                                                std::int64_t minimum, std::uint64_t plain_length) {
  const ValueSequence sequence{values};
  auto packing = packing_of(sequence, minimum, plain_length);
  if (!packing) return err(std::move(packing).error());
  if (!*packing) return std::optional<EncodedData>{};
  const Packing& p = **packing;
  auto out = write_candidate(
      sequence, {IntegerPacking{p.byte_count, p.is_unsigned, values.size()}, ByteArray{p.type()}},
      p.bytes());
  if (!out) return err(std::move(out).error());
  return std::optional<EncodedData>(std::move(out).value());
}

// `sequence` must already be the output of `transform`; the transform is only recorded at the
// front of the chain, not applied here.
EncodeResult<std::optional<EncodedData>> transformed(std::span<const std::int64_t> sequence,
                                                     const Encoding& transform) {
  const ValueSequence values{sequence};
  auto candidate = candidate_of(values, &transform);
  if (!candidate) return err(std::move(candidate).error());
  if (!*candidate) return std::optional<EncodedData>{};
  auto out = write_candidate(values, std::move((*candidate)->chain), (*candidate)->data_length);
  if (!out) return err(std::move(out).error());
  return std::optional<EncodedData>(std::move(out).value());
}

// Cheap test that spares a full walk. It computes the least size the transform could reach, with
// one byte for each of `count` elements, and answers true whenever that bound cannot be worked
// out, so no possible winner is skipped.
bool can_outperform(const Encoding& transform, std::uint64_t count, std::uint64_t best_size) {
  EncodedData probe;
  probe.encoding.reserve(2);
  probe.encoding.push_back(transform.clone());
  probe.encoding.emplace_back(ByteArray{DataType::Uint8});
  auto s = compact_size(probe);
  if (!s || *s < 2) return true;
  // Length of the MessagePack prefix for binary data of `count` bytes. It replaces the 2-byte
  // prefix of the probe's empty data: with a probe of 50 and 300 elements, the bound is 48 + 3 +
  // 300 = 351.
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
  if (__builtin_add_overflow(count, *s - 2, &bound) ||
      __builtin_add_overflow(bound, header, &bound)) {
    return true;
  }
  // Strict, because a candidate of equal size would not replace the current best.
  return bound < best_size;
}

EncodeResult<IntegerPlan> plan_integers(std::span<const std::int64_t> values) {
  const Bounds bounds = min_max(ValueSequence{values});
  const auto type = integer_column_type(bounds.first, bounds.second);
  // Has to come before the differences are walked: it confines the values to the range in which
  // subtracting two of them cannot overflow.
  if (!type) return err(encoding_error());
  using Source = IntegerPlan::Source;
  const auto plan_of = [](Source source, Candidate candidate) {
    // Measured before the chain is moved out of the candidate, since the size depends on it.
    const std::uint64_t size = candidate.size();
    return IntegerPlan{source, std::move(candidate.chain), candidate.data_length, size};
  };
  auto base = candidate_of(ValueSequence{values}, nullptr, bounds);
  if (!base) return err(std::move(base).error());
  if (!*base) return err(encoding_error());
  IntegerPlan first = plan_of(Source::Values, std::move(**base));
  const std::uint64_t first_size = first.size;
  EncodingChoice<IntegerPlan> choice(std::move(first), first_size);
  const auto consider = [&](Source source, std::optional<Candidate>& candidate) {
    // A derived sequence may fit no type even though the values do, and is then simply dropped. 0,
    // 4294967295, 0 has the differences 0, 4294967295, -4294967295.
    if (!candidate) return;
    IntegerPlan plan = plan_of(source, std::move(*candidate));
    const std::uint64_t size = plan.size;
    choice.consider(std::move(plan), size);
  };

  const std::uint64_t n = values.size();
  const Encoding delta = Delta{0, *type};
  // Pays off for steady sequences: 1 to 1000 needs 2000 bytes as Uint16, but its differences are
  // all 1 and take 1000.
  if (can_outperform(delta, n, choice.size())) {
    auto candidate = candidate_of(DifferenceSequence{values}, &delta);
    if (!candidate) return err(std::move(candidate).error());
    consider(Source::Differences, *candidate);
  }

  const std::uint64_t runs = run_count(values);
  const Encoding run_length = RunLength{*type, n};
  // The bound uses two elements per run, and choice.size() is by now the better of values and
  // differences.
  if (can_outperform(run_length, 2 * runs, choice.size())) {
    auto candidate = candidate_of(RunSequence{values, runs}, &run_length);
    if (!candidate) return err(std::move(candidate).error());
    consider(Source::Runs, *candidate);
  }
  return std::move(choice).take();
}

// `values` must be the list the plan was made from, because the type, signedness and length were
// all fixed from it. The chain is copied, so the plan remains usable.
EncodeResult<EncodedData> write_plan(std::span<const std::int64_t> values,
                                     const IntegerPlan& plan) {
  switch (plan.source) {
    case IntegerPlan::Source::Differences:
      return write_candidate(DifferenceSequence{values}, plan.chain, plan.data_length);
    case IntegerPlan::Source::Runs:
      return write_candidate(RunSequence{values, run_count(values)}, plan.chain, plan.data_length);
    case IntegerPlan::Source::Values:
      break;
  }
  return write_candidate(ValueSequence{values}, plan.chain, plan.data_length);
}

EncodeResult<EncodedData> encode_integers(std::span<const std::int64_t> values) {
  auto plan = plan_integers(values);
  if (!plan) return err(std::move(plan).error());
  return write_plan(values, *plan);
}

}  // namespace trevanix::bcif::writer
