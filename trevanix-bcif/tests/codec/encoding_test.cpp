/*
 * Reads encoding chains from hand-built MessagePack bytes and checks both the decoded steps and
 * the exact error texts. Each test fills a Bytes builder, read_chain runs a reader over it, and
 * error_text reduces the result to a string that can be compared. A step may come as a map keyed
 * by name or index, or as an array in field order, and the tests hold these forms to the same
 * result. The last test covers clone, which must copy nested steps as deeply as the outer one.
 */
#include "trevanix/bcif/codec/encoding.hpp"

#include <gtest/gtest.h>

#include "support/msgpack_builder.hpp"

namespace {

using bcif_test::Bytes;
using namespace trevanix::bcif;

msgpack::Result<std::vector<Encoding>> read_chain(const Bytes& b) {
  msgpack::Reader reader(b.span());
  return read_encoding_chain(reader);
}

// Success becomes the marker <ok>, so a case that should fail but does not shows up as a text
// mismatch, and error() is not called on a good result.
std::string error_text(const msgpack::Result<std::vector<Encoding>>& r) {
  return r.ok() ? std::string("<ok>") : r.error().text;
}

// Five spellings of one Delta step must compare equal: kind first, kind last, binary keys and
// names, the array form, and integer keys. In each of them the srcType number 3 stands for
// DataType::Int32.
TEST(EncodingRead, MapAnyOrderBinKeysAndArrayFormGiveOneStep) {
  const Encoding expected = Delta{100, DataType::Int32};
  Bytes first, last, bin_keys, array, int_keys, extra;
  first.arr(1).map(3).str("kind").str("Delta").str("origin").uint(100).str("srcType").uint(3);
  last.arr(1).map(3).str("origin").uint(100).str("srcType").uint(3).str("kind").str("Delta");
  bin_keys.arr(1).map(3).bin("kind").bin("Delta").bin("origin").uint(100).bin("srcType").uint(3);
  array.arr(1).arr(3).str("Delta").uint(100).uint(3);
  // Integer keys count the fields after kind, so 0 is origin and 1 is srcType. Key 2 lies past
  // Delta's two fields and its nil is dropped. The kind comes last, given as variant index 4, so
  // the fields before it have to be held until the variant is known.
  int_keys.arr(1).map(4).uint(0).i16(100).u8(1).sint(3).uint(2).nil().str("kind").uint(4);
  // The unknown key holds a nested map and array that must be skipped as a whole, or the reader
  // would lose its place and never reach kind. The origin error expected below shows that it got
  // that far.
  extra.arr(1).map(4).str("other").map(1).str("k").arr(1).nil().str("kind").str("Delta");
  extra.str("origin").f32(0).str("srcType").uint(3);  // a float origin is refused below
  for (const Bytes* b : {&first, &last, &bin_keys, &array, &int_keys}) {
    auto chain = read_chain(*b);
    ASSERT_TRUE(chain.ok()) << error_text(chain);
    ASSERT_EQ(chain->size(), 1u);
    EXPECT_EQ((*chain)[0], expected);
  }
  EXPECT_EQ(error_text(read_chain(extra)), "invalid type: floating point `0.0`, expected i64");
}

// One chain holds every kind, mixing array and map form and varying the MessagePack number widths.
// A small value may arrive in a wide or signed form, such as i16(3) for a data type, and an
// integer factor of 1000 becomes the double 1000.0.
TEST(EncodingRead, EveryKindAndFieldConversion) {
  Bytes b;
  b.arr(7);
  b.arr(2).str("ByteArray").i16(3);
  b.map(3).str("kind").str("FixedPoint").str("factor").uint(1000).str("srcType").uint(33);
  b.arr(5).uint(2).f32(0.5f).f64(2.0).u32(4000000000u).uint(32);
  b.arr(3).str("RunLength").uint(3).u64(1ull << 40);
  b.arr(3).str("Delta").sint(-5).uint(1);
  b.arr(4).str("IntegerPacking").uint(3).boolean(true).uint(0);
  // The five elements declared here are filled by the next two lines: the kind, a data chain
  // holding one nested StringArray, the text AB, an empty offset chain and the offsets 0, 3, 5.
  // Element counts must match what follows, since the builder calls are simply chained.
  b.arr(5).str("StringArray");
  b.arr(1).arr(5).str("StringArray").arr(0).str("").arr(0).arr(0);
  b.str("AB").arr(0).arr(3).uint(0).uint(3).uint(5);
  auto chain = read_chain(b);
  ASSERT_TRUE(chain.ok()) << error_text(chain);
  ASSERT_EQ(chain->size(), 7u);
  EXPECT_EQ((*chain)[0], Encoding(ByteArray{DataType::Int32}));
  EXPECT_EQ((*chain)[1], Encoding(FixedPoint{1000.0, DataType::Float64}));
  EXPECT_EQ((*chain)[2], Encoding(IntervalQuantization{0.5, 2.0, 4000000000u, DataType::Float32}));
  EXPECT_EQ((*chain)[3], Encoding(RunLength{DataType::Int32, 1ull << 40}));
  EXPECT_EQ((*chain)[4], Encoding(Delta{-5, DataType::Int8}));
  EXPECT_EQ((*chain)[5], Encoding(IntegerPacking{3, true, 0}));
  const auto* sa = (*chain)[6].get_if<StringArray>();
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->string_data, "AB");
  EXPECT_EQ(sa->offsets, (std::vector<std::uint8_t>{0, 3, 5}));
  ASSERT_EQ(sa->data_encoding.size(), 1u);
  EXPECT_EQ(sa->data_encoding[0].kind(), EncodingKind::StringArray);
}

