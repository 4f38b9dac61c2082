// The exact encodings the integer and float encoders choose for a fixed set
// of sequences, pinned by hash: every sequence shape that decides between
// candidates (widths, signs, packing limits, runs, steps, scale factors,
// lengths across the MessagePack header sizes), so that a faster encoder
// keeps every byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "trevanix/bcif/writer/float_column.hpp"
#include "trevanix/bcif/writer/integer_encoding.hpp"
#include "writer/support.hpp"

namespace {

using namespace writer_test;

// A fixed pseudo-random stream, the same on every platform.
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  // A linear congruential step modulo 2^64, using unsigned overflow. The low bits of such a
  // generator repeat quickly, so the shift drops 11 of them and leaves a value below 2^53.
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 11;
  }
  // Both ends are included: between(-3, 3) has a span of 7, and the remainder 0 to 6 is added to
  // -3.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(span == 0 ? next() : next() % span);
  }

 private:
  std::uint64_t state_;
};

// Takes the running hash as an argument, so one hash can run through many records. The order of
// the records therefore counts as much as their bytes.
std::uint64_t fnv1a(std::uint64_t h, const Bytes& bytes) {
  for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

constexpr std::uint64_t kFnvStart = 14695981039346656037ULL;

// Gives 28 sequences for each of 7 lengths: 6 constants, 12 ranges and 10 shapes. The draws from
// the stream and the order of the pushes are both part of the pinned hash, so a new draw or a
// moved shape changes it.
std::vector<std::vector<std::int64_t>> integer_sequences() {
  std::vector<std::vector<std::int64_t>> out;
  // With one byte per value, 17 stays within a one-byte length, 300 needs two length bytes and
  // 70,000 needs four.
  for (const std::size_t n : {0UL, 1UL, 2UL, 5UL, 17UL, 300UL, 70'000UL}) {
    Stream s(n + 1);
    for (const std::int64_t c : {0LL, 5LL, -3LL, 255LL, 256LL, 70'000LL}) out.emplace_back(n, c);
    for (const auto& [lo, hi] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1},
                                                            {0, 2},
                                                            {0, 127},
                                                            {0, 255},
                                                            {-128, 127},
                                                            {0, 300},
                                                            {-200, 200},
                                                            {0, 65'535},
                                                            {-32'768, 32'767},
                                                            {0, 70'000},
                                                            {-2'147'483'648LL, 2'147'483'647LL},
                                                            {0, 4'294'967'295LL}}) {
      std::vector<std::int64_t> v(n);
      for (auto& x : v) x = s.between(lo, hi);
      out.push_back(std::move(v));
    }
    std::vector<std::int64_t> ramp(n), down(n), step(n), ids(n), runs, sparse(n), limits(n);
    for (std::size_t i = 0; i < n; ++i) {
      ramp[i] = static_cast<std::int64_t>(i + 1);
      down[i] = 1000 - static_cast<std::int64_t>(i);
      step[i] = -50 + 3 * static_cast<std::int64_t>(i);
      ids[i] = static_cast<std::int64_t>(i % 37 + 1);
      // The second draw happens only when the first gives 0, so about one row in 41 is non-zero
      // and the number of draws depends on the data.
      sparse[i] = s.between(0, 40) == 0 ? s.between(1, 2) : 0;
      static constexpr std::int64_t kLimits[] = {127,    128,    255,    256,    -128,    -129,
                                                 32'767, 32'768, 65'535, 65'536, -32'768, -32'769};
      // Cycles through values on both sides of the one-byte and two-byte limits, where a packed
      // value may need a further word.
      limits[i] = kLimits[i % 12];
    }
    while (runs.size() < n) {
      const std::int64_t value = s.between(-5, 900);
      for (std::int64_t k = s.between(1, 50); k > 0 && runs.size() < n; --k) runs.push_back(value);
    }
    std::vector<std::int64_t> walk(n), wide_walk(n), wide_runs;
    std::int64_t at = 1000, wide_at = 100'000;
    for (std::size_t i = 0; i < n; ++i) {
      // Neighbours differ by at most 3 here and by at most 200 in the wide walk, so the
      // differences fit one signed byte in the first and need two in the second.
      walk[i] = at += s.between(-3, 3);
      wide_walk[i] = wide_at += s.between(-200, 200);
    }
    while (wide_runs.size() < n) {
      const std::int64_t value = s.between(300, 70'000);
      // Runs of up to 400 make some run lengths too large for one byte, unlike the runs of at most
      // 50 above.
      for (std::int64_t k = s.between(1, 400); k > 0 && wide_runs.size() < n; --k)
        wide_runs.push_back(value);
    }
    for (auto* v :
         {&ramp, &down, &step, &ids, &runs, &sparse, &limits, &walk, &wide_walk, &wide_runs}) {
      out.push_back(*v);
    }
  }
  return out;
}

std::vector<std::vector<double>> float_sequences() {
  std::vector<std::vector<double>> out;
  for (const std::size_t n : {0UL, 1UL, 3UL, 40UL, 300UL, 70'000UL}) {
    Stream s(n + 100);
    std::vector<double> coords(n), occupancy(n), whole(n), third(n), halves(n), huge(n), mixed(n),
        fine(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double r = static_cast<double>(s.between(-1'000'000, 1'000'000));
      // Three decimals within 100 of zero: r = 123456 gives 12345.6, rounds to 12346 and becomes
      // 12.346.
      coords[i] = std::round(r / 10.0) / 1000.0;
      occupancy[i] = std::round(static_cast<double>(s.between(0, 100))) / 100.0;
      whole[i] = static_cast<double>(s.between(-40, 40));
      third[i] = r / 3.0;
      halves[i] = 0.5 * static_cast<double>(s.between(-8, 8));
      // Whole numbers beyond 4,294,967,295, so they are exact at factor 1 yet fit no 32-bit
      // integer.
      huge[i] = 1e10 + static_cast<double>(i);
      mixed[i] = i % 2 == 0 ? -1.0 : 3e9;
      fine[i] = std::round(r) / 1e6;
    }
    std::vector<double> trajectory(n);
    double x = 12.5;
    for (std::size_t i = 0; i < n; ++i) {
      x += static_cast<double>(s.between(-60, 60)) / 1000.0;
      // Only the stored value is rounded, while x keeps its own sum. Neighbours differ by about
      // 0.06 at most, which suits differences after scaling.
      trajectory[i] = std::round(x * 1000.0) / 1000.0;
    }
    for (auto* v :
         {&coords, &occupancy, &whole, &third, &halves, &huge, &mixed, &fine, &trajectory}) {
      out.push_back(*v);
    }
    out.emplace_back(n, 20.25);
  }
  return out;
}

TEST(EncoderPins, IntegerEncodingsKeepTheirBytes) {
  std::uint64_t h = kFnvStart;
  std::size_t count = 0;
  for (const auto& values : integer_sequences()) {
    auto encoded = trevanix::bcif::writer::encode_integers(values);
    ASSERT_TRUE(encoded.ok()) << count;
    h = fnv1a(h, written(*encoded, RecordForm::Map));
    // The count printed on a failure locates the sequence: 46 is 28 + 18, so the length is 1 and
    // the shape is the ramp, after 6 constants and 12 ranges.
    ++count;
  }
  EXPECT_EQ(count, 196U);
  EXPECT_EQ(h, 7067490813808208686ULL);
}

TEST(EncoderPins, FloatEncodingsKeepTheirBytes) {
  std::uint64_t h = kFnvStart;
  std::size_t count = 0;
  for (const auto& values : float_sequences()) {
    auto encoded = trevanix::bcif::writer::encode_floats(values);
    ASSERT_TRUE(encoded.ok()) << count;
    h = fnv1a(h, written(*encoded, RecordForm::Map));
    ++count;
  }
  // Six lengths with ten columns each. Checking the count apart from the hash tells a changed set
  // of inputs from changed bytes.
  EXPECT_EQ(count, 60U);
  EXPECT_EQ(h, 2895562909827601591ULL);
}

}  // namespace
