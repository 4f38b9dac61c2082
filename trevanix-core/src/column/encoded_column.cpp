/*
 * Stores a column of numbers in one of five layouts and reads it back by row or in bulk. encode()
 * tries the layouts in a fixed order: constant, run-length, bit-packed, delta, then plain. The
 * packed and delta layouts work on the 64-bit raw form from to_raw(), and from_raw() checks the
 * range on the way back, so a raw value that T cannot hold counts as absent. get() and
 * decode_into() have to agree on each row, also for columns built by hand.
 */
#include "trevanix/core/column/encoded_column.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace trevanix::core {

namespace {

constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;

// A float travels as its zero-extended bit pattern, so it comes back bit for bit.
template <class T>
std::int64_t to_raw(T value) {
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(value);
  } else {
    return static_cast<std::int64_t>(value);  // zero- or sign-extends by T
  }
}

template <class T>
std::optional<T> from_raw(std::int64_t raw) {
  if constexpr (std::is_same_v<T, float>) {
    if (raw < 0 || static_cast<std::uint64_t>(raw) >= kU32Limit) return std::nullopt;
    return std::bit_cast<float>(static_cast<std::uint32_t>(raw));
  } else {
    if (raw < std::numeric_limits<T>::min() || raw > std::numeric_limits<T>::max()) {
      return std::nullopt;
    }
    return static_cast<T>(raw);
  }
}

// Values lie end to end, lowest bit first. With width 5, row 3 starts at bit 15, which is bit 7 of
// byte 1, and needs (7 + 5 + 7) / 8 = 2 bytes.
template <class T>
std::optional<T> read_bit_packed(const typename EncodedColumn<T>::BitPacked& c, std::uint32_t row) {
  if (row >= c.len) return std::nullopt;
  // A stored width of 0 cannot hold anything; it is read as 1.
  const std::uint64_t w = std::clamp<std::uint64_t>(c.width, 1, 64);
  const std::uint64_t bit = std::uint64_t{row} * w;
  const std::uint64_t first = bit / 8;
  const std::uint64_t shift = bit % 8;
  const std::uint64_t need = (shift + w + 7) / 8;
  // Data shorter than `len` promises ends the read here, before a byte past the end is touched.
  if (first + need > c.data.size()) return std::nullopt;
  std::uint64_t acc = 0;
  for (std::uint64_t j = 0; j < std::min<std::uint64_t>(need, 8); ++j) {
    acc |= std::uint64_t{c.data[first + j]} << (8 * j);
  }
  acc >>= shift;
  // A 64-bit value that starts past bit 0 of its byte reaches a ninth byte.
  if (shift + w > 64) acc |= std::uint64_t{c.data[first + 8]} << (64 - shift);
  // Shifting by 64 is undefined, so the full width skips the mask.
  if (w < 64) acc &= (std::uint64_t{1} << w) - 1;
  return from_raw<T>(std::bit_cast<std::int64_t>(acc));
}

template <class T>
std::optional<T> read_delta(const typename EncodedColumn<T>::Delta& c, std::uint32_t row) {
  // There is one more row than there are deltas, because `first` holds row 0.
  if (row > c.deltas.size()) return std::nullopt;
  const std::uint64_t cp = row / 64;
  std::int64_t s = to_raw(c.first);
  std::uint64_t start = 0;
  // checkpoints[k] holds the sum at row 64 * (k + 1), which leaves at most 63 deltas to add. Row
  // 130 starts from checkpoints[1], the value of row 128, and adds deltas 128 and 129. If the
  // checkpoint is absent, the sum runs from `first` instead.
  if (cp >= 1 && cp - 1 < c.checkpoints.size()) {
    s = c.checkpoints[cp - 1];
    start = 64 * cp;
  }
  for (std::uint64_t k = start; k < row; ++k) {
    // A hand-built column may hold a checkpoint near the i64 limits.
    if (__builtin_add_overflow(s, std::int64_t{c.deltas[k]}, &s)) return std::nullopt;
  }
  return from_raw<T>(s);
}

}  // namespace

