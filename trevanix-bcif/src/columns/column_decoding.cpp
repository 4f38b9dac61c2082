/*
 * Decodes one column, its values and its optional mask, in up to three calls on a ColumnDecoding:
 * prepare checks and plans, reserve allocates, finish writes the rows and hands over the result. A
 * float column is left to numeric_into in finish; a column whose integers can be streamed is
 * walked in prepare to find its range and width and again in finish to fill the lists; the rest
 * goes through the general decoder already in prepare. The object keeps a pointer to the column,
 * so the column must stay alive and unchanged until finish is done.
 */
#include "trevanix/bcif/columns/column_decoding.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/codec/numeric.hpp"
#include "trevanix/bcif/codec/string_column.hpp"

namespace trevanix::bcif {

using core::Code;
using core::Diagnostic;
using core::err;

namespace {

// --- the general decoder ------------------------------------------------------

template <class T>
std::vector<T> narrowed_indices(const std::vector<std::uint32_t>& indices) {
  // The caller has checked that the largest index fits T, so the cast drops nothing.
  std::vector<T> out;
  out.reserve(indices.size());
  for (const std::uint32_t i : indices) out.push_back(static_cast<T>(i));
  return out;
}

ColumnValues from_strings(DecodedStringColumn column) {
  const std::uint32_t largest =
      column.indices && !column.indices->empty() ? *std::max_element(column.indices->begin(), column.indices->end())
                                                 : 0;
  // Without an index list the column has no rows, and the narrowest kind stands for it.
  if (!column.indices) return ColumnValues{ColumnValues::TextU8{std::move(column.dictionary), {}}};
  if (largest < 256) {
    return ColumnValues{
        ColumnValues::TextU8{std::move(column.dictionary), narrowed_indices<std::uint8_t>(*column.indices)}};
  }
  if (largest < 65536) {
    return ColumnValues{
        ColumnValues::TextU16{std::move(column.dictionary), narrowed_indices<std::uint16_t>(*column.indices)}};
  }
  // Already 32 bits wide, so the shared list is handed on without a copy.
  return ColumnValues{ColumnValues::TextU32{std::move(column.dictionary), std::move(column.indices)}};
}

// The path for masks that cannot be streamed, or whose streamed walk failed, so its errors are the
// ones reported.
core::Result<std::vector<std::uint8_t>, Diagnostic> general_mask(const DirectData& mask, std::uint64_t rows,
                                                                 std::uint64_t output_bound,
                                                                 codec::ValueBudget* budget) {
  auto decoded = codec::decode_stage(codec::Stage::bytes(mask.data), mask.encoding, rows, output_bound, budget);
  if (!decoded) return err(std::move(decoded).error());
  auto* ints = std::get_if<codec::Decoded::Integers>(&decoded->value);
  if (!ints) return err(Diagnostic(Code::E(1403)).with_message("a BinaryCIF mask is not an integer array"));
  if (ints->values.size() != rows) return err(column::length_error(ints->values.size(), rows));
  std::vector<std::uint8_t> out;
  out.reserve(ints->values.size());
  for (const std::int64_t m : ints->values) {
    // Checked before narrowing, as 256 would turn into a valid-looking 0 in a byte.
    if (m < 0 || m > 2) return err(Diagnostic(Code::E(1401)).with_context("mask value", m));
    out.push_back(static_cast<std::uint8_t>(m));
  }
  return out;
}

// Decodes the whole column at once, for what cannot be streamed. Both branches end in the row
// count check, so a decoder that yields more or fewer values than rows does not get through.
core::Result<ColumnValues, Diagnostic> general_values(const DirectColumn& owned, std::uint64_t rows,
                                                      std::uint64_t output_bound, codec::ValueBudget* budget) {
  std::optional<ColumnValues> values;
  if (const StringArray* text = owned.data.encoding.size() == 1 ? owned.data.encoding[0].get_if<StringArray>()
                                                                  : nullptr) {
    // The common text column: its indices go straight to their narrow
    // width, with the general decoder's checks and findings.
    auto decoded = codec::decode_narrow_strings(*text, owned.data.data, rows, output_bound, budget);
    if (!decoded) return err(std::move(decoded).error());
    values = std::visit(
        [&](auto& indices) -> ColumnValues {
          using V = typename std::decay_t<decltype(indices)>::value_type;
          if constexpr (std::is_same_v<V, std::uint8_t>) {
            return ColumnValues{ColumnValues::TextU8{std::move(decoded->dictionary), std::move(indices)}};
          } else if constexpr (std::is_same_v<V, std::uint16_t>) {
            return ColumnValues{ColumnValues::TextU16{std::move(decoded->dictionary), std::move(indices)}};
          } else {
            return ColumnValues{ColumnValues::TextU32{
                std::move(decoded->dictionary),
                std::make_shared<const std::vector<std::uint32_t>>(std::move(indices))}};
          }
        },
        decoded->indices);
  } else {
    auto decoded = codec::decode_stage(codec::Stage::bytes(owned.data.data), owned.data.encoding, rows,
                                       output_bound, budget);
    if (!decoded) return err(std::move(decoded).error());
    values = std::visit(
        [](auto&& d) -> ColumnValues {
          using D = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<D, codec::Decoded::Integers>) {
            return ColumnValues{narrow_integers(d.values)};
          } else if constexpr (std::is_same_v<D, codec::Decoded::Floats>) {
            return ColumnValues{ColumnValues::Floats{std::move(d.values)}};
          } else {
            return from_strings(std::move(d.column));
          }
        },
        std::move(decoded->value));
  }
  if (values->size() != rows) return err(column::length_error(values->size(), rows));
  return std::move(*values);
}

// --- streamed -----------------------------------------------------------------

// The smallest and largest value walked; both 0 when there is none.
struct Range {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  // Tells the first value from the initial zeros; without it the values 5 to 9 would give a lo of
  // 0.
  bool any = false;
  void operator()(std::int64_t v, std::uint64_t) {
    if (!any) {
      lo = hi = v;
      any = true;
      return;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

// An empty list of the width narrow_integers picks for values in [lo, hi].
ColumnValues::Integers integers_for(std::int64_t lo, std::int64_t hi) {
  const auto fits = [&](auto sample) {
    using T = decltype(sample);
    // Both ends must fit, tried from the narrowest type up: -1 to 200 fails int8_t at 200 and
    // takes int16_t.
    return lo >= std::numeric_limits<T>::min() && hi <= std::numeric_limits<T>::max();
  };
  if (fits(std::int8_t{})) return ColumnValues::Integers{std::vector<std::int8_t>()};
  if (fits(std::int16_t{})) return ColumnValues::Integers{std::vector<std::int16_t>()};
  if (fits(std::int32_t{})) return ColumnValues::Integers{std::vector<std::int32_t>()};
  return ColumnValues::Integers{std::vector<std::int64_t>()};
}

struct Streamed {
  ColumnValues values;  // empty, of the final kind and width
  codec::IntegerStream stream;
  // Dictionary index of each string by its number; filled for text only.
  std::vector<std::uint32_t> slices;
  std::uint32_t empty = 0;
};

// No result means that the column cannot be streamed or its walk failed; prepare then runs the
// general decoder, which gives the finding. The walk finds the width before a list is created.
std::optional<Streamed> streamed_integers(const DirectColumn& column, std::uint64_t rows, std::uint64_t bound) {
  auto stream = codec::IntegerStream::of(column.data.encoding, column.data.data, rows, bound);
  if (!stream) return std::nullopt;
  Range range;
  if (!stream->walk(range)) return std::nullopt;
  return Streamed{ColumnValues{integers_for(range.lo, range.hi)}, *stream, {}, 0};
}

// A text column of one StringArray step whose indices stream: none when
// they do not (nothing was drawn or decided then), else the column's plan
// or the general decoder's finding for it.
core::Result<std::optional<Streamed>, Diagnostic> streamed_text(const StringArray& text,
                                                                std::span<const std::uint8_t> payload,
                                                                std::uint64_t rows, std::uint64_t bound,
                                                                codec::ValueBudget* budget) {
  auto stream = codec::IntegerStream::of(text.data_encoding, payload, rows, bound);
  if (!stream) return std::optional<Streamed>();
  Range range;
  if (!stream->walk(range)) return std::optional<Streamed>();
  // The indices decode, so the offsets come next, as in the general decoder.
  auto offsets = codec::decode_stage(codec::Stage::bytes(text.offsets), text.offset_encoding, std::nullopt, bound,
                                     budget);
  // From here on a failure is returned, not turned into a fallback: the budget has been passed to
  // the offsets stage, and the general decoder would decode them a second time.
  if (!offsets) return err(std::move(offsets).error());
  const auto* offset_values = std::get_if<codec::Decoded::Integers>(&offsets->value);
  if (!offset_values) return err(codec::decode::type_error("StringArray offsets are not integers"));
  auto interned = intern_slices(text.string_data, offset_values->values);
  if (!interned) return err(std::move(interned).error());
  const auto strings = static_cast<std::int64_t>(interned->slices.size());
  // The two ends of the range stand for a check of each row: with 4 strings, values from -1 to 3
  // pass. With no rows there is nothing to check.
  if (range.any && (range.lo < -1 || range.hi >= strings)) {
    // A row names no string. The general row check gives the finding, from
    // the indices decoded once more: a pinned chain draws nothing.
    auto indices = codec::decode_stage(codec::Stage::bytes(payload), text.data_encoding, rows, bound, budget);
    if (!indices) return err(std::move(indices).error());
    const auto* index_values = std::get_if<codec::Decoded::Integers>(&indices->value);
    if (!index_values) return err(codec::decode::type_error("StringArray indices are not integers"));
    auto checked = decode_narrow_string_array(text.string_data, offset_values->values, index_values->values);
    if (!checked) return err(std::move(checked).error());
    return err(codec::decode::length_error(static_cast<std::uint64_t>(range.hi), interned->slices.size()));
  }
  Streamed out{ColumnValues{ColumnValues::TextU8{}}, *stream, std::move(interned->slices), 0};
  // The empty text that -1 stands for, interned after every string as at
  // its first use.
  if (range.any && range.lo == -1) {
    auto empty = intern_string(std::string_view(), interned->map, interned->dictionary);
    if (!empty) return err(std::move(empty).error());
    out.empty = *empty;
  }
  // Every index is below the dictionary's size; only a larger dictionary
  // needs the rows walked for the largest one used.
  std::uint64_t largest = 0;
  // With up to 256 entries no index exceeds 255, so largest can stay 0 and 8 bits are chosen. With
  // 1000 entries and rows that use none above 40, the walk still finds that 8 bits do.
  if (interned->dictionary.size() > 256) {
    stream->walk([&](std::int64_t v, std::uint64_t) {
      const std::uint32_t i = v >= 0 ? out.slices[static_cast<std::size_t>(v)] : out.empty;
      largest = std::max<std::uint64_t>(largest, i);
    });
  }
  // Moved out only now, since the empty text may have been added and the size was still needed.
  auto dictionary = std::make_shared<const std::vector<cif::SharedText>>(std::move(interned->dictionary));
  if (largest < 256) {
    out.values = ColumnValues{ColumnValues::TextU8{std::move(dictionary), {}}};
  } else if (largest < 65536) {
    out.values = ColumnValues{ColumnValues::TextU16{std::move(dictionary), {}}};
  } else {
    // The shared list is const, so finish fills wide_text_ first and puts it in place of this
    // null.
    out.values = ColumnValues{ColumnValues::TextU32{std::move(dictionary), nullptr}};
  }
  return std::optional<Streamed>(std::move(out));
}

// n is the length of a run. A single value takes push_back, and 0 adds nothing.
template <class List>
void append(List& list, typename List::value_type value, std::uint64_t n) {
  if (n == 1) {
    list.push_back(value);
  } else {
    list.insert(list.end(), static_cast<std::size_t>(n), value);
  }
}

}  // namespace

// Chooses the way to decode and does as much checking as it allows. Errors in a float column come
// out only in finish, where its values are decoded, while the values of a text or integer column
// have passed their checks here.
core::Result<ColumnDecoding, Diagnostic> ColumnDecoding::prepare(const DirectColumn& column, std::uint64_t rows,
                                                                 bool float_slot, std::uint64_t output_bound,
                                                                 codec::ValueBudget* budget) {
  if (budget) {
    // Charged before decoding starts, rows for the values and the same again for a mask: 1000 rows
    // with a mask take 2000.
    if (auto overdrawn = budget->take(rows)) return err(std::move(*overdrawn));
    if (column.mask) {
      if (auto overdrawn = budget->take(rows)) return err(std::move(*overdrawn));
    }
  }
  ColumnDecoding d;
  d.column_ = &column;
  d.rows_ = rows;
  d.output_bound_ = output_bound;
  if (float_slot) {
    d.kind_ = Kind::Floats;
  } else {
    std::optional<Streamed> streamed;
    if (const StringArray* text = column.data.encoding.size() == 1 ? column.data.encoding[0].get_if<StringArray>()
                                                                     : nullptr) {
      auto planned = streamed_text(*text, column.data.data, rows, output_bound, budget);
      if (!planned) return err(std::move(planned).error());
      streamed = std::move(planned).value();
    } else {
      streamed = streamed_integers(column, rows, output_bound);
    }
    if (streamed) {
      d.kind_ = Kind::Streamed;
      d.values_ = std::move(streamed->values);
      d.stream_ = streamed->stream;
      d.slices_ = std::move(streamed->slices);
      d.empty_ = streamed->empty;
    } else {
      // Already the finished values: reserve and finish then only have the mask left to handle.
      auto values = general_values(column, rows, output_bound, budget);
      if (!values) return err(std::move(values).error());
      d.values_ = std::move(values).value();
    }
  }
  if (column.mask) {
    // The stream is kept only if its walk succeeds and each value is 0, 1 or 2. Otherwise it is
    // dropped, and finish sends the mask through general_mask for the result or the error.
    d.mask_stream_ = codec::IntegerStream::of(column.mask->encoding, column.mask->data, rows, output_bound);
    bool in_range = true;
    if (d.mask_stream_ &&
        !d.mask_stream_->walk([&](std::int64_t m, std::uint64_t) { in_range = in_range && m >= 0 && m <= 2; })) {
      in_range = false;
    }
    if (!in_range) d.mask_stream_.reset();
  }
  return d;
}

// Goes between prepare and finish and decides only where memory is obtained: without it finish
// fills the same lists and lets them grow.
void ColumnDecoding::reserve() {
  const auto rows = static_cast<std::size_t>(rows_);
  if (kind_ == Kind::Floats) {
    // numeric_into clears this vector but keeps its capacity, so the space reserved here is used.
    const std::uint64_t capacity = codec::numeric_capacity(column_->data.encoding, column_->data.data, rows_);
    floats_.reserve(static_cast<std::size_t>(capacity));
  } else if (kind_ == Kind::Streamed) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          // Floats are listed because the visitor must compile for each kind; streamed values are
          // integers or text.
          if constexpr (std::is_same_v<C, ColumnValues::Integers> || std::is_same_v<C, ColumnValues::Floats>) {
            std::visit([&](auto& list) { list.reserve(rows); }, c.values);
          } else if constexpr (std::is_same_v<C, ColumnValues::TextU32>) {
            wide_text_.reserve(rows);
          } else {
            c.indices.reserve(rows);
          }
        },
        values_->v);
  }
  if (mask_stream_) mask_.reserve(rows);
}

