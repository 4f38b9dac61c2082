/*
 * Turns a direct column into a decoded one, and holds helpers for the stored values. Decoding is
 * staged: prepare either fails with a diagnostic or yields a state object, reserve runs on that
 * object, and finish consumes it to give the result. The same budget pointer goes to both prepare
 * and finish. The helpers count the entries of whichever layout a column holds and squeeze 64-bit
 * integers into the narrowest width that fits the whole list.
 */
#include "trevanix/bcif/columns/decoded_column.hpp"

#include <algorithm>
#include <limits>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/columns/column_decoding.hpp"

namespace trevanix::bcif {

using core::Code;
using core::Diagnostic;
using core::err;

namespace column {

Diagnostic length_error(std::uint64_t actual, std::uint64_t declared) {
  return codec::decode::length_error(actual, declared);
}

}  // namespace column

std::size_t ColumnValues::size() const {
  return std::visit(
      [](const auto& c) -> std::size_t {
        using C = std::decay_t<decltype(c)>;
        // Text keeps its index list behind a handle that may be null; a null one counts as zero
        // entries.
        if constexpr (std::is_same_v<C, TextU32>) {
          return c.indices ? c.indices->size() : 0;
        } else if constexpr (std::is_same_v<C, Integers> || std::is_same_v<C, Floats>) {
          return std::visit([](const auto& list) { return list.size(); }, c.values);
        } else {
          return c.indices.size();
        }
      },
      v);
}

namespace {

// The cast does not check ranges, so the caller must first have shown that each value fits T.
template <class T>
std::vector<T> narrowed(const std::vector<std::int64_t>& values) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const std::int64_t x : values) out.push_back(static_cast<T>(x));
  return out;
}

}  // namespace

// One width serves the whole list, picked from its minimum and maximum. For {-1, 200}, int8 fails
// because 200 exceeds 127, so int16 is used. An empty list keeps both bounds at 0 and becomes an
// empty int8 list.
ColumnValues::Integers narrow_integers(const std::vector<std::int64_t>& values) {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  if (!values.empty()) {
    const auto [min_it, max_it] = std::minmax_element(values.begin(), values.end());
    lo = *min_it;
    hi = *max_it;
  }
  const auto fits = [&](auto sample) {
    using T = decltype(sample);
    return lo >= std::numeric_limits<T>::min() && hi <= std::numeric_limits<T>::max();
  };
  if (fits(std::int8_t{})) return ColumnValues::Integers{narrowed<std::int8_t>(values)};
  if (fits(std::int16_t{})) return ColumnValues::Integers{narrowed<std::int16_t>(values)};
  if (fits(std::int32_t{})) return ColumnValues::Integers{narrowed<std::int32_t>(values)};
  return ColumnValues::Integers{values};
}

core::Result<DecodedColumn, Diagnostic> DecodedColumn::decode(DirectColumn column, std::uint64_t rows,
                                                              bool float_slot, std::uint64_t output_bound,
                                                              codec::ValueBudget* budget) {
  // The column (name, chains) is owned by this call and released with it;
  // its payload is borrowed from the input and never copied.
  return decode_borrowed(column, rows, float_slot, output_bound, budget);
}

core::Result<DecodedColumn, Diagnostic> DecodedColumn::decode_borrowed(const DirectColumn& owned,
                                                                       std::uint64_t rows, bool float_slot,
                                                                       std::uint64_t output_bound,
                                                                       codec::ValueBudget* budget) {
  auto prepared = ColumnDecoding::prepare(owned, rows, float_slot, output_bound, budget);
  if (!prepared) return err(std::move(prepared).error());
  prepared->reserve();
  // finish is called on an rvalue, so the prepared state is spent here and must not be used
  // afterwards.
  return std::move(prepared).value().finish(budget);
}

std::optional<cif::Field> field_index(std::string_view name) { return cif::Field::from_item(name); }

}  // namespace trevanix::bcif
