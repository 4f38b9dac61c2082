/*
 * Checks that the size computed for an encoded column equals the number of bytes the serializer
 * writes in compact form, and that the map form is longer by exactly its key names. Hand-written
 * records fix the bytes and the header widths, then random chains compare the computed size with
 * real output in both forms. The remaining tests cover what the size computation relies on: it
 * allocates nothing, the byte counter does not wrap, and lengths beyond 32 bits are refused.
 */
#include "trevanix/bcif/writer/encoding_record.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/alloc_counter.hpp"
#include "writer/support.hpp"

namespace {

using namespace trevanix::bcif;
using writer::ByteCounter;
using writer::compact_size;
using writer_test::Bytes;
using writer_test::Cat;
using writer_test::size_of;
using writer_test::written;

// A chain of one ByteArray step takes 12 bytes in compact form: an array header, a length byte and
// nine letters for the name, and the type.
EncodedData byte_array(DataType type, std::size_t length) {
  return EncodedData{{ByteArray{type}}, Bytes(length, 0x5A)};
}

TEST(CompactSize, ByteArrayExampleInBothForms) {
  const EncodedData value = byte_array(DataType::Uint8, 10);
  const Bytes data(10, 0x5A);
  const Bytes compact = Cat().b({0x92, 0x91, 0x92, 0xA9}).s("ByteArray").b({0x04, 0xC4, 0x0A}).raw(data).out;
  const Bytes map = Cat()
                        .b({0x82, 0xA8}).s("encoding").b({0x91, 0x82, 0xA4}).s("kind").b({0xA9}).s("ByteArray")
                        .b({0xA4}).s("type").b({0x04, 0xA4}).s("data").b({0xC4, 0x0A}).raw(data).out;
  // 1 record header, 1 chain header, 12 for the step, 2 for the binary header and 10 data bytes.
  // The map form adds 24 for the keys: 9 for encoding and 5 each for kind, type and data.
  EXPECT_EQ(size_of(value), 26u);
  EXPECT_EQ(written(value, writer::RecordForm::Compact), compact);
  EXPECT_EQ(written(value, writer::RecordForm::Map), map);
  EXPECT_EQ(map.size(), 50u);
}

TEST(CompactSize, HeaderWidthsAtTheirBoundaries) {
  struct Case {
    const char* name;
    EncodedData value;
    std::uint64_t size;
  };
  auto chain_of = [](std::size_t steps) {
    return EncodedData{std::vector<Encoding>(steps, ByteArray{DataType::Uint8}), {}};
  };
  // Without the origin the step takes 8 bytes: array header, six for the name and one for the
  // type. The origin adds 1 byte from -32 to 127, and 2, 3, 5 or 9 beyond that.
  auto delta = [](std::int64_t origin) { return EncodedData{{Delta{origin, DataType::Int32}}, {}}; };
  // The 13 in the sizes is the array header and the name. Then come an empty chain, the text,
  // another empty chain and an empty binary of two bytes; text of 32 bytes needs a second header
  // byte.
  auto text = [](std::size_t length) {
    return EncodedData{{StringArray{{}, std::string(length, 'x'), {}, {}}}, {}};
  };
  // 4 = record, chain and empty bin headers; a step adds its own size.
  const std::vector<Case> cases = {
      {"empty chain and data", EncodedData{}, 4},
      {"bin of 255", byte_array(DataType::Uint8, 255), 1 + 1 + 12 + 2 + 255},
      {"bin of 256", byte_array(DataType::Uint8, 256), 1 + 1 + 12 + 3 + 256},
      {"bin of 65,535", byte_array(DataType::Uint8, 65535), 1 + 1 + 12 + 3 + 65535},
      {"bin of 65,536", byte_array(DataType::Uint8, 65536), 1 + 1 + 12 + 5 + 65536},
      {"chain of 15", chain_of(15), 1 + 1 + 15 * 12 + 2},
      {"chain of 16", chain_of(16), 1 + 3 + 16 * 12 + 2},
      {"origin -32", delta(-32), 4 + 8 + 1},
      {"origin -33", delta(-33), 4 + 8 + 2},
      {"origin 127", delta(127), 4 + 8 + 1},
      {"origin 128", delta(128), 4 + 8 + 2},
      {"origin -32,769", delta(-32769), 4 + 8 + 5},
      {"origin -2,147,483,649", delta(-2147483649LL), 4 + 8 + 9},
      {"origin 2^32", delta(4294967296LL), 4 + 8 + 9},
      {"string data of 31", text(31), 4 + 13 + 1 + 32 + 1 + 2},
      {"string data of 32", text(32), 4 + 13 + 1 + 34 + 1 + 2},
      {"fixed point", EncodedData{{FixedPoint{10, DataType::Float64}}, {}}, 4 + 22},
      {"interval", EncodedData{{IntervalQuantization{0, 1, 300, DataType::Float32}}, {}}, 4 + 41 + 3},
      {"run length", EncodedData{{RunLength{DataType::Int32, 1000}}, {}}, 4 + 12 + 3},
      {"packing", EncodedData{{IntegerPacking{2, true, 70000}}, {}}, 4 + 18 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(size_of(c.value), c.size);
    EXPECT_EQ(written(c.value, writer::RecordForm::Compact).size(), c.size);
  }
}

// The key bytes the map form adds to one step, nested steps included.
std::uint64_t key_bytes(const Encoding& step) {
  // Indexed by the numeric value of kind(), so the entries must stay in that order. Each is the
  // sum of a step's key names with one header byte per key, as in 5 for type; the 5 added below is
  // the kind key.
  static constexpr std::uint64_t kKeys[] = {5, 15, 25, 16, 15, 29, 47};
  std::uint64_t total = 5 + kKeys[static_cast<int>(step.kind())];
  if (const auto* s = step.get_if<StringArray>()) {
    for (const auto& e : s->data_encoding) total += key_bytes(e);
    for (const auto& e : s->offset_encoding) total += key_bytes(e);
  }
  return total;
}

// StringArray is the last choice and the only one that recurses. At depth 0 the pick is from six
// instead of seven, which ends the recursion.
Encoding random_step(std::mt19937_64& rng, int depth) {
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  const auto any_int = [&]() -> std::int64_t {
    // A random shift spreads the values over all integer widths; a shift of 56 leaves a value
    // below 256. Unshifted draws would nearly always take the widest form.
    const int bits = static_cast<int>(pick(64));
    const auto v = static_cast<std::int64_t>(rng() >> bits);
    return pick(2) ? v : -v;
  };
  const DataType types[] = {DataType::Int8, DataType::Uint32, DataType::Float64};
  const DataType t = types[pick(3)];
  switch (pick(depth > 0 ? 7 : 6)) {
    case 0: return ByteArray{t};
    case 1: return FixedPoint{static_cast<double>(any_int()), t};
    case 2: return IntervalQuantization{-1.5, 2.5, static_cast<std::uint32_t>(rng() >> pick(64)), t};
    case 3: return RunLength{t, rng() >> pick(64)};
    case 4: return Delta{any_int(), t};
    case 5: return IntegerPacking{static_cast<std::uint8_t>(pick(256)), pick(2) == 1, rng() >> pick(64)};
    default: {
      StringArray s;
      for (std::uint64_t i = pick(4); i > 0; --i) s.data_encoding.push_back(random_step(rng, depth - 1));
      // Up to 19 steps, so that nested chains also pass 15, the largest count a one-byte array
      // header holds.
      for (std::uint64_t i = pick(20); i > 0; --i) s.offset_encoding.push_back(random_step(rng, depth - 1));
      s.string_data.assign(pick(2) ? pick(40) : pick(70000), 'q');
      s.offsets.assign(pick(300), 7);
      return s;
    }
  }
}

TEST(CompactSize, EqualsCompactBytesAndDiffersFromMapByKeys) {
  // The standard fixes the output of this engine, so the constant seed makes the same draws on
  // every run and a failing round can be repeated.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    EncodedData value;
    for (std::uint64_t i = rng() % 18; i > 0; --i) value.encoding.push_back(random_step(rng, 2));
    // One column in three may be as long as 69,999 bytes and the rest stay below 300, so all three
    // binary header widths occur.
    value.data.assign(rng() % 3 == 0 ? rng() % 70000 : rng() % 300, 1);
    // The two keys of the record itself: 9 bytes for encoding and 5 for data.
    std::uint64_t keys = 14;
    for (const auto& step : value.encoding) keys += key_bytes(step);
    const std::uint64_t size = size_of(value);
    ASSERT_EQ(size, written(value, writer::RecordForm::Compact).size()) << "round " << round;
    // Arrays and maps of up to 15 entries both have one-byte headers, so a record or step costs
    // the same in either form and only the keys differ.
    ASSERT_EQ(written(value, writer::RecordForm::Map).size() - size, keys) << "round " << round;
  }
}

TEST(CompactSize, AllocatesNothing) {
  EncodedData value{{RunLength{DataType::Int32, 5}, StringArray{{ByteArray{}}, "abc", {Delta{}}, {1, 2}}},
                    Bytes(100000, 3)};
  std::uint64_t size = 0;
  std::size_t allocated = 0;
  {
    // The scope keeps the probe around the size computation alone. The value is built before it
    // and the serialized copy, which does allocate, is made after it.
    bcif_test::AllocationProbe probe;
    size = *compact_size(value);
    allocated = probe.bytes();
  }
  EXPECT_EQ(allocated, 0u);
  EXPECT_EQ(size, written(value, writer::RecordForm::Compact).size());
}

TEST(ByteCounter, RefusesToPassTheLargestCount) {
  ByteCounter counter;
  // The counter adds up lengths and reads no data, so a null pointer with a huge length works here
  // and brings the count to the edge at once.
  ASSERT_TRUE(counter.write(nullptr, UINT64_MAX - 1).ok());
  ASSERT_TRUE(counter.write(nullptr, 1).ok());
  EXPECT_EQ(counter.count(), UINT64_MAX);
  auto r = counter.write(nullptr, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "serialized size exceeds usize");
  // A refused write leaves the count as it was instead of wrapping to 0.
  EXPECT_EQ(counter.count(), UINT64_MAX);
}

TEST(Serializer, LengthsBeyondThirtyTwoBitsAreRefused) {
  ByteCounter counter;
  writer::Serializer<ByteCounter> s(counter, writer::RecordForm::Compact);
  ASSERT_TRUE(s.array_header(0xFFFFFFFFULL).ok());
  // One marker byte and four length bytes, the widest array header MessagePack has.
  EXPECT_EQ(counter.count(), 5u);
  for (std::uint64_t n : {std::uint64_t{0x100000000ULL}, std::uint64_t{UINT64_MAX}}) {
    EXPECT_EQ(s.array_header(n).error().text, "serialized length exceeds the MessagePack limit");
    EXPECT_FALSE(s.map_header(n).ok());
  }
  // The refused headers wrote nothing, not even their marker byte.
  EXPECT_EQ(counter.count(), 5u);
}

}  // namespace
