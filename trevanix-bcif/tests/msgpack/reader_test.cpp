/*
 * Checks that msgpack bytes are turned into the right tokens, buffered values and error texts. The
 * tests assemble input with Bytes, lay a Reader over its span, and then either pull tokens one by
 * one with next() or consume a whole nested value with skip() or read_value(). A container token
 * stands for its header only, so its elements arrive as the tokens after it. Strings and bins
 * point into the input, which must therefore outlive both the reader and its tokens. The UTF-8
 * helpers are tested directly on byte vectors, without a reader.
 */
#include "trevanix/bcif/msgpack/reader.hpp"

#include <gtest/gtest.h>

#include "support/msgpack_builder.hpp"
#include "trevanix/bcif/msgpack/value.hpp"

namespace {

using bcif_test::Bytes;
using namespace trevanix::bcif::msgpack;

TEST(MsgpackReader, IntegersKeepTheirMarkerForm) {
  Bytes b;
  b.uint(5).u8(5).u16(5).u32(5).u64(5).sint(-1).i8(5).i16(-300).i32(5).i64(INT64_MIN);
  // Runs parallel to the writes above and to the descriptions below, so an integer added to one
  // must be added at the same place in the others and to the loop's count of ten. The value 5
  // would fit a single byte, yet each wider marker has to be reported as written.
  const IntForm forms[] = {IntForm::PosFixint, IntForm::U8,  IntForm::U16, IntForm::U32, IntForm::U64,
                           IntForm::NegFixint, IntForm::I8,  IntForm::I16, IntForm::I32, IntForm::I64};
  const char* descriptions[] = {"integer `5`", "integer `5`", "integer `5`",    "integer `5`", "integer `5`",
                                "integer `-1`", "integer `5`", "integer `-300`", "integer `5`",
                                "integer `-9223372036854775808`"};
  Reader r(b.span());
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    auto t = r.next();
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->kind, Kind::Int);
    EXPECT_EQ(t->int_form, forms[i]);
    EXPECT_EQ(t->describe(), descriptions[i]);
  }
  // Running off the end between values is an error about the marker, not a separate end-of-input
  // token.
  EXPECT_EQ(r.next().error().text, "IO error while reading marker: failed to fill whole buffer");
}

TEST(MsgpackReader, StrAndBinAreViewsOfTheInput) {
  Bytes b;
  b.str("hello").bin("\x01\x02");
  Reader r(b.span());
  auto s = r.next();
  auto x = r.next();
  ASSERT_TRUE(s.ok() && x.ok());
  EXPECT_EQ(as_text(s->bytes), "hello");
  // The text "hello" has a one-byte header, so it starts at offset 1 and ends before 6. The bin
  // header takes two bytes, marker and length, which puts its payload at 8.
  EXPECT_EQ(s->bytes.data(), b.bytes().data() + 1);
  EXPECT_EQ(x->bytes.data(), b.bytes().data() + 8);
  EXPECT_EQ(x->bytes.size(), 2u);
}

TEST(MsgpackReader, TruncationTexts) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // Two wordings are kept apart. A cut in a fixed-width part, such as a number, a length or an ext
  // type, gives "failed to fill whole buffer"; a payload shorter than its known length gives
  // "unexpected end of file". So 0xD4 alone lacks its type byte, while 0xD5 with a type and one of
  // two data bytes has a short payload.
  const std::vector<Case> cases = {
      {{}, "IO error while reading marker: failed to fill whole buffer"},
      {{0xCD, 0x01}, "IO error while reading data: failed to fill whole buffer"},
      {{0xCB, 0, 0, 0}, "IO error while reading data: failed to fill whole buffer"},
      {{0xC5, 0x00}, "IO error while reading data: failed to fill whole buffer"},
      {{0xA3, 'a'}, "IO error while reading data: unexpected end of file"},
      {{0xC4, 0x05, 1}, "IO error while reading data: unexpected end of file"},
      {{0xD4}, "IO error while reading data: failed to fill whole buffer"},
      {{0xD5, 0x01, 0x00}, "IO error while reading data: unexpected end of file"},
      {{0xC1}, "wrong msgpack marker Reserved"},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    auto t = r.next();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().text, c.text);
  }
}

// `depth` nested single-element arrays around nil.
Bytes nested(int depth) {
  Bytes b;
  for (int i = 0; i < depth; ++i) b.arr(1);
  return b.nil();
}