TEST(EncodingRead, ErrorTexts) {
  struct Case {
    const char* name;
    Bytes chain;
    std::string text;
  };
  std::vector<Case> cases;
  // Builds the bytes in a fresh buffer and stores them with the expected text, so no case inherits
  // bytes from the one before.
  auto add = [&](const char* name, const std::string& text, auto&& build) {
    Bytes b;
    build(b);
    cases.push_back({name, b, text});
  };
  add("kind 7", "invalid value: integer `7`, expected variant index 0 <= i < 7",
      [](Bytes& b) { b.arr(1).arr(2).uint(7).uint(3); });
  // The array holds only the kind, index 4 for Delta, which leaves zero elements for its two
  // fields. Hence length 0 in the text.
  add("kind as u16 read straight is accepted, then its field fails", "invalid length 0, expected struct variant Encoding::Delta with 2 elements",
      [](Bytes& b) { b.arr(1).arr(1).u16(4); });
  add("kind nil", "invalid type: unit value, expected variant identifier",
      [](Bytes& b) { b.arr(1).map(1).str("kind").nil(); });
  // 0xC1 is a byte MessagePack never assigns. Expecting the duplicate error here means the second
  // kind key must be refused before its value is read.
  add("kind twice", "duplicate field `kind`",
      [](Bytes& b) { b.arr(1).map(2).str("kind").str("Delta").str("kind").raw({0xC1}); });
  add("missing kind", "missing field `kind`",
      [](Bytes& b) { b.arr(1).map(1).str("origin").uint(1); });
  add("empty array step", "missing field `kind`", [](Bytes& b) { b.arr(1).arr(0); });
  add("step is an integer", "invalid type: integer `1`, expected internally tagged enum Encoding",
      [](Bytes& b) { b.arr(1).uint(1); });
  add("kind name not UTF-8", "string found to be invalid utf8: incomplete utf-8 byte sequence from index 0",
      [](Bytes& b) { b.arr(1).arr(1).raw({0xA1, 0xC3}); });
  // Unlike the string form above, a binary name with bad UTF-8 is not refused as such. The bad
  // byte is replaced by U+FFFD, bytes EF BF BD, and the result fails as an unknown variant.
  add("kind bin not UTF-8", "unknown variant `\xEF\xBF\xBD`, expected one of `ByteArray`, `FixedPoint`, "
      "`IntervalQuantization`, `RunLength`, `Delta`, `IntegerPacking`, `StringArray`",
      [](Bytes& b) { b.arr(1).arr(1).bin("\xFF"); });
  add("origin twice", "duplicate field `origin`",
      [](Bytes& b) { b.arr(1).map(3).str("kind").str("Delta").str("origin").uint(1).str("origin").uint(2); });
  // The map form names the missing field, while the array form in the next case reports a length.
  add("FixedPoint without factor", "missing field `factor`",
      [](Bytes& b) { b.arr(1).map(1).str("kind").str("FixedPoint"); });
  add("FixedPoint array empty", "invalid length 0, expected struct variant Encoding::FixedPoint with 2 elements",
      [](Bytes& b) { b.arr(1).arr(1).str("FixedPoint"); });
  add("type 300", "invalid value: integer `300`, expected u8",
      [](Bytes& b) { b.arr(1).arr(2).str("ByteArray").uint(300); });
  add("type 3.0", "invalid type: floating point `3.0`, expected u8",
      [](Bytes& b) { b.arr(1).arr(2).str("ByteArray").f64(3.0); });
  add("isUnsigned 1", "invalid type: integer `1`, expected a boolean",
      [](Bytes& b) { b.arr(1).arr(4).str("IntegerPacking").uint(1).uint(1).uint(0); });
  add("negative srcSize", "invalid value: integer `-1`, expected usize",
      [](Bytes& b) { b.arr(1).arr(3).str("RunLength").uint(3).sint(-1); });
  add("origin above i64", "invalid value: integer `18446744073709551615`, expected i64",
      [](Bytes& b) { b.arr(1).arr(3).str("Delta").u64(~0ull).uint(3); });
  add("numSteps negative", "invalid value: integer `-2`, expected u32",
      [](Bytes& b) { b.arr(1).arr(5).str("IntervalQuantization").uint(0).uint(1).sint(-2).uint(32); });
  add("offsets element 256", "invalid value: integer `256`, expected u8", [](Bytes& b) {
    b.arr(1).arr(5).str("StringArray").arr(0).str("").arr(0).arr(1).uint(256);
  });
  add("offsets as map", "invalid type: map, expected byte array", [](Bytes& b) {
    b.arr(1).arr(5).str("StringArray").arr(0).str("").arr(0).map(0);
  });
  add("stringData not UTF-8", "invalid value: byte array, expected a string", [](Bytes& b) {
    b.arr(1).arr(5).str("StringArray").arr(0).raw({0xA1, 0xFF}).arr(0).bin("");
  });
  // An empty binary value is accepted as the outermost chain, as a later test shows, but not as a
  // nested one.
  add("nested chain as empty bin", "invalid type: byte array, expected a sequence", [](Bytes& b) {
    b.arr(1).arr(5).str("StringArray").bin("").str("").arr(0).bin("");
  });
  add("chain as str", "invalid type: string \"x\", expected a sequence", [](Bytes& b) { b.str("x"); });
  // A non-empty binary value is walked as a sequence of integers, so its first byte, 9, is refused
  // as a step.
  add("chain as non-empty bin", "invalid type: integer `9`, expected internally tagged enum Encoding",
      [](Bytes& b) { b.bin("\x09"); });
  add("key nil", "invalid type: unit value, expected field identifier",
      [](Bytes& b) { b.arr(1).map(2).str("kind").str("Delta").nil().uint(1); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(read_chain(c.chain)), c.text);
  }
}

