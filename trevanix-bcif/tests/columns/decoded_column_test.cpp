/*
 * Checks how encoded column payloads become typed columns: the storage width chosen, the way a
 * mask overrides stored values, the diagnostics for inconsistent input, and the memory spent. Most
 * tests build a column with column_of from an encoding chain and bytes from bytes_of, pass it to
 * DecodedColumn::decode with a row count and a float-slot flag, and read rows back through
 * value(). Expected successes go through must, while failure tests inspect the Result directly.
 * Payloads travel as spans, so the byte vectors stay in named locals until decoding is done.
 */
#include "trevanix/bcif/columns/decoded_column.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "support/alloc_counter.hpp"
#include "support/msgpack_builder.hpp"

namespace {

using bcif_test::le;
using namespace trevanix::bcif;
using trevanix::cif::Field;
using trevanix::cif::ValueKind;
using trevanix::core::Code;
using trevanix::core::Diagnostic;

// Each decode call here passes this same value, so differences between cases come from the chain,
// payload, mask, row count or float-slot flag.
constexpr std::uint64_t kBound = UINT64_MAX;

// Builds a column without a mask; tests that need one assign c.mask afterwards. The payload
// arrives as a view, so the caller keeps the vector behind it alive through decode.
DirectColumn column_of(std::vector<Encoding> chain, std::span<const std::uint8_t> payload) {
  return DirectColumn{"c", DirectData{std::move(chain), payload}, std::nullopt};
}

// Copies the raw object bytes, so multi-byte values appear in the host's byte order: an int32 of 1
// becomes 01 00 00 00 on a little-endian machine.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  // An empty vector may return a null data(), which memcpy must not receive even for zero bytes.
  // The empty case of the width test comes through here.
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Reports a failed decode with the diagnostic's text. EXPECT is used because gtest's ASSERT macros
// need a function returning void.
DecodedColumn must(trevanix::core::Result<DecodedColumn, Diagnostic> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return std::move(r).value();
}

TEST(DecodedColumn, IntegersStoredAtTheNarrowestWidth) {
  struct Case {
    std::vector<std::int32_t> int32s;
    std::vector<std::int64_t> expected_values;
    IntegerWidth width;
  };
  // One width serves the whole column and is signed: 200 is over 127, so 1 is stored in 16 bits
  // along with it. 40000 is over 32767 and needs 32 bits, while a column with no rows gets the
  // narrowest width.
  const Case cases[] = {
      {{1, 200}, {1, 200}, IntegerWidth::I16},
      {{-128, 127}, {-128, 127}, IntegerWidth::I8},
      {{40000}, {40000}, IntegerWidth::I32},
      {{}, {}, IntegerWidth::I8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.int32s));
    const auto payload = bytes_of(c.int32s);
    DecodedColumn col =
        must(DecodedColumn::decode(column_of({ByteArray{DataType::Int32}}, payload), c.int32s.size(), false, kBound));
    const auto* ints = std::get_if<ColumnValues::Integers>(&col.values().v);
    // Stops the test here if another alternative is held, since the pointer is dereferenced next.
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(ints->width(), c.width);
    for (std::size_t r = 0; r < c.expected_values.size(); ++r) {
      EXPECT_EQ(col.value(r)->as_integer(), c.expected_values[r]);
    }
  }
  // 2^31 needs a chain that leaves 32 bits: delta from 2^31 - 1.
  const auto payload = bytes_of(std::vector<std::int32_t>{1});
  // A chain is listed in encoding order and undone from its last step: ByteArray yields 1, then
  // Delta adds the origin 2147483647, giving 2147483648, one more than 32 signed bits can hold.
  DecodedColumn big = must(DecodedColumn::decode(
      column_of({Delta{std::numeric_limits<std::int32_t>::max(), DataType::Int32}, ByteArray{DataType::Int32}},
                payload),
      1, false, kBound));
  EXPECT_EQ(std::get<ColumnValues::Integers>(big.values().v).width(), IntegerWidth::I64);
  EXPECT_EQ(big.value(0)->as_integer(), std::int64_t{1} << 31);
}

