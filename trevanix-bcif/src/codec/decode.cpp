/*
 * Turns the stored bytes of a column back into integers, floats or strings by undoing its chain of
 * encodings. decode_stage walks the chain from its last step to its first and passes a Stage from
 * one step function to the next, each of which takes the values it needs and returns new ones or a
 * Diagnostic that ends the decoding. A StringArray step calls decode_stage again for its index and
 * offset streams, under the same output bound and value budget. Sizes declared in the data are
 * checked against what is really produced, and memory reserved ahead of that proof is kept small.
 */
#include "trevanix/bcif/codec/decode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "codec/payload.hpp"

namespace trevanix::bcif::codec {

using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;
using Outcome = trevanix::core::Result<Stage, Diagnostic>;

namespace decode {

Diagnostic type_error(std::string_view text) { return Diagnostic(Code::E(1403)).with_message(text); }

// The two numbers are whatever pair the failing check compared, so they are not always value
// counts: byte_array passes a byte length and an element width.
Diagnostic length_error(std::uint64_t actual, std::uint64_t declared) {
  return Diagnostic(Code::E(1401)).with_context("actual", actual).with_context("declared", declared);
}

}  // namespace decode

namespace {

using decode::length_error;
using decode::type_error;

// Capacity reserved from a size the file declares but nothing has confirmed.
constexpr std::uint64_t kUncheckedReserveValues = (std::uint64_t{1} << 20) / sizeof(std::int64_t);

// Only a hint for reserve: the vector still grows when more values arrive. The smallest limit
// wins, so a declared size of 4,000,000,000 with 10 words present reserves 10, and without a
// useful limit the cap is 131072 values (2^20 / 8).
std::size_t guarded_capacity(std::uint64_t declared, std::optional<std::uint64_t> expected, std::uint64_t present) {
  std::uint64_t cap = std::min({declared, present, kUncheckedReserveValues});
  if (expected) cap = std::min(cap, *expected);
  return static_cast<std::size_t>(cap);
}

Outcome byte_array(const ByteArray& step, Stage::Bytes in) {
  const std::size_t n = in.view.size();
  const unsigned w = element_width(step.type);
  // Refuses a trailing partial element: 10 bytes at width 4 would otherwise lose their last 2
  // bytes in the division below. Width 1 divides any length, and empty input gives an empty
  // column.
  if (w > 1 && n % w != 0) return err(length_error(n, w));
  const std::size_t count = n / w;
  if (is_float_type(step.type)) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = payload::float_at(in.view, step.type, i);
    return Stage{Stage::Floats{std::move(out)}};
  }
  // Integers are widened to 64 bits whatever their stored width, so the later steps need to handle
  // one vector type only.
  std::vector<std::int64_t> out(count);
  // One loop per element type, so the type is not looked at per element.
  const auto widen = [&](auto type_tag) {
    // The type travels in the tag's own type, which is what lets it be a compile-time constant
    // here; a plain DataType argument could not initialise a constexpr variable.
    constexpr DataType kType = decltype(type_tag)::value;
    for (std::size_t i = 0; i < count; ++i) out[i] = payload::integer_at(in.view, kType, i);
  };
  switch (step.type) {
    case DataType::Int8: widen(std::integral_constant<DataType, DataType::Int8>{}); break;
    case DataType::Uint8: widen(std::integral_constant<DataType, DataType::Uint8>{}); break;
    case DataType::Int16: widen(std::integral_constant<DataType, DataType::Int16>{}); break;
    case DataType::Uint16: widen(std::integral_constant<DataType, DataType::Uint16>{}); break;
    case DataType::Int32: widen(std::integral_constant<DataType, DataType::Int32>{}); break;
    case DataType::Uint32: widen(std::integral_constant<DataType, DataType::Uint32>{}); break;
    // Float types have returned above, so what is left takes the integer read with the type looked
    // up at run time.
    default:
      for (std::size_t i = 0; i < count; ++i) out[i] = payload::integer_at(in.view, step.type, i);
  }
  return Stage{Stage::Integers{std::move(out)}};
}

Outcome fixed_point(const FixedPoint& step, Stage::Integers in) {
  // A zero factor would turn the division into infinities or NaN. The source type is only checked
  // to be a float type; the result is double either way.
  if (!std::isfinite(step.factor) || step.factor == 0 || !is_float_type(step.src_type)) {
    return err(type_error("invalid FixedPoint metadata"));
  }
  std::vector<double> out(in.values.size());
  // With a factor of 1000, the stored integer 12345 becomes 12.345.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(in.values[i]) / step.factor;
  return Stage{Stage::Floats{std::move(out)}};
}

Outcome interval_quantization(const IntervalQuantization& step, Stage::Integers in) {
  // A single step would make the divisor below zero. Equal min and max are accepted: delta is then
  // 0 and every value decodes to min.
  if (step.num_steps < 2 || step.min > step.max || !std::isfinite(step.min) || !std::isfinite(step.max) ||
      !is_float_type(step.src_type)) {
    return err(type_error("invalid IntervalQuantization metadata"));
  }
  // num_steps counts the points, so there is one interval fewer. With min -1, max 1 and 5 steps,
  // delta is 0.5 and the stored value 3 decodes to 3 * 0.5 - 1 = 0.5.
  const double delta = (step.max - step.min) / static_cast<double>(step.num_steps - 1);
  std::vector<double> out(in.values.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(in.values[i]) * delta + step.min;
  return Stage{Stage::Floats{std::move(out)}};
}

// `pinned`: the expansion reaches the result unchanged in length, so its
// size must be the caller's count before anything is reserved from it.
// `bound`: no run expands past it, pinned or not; an unpinned run would
// otherwise grow towards a declared size that nothing else checks.
// `budget`: the file's shared count; an unpinned run draws its size from it,
// a pinned one was paid for by the caller's row count.
Outcome run_length(const RunLength& step, Stage::Integers in, std::optional<std::uint64_t> expected, bool pinned,
                   std::uint64_t bound, ValueBudget* budget) {
  // The input alternates value and repeat count: 7, 3, 2, 2 with a declared size of 5 expands to
  // 7, 7, 7, 2, 2.
  const std::vector<std::int64_t>& pairs = in.values;
  const std::uint64_t m = pairs.size();
  if (is_float_type(step.src_type) || m % 2 != 0) return err(length_error(m, 2));
  const std::uint64_t size = step.src_size;
  // pinned is set only when an expected count exists, so the dereference is valid.
  if (pinned && size != *expected) return err(length_error(size, *expected));
  if (size > bound) return err(length_error(size, bound));
  // Taken after the bound check, so a size that is refused there draws nothing from the shared
  // budget. A null budget means no accounting.
  if (!pinned && budget) {
    if (auto overdrawn = budget->take(size)) return err(std::move(*overdrawn));
  }
  std::vector<std::int64_t> out;
  // A pinned size has just been matched with the caller's count and can be reserved in full.
  // Otherwise the number of input words gives no limit, since one pair can expand to many values,
  // and the maximum passed here leaves the other caps to decide.
  out.reserve(pinned ? static_cast<std::size_t>(size)
                     : guarded_capacity(size, expected, std::numeric_limits<std::uint64_t>::max()));
  std::uint64_t produced = 0;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const std::int64_t value = pairs[i];
    const std::int64_t count = pairs[i + 1];
    // Must come before the cast, which would turn a negative count into a huge unsigned one. A
    // count of zero is accepted and adds nothing.
    if (count < 0) return err(length_error(m, size));
    const auto c = static_cast<std::uint64_t>(count);
    // produced never exceeds size, so the subtraction cannot wrap. Testing before the insert keeps
    // an oversized run from allocating: 7, 3, 2, 3 with size 5 stops at the second pair and
    // reports 6 against 5.
    if (c > size - produced) return err(length_error(produced + c, size));
    out.insert(out.end(), static_cast<std::size_t>(c), value);
    produced += c;
  }
  // Catches runs that fall short, such as the single pair 7, 3 with size 5.
  if (produced != size) return err(length_error(produced, size));
  return Stage{Stage::Integers{std::move(out)}};
}

Outcome delta(const Delta& step, Stage::Integers in) {
  if (is_float_type(step.src_type)) return err(type_error("Delta source type is not integer"));
  std::int64_t acc = step.origin;
  const std::uint64_t n = in.values.size();
  // Replaces each difference by the running sum in place, so no second vector is needed. With
  // origin 10, the input 0, 2, -1 becomes 10, 12, 11; the first difference is added to the origin
  // too.
  for (std::int64_t& v : in.values) {
    // Plain signed addition would be undefined on overflow. The length itself is not at fault
    // here, so the error carries the same count twice.
    if (__builtin_add_overflow(acc, v, &acc)) return err(length_error(n, n));
    v = acc;
  }
  return Stage{std::move(in)};
}

Outcome integer_packing(const IntegerPacking& step, Stage::Integers in, std::optional<std::uint64_t> expected) {
  const std::uint64_t m = in.values.size();
  const std::uint64_t size = step.src_size;
  // As many words as values means that the words are taken as the values themselves; byte_count is
  // not looked at in this case.
  if (m == size) return Stage{std::move(in)};
  std::int64_t upper = 0, lower = 0;
  if (step.byte_count == 1) {
    upper = step.is_unsigned ? 255 : 127;
    lower = -128;
  } else if (step.byte_count == 2) {
    upper = step.is_unsigned ? 65535 : 32767;
    lower = -32768;
  } else {
    return err(type_error("IntegerPacking byteCount must be one or two"));
  }
  // Unsigned packing has only the upper limit as a continuation mark, so lower is ignored there.
  const bool check_lower = !step.is_unsigned;
  std::vector<std::int64_t> out;
  // Every value takes at least one word, so the words present bound it too.
  out.reserve(guarded_capacity(size, expected, m));
  std::int64_t acc = 0;
  for (const std::int64_t w : in.values) {
    if (__builtin_add_overflow(acc, w, &acc)) return err(length_error(out.size(), size));
    // A word at a limit says that the value goes on in the next word. For signed single bytes,
    // 127, 127, 5 gives 259 and -128, -2 gives -130; a value of exactly 127 is stored as 127, 0,
    // so the closing zero must not be skipped.
    if (w == upper || (check_lower && w == lower)) continue;
    if (out.size() + 1 > size) return err(length_error(out.size() + 1, size));
    out.push_back(acc);
    acc = 0;
  }
  // Input that ends on a limit word leaves its partial sum in acc, and a nonzero sum is refused
  // even when the count is right: 5, 127 with size 1 yields one value but leaves 127 over.
  if (out.size() != size || acc != 0) return err(length_error(out.size(), size));
  return Stage{Stage::Integers{std::move(out)}};
}

// The indices and then the offsets of a StringArray step, each checked to
// be integers; `build` makes the column from them.
template <class Build>
auto string_parts(const StringArray& step, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> expected,
                  std::uint64_t bound, ValueBudget* budget, Build&& build) -> decltype(build(
    std::declval<std::vector<std::int64_t>&>(), std::declval<std::vector<std::int64_t>&>())) {
  // There is one index per row, so the caller's expected count applies to this stream.
  auto indices = decode_stage(Stage::bytes(bytes), step.data_encoding, expected, bound, budget);
  if (!indices) return err(std::move(indices).error());
  auto* index_values = std::get_if<Decoded::Integers>(&indices->value);
  if (!index_values) return err(type_error("StringArray indices are not integers"));
  // The number of offsets follows from the dictionary and not from the rows, so no count is
  // expected. A RunLength step in this stream is therefore never pinned and draws on the budget if
  // there is one.
  auto offsets = decode_stage(Stage::bytes(step.offsets), step.offset_encoding, std::nullopt, bound, budget);
  if (!offsets) return err(std::move(offsets).error());
  auto* offset_values = std::get_if<Decoded::Integers>(&offsets->value);
  if (!offset_values) return err(type_error("StringArray offsets are not integers"));
  // The offsets go first although they were decoded second. Both vectors are owned by this call,
  // so build may move from them but must not keep references to them.
  return build(offset_values->values, index_values->values);
}

Outcome string_array(const StringArray& step, Stage::Bytes in, std::optional<std::uint64_t> expected,
                     std::uint64_t bound, ValueBudget* budget) {
  return string_parts(step, in.view, expected, bound, budget,
                      [&](std::vector<std::int64_t>& offsets, std::vector<std::int64_t>& indices) -> Outcome {
                        auto column = decode_string_array(step.string_data, std::move(offsets), std::move(indices));
                        if (!column) return err(std::move(column).error());
                        return Stage{Stage::Strings{std::move(column).value()}};
                      });
}

// True for steps that give exactly one output per input. IntegerPacking is left out because
// several words can form one value.
bool preserves_length(const Encoding& e) {
  const EncodingKind k = e.kind();
  return k == EncodingKind::FixedPoint || k == EncodingKind::IntervalQuantization || k == EncodingKind::Delta;
}

// Checks that the stage holds the kind of values the step needs, then moves them out. The stage is
// left moved-from until decode_stage assigns the step's result to it.
template <class Need, class F>
Outcome require(Stage& stage, std::string_view message, F&& arm) {
  auto* in = std::get_if<Need>(&stage.value);
  if (!in) return err(type_error(message));
  return arm(std::move(*in));
}

}  // namespace