TEST(MsgpackReader, DepthIsCountedOncePerDocument) {
  // The unary plus turns each lambda into a plain function pointer, giving both entries the one
  // type the braced list needs. Skipping and buffering must then obey the same limit.
  for (auto read : {+[](Reader& r) { return r.skip(); },
                    +[](Reader& r) -> Result<void> {
                      auto v = read_value(r);
                      if (!v) return trevanix::core::err(std::move(v).error());
                      return {};
                    }}) {
    // Arrays count and the nil inside does not add a level that matters: 1023 arrays pass and 1024
    // fail. After success the depth is back at 0, so every level entered was left again.
    const Bytes ok = nested(1023);
    Reader r1(ok.span());
    EXPECT_TRUE(read(r1).ok());
    EXPECT_EQ(r1.depth(), 0u);
    const Bytes deep = nested(1024);
    Reader r2(deep.span());
    auto fail = read(r2);
    ASSERT_FALSE(fail.ok());
    EXPECT_EQ(fail.error().text, "depth limit exceeded");
  }
  // An ext value takes a level too.
  Bytes ext;
  for (int i = 0; i < 1023; ++i) ext.arr(1);
  // A one-byte ext of type 1. Inside 1023 arrays it is the 1024th level, where a nil would still
  // have passed.
  ext.raw({0xD4, 0x01, 0x00});
  Reader r3(ext.span());
  EXPECT_EQ(r3.skip().error().text, "depth limit exceeded");
}

TEST(MsgpackReader, BufferedValueKeepsBadUtf8AsBytes) {
  Bytes b;
  // The first key is a one-byte string holding 0xFF, which is not valid UTF-8.
  b.map(2).raw({0xA1, 0xFF}).str("ok").str("k").arr(2).u16(7).f32(1.5f);
  Reader r(b.span());
  auto v = read_value(r);
  ASSERT_TRUE(v.ok());
  // A map's children are stored flat as key, value, key, value, so two entries make four children
  // and the array is the last, at index 3.
  ASSERT_EQ(v->children.size(), 4u);
  EXPECT_EQ(v->children[0].kind, Kind::Bin);
  EXPECT_EQ(v->children[1].kind, Kind::Str);
  EXPECT_EQ(v->children[3].children[0].int_form, IntForm::U16);
  EXPECT_EQ(v->children[3].children[1].describe(), "floating point `1.5`");
  EXPECT_EQ(r.depth(), 0u);
}

TEST(MsgpackDescriptions, ValuesAndMarkers) {
  Bytes b;
  b.nil().boolean(true).f64(3).str("a\"b\n").bin("").arr(2).uint(1).uint(2).map(0).raw({0xD4, 1, 0});
  Reader r(b.span());
  std::vector<std::string> seen;
  // Stops at the empty map, the ninth token, leaving the ext to be read on its own below.
  for (int i = 0; i < 9; ++i) {
    auto t = r.next();
    ASSERT_TRUE(t.ok());
    seen.push_back(t->describe());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"unit value", "boolean `true`", "floating point `3.0`",
                                            "string \"a\\\"b\\n\"", "byte array", "sequence", "integer `1`",
                                            "integer `2`", "map"}));
  auto ext = r.next();
  ASSERT_TRUE(ext.ok());
  EXPECT_EQ(ext->describe(), "newtype struct");

  Bytes m;
  // The array's three elements are the empty map, the empty Array16 and the empty Bin32, so the
  // ext that follows is back at the top level. Its sixteen data bytes come from the next line, and
  // without them the last token would be cut short.
  m.str("ab").raw({0xD9, 0}).arr(3).map(0).raw({0xDC, 0, 0, 0xC6, 0, 0, 0, 0, 0xD8, 0});
  m.raw(std::vector<std::uint8_t>(16, 0));
  Reader rm(m.span());
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    auto t = rm.next();
    ASSERT_TRUE(t.ok()) << i;
    names.push_back(marker_name(*t));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FixStr(2)", "Str8", "FixArray(3)", "FixMap(0)", "Array16", "Bin32",
                                             "FixExt16"}));
}

TEST(MsgpackUtf8, ErrorDetails) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The length given is that of the longest valid beginning, not of the whole intended character.
  // After 0xE2 the byte 0x82 is allowed, so two bytes are bad when 'x' follows, but 0xA0 cannot
  // follow 0xED, so only one is. Input that merely ends too early is called incomplete.
  const std::vector<Case> cases = {
      {{'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{0xE2, 0x82}, "incomplete utf-8 byte sequence from index 0"},
      {{0xE2, 0x82, 'x'}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xF0, 0x9F, 0x98, 'x'}, "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const Case& c : cases) {
    auto e = validate_utf8(c.bytes);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text(), c.text);
  }
  const std::vector<std::uint8_t> good = {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80};
  EXPECT_FALSE(validate_utf8(good).has_value());
  const std::vector<std::uint8_t> bad = {'a', 0xFF, 0xE2, 0x82, 'b'};
  // 0xFF becomes one replacement character, and the cut sequence 0xE2 0x82 becomes one more, not
  // two. The literal is split before "b" because b is a hex digit and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(lossy_utf8(bad), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

}  // namespace
