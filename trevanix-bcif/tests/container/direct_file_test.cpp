/*
 * Feeds hand-built MessagePack bytes to parse and checks the outcome: exact code and text for
 * malformed input, and names, row counts, encodings and data views for well-formed input. The
 * Bytes builder writes a map or array header with its count, and the calls after it must supply
 * that many entries. Helpers such as file_with_chain and file_with_column wrap one piece in a
 * file, so a case can concentrate on that piece. Parsed data points into the input buffer, which
 * therefore has to outlive the result.
 */
#include "trevanix/bcif/container/direct_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace {

using bcif_test::Bytes;
using bcif_test::chain_of;
using bcif_test::file_with_chain;
using bcif_test::file_with_column;
using trevanix::bcif::parse;
using trevanix::core::Code;

// Compared in full, so adding, renaming or reordering the accepted encodings means changing this
// text too.
constexpr std::string_view kUnknownDelta =
    "unknown variant `delta`, expected one of `ByteArray`, `FixedPoint`, `IntervalQuantization`, `RunLength`, "
    "`Delta`, `IntegerPacking`, `StringArray`";

// `depth` nested arrays under an unknown top-level key, then dataBlocks.
Bytes nested_unknown(int depth) {
  // The top-level map is level 1 and each array adds one, so depth 1023 reaches level 1024. The
  // nil fills the innermost array, and dataBlocks follows so that parse must get past the whole
  // nest to succeed.
  Bytes b;
  b.map(2).str("skipped");
  for (int i = 0; i < depth; ++i) b.arr(1);
  b.nil();
  b.str("dataBlocks").arr(0);
  return b;
}

// Header and empty category list are well formed; the extra nil alone makes the block too long.
Bytes block_with_three_elements() {
  Bytes b;
  b.map(1).str("dataBlocks").arr(1).arr(3).str("A").arr(0).nil();
  return b;
}

// The count of 4 includes both mask entries. A nil mask still counts as seen, so the second key is
// a duplicate although neither carries data.
Bytes mask_twice() {
  Bytes column;
  Bytes chain;
  chain.arr(0);
  column.map(4).str("name").str("c").str("data").add(bcif_test::data_record(chain, {}));
  column.str("mask").nil().str("mask").nil();
  return file_with_column(column);
}

// One input with the single diagnostic expected for it.
struct FailureCase {
  const char* name;
  Bytes input;
  Code code;
  std::string message;
};

