#include "trevanix/bcif/columns/decoded_column.hpp"

#include <algorithm>
#include <limits>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/codec/numeric.hpp"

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

template <class T>
std::vector<T> narrowed(const std::vector<std::int64_t>& values) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const std::int64_t x : values) out.push_back(static_cast<T>(x));
  return out;
}

template <class T>
std::vector<T> narrowed_indices(const std::vector<std::uint32_t>& indices) {
  std::vector<T> out;
  out.reserve(indices.size());
  for (const std::uint32_t i : indices) out.push_back(static_cast<T>(i));
  return out;
}

ColumnValues from_strings(DecodedStringColumn column) {
  const std::uint32_t largest =
      column.indices && !column.indices->empty() ? *std::max_element(column.indices->begin(), column.indices->end())
                                                 : 0;
  if (!column.indices) return ColumnValues{ColumnValues::TextU8{std::move(column.dictionary), {}}};
  if (largest < 256) {
    return ColumnValues{
        ColumnValues::TextU8{std::move(column.dictionary), narrowed_indices<std::uint8_t>(*column.indices)}};
  }
  if (largest < 65536) {
    return ColumnValues{
        ColumnValues::TextU16{std::move(column.dictionary), narrowed_indices<std::uint16_t>(*column.indices)}};
  }
  return ColumnValues{ColumnValues::TextU32{std::move(column.dictionary), std::move(column.indices)}};
}

core::Result<std::vector<std::uint8_t>, Diagnostic> decode_mask(const DirectData& mask, std::uint64_t rows,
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
    if (m < 0 || m > 2) return err(Diagnostic(Code::E(1401)).with_context("mask value", m));
    out.push_back(static_cast<std::uint8_t>(m));
  }
  return out;
}


}  // namespace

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
  if (budget) {
    if (auto overdrawn = budget->take(rows)) return err(std::move(*overdrawn));
    if (owned.mask) {
      if (auto overdrawn = budget->take(rows)) return err(std::move(*overdrawn));
    }
  }
  std::optional<ColumnValues> values;
  if (float_slot) {
    auto floats = codec::numeric_into(owned.data.encoding, owned.data.data, rows);
    if (!floats) return err(std::move(floats).error());
    values = ColumnValues{ColumnValues::Floats{std::move(floats).value()}};
  } else if (const StringArray* text = owned.data.encoding.size() == 1 ? owned.data.encoding[0].get_if<StringArray>()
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
    if (values->size() != rows) return err(column::length_error(values->size(), rows));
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
    if (values->size() != rows) return err(column::length_error(values->size(), rows));
  }
  std::optional<std::vector<std::uint8_t>> mask;
  if (owned.mask) {
    auto decoded_mask = decode_mask(*owned.mask, rows, output_bound, budget);
    if (!decoded_mask) return err(std::move(decoded_mask).error());
    mask = std::move(decoded_mask).value();
  }
  return DecodedColumn(std::move(*values), std::move(mask));
}

std::optional<cif::Field> field_index(std::string_view name) { return cif::Field::from_item(name); }

}  // namespace trevanix::bcif