// Callable on an rvalue, as it moves the lists out: the object is spent afterwards.
core::Result<DecodedColumn, Diagnostic> ColumnDecoding::finish(codec::ValueBudget* budget) && {
  if (kind_ == Kind::Floats) {
    auto decoded = codec::numeric_into(column_->data.encoding, column_->data.data, rows_, floats_);
    if (!decoded) return err(std::move(decoded).error());
    values_ = ColumnValues{ColumnValues::Floats{std::move(floats_)}};
  } else if (kind_ == Kind::Streamed) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          const auto text_index = [&](std::int64_t v) {
            // In bounds without a test: prepare refused values below -1 or past the last string.
            return v >= 0 ? slices_[static_cast<std::size_t>(v)] : empty_;
          };
          if constexpr (std::is_same_v<C, ColumnValues::Integers>) {
            std::visit(
                [&](auto& list) {
                  using T = typename std::decay_t<decltype(list)>::value_type;
                  // The cast loses nothing, as T was chosen from the range of these same values.
                  // The walk's result is not needed, since the same walk succeeded in prepare.
                  stream_->walk([&](std::int64_t v, std::uint64_t n) { append(list, static_cast<T>(v), n); });
                },
                c.values);
          } else if constexpr (std::is_same_v<C, ColumnValues::TextU32>) {
            stream_->walk([&](std::int64_t v, std::uint64_t n) { append(wide_text_, text_index(v), n); });
            c.indices = std::make_shared<const std::vector<std::uint32_t>>(std::move(wide_text_));
          } else if constexpr (std::is_same_v<C, ColumnValues::TextU8> || std::is_same_v<C, ColumnValues::TextU16>) {
            using T = typename decltype(c.indices)::value_type;
            stream_->walk(
                [&](std::int64_t v, std::uint64_t n) { append(c.indices, static_cast<T>(text_index(v)), n); });
          }
        },
        values_->v);
  }
  std::optional<std::vector<std::uint8_t>> mask;
  if (column_->mask) {
    if (mask_stream_) {
      mask_stream_->walk([&](std::int64_t m, std::uint64_t n) { append(mask_, static_cast<std::uint8_t>(m), n); });
      mask = std::move(mask_);
    } else {
      // Decoded after the values, so an error in the values comes first if both are bad.
      auto decoded = general_mask(*column_->mask, rows_, output_bound_, budget);
      if (!decoded) return err(std::move(decoded).error());
      mask = std::move(decoded).value();
    }
  }
  // values_ is set on each path by now: by prepare for streamed and general columns, by the float
  // branch above otherwise.
  return DecodedColumn(std::move(*values_), std::move(mask));
}

}  // namespace trevanix::bcif