// Each input has one defect, and the diagnostic must carry the reader's message unchanged and no
// location or context.
TEST(ContainerParse, FailuresBecomeOneFindingWithTheReaderText) {
  const Code e1401 = Code::E(1401);
  Bytes step_delta_lower, fp_short, ba_long, type7, kind_i8, kind_buffered_u16, key_u16, short_str, empty_map,
      reserved, nul;
  // Correct apart from the lower-case name. It is the one case in this table with code 1402
  // instead of 1401.
  step_delta_lower.map(3).str("kind").str("delta").str("origin").uint(1).str("srcType").uint(3);
  // In array form the name comes first and is left out of the reported length: this array of 2
  // gives "invalid length 1", and the ByteArray array of 3 below gives "invalid length 2".
  fp_short.arr(2).str("FixedPoint").uint(1000);
  ba_long.arr(3).str("ByteArray").uint(3).uint(4);
  type7.map(2).str("kind").str("ByteArray").str("type").uint(7);
  kind_i8.map(3).str("kind").i8(4).str("origin").uint(0).str("srcType").uint(3);
  // A StringArray whose nested chain holds a kind stored as uint 16.
  Bytes nested_step;
  nested_step.map(2).str("kind").u16(0).str("type").uint(3);
  kind_buffered_u16.map(5).str("kind").str("StringArray").str("dataEncoding").arr(1).add(nested_step);
  kind_buffered_u16.str("stringData").str("").str("offsetEncoding").arr(0).str("offsets").bin("");
  // A field key given as a 16-bit integer is refused inside a step, while category maps accept
  // such keys, as the test of well-formed shapes shows.
  key_u16.map(3).str("kind").str("Delta").u16(0).uint(1).str("srcType").uint(3);
  // A nested chain is judged as a buffered value, where an empty bin is no
  // sequence; its junk entries are skipped like those of any step.
  Bytes nested_bin_chain;
  // The count of 6 covers the junk entry, whose two-element array is one value to skip. The error
  // must therefore be about the empty bin and not about junk.
  nested_bin_chain.map(6).str("kind").str("StringArray").str("dataEncoding").bin("").str("junk").arr(2).nil().nil();
  nested_bin_chain.str("stringData").str("").str("offsetEncoding").arr(0).str("offsets").bin("");
  // 0xDB starts a string with a 32-bit big-endian length, here 0x00000100 or 256, but just three
  // bytes follow.
  short_str.map(1).str("dataBlocks").raw({0xDB, 0x00, 0x00, 0x01, 0x00}).text("abc");
  empty_map.map(0);
  // 0xC1 is the one marker that MessagePack never assigns.
  reserved.raw({0xC1});

  std::vector<FailureCase> cases;
  // nul is never written to, so it is a zero-length input.
  cases.push_back({"empty input", nul, e1401, "IO error while reading marker: failed to fill whole buffer"});
  cases.push_back({"reserved marker", reserved, e1401, "wrong msgpack marker Reserved"});
  cases.push_back({"empty map", empty_map, e1401, "missing field `dataBlocks`"});
  cases.push_back({"lower-case kind", file_with_chain(chain_of(step_delta_lower)), Code::E(1402),
                   std::string(kUnknownDelta)});
  cases.push_back({"array step too short", file_with_chain(chain_of(fp_short)), e1401,
                   "invalid length 1, expected struct variant Encoding::FixedPoint with 2 elements"});
  cases.push_back({"array step too long", file_with_chain(chain_of(ba_long)), e1401,
                   "invalid length 2, expected 1 element in sequence"});
  cases.push_back({"unknown type code", file_with_chain(chain_of(type7)), e1401,
                   "invalid value: 7, expected one of: 1, 2, 3, 4, 5, 6, 32, 33"});
  cases.push_back({"kind as int 8", file_with_chain(chain_of(kind_i8)), e1401,
                   "invalid type: integer `4`, expected variant identifier"});
  cases.push_back({"buffered kind as uint 16", file_with_chain(chain_of(kind_buffered_u16)), e1401,
                   "invalid type: integer `0`, expected variant identifier"});
  cases.push_back({"nested chain as empty bin", file_with_chain(chain_of(nested_bin_chain)), e1401,
                   "invalid type: byte array, expected a sequence"});
  cases.push_back({"step key as uint 16", file_with_chain(chain_of(key_u16)), e1401,
                   "invalid type: integer `0`, expected field identifier"});
  cases.push_back({"three-element block", block_with_three_elements(), e1401,
                   "array had incorrect length, expected 2"});
  cases.push_back({"mask nil then mask", mask_twice(), e1401, "duplicate field `mask`"});
  cases.push_back({"nesting at level 1024", nested_unknown(1023), e1401, "depth limit exceeded"});
  cases.push_back({"short str 32", short_str, e1401, "IO error while reading data: unexpected end of file"});

  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.input.span());
    ASSERT_FALSE(result.ok());
    const auto& d = result.error();
    EXPECT_EQ(d.code, c.code);
    // The placeholder makes an absent message fail visibly instead of comparing equal to an empty
    // one.
    EXPECT_EQ(d.message.value_or("<none>"), c.message);
    // A container error concerns the file as a whole, so context, span, row, category and field
    // all stay unset.
    EXPECT_TRUE(d.context.empty());
    EXPECT_FALSE(d.span.has_value());
    EXPECT_FALSE(d.row_present);
    EXPECT_FALSE(d.category.has_value());
    EXPECT_FALSE(d.field.has_value());
  }
}

// The passing side of the depth limit; the failing side, one array deeper, is in the failure
// table.
TEST(ContainerParse, NestingUpTo1023LevelsIsRead) {
  // Top-level map is level 1, so 1022 arrays reach level 1023.
  auto result = parse(nested_unknown(1022).span());
  ASSERT_TRUE(result.ok()) << result.error().message.value_or("");
  EXPECT_TRUE(result->data_blocks.empty());
}