// A text column of `distinct` texts whose rows use indices 0 and `largest`.
DecodedColumn text_column(std::uint32_t distinct, std::int32_t largest) {
  // Text i is its number plus a semicolon, and offsets holds distinct + 1 boundaries: for three
  // texts the data is "0;1;2;" and the offsets are 0, 2, 4, 6.
  std::string data;
  std::vector<std::int32_t> offsets = {0};
  for (std::uint32_t i = 0; i < distinct; ++i) {
    data += std::to_string(i) + ";";
    offsets.push_back(static_cast<std::int32_t>(data.size()));
  }
  const auto offset_bytes = bytes_of(offsets);
  const auto index_bytes = bytes_of(std::vector<std::int32_t>{0, largest});
  // The first chain decodes the row indices in the column payload, the second the offsets. These
  // locals are gone when callers read the result, so the decoded column has to keep its own texts.
  StringArray step{{ByteArray{DataType::Int32}}, data, {ByteArray{DataType::Int32}}, offset_bytes};
  return must(DecodedColumn::decode(column_of({step}, index_bytes), 2, false, kBound));
}

TEST(DecodedColumn, TextIndicesNarrowedByTheLargestIndex) {
  // 255 is the last index that fits 8 bits and 256 the first that does not; 70000 is over 65535
  // and needs 32 bits.
  DecodedColumn u8 = text_column(256, 255);
  EXPECT_TRUE(std::holds_alternative<ColumnValues::TextU8>(u8.values().v));
  EXPECT_EQ(u8.value(1)->as_text(), "255;");
  DecodedColumn u16 = text_column(257, 256);
  EXPECT_TRUE(std::holds_alternative<ColumnValues::TextU16>(u16.values().v));
  // Reading the row back catches a truncated index: 256 cut to 8 bits would be 0 and give "0;".
  EXPECT_EQ(u16.value(1)->as_text(), "256;");
  DecodedColumn u32 = text_column(70001, 70000);
  ASSERT_TRUE(std::holds_alternative<ColumnValues::TextU32>(u32.values().v));
  EXPECT_EQ(u32.value(0)->as_text(), "0;");
  EXPECT_EQ(u32.value(1)->as_text(), "70000;");
}

TEST(DecodedColumn, FloatSlotsAreThirtyTwoBit) {
  // Divided by the factor 1000 these give 1.5 and -0.25, both exact in 32-bit floats, so the
  // comparisons below need no tolerance.
  const auto payload = bytes_of(std::vector<std::int32_t>{1500, -250});
  DecodedColumn x = must(DecodedColumn::decode(
      column_of({FixedPoint{1000, DataType::Float32}, ByteArray{DataType::Int32}}, payload), 2, true, kBound));
  const auto& floats = std::get<ColumnValues::Floats>(x.values().v);
  EXPECT_EQ(floats.width(), FloatWidth::F32);
  EXPECT_EQ(x.value(0)->as_float(), 1.5);
  EXPECT_EQ(x.value(1)->as_float(), -0.25);
  // Outside the float slots the general decoder keeps 64-bit floats.
  DecodedColumn id = must(DecodedColumn::decode(
      column_of({FixedPoint{1000, DataType::Float32}, ByteArray{DataType::Int32}}, payload), 2, false, kBound));
  // The chain names Float32 in both calls; the float-slot flag alone changes the stored width.
  EXPECT_EQ(std::get<ColumnValues::Floats>(id.values().v).width(), FloatWidth::F64);
}