// Empty input becomes an empty Plain. The layouts with 32-bit row counts are open only below 2^32
// values, while Delta and Plain take their length from a vector.
template <ColumnValue T>
EncodedColumn<T> EncodedColumn<T>::encode(std::span<const T> values)
  requires EncodableColumnValue<T>
{
  const std::uint64_t n = values.size();
  if (n == 0) return EncodedColumn(Plain{});

  const T head = values[0];
  std::uint64_t same = 1;
  while (same < n && values[same] == head) ++same;
  if (same == n && n < kU32Limit) {
    return EncodedColumn(Constant{head, static_cast<std::uint32_t>(n)});
  }

  // One pass over the rest gathers what the next rules ask: the number of
  // runs and the least and greatest values (the rows before `same` repeat
  // head).
  std::uint64_t runs = 1;
  T least = head;
  T greatest = head;
  for (std::uint64_t i = same; i < n; ++i) {
    const T v = values[i];
    runs += v != values[i - 1] ? 1 : 0;
    least = v < least ? v : least;
    greatest = v > greatest ? v : greatest;
  }
  // The widest raw value compared unsigned: a negative i8 makes the width 64
  // and rules bit packing out.
  std::uint64_t largest = static_cast<std::uint64_t>(to_raw(greatest));
  if constexpr (std::is_signed_v<T>) {
    if (least < 0) largest = static_cast<std::uint64_t>(to_raw(least));
  }

  // A run ending after row 2^32 - 1 would need a 33-bit end.
  if (runs <= n / 4 && n < kU32Limit) {
    // Run-length is chosen when runs average at least four values. 5 5 5 5 9 9 9 9 gives values
    // {5, 9} and run_ends {4, 8}, each end exclusive.
    RunLength rl;
    rl.values.reserve(runs);
    rl.run_ends.reserve(runs);
    for (std::uint64_t k = 0; k < n; ++k) {
      if (k == 0 || values[k] != values[k - 1]) {
        rl.values.push_back(values[k]);
        rl.run_ends.push_back(0);
      }
      // Each row moves the end of the current run, so the 0 pushed above does not remain.
      rl.run_ends.back() = static_cast<std::uint32_t>(k + 1);
    }
    return EncodedColumn(std::move(rl));
  }

  const std::uint64_t width = largest == 0 ? 1 : 64 - std::countl_zero(largest);
  constexpr std::uint64_t kBits = 8 * sizeof(T);
  if (width < kBits && n < kU32Limit) {
    // Packing is used only when it is narrower than T: a greatest value of 100 needs 7 bits, so
    // ten one-byte values shrink to (70 + 7) / 8 = 9 bytes.
    BitPacked bp;
    bp.width = static_cast<std::uint8_t>(width);
    bp.len = static_cast<std::uint32_t>(n);
    bp.data.resize((n * width + 7) / 8);
    // Values enter an accumulator at its `filled` bit and leave it four
    // bytes at a time; fewer than 32 bits wait, so width < 32 never
    // overflows it, and only bytes that hold stream bits are written.
    std::uint8_t* out = bp.data.data();
    std::uint64_t acc = 0;
    std::uint64_t filled = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      acc |= static_cast<std::uint64_t>(to_raw(values[i])) << filled;
      filled += width;
      if (filled >= 32) {
        out[0] = static_cast<std::uint8_t>(acc);
        out[1] = static_cast<std::uint8_t>(acc >> 8);
        out[2] = static_cast<std::uint8_t>(acc >> 16);
        out[3] = static_cast<std::uint8_t>(acc >> 24);
        out += 4;
        acc >>= 32;
        filled -= 32;
      }
    }
    // Up to 31 bits may be left; the last byte is padded with zero bits.
    for (; filled > 0; filled -= std::min<std::uint64_t>(filled, 8)) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
    }
    return EncodedColumn(std::move(bp));
  }

  Delta d;
  d.first = head;
  d.deltas.reserve(n - 1);
  for (std::uint64_t k = 1; k < n; ++k) {
    // The difference is taken in 64 bits, so unsigned 32-bit values cannot wrap. A single step
    // outside the signed 32-bit range turns the whole column to Plain.
    const std::int64_t step = to_raw(values[k]) - to_raw(values[k - 1]);
    if (step < std::numeric_limits<std::int32_t>::min() ||
        step > std::numeric_limits<std::int32_t>::max()) {
      return EncodedColumn(Plain{std::vector<T>(values.begin(), values.end())});
    }
    d.deltas.push_back(static_cast<std::int32_t>(step));
  }
  std::int64_t s = to_raw(head);
  for (std::uint64_t k = 0; k < d.deltas.size(); ++k) {
    if (__builtin_add_overflow(s, std::int64_t{d.deltas[k]}, &s)) {
      return EncodedColumn(Plain{std::vector<T>(values.begin(), values.end())});
    }
    // k = 63 completes the value of row 64, which is the first checkpoint.
    if (k % 64 == 63) d.checkpoints.push_back(s);
  }
  return EncodedColumn(std::move(d));
}

