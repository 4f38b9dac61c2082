// Inputs far smaller than what they declare must fail fast, with one
// finding, without allocating from the declared sizes.
#include <gtest/gtest.h>

#include <chrono>

#include "support/cpu_clock.hpp"
#include <limits>

#include "support/alloc_counter.hpp"
#include "support/fixtures.hpp"
#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/codec/numeric.hpp"
#include "trevanix/bcif/container/direct_file.hpp"

namespace {

using bcif_test::Bytes;
using bcif_test::le;
using namespace trevanix::bcif;
using Clock = bcif_test::ThreadCpuClock;

// Two mebibytes, 2,097,152 bytes. It is a fixed ceiling for a whole run, so the test inputs, all
// far below it, leave room for the finding's own text and bookkeeping.
constexpr std::size_t kMaxBytes = std::size_t{2} << 20;
constexpr auto kMaxTime = std::chrono::milliseconds(10);

struct Outcome {
  std::optional<trevanix::core::Diagnostic> finding;
  std::size_t allocated = 0;
  Clock::duration elapsed{};
};

// Runs the closure once and gathers its finding, the bytes it allocated and the time it took. The
// clock starts before the probe exists and stops after the probe's scope has closed, so the time
// also covers the probe's own setup and teardown.
template <class F>
Outcome measure(F&& run) {
  Outcome o;
  const auto start = Clock::now();
  {
    bcif_test::AllocationProbe probe;
    o.finding = run();
    o.allocated = probe.bytes();
  }
  o.elapsed = Clock::now() - start;
  return o;
}

void expect_cheap(const Outcome& o) {
  EXPECT_LT(o.allocated, kMaxBytes);
  EXPECT_LT(o.elapsed, kMaxTime);
}

// An accepted input comes back as nullopt, which makes the caller's ASSERT_TRUE on the finding
// fail. The error is moved out because it has to outlive the local result.
std::optional<trevanix::core::Diagnostic> parse_error(const Bytes& b) {
  auto r = parse(b.span());
  if (r.ok()) return std::nullopt;
  return std::move(r).error();
}

// Guards the other tests: if the probe counted nothing, the allocation half of expect_cheap would
// pass for any input. The vector holds one-byte elements, so its buffer alone reaches the limit.
TEST(HostileInput, ProbeSeesAllocations) {
  bcif_test::AllocationProbe probe;
  std::vector<std::uint8_t> big(kMaxBytes);
  // Kept observable: an allocation nothing reads may be left out (clang does).
  [[maybe_unused]] static const void* volatile seen;
  seen = big.data();
  EXPECT_GE(probe.bytes(), kMaxBytes);
}

TEST(HostileInput, ContainerDeclaringHugeCounts) {
  Bytes blocks;
  // 0xDD opens an array with a four-byte count. Only one element follows, an empty map, so the
  // expected finding is about that first block's missing header and not about the count.
  blocks.map(1).str("dataBlocks").raw({0xDD, 0xFF, 0xFF, 0xFF, 0xFF}).map(0);
  Bytes bin;
  // 0xC6 opens a bin with a four-byte length, here 0xFFFFFFFF, and just the three bytes 1, 2, 3
  // stand behind it.
  bin.map(2).str("encoding").arr(0).str("data").raw({0xC6, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
  Bytes column;
  column.map(2).str("name").str("c").str("data").add(bin);
  const Bytes data_bomb = bcif_test::file_with_column(column);
  struct Case {
    const char* name;
    const Bytes& input;
    std::string message;
  };
  const Case cases[] = {
      {"array 32 of 4,294,967,295 blocks", blocks, "missing field `header`"},
      {"bin 32 of 0xFFFFFFFF bytes", data_bomb, "IO error while reading data: unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the test's own premise that the input is tiny, so the cost measured below cannot come
    // from its real length.
    ASSERT_LT(c.input.bytes().size(), 200u);
    const Outcome o = measure([&] { return parse_error(c.input); });
    ASSERT_TRUE(o.finding.has_value());
    EXPECT_EQ(o.finding->message.value_or(""), c.message);
    expect_cheap(o);
  }
}

TEST(HostileInput, NumericRowsFarBeyondThePayload) {
  struct Case {
    const char* name;
    // Steps stand in the order they were applied when encoding, so decoding starts at the last
    // one, ByteArray, and works back to the first.
    std::vector<Encoding> chain;
    std::vector<std::uint8_t> bytes;
    std::uint64_t rows;
    std::string message;
  };
  // Each payload holds far less than its row count asks for. Eight bytes are one Float64 against
  // 2^40 rows, four bytes are one Int32 against 2^31, and the pair 7, 3 expands to three sevens
  // against 2^31.
  const std::vector<Case> cases = {
      {"literal floats", {ByteArray{DataType::Float64}}, std::vector<std::uint8_t>(8), std::uint64_t{1} << 40,
       "literal float length differs from output"},
      {"fixed point", {FixedPoint{10, DataType::Float32}, ByteArray{DataType::Int32}}, std::vector<std::uint8_t>(4),
       std::uint64_t{1} << 31, "numeric payload is shorter than output"},
      {"one short run", {RunLength{DataType::Int32, std::uint64_t{1} << 31}, ByteArray{DataType::Int32}},
       le<std::int32_t>({7, 3}), std::uint64_t{1} << 31, "run-length payload is shorter than output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = measure([&]() -> std::optional<trevanix::core::Diagnostic> {
      auto r = codec::numeric_into(c.chain, c.bytes, c.rows);
      if (r.ok()) return std::nullopt;
      return std::move(r).error();
    });
    ASSERT_TRUE(o.finding.has_value());
    EXPECT_EQ(o.finding->message.value_or(""), c.message);
    expect_cheap(o);
  }
}

TEST(HostileInput, RunLengthDeclaringMoreThanTheRows) {
  // The pair 7, 3 really does yield the three rows asked for below, so the declared size of 2^62
  // is the only thing at odds. The finding reports it as "actual", and the requested 3 as
  // "declared".
  const std::vector<Encoding> chain = {RunLength{DataType::Int32, std::uint64_t{1} << 62}, ByteArray{DataType::Int32}};
  const auto bytes = le<std::int32_t>({7, 3});
  const Outcome o = measure([&]() -> std::optional<trevanix::core::Diagnostic> {
    auto r = codec::decode_stage(codec::Stage::bytes(bytes), chain, 3);
    if (r.ok()) return std::nullopt;
    return std::move(r).error();
  });
  ASSERT_TRUE(o.finding.has_value());
  EXPECT_EQ(o.finding->context_value("actual").value_or(""), "4611686018427387904");
  EXPECT_EQ(o.finding->context_value("declared").value_or(""), "3");
  expect_cheap(o);
}

}  // namespace

namespace {

// Runs that no row count pins (behind IntegerPacking, or in a string
// column's offsets) are held to the bound derived from the input's length.
TEST(HostileInput, UnpinnedRunsBeyondTheInputBound) {
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
  const std::uint64_t bound = codec::declared_rows_bound(200);
  // One run of 7 repeated 2^31 - 1 times, so the payload itself asks for a huge expansion as well
  // as the declared size.
  const auto pair = le<std::int32_t>({7, std::numeric_limits<std::int32_t>::max()});
  struct Case {
    const char* name;
    std::vector<Encoding> chain;
    std::vector<std::uint8_t> bytes;
  };
  // Both chains are decoded for one row, yet that row does not fix the length of the run: several
  // packed integers can add up to one value, and offsets are counted per text, not per row.
  const std::vector<Case> cases = {
      {"behind integer packing",
       {IntegerPacking{1, false, 1}, RunLength{DataType::Int32, kHuge}, ByteArray{DataType::Int32}},
       pair},
      {"string offsets",
       {StringArray{{ByteArray{DataType::Int8}},
                    "A",
                    {RunLength{DataType::Int32, kHuge}, ByteArray{DataType::Int32}},
                    pair}},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = measure([&]() -> std::optional<trevanix::core::Diagnostic> {
      auto r = codec::decode_stage(codec::Stage::bytes(c.bytes), c.chain, 1, bound);
      if (r.ok()) return std::nullopt;
      return std::move(r).error();
    });
    ASSERT_TRUE(o.finding.has_value());
    EXPECT_EQ(o.finding->code, trevanix::core::Code::E(1401));
    // The size reported is the 2^40 declared by the RunLength step, not the 2^31 - 1 repeats in
    // the payload.
    EXPECT_EQ(o.finding->context_value("actual").value_or(""), std::to_string(kHuge));
    EXPECT_EQ(o.finding->context_value("declared").value_or(""), std::to_string(bound));
    expect_cheap(o);
  }
}

}  // namespace