// Decodes a lone StringArray step through the same string_parts as the chain does, so both paths
// check the indices and offsets alike; only the final column build differs.
trevanix::core::Result<NarrowStringColumn, Diagnostic> decode_narrow_strings(const StringArray& step,
                                                                             std::span<const std::uint8_t> bytes,
                                                                             std::optional<std::uint64_t> expected_count,
                                                                             std::uint64_t output_bound,
                                                                             ValueBudget* budget) {
  using Narrow = trevanix::core::Result<NarrowStringColumn, Diagnostic>;
  return string_parts(step, bytes, expected_count, output_bound, budget,
                      [&](std::vector<std::int64_t>& offsets, std::vector<std::int64_t>& indices) -> Narrow {
                        return decode_narrow_string_array(step.string_data, offsets, indices);
                      });
}

trevanix::core::Result<Decoded, Diagnostic> decode_stage(Stage stage, std::span<const Encoding> chain,
                                                          std::optional<std::uint64_t> expected_count,
                                                          std::uint64_t output_bound, ValueBudget* budget) {
  // Encodings are listed in the order they were applied, so decoding runs backwards: Delta,
  // RunLength, ByteArray starts with ByteArray. The decrement inside the condition lets the
  // unsigned index reach 0 without wrapping.
  for (std::size_t i = chain.size(); i-- > 0;) {
    const Encoding& step = chain[i];
    Outcome next = std::visit(
        [&](const auto& s) -> Outcome {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, ByteArray>) {
            return require<Stage::Bytes>(stage, "ByteArray requires bytes",
                                         [&](Stage::Bytes in) { return byte_array(s, in); });
          } else if constexpr (std::is_same_v<S, FixedPoint>) {
            return require<Stage::Integers>(stage, "FixedPoint requires integers",
                                            [&](Stage::Integers in) { return fixed_point(s, std::move(in)); });
          } else if constexpr (std::is_same_v<S, IntervalQuantization>) {
            return require<Stage::Integers>(
                stage, "IntervalQuantization requires integers",
                [&](Stage::Integers in) { return interval_quantization(s, std::move(in)); });
          } else if constexpr (std::is_same_v<S, RunLength>) {
            // The steps before index i are the ones still to run. In Delta, RunLength, ByteArray
            // only Delta follows the expansion, so its size must already be the row count; with
            // IntegerPacking in front it need not be. A RunLength at index 0 has nothing after it
            // and is pinned whenever a count is expected.
            const bool pinned =
                expected_count && std::all_of(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(i),
                                              preserves_length);
            return require<Stage::Integers>(stage, "RunLength requires integers", [&](Stage::Integers in) {
              return run_length(s, std::move(in), expected_count, pinned, output_bound, budget);
            });
          } else if constexpr (std::is_same_v<S, Delta>) {
            return require<Stage::Integers>(stage, "Delta requires integers",
                                            [&](Stage::Integers in) { return delta(s, std::move(in)); });
          } else if constexpr (std::is_same_v<S, IntegerPacking>) {
            return require<Stage::Integers>(stage, "IntegerPacking requires integers", [&](Stage::Integers in) {
              return integer_packing(s, std::move(in), expected_count);
            });
          } else {
            // Takes every alternative not named above, so a new encoding needs its own branch
            // before this one.
            return require<Stage::Bytes>(stage, "StringArray requires bytes",
                                         [&](Stage::Bytes in) {
                                           return string_array(s, in, expected_count, output_bound, budget);
                                         });
          }
        },
        step.variant());
    if (!next) return err(std::move(next).error());
    stage = std::move(next).value();
  }
  return std::visit(
      [](auto&& s) -> trevanix::core::Result<Decoded, Diagnostic> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Stage::Bytes>) {
          // Each step returns integers, floats or strings, so bytes can be left here only when the
          // chain is empty.
          return err(type_error("codec chain did not assign a type"));
        } else if constexpr (std::is_same_v<S, Stage::Integers>) {
          return Decoded{Decoded::Integers{std::move(s.values)}};
        } else if constexpr (std::is_same_v<S, Stage::Floats>) {
          return Decoded{Decoded::Floats{std::move(s.values)}};
        } else {
          return Decoded{Decoded::Strings{std::move(s.column)}};
        }
      },
      std::move(stage.value));
}

}  // namespace trevanix::bcif::codec