template <ColumnValue T>
std::optional<T> EncodedColumn<T>::get(std::uint32_t row) const {
  const Variant& v = *v_;
  // The case numbers follow the order of the variant's alternatives; reordering those would make
  // std::get throw.
  switch (v.index()) {
    case 0: {
      const auto& c = std::get<Plain>(v);
      if (row >= c.values.size()) return std::nullopt;
      return c.values[row];
    }
    case 1: {
      const auto& c = std::get<Constant>(v);
      if (row >= c.len) return std::nullopt;
      return c.value;
    }
    case 2: {
      const auto& c = std::get<RunLength>(v);
      if (c.run_ends.empty() || row >= c.run_ends.back()) return std::nullopt;
      // Ends are exclusive: with run_ends {4, 8}, row 4 passes the first end and falls in run 1.
      const auto k = static_cast<std::size_t>(
          std::partition_point(c.run_ends.begin(), c.run_ends.end(),
                               [&](std::uint32_t end) { return end <= row; }) -
          c.run_ends.begin());
      if (k >= c.values.size()) return std::nullopt;
      return c.values[k];
    }
    case 3:
      return read_bit_packed<T>(std::get<BitPacked>(v), row);
    default:
      return read_delta<T>(std::get<Delta>(v), row);
  }
}

template <ColumnValue T>
std::uint64_t EncodedColumn<T>::len() const {
  const Variant& v = *v_;
  switch (v.index()) {
    case 0:
      return std::get<Plain>(v).values.size();
    case 1:
      return std::get<Constant>(v).len;
    case 2: {
      const auto& ends = std::get<RunLength>(v).run_ends;
      // Ends are cumulative, so the last one is the row count.
      return ends.empty() ? 0 : ends.back();
    }
    case 3:
      return std::get<BitPacked>(v).len;
    default:
      return std::get<Delta>(v).deltas.size() + 1;
  }
}

// Writes the whole of `out`: rows that the column lacks or cannot decode get `fill`.
template <ColumnValue T>
void EncodedColumn<T>::decode_into(std::span<T> out, T fill) const {
  const Variant& v = *v_;
  const std::size_t n = out.size();
  switch (v.index()) {
    case 0: {
      const auto& c = std::get<Plain>(v);
      const std::size_t k = std::min(n, c.values.size());
      std::copy_n(c.values.begin(), k, out.begin());
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), fill);
      return;
    }
    case 1: {
      const auto& c = std::get<Constant>(v);
      const std::size_t k = std::min<std::size_t>(n, c.len);
      std::fill_n(out.begin(), k, c.value);
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(k), out.end(), fill);
      return;
    }
    case 2: {
      const auto& c = std::get<RunLength>(v);
      std::size_t row = 0;
      for (std::size_t k = 0; k < c.run_ends.size() && row < n; ++k) {
        const std::size_t end = std::min<std::size_t>(n, c.run_ends[k]);
        // A run end without a matching value gives `fill`, just as get() returns nothing for it.
        const T value = k < c.values.size() ? c.values[k] : fill;
        for (; row < end; ++row) out[row] = value;
      }
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(row), out.end(), fill);
      return;
    }
    case 3: {
      const auto& c = std::get<BitPacked>(v);
      for (std::size_t row = 0; row < n; ++row) {
        out[row] = read_bit_packed<T>(c, static_cast<std::uint32_t>(row)).value_or(fill);
      }
      return;
    }
    default: {
      const auto& c = std::get<Delta>(v);
      std::int64_t s = to_raw(c.first);
      bool broken = false;
      for (std::size_t row = 0; row < n; ++row) {
        if (row > c.deltas.size()) {
          out[row] = fill;
          continue;
        }
        // As `get` does: a checkpoint restarts the sum, and a sum that
        // overflows leaves the rows up to the next checkpoint unreadable.
        const std::size_t cp = row / 64;
        if (row % 64 == 0 && cp >= 1 && cp - 1 < c.checkpoints.size()) {
          s = c.checkpoints[cp - 1];
          broken = false;
        } else if (row > 0 && !broken &&
                   __builtin_add_overflow(s, std::int64_t{c.deltas[row - 1]}, &s)) {
          broken = true;
        }
        // A sum outside T's range costs only this row; `s` is kept, so later rows can still
        // decode.
        const std::optional<T> value = broken ? std::nullopt : from_raw<T>(s);
        out[row] = value.value_or(fill);
      }
      return;
    }
  }
}

// The member templates are defined in this source file, so a column of another type needs its own
// instantiation here to link.
template class EncodedColumn<std::uint32_t>;
template class EncodedColumn<std::uint8_t>;
template class EncodedColumn<std::int8_t>;
template class EncodedColumn<float>;

}  // namespace trevanix::core