TEST(DecodedColumn, Failures) {
  const auto five = bytes_of(std::vector<std::int32_t>{1, 2, 3, 4, 5});
  const auto six = bytes_of(std::vector<std::int32_t>{0, 0, 0, 0, 0, 0});
  const auto two = bytes_of(std::vector<std::int32_t>{0, 0});
  const auto float_mask = bytes_of(std::vector<float>{0, 0});
  const auto mask_minus = bytes_of(std::vector<std::int32_t>{0, -1});
  const auto mask_three = bytes_of(std::vector<std::int32_t>{3, 0});
  const auto idx = bytes_of(std::vector<std::int8_t>{0});
  // Offsets 0 and 1 cut out the single text "A", and idx points at it, so the chain is consistent
  // in itself and is refused because a float slot needs numbers.
  StringArray text{{ByteArray{DataType::Int8}}, "A", {ByteArray{DataType::Uint8}}, {0, 1}};
  const std::vector<Encoding> int32 = {ByteArray{DataType::Int32}};
  struct Case {
    const char* name;
    DirectColumn column;
    std::uint64_t rows;
    bool float_slot;
    Code code;
    std::string message;
    std::vector<std::pair<std::string, std::string>> context;
  };
  // Pairs a plain Int32 data column with a given mask, so the data chain is the same in each mask
  // case.
  const auto masked = [&](std::span<const std::uint8_t> values, std::vector<Encoding> mask_chain,
                          std::span<const std::uint8_t> mask) {
    DirectColumn c = column_of(int32, values);
    c.mask = DirectData{std::move(mask_chain), mask};
    return c;
  };
  // An empty expected message also matches a diagnostic without one, because the check uses
  // value_or(""). Context pairs are compared in order. The array is not const because decode takes
  // each column by move.
  Case cases[] = {
      {"5 values, 6 rows", column_of(int32, five), 6, false, Code::E(1401), "", {{"actual", "5"}, {"declared", "6"}}},
      {"mask of 5, 6 rows", masked(six, int32, five), 6, false, Code::E(1401), "",
       {{"actual", "5"}, {"declared", "6"}}},
      {"Cartn_x as text", column_of({text}, idx), 1, true, Code::E(1403), "numeric column does not end in ByteArray",
       {}},
      {"float mask", masked(two, {ByteArray{DataType::Float32}}, float_mask), 2, false, Code::E(1403),
       "a BinaryCIF mask is not an integer array", {}},
      {"mask -1", masked(two, int32, mask_minus), 2, false, Code::E(1401), "", {{"mask value", "-1"}}},
      {"mask 3", masked(two, int32, mask_three), 2, false, Code::E(1401), "", {{"mask value", "3"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodedColumn::decode(std::move(c.column), c.rows, c.float_slot, kBound);
    ASSERT_FALSE(r.ok());
    const Diagnostic& d = r.error();
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.message.value_or(""), c.message);
    // The sizes have to agree before the loop indexes both lists.
    ASSERT_EQ(d.context.size(), c.context.size());
    for (std::size_t i = 0; i < c.context.size(); ++i) {
      EXPECT_EQ(d.context[i].label, c.context[i].first);
      EXPECT_EQ(d.context[i].value, c.context[i].second);
    }
  }
}

TEST(DecodedColumn, MaskComesBeforeTheStoredValue) {
  // The first two rows store an ordinary 0, yet mask 1 must give Inapplicable and 2 Unknown; mask
  // 0 lets the stored 7 through. Row 3 is past the end and gives no value.
  const auto zeros = bytes_of(std::vector<std::int32_t>{0, 0, 7});
  const auto mask = bytes_of(std::vector<std::int32_t>{1, 2, 0});
  DirectColumn c = column_of({ByteArray{DataType::Int32}}, zeros);
  c.mask = DirectData{{ByteArray{DataType::Int32}}, mask};
  DecodedColumn col = must(DecodedColumn::decode(std::move(c), 3, false, kBound));
  EXPECT_EQ(col.value(0)->kind(), ValueKind::Inapplicable);
  EXPECT_EQ(col.value(1)->kind(), ValueKind::Unknown);
  EXPECT_EQ(col.value(2)->as_integer(), 7);
  EXPECT_FALSE(col.value(3).has_value());

  // Over an empty text, too.
  const auto idx = bytes_of(std::vector<std::int8_t>{-1});
  const auto one = bytes_of(std::vector<std::int32_t>{1});
  // A single offset of 0 delimits no text, so the dictionary is empty and index -1 refers to none;
  // the mask value 1 still decides the result.
  DirectColumn t = column_of({StringArray{{ByteArray{DataType::Int8}}, "", {ByteArray{DataType::Uint8}}, {0}}}, idx);
  t.mask = DirectData{{ByteArray{DataType::Int32}}, one};
  EXPECT_EQ(must(DecodedColumn::decode(std::move(t), 1, false, kBound)).value(0)->kind(), ValueKind::Inapplicable);

  // Bytes other than 0, 1, 2 (possible only in hand-built columns) read as
  // nothing; so does an index past the dictionary.
  DecodedColumn odd(ColumnValues{ColumnValues::TextU8{
                        std::make_shared<const std::vector<trevanix::cif::SharedText>>(
                            std::vector<trevanix::cif::SharedText>{std::make_shared<const std::string>("A")}),
                        {0, 1, 0}}},
                    std::vector<std::uint8_t>{0, 0, 9});
  EXPECT_EQ(odd.value(0)->as_text(), "A");
  // Row 1 has index 1 in a one-entry dictionary. Row 2 has the valid index 0, but its mask byte 9
  // hides the text.
  EXPECT_FALSE(odd.value(1).has_value());
  EXPECT_FALSE(odd.value(2).has_value());
}

TEST(DecodedColumn, ValueDoesNotAllocate) {
  const auto payload = bytes_of(std::vector<std::int32_t>{5, 6});
  DecodedColumn ints = must(DecodedColumn::decode(column_of({ByteArray{DataType::Int32}}, payload), 2, false, kBound));
  DecodedColumn floats = must(DecodedColumn::decode(
      column_of({FixedPoint{10, DataType::Float32}, ByteArray{DataType::Int32}}, payload), 2, true, kBound));
  // Both rows point at one 42-character text, so copying it into a new std::string would allocate
  // and show up in the probe.
  const auto idx = bytes_of(std::vector<std::int8_t>{0, 0});
  DecodedColumn text = must(DecodedColumn::decode(
      column_of({StringArray{{ByteArray{DataType::Int8}},
                             "a text longer than any small-string buffer",
                             {ByteArray{DataType::Uint8}},
                             {0, 42}}},
                idx),
      2, false, kBound));
  std::size_t seen = 0;
  // Created after all decoding, so that just the value() calls are measured.
  bcif_test::AllocationProbe probe;
  for (std::uint64_t r = 0; r < 2; ++r) {
    seen += ints.value(r).has_value() + floats.value(r).has_value() + text.value(r).has_value();
  }
  EXPECT_EQ(probe.bytes(), 0u);
  // Two rows in three columns make six values, which shows that the zero byte count does not come
  // from empty results.
  EXPECT_EQ(seen, 6u);
}

TEST(DecodedColumn, FieldIndexIsExact) {
  EXPECT_EQ(field_index("Cartn_x"), Field(Field::CartnX));
  // The numeric positions are pinned as well as the names, so reordering the fields breaks this
  // test.
  EXPECT_EQ(field_index("Cartn_x")->index(), 14);
  EXPECT_EQ(field_index("pdbx_PDB_model_num")->index(), 20);
  // Matching is case-sensitive and takes no category prefix.
  for (const char* name : {"Cartn_X", "cartn_x", "_atom_site.Cartn_x", "atom_site.Cartn_x", ""}) {
    EXPECT_FALSE(field_index(name).has_value()) << name;
  }
}

// Row counts far past a tiny payload fail on the payload, allocating little.
TEST(DecodedColumn, HostileRowCounts) {
  // Each payload holds one value, a Float64 in eight bytes or an Int32 in four, against 2147483648
  // declared rows. The two blocks cover the float-slot path and the general one, each with its own
  // probe.
  const auto eight = std::vector<std::uint8_t>(8);
  const auto four = std::vector<std::uint8_t>(4);
  {
    bcif_test::AllocationProbe probe;
    auto r = DecodedColumn::decode(column_of({ByteArray{DataType::Float64}}, eight), std::uint64_t{1} << 31, true,
                                   kBound);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.value_or(""), "literal float length differs from output");
    // The limit is 2 MiB, whereas 32-bit floats for all declared rows would take 8 GiB, so
    // reserving output from the row count before checking the payload fails here.
    EXPECT_LT(probe.bytes(), std::size_t{2} << 20);
  }
  {
    bcif_test::AllocationProbe probe;
    auto r = DecodedColumn::decode(column_of({ByteArray{DataType::Int32}}, four), std::uint64_t{1} << 31, false,
                                   kBound);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().context_value("actual").value_or(""), "1");
    EXPECT_EQ(r.error().context_value("declared").value_or(""), "2147483648");
    EXPECT_LT(probe.bytes(), std::size_t{2} << 20);
  }
}

}  // namespace