// Delta has two fields, so index 2 names none of them, and its map value must be skipped whole
// before origin can be read. An empty binary value in place of the chain gives zero steps, not an
// error.
TEST(EncodingRead, UnknownKeysAreDroppedAndEmptyBinChainIsEmpty) {
  Bytes b;
  b.arr(1).map(4).str("kind").str("Delta").uint(2).map(1).nil().nil();  // index beyond the fields
  b.str("origin").uint(7).str("srcType").uint(1);
  auto chain = read_chain(b);
  ASSERT_TRUE(chain.ok()) << error_text(chain);
  EXPECT_EQ((*chain)[0], Encoding(Delta{7, DataType::Int8}));
  Bytes empty;
  empty.bin("");
  auto none = read_chain(empty);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(EncodingClone, StringArrayCopySharesNoStorage) {
  StringArray inner{{ByteArray{DataType::Int32}}, "xyz", {ByteArray{DataType::Uint8}}, {0, 1, 3}};
  // The 64-character text is meant for heap storage, where equal data pointers would reveal
  // sharing. The nested StringArray lets the test look one level further down.
  StringArray outer{{inner, Delta{1, DataType::Int32}}, std::string(64, 'q'), {RunLength{DataType::Int32, 4}},
                    std::vector<std::uint8_t>(40, 7)};
  const Encoding source(outer);
  const Encoding copy = source.clone();
  // Equality alone would also hold for a copy that shared its buffers, so the pointer checks below
  // are needed as well.
  EXPECT_EQ(copy, source);
  const auto* a = source.get_if<StringArray>();
  const auto* b = copy.get_if<StringArray>();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->string_data.data(), b->string_data.data());
  EXPECT_NE(a->offsets.data(), b->offsets.data());
  EXPECT_NE(a->data_encoding.data(), b->data_encoding.data());
  const auto* ai = a->data_encoding[0].get_if<StringArray>();
  const auto* bi = b->data_encoding[0].get_if<StringArray>();
  ASSERT_TRUE(ai && bi);
  EXPECT_NE(ai->offsets.data(), bi->offsets.data());
}

}  // namespace