TEST(ContainerParse, DataViewsAliasTheInputAndShapesAreRead) {
  const std::vector<std::uint8_t> payload = {1, 2, 3, 4};
  Bytes chain;
  chain.arr(1).map(2).str("kind").str("ByteArray").str("type").uint(4);
  // A column's own chain may be an empty bin, unlike the chain nested in a StringArray, which is
  // refused in the failure table.
  Bytes mask_chain;
  mask_chain.bin("");  // an empty bin is an empty chain
  Bytes column;
  // The array form is positional: name, data, then mask. The mask data is the first two payload
  // bytes.
  column.arr(3).str("c").add(bcif_test::data_record(chain, payload));
  column.add(bcif_test::data_record(mask_chain, std::span<const std::uint8_t>(payload).first(2)));

  Bytes file;
  // encoder holds a map instead of text, and parse has to get past it to reach dataBlocks.
  file.map(3).str("version").str("0.3.0").str("encoder").map(1).str("x").arr(2).nil().nil();
  file.str("dataBlocks").arr(1).arr(2).str("BLOCK").arr(2);
  // Category in map form with unsigned-integer keys and a signed-form row count.
  file.map(3).uint(0).str("_a").u16(1).i8(5).u32(2).arr(1).add(column);
  // Category with a column of name and data only, data stored as a str.
  Bytes plain;
  // The name is given as bin and the data as a str: 0xA2 announces two bytes, and FF FE is not
  // valid UTF-8.
  plain.arr(2).bin("d").map(2).str("encoding").arr(0).str("data").raw({0xA2, 0xFF, 0xFE});
  file.map(3).str("name").str("_b").str("rowCount").uint(0).str("columns").arr(1).add(plain);
  file.raw({0xC1, 0xC1});  // trailing bytes are not examined

  // A reference to the buffer inside file, which stays in scope while the views in result are
  // used.
  const auto& input = file.bytes();
  auto result = parse(input);
  ASSERT_TRUE(result.ok()) << result.error().message.value_or("");
  ASSERT_EQ(result->data_blocks.size(), 1u);
  const auto& block = result->data_blocks[0];
  EXPECT_EQ(block.header, "BLOCK");
  ASSERT_EQ(block.categories.size(), 2u);
  const auto& a = block.categories[0];
  EXPECT_EQ(a.name, "_a");
  EXPECT_EQ(a.row_count, 5u);
  ASSERT_EQ(a.columns.size(), 1u);
  const auto& col = a.columns[0];
  EXPECT_EQ(col.name, "c");
  ASSERT_EQ(col.data.encoding.size(), 1u);
  // Type code 4 in the chain has to come out as Uint8.
  EXPECT_EQ(col.data.encoding[0], trevanix::bcif::Encoding(trevanix::bcif::ByteArray{trevanix::bcif::DataType::Uint8}));
  // Equal contents would not reveal a copy, so the view's address is checked against the bounds of
  // the input too.
  const auto* base = input.data();
  const auto* end = input.data() + input.size();
  ASSERT_EQ(col.data.data.size(), 4u);
  EXPECT_TRUE(col.data.data.data() >= base && col.data.data.data() + 4 <= end) << "data must alias the input";
  EXPECT_EQ(std::vector<std::uint8_t>(col.data.data.begin(), col.data.data.end()), payload);
  ASSERT_TRUE(col.mask.has_value());
  EXPECT_TRUE(col.mask->encoding.empty());
  EXPECT_EQ(col.mask->data.size(), 2u);
  EXPECT_TRUE(col.mask->data.data() >= base && col.mask->data.data() < end);

  const auto& b = block.categories[1];
  ASSERT_EQ(b.columns.size(), 1u);
  EXPECT_EQ(b.columns[0].name, "d");
  EXPECT_FALSE(b.columns[0].mask.has_value());
  ASSERT_EQ(b.columns[0].data.data.size(), 2u);  // a non-UTF-8 str is taken byte for byte
  EXPECT_EQ(b.columns[0].data.data[0], 0xFF);
}

