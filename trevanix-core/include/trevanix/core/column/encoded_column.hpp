// EncodedColumn<T>: one compressed per-atom column with random access by row.
//
// Every variant works on a 64-bit raw form of the values: u32 (and SymbolId,
// which is a u32) and u8 zero-extend, i8 sign-extends, f32 zero-extends its
// IEEE-754 bits. A raw value that does not convert back to T reads as none,
// so a column built by hand from untrusted parts never yields a wrong value.
//
// The variant is shared by reference count: a copy of a column costs one
// reference and nothing changes a column once built.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "trevanix/core/symbol/symbol_id.hpp"

namespace trevanix::core {

template <class T>
concept ColumnValue = std::same_as<T, std::uint32_t> || std::same_as<T, std::uint8_t> ||
                      std::same_as<T, std::int8_t> || std::same_as<T, float>;

// The types `encode` exists for; SymbolId and f32 columns are built as Plain.
template <class T>
concept EncodableColumnValue = ColumnValue<T> && std::integral<T>;

template <ColumnValue T>
class EncodedColumn {
 public:
  // Values stored as they are.
  struct Plain {
    std::vector<T> values;
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  // Every one of `len` rows holds `value`.
  struct Constant {
    T value{};
    std::uint32_t len = 0;
    friend bool operator==(const Constant&, const Constant&) = default;
  };
  // Run k holds values[k] from the end of run k - 1 (0 for the first) up to,
  // not including, run_ends[k]; run_ends rises strictly.
  struct RunLength {
    std::vector<T> values;
    std::vector<std::uint32_t> run_ends;
    friend bool operator==(const RunLength&, const RunLength&) = default;
  };
  // Row i holds the `width` bits of `data` from stream bit i * width; stream
  // bit j is bit j % 8 of byte j / 8, so a value may straddle bytes.
  struct BitPacked {
    std::vector<std::uint8_t> data;
    std::uint8_t width = 0;
    std::uint32_t len = 0;
    friend bool operator==(const BitPacked&, const BitPacked&) = default;
  };
  // Row 0 is `first`, row k is first + deltas[0..k); checkpoints[j] is the
  // raw value of row 64 * (j + 1), so a read adds at most 63 deltas.
  struct Delta {
    T first{};
    std::vector<std::int32_t> deltas;
    std::vector<std::int64_t> checkpoints;
    friend bool operator==(const Delta&, const Delta&) = default;
  };
  using Variant = std::variant<Plain, Constant, RunLength, BitPacked, Delta>;

  // An empty Plain column.
  EncodedColumn() : EncodedColumn(Plain{}) {}
  template <class V>
    requires(std::is_constructible_v<Variant, V> &&
             !std::is_same_v<std::remove_cvref_t<V>, EncodedColumn>)
  EncodedColumn(V&& variant)  // NOLINT: each variant is a column
      : v_(std::make_shared<const Variant>(std::forward<V>(variant))) {}

  // Chooses the variant by the first of six rules that applies: empty ->
  // Plain; all equal -> Constant; runs <= n / 4 -> RunLength; largest value
  // narrower than T -> BitPacked; every step fits i32 -> Delta; else Plain.
  static EncodedColumn encode(std::span<const T> values)
    requires EncodableColumnValue<T>;

  // The value at a row; none past the end or when the stored bits do not
  // convert back to T.
  std::optional<T> get(std::uint32_t row) const;

  // Number of rows.
  std::uint64_t len() const;

  // Rows 0 .. out.size() in order, each as `get` reads it, `fill` where `get`
  // gives none; one pass, without the per-row search of `get`.
  void decode_into(std::span<T> out, T fill) const;

  const Variant& variant() const { return *v_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(v_.get());
  }

  bool shares_storage_with(const EncodedColumn& other) const { return v_ == other.v_; }

  friend bool operator==(const EncodedColumn& a, const EncodedColumn& b) {
    return a.v_ == b.v_ || *a.v_ == *b.v_;
  }

 private:
  std::shared_ptr<const Variant> v_;
};

extern template class EncodedColumn<std::uint32_t>;
extern template class EncodedColumn<std::uint8_t>;
extern template class EncodedColumn<std::int8_t>;
extern template class EncodedColumn<float>;

}  // namespace trevanix::core