// Covers records of the wrong length, type or text encoding at each level of the file. Each case
// copies b when it is stored, and b is then replaced by an empty builder, so no bytes carry over.
TEST(ContainerParse, RecordShapeErrors) {
  struct Case {
    const char* name;
    Bytes input;
    std::string message;
  };
  std::vector<Case> cases;
  Bytes b;
  b.map(1).str("dataBlocks").arr(1).map(2).str("header").str("A").str("categories").arr(1).map(3);
  // The count is negative, so it cannot become an unsigned row count; the message repeats the
  // value.
  b.str("name").str("_x").str("rowCount").sint(-1).str("columns").arr(0);
  cases.push_back({"negative rowCount", b, "invalid value: integer `-1`, expected usize"});
  b = Bytes();
  b.map(1).str("dataBlocks").arr(1).arr(1).str("A");
  cases.push_back({"short block array", b, "invalid length 1, expected struct DirectBlock with 2 elements"});
  b = Bytes();
  // A bin is read as a sequence of its bytes, so an empty one is a block with zero of its two
  // elements.
  b.map(1).str("dataBlocks").arr(1).bin("");
  cases.push_back({"empty bin block", b, "invalid length 0, expected struct DirectBlock with 2 elements"});
  b = Bytes();
  // Here the bin stands for the block list, and its one byte arrives as the integer 5 where a
  // block is expected.
  b.map(1).str("dataBlocks").bin("\x05");
  cases.push_back({"bin sequence", b, "invalid type: integer `5`, expected struct DirectBlock"});
  b = Bytes();
  b.map(1).str("dataBlocks").arr(1).map(2).str("header").bin("\xFF").str("categories").arr(0);
  cases.push_back({"bin header not UTF-8", b, "invalid value: byte array, expected a string"});
  b = Bytes();
  // 0xA1 announces a one-byte str. The same invalid byte FF gives a different message here than in
  // the bin header above.
  b.map(1).str("dataBlocks").arr(1).map(2).str("header").raw({0xA1, 0xFF}).str("categories").arr(0);
  cases.push_back({"str header not UTF-8", b,
                   "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"});
  b = Bytes();
  b.map(1).sint(-1).nil();
  cases.push_back({"negative key", b, "invalid type: integer `-1`, expected field identifier"});
  b = Bytes();
  b.str("hi");
  cases.push_back({"top-level str", b, "invalid type: string \"hi\", expected struct DirectFile"});
  b = Bytes();
  b.map(1).str("dataBlocks").nil();
  cases.push_back({"nil sequence", b, "invalid type: unit value, expected a sequence"});
  b = Bytes();
  // 0xDC starts an array with a 16-bit length, but just one of the two length bytes is there. A
  // cut inside the length reads differently from the short string body in the failure table.
  b.map(1).str("dataBlocks").raw({0xDC, 0x00});
  cases.push_back({"truncated length", b, "IO error while reading data: failed to fill whole buffer"});
  Bytes column;
  column.map(2).str("name").str("c").str("data").map(2).str("encoding").arr(0).str("data").uint(3);
  cases.push_back({"data as integer", file_with_column(column),
                   "invalid type: integer `3`, expected a borrowed byte array"});
  column = Bytes();
  // The third element is an acceptable nil mask; the fourth is one too many.
  column.arr(4).str("c").map(2).str("encoding").arr(0).str("data").bin("").nil().nil();
  cases.push_back({"four-element column", file_with_column(column), "array had incorrect length, expected 3"});
  column = Bytes();
  column.map(1).str("name").str("c");
  cases.push_back({"column without data", file_with_column(column), "missing field `data`"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = parse(c.input.span());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, Code::E(1401));
    EXPECT_EQ(result.error().message.value_or("<none>"), c.message);
  }
}

// An empty list is a valid file with no blocks, whether written as an array or as a bin.
TEST(ContainerParse, EmptyBlockListsFromArrayOrBin) {
  Bytes a, b;
  a.map(1).str("dataBlocks").arr(0);
  b.map(1).str("dataBlocks").bin("");
  for (const Bytes* in : {&a, &b}) {
    auto result = parse(in->span());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->data_blocks.empty());
  }
}

TEST(ContainerParse, ContainerErrorChoosesTheCodeByText) {
  using trevanix::bcif::container_error;
  // The wording decides the code: text about an unknown variant gives 1402, while a missing kind
  // field stays at 1401 although it also concerns the encoding's name.
  EXPECT_EQ(container_error({"unknown variant `x`, expected one of"}).code, Code::E(1402));
  EXPECT_EQ(container_error({"missing field `kind`"}).code, Code::E(1401));
  const auto d = container_error({"depth limit exceeded"});
  EXPECT_EQ(d.message.value_or(""), "depth limit exceeded");
  EXPECT_TRUE(d.context.empty());
}

}  // namespace
