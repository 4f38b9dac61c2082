/*
 * Pins down which values the MMTF codec functions produce from a field's header and payload, and
 * which finding they give for a malformed one. Inputs are built with `field` from a strategy, a
 * declared length, a parameter and payload bytes, and `outcome` turns either kind of result into
 * one string that a table can hold. Well-formed fields take two routes, a direct decode and a
 * count pass whose result is handed to a counted decode, and both must agree, also under a limit.
 * Long packed fields are compared with a slow reference computed here, and the last test bounds
 * the cost of checking a huge declared length.
 */
#include "trevanix/pdb/mmtf/codec.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "mmtf/mmtf_fixtures.hpp"
#include "support/alloc_counter.hpp"
#include "support/cpu_clock.hpp"

namespace {

using namespace trevanix::pdb::mmtf;
using mmtf_test::field;
using mmtf_test::words16;
using mmtf_test::words32;
using mmtf_test::words8;
using Bytes = std::vector<std::uint8_t>;

// The finding as "code message k=v k=v", so a table can hold it.
std::string summary(const trevanix::core::Diagnostic& d) {
  std::string s = d.code.text() + " " + std::string(d.effective_message());
  // Context items are appended in the order the finding holds them, so the expected strings fix
  // that order as well.
  for (const auto& item : d.context) s += " " + std::string(item.label) + "=" + item.value;
  return s;
}

// A finding starts with its code and a success with '[', which lets the tests tell the two apart
// by the first character alone.
template <class T>
std::string outcome(const CodecResult<std::vector<T>>& r) {
  if (!r.ok()) return summary(r.error());
  std::string s;
  for (const auto& v : r.value()) {
    if (!s.empty()) s += ",";
    // Quotes keep an empty string visible, and they also make `s` non-empty after it, so the next
    // value still gets its comma. Floats print with six decimals, which is the precision the
    // tables compare at.
    if constexpr (std::is_same_v<T, std::string>) s += "'" + v + "'";
    else if constexpr (std::is_same_v<T, float>) s += std::to_string(v);
    else s += std::to_string(static_cast<long long>(v));
  }
  return "[" + s + "]";
}

TEST(MmtfCodec, IntegerStrategies) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string expected;
  };
  // In the run-length rows the payload is value and count pairs: 5,3 9,0 -2,1 gives 5,5,5,-2, and
  // the pair with count 0 adds nothing. In the delta row the pairs expand to steps 10,1,1,1, which
  // sum to 10,11,12,13. An index row adds units until one is not an extreme: 127+127+5 is 259, and
  // an extreme with nothing after it yields no value. In the late overflow row the second sum, 2 x
  // 1,073,741,824, is already one past the 32-bit maximum.
  const std::vector<Case> cases = {
      {"int8", field(2, 3, 0, words8({-1, 0, 127})), "[-1,0,127]"},
      {"int16", field(3, 2, 0, words16({-300, 300})), "[-300,300]"},
      {"int32", field(4, 1, 0, words32({-70000})), "[-70000]"},
      {"run-length", field(7, 4, 0, words32({5, 3, 9, 0, -2, 1})), "[5,5,5,-2]"},
      {"run-length 6", field(6, 4, 0, words32({5, 3, 9, 0, -2, 1})), "[5,5,5,-2]"},
      {"run-length 16", field(16, 4, 0, words32({5, 3, 9, 0, -2, 1})), "[5,5,5,-2]"},
      {"run-length delta", field(8, 4, 0, words32({10, 1, 1, 3})), "[10,11,12,13]"},
      {"index 16", field(14, 2, 0, words16({32767, 1, -32768, -1})), "[32768,-32769]"},
      {"index 8", field(15, 1, 0, words8({127, 127, 5})), "[259]"},
      {"empty under 7", field(7, 0, 0), "[]"},
      {"empty under 15", field(15, 0, 0), "[]"},
      {"header only", Bytes{0, 0, 0, 4, 0, 0, 0}, "TREVANIX-E1102 truncated MMTF codec header"},
      {"negative length", field(4, -1, 0),
       "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=0 actual=0"},
      {"strategy 9", field(9, 0, 1), "TREVANIX-E1102 unsupported or invalid MMTF codec target=integer codec=9"},
      {"strategy 0", field(0, 0, 0), "TREVANIX-E1102 unsupported or invalid MMTF codec target=integer codec=0"},
      {"codec FF FF FF FF", field(0xFFFFFFFFu, 0, 0),
       "TREVANIX-E1102 unsupported or invalid MMTF codec target=integer codec=-1"},
      {"13 bytes strategy 3", field(3, 0, 0, {1}), "TREVANIX-E1102 odd MMTF i16 payload length"},
      {"14 bytes strategy 7", field(7, 0, 0, {1, 2}), "TREVANIX-E1102 unaligned MMTF i32 payload"},
      {"16 bytes strategy 7", field(7, 0, 0, {1, 2, 3, 4}), "TREVANIX-E1102 odd MMTF run-length payload"},
      {"short count", field(4, 2, 0, words32({1})),
       "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=2 actual=1"},
      {"negative run", field(7, 5, 0, words32({1, 2, 1, -1})),
       "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=5 actual=2"},
      {"run past declared", field(7, 3, 0, words32({1, 2, 1, 2})),
       "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=3 actual=4"},
      {"runs short of declared", field(7, 3, 0, words32({1, 2})),
       "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=3 actual=2"},
      {"dangling index", field(14, 1, 0, words16({32767})),
       "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=1 actual=0"},
      {"delta overflow", field(8, 2, 0, words32({2147483647, 1, 1, 1})), "TREVANIX-E1102 MMTF delta integer overflow"},
      {"delta overflow late in a run", field(8, 3, 0, words32({1073741824, 3})),
       "TREVANIX-E1102 MMTF delta integer overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(decode_i32(c.bytes)), c.expected);
    // The count-only pass reaches the same verdict.
    auto count = count_i32(c.bytes);
    // A successful count is matched only against the kind of outcome here; the number itself is
    // put to use by the counted decodes below. A failed count must give the same finding, text and
    // context included, as the full decode.
    if (count.ok()) EXPECT_EQ(c.expected.front(), '[');
    else EXPECT_EQ(summary(count.error()), c.expected);
    // After a count pass, the values alone: the same array, and the same
    // prefix under a limit.
    if (count.ok()) {
      EXPECT_EQ(outcome(decode_counted_i32(c.bytes, *count)), c.expected);
      // The expected prefix comes from the direct decode under the same limit, so the two routes
      // are held to each other rather than to a second table column.
      EXPECT_EQ(outcome(decode_counted_i32(c.bytes, *count, 1)), outcome(decode_i32(c.bytes, 1)));
    }
  }
}

// Strategies 14 (16-bit recursive index) and 10 (the same of deltas,
// divided) unit by unit, as the format defines them: the values, or the
// finding the decoder must give.
std::string packed16_reference(const std::vector<std::int32_t>& units, bool delta,
                               std::size_t limit) {
  // Sums are kept in 64 bits so that a step past the 32-bit range can be seen before it is
  // reported; no sum here overflows its own type.
  std::vector<std::int64_t> values;
  std::int64_t acc = 0;
  std::int64_t running = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  for (const std::int32_t x : units) {
    // The limit counts finished values, not units, and is tested before the next unit is read, so
    // nothing after the prefix is looked at.
    if (values.size() >= limit) break;
    acc += x;
    // The range is checked before the test for extremes, so a long chain of them is reported at
    // the unit that crosses the limit, not when the value ends.
    if (acc > kMax || acc < kMin) return "TREVANIX-E1102 MMTF packed integer overflow";
    // An extreme only adds to the value in progress. If the units end on one, that unfinished
    // value is dropped here, and the caller has to account for it.
    if (x == 32767 || x == -32768) continue;
    std::int64_t value = acc;
    acc = 0;
    if (delta) {
      running += value;
      if (running > kMax || running < kMin) return "TREVANIX-E1102 MMTF delta integer overflow";
      // With deltas the packed value is a step, and the running sum is what gets stored. The sum
      // stays an integer and is divided only when printed, so rounding does not build up.
      value = running;
    }
    values.push_back(value);
  }
  std::string s;
  for (const std::int64_t v : values) {
    if (!s.empty()) s += ",";
    // The divisor matches the parameter 1000 that the test below writes into its strategy 10
    // fields.
    s += delta ? std::to_string(static_cast<float>(v) / 1000.0f) : std::to_string(v);
  }
  return "[" + s + "]";
}

TEST(MmtfCodec, LongPackedFieldsMatchTheUnitByUnitDefinition) {
  // Hundreds of units, so whole blocks of plain units, extremes at and
  // across block edges, and running sums near the 32-bit limits all occur.
  auto spread = [](std::size_t n) {
    // The units run from -1000 to 1000 in scrambled order, starting -1000, 916, so none of them is
    // an extreme unless `with` or `then` puts one in.
    std::vector<std::int32_t> units;
    for (std::size_t i = 0; i < n; ++i)
      units.push_back(static_cast<std::int32_t>((i * 7919) % 2001) - 1000);
    return units;
  };
  // The vector is taken by value, so the replacements change a copy. Each index must lie inside
  // it, as there is no bounds check.
  auto with = [](std::vector<std::int32_t> units,
                 std::vector<std::pair<std::size_t, std::int32_t>> at) {
    for (const auto& [i, v] : at) units[i] = v;
    return units;
  };
  auto then = [](std::vector<std::int32_t> head, const std::vector<std::int32_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // 65,536 extremes carry the first value to 2^31 - 32,769 (the most the
  // accumulator holds without overflow, less one unit's worth).
  const std::vector<std::int32_t> near_max(65'535, 32767);
  struct Case {
    const char* what;
    std::vector<std::int32_t> units;
  };
  // Edits at 255, 256, 511 and 767 sit beside multiples of 256. In the third case eight extremes
  // and unit 258, which is -919, join into 8 x 32,767 - 919 = 261,217. The two cases near the top
  // start with 65,535 x 32,767 + 1 = 2,147,385,346, which is 98,301 below the maximum. As deltas,
  // four steps of 20,000 still fit after it and the fifth crosses, while steps of -100 move away
  // from the limit. Without deltas each of those units is just a value of its own.
  const std::vector<Case> cases = {
      {"plain, unaligned tail", spread(1'000)},
      {"extremes at block edges",
       with(spread(1'100),
            {{0, 32767}, {255, 32767}, {256, -32768}, {511, -32768}, {767, 32767}, {1'099, 5}})},
      {"a packed value across blocks", with(spread(900), {{250, 32767},
                                                          {251, 32767},
                                                          {252, 32767},
                                                          {253, 32767},
                                                          {254, 32767},
                                                          {255, 32767},
                                                          {256, 32767},
                                                          {257, 32767}})},
      {"long run of extremes", then(std::vector<std::int32_t>(600, -32768), spread(700))},
      {"running sum near the top, staying inside",
       then(then(near_max, {1}), std::vector<std::int32_t>(600, -100))},
      {"running sum crossing the top inside a block",
       then(then(near_max, {1}), std::vector<std::int32_t>(600, 20'000))},
      {"dangling packed value at the end", then(spread(512), {32767})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes payload;
    for (const std::int32_t u : c.units)
      mmtf_test::put_be16(payload, static_cast<std::uint16_t>(u));
    // The declared length is what the reference produces, so the length
    // checks pass wherever the values are sound.
    std::size_t produced = 0;
    // Each unit that is not an extreme finishes exactly one value, so counting those units gives
    // the length.
    for (std::size_t i = 0; i < c.units.size(); ++i) {
      produced += c.units[i] != 32767 && c.units[i] != -32768;
    }
    const auto length = static_cast<std::int32_t>(produced);
    for (const bool delta : {false, true}) {
      SCOPED_TRACE(delta ? "strategy 10" : "strategy 14");
      // Both strategies read the same units, so one payload serves the plain and the delta form;
      // only the delta form needs a divisor.
      const Bytes bytes = delta ? field(10, length, 1000, payload) : field(14, length, 0, payload);
      std::string expected = packed16_reference(c.units, delta, kAllValues);
      // The reference drops a dangling value without a finding, but the decoder must reject it.
      // The declared length counts finished values only, so both numbers in this finding are the
      // same, 512 for the case above: an unfinished value is an error even when the count agrees.
      if (expected.front() == '[' && c.units.back() == 32767) {
        expected = "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=" +
                   std::to_string(length) + " actual=" + std::to_string(length);
      }
      EXPECT_EQ(delta ? outcome(decode_f32(bytes)) : outcome(decode_i32(bytes)), expected);
      // A limit inside a block keeps the prefix.
      if (expected.front() == '[') {
        // The prefix is compared only where the whole field is sound, because the reference stops
        // at the limit and would miss a finding further on.
        EXPECT_EQ(delta ? outcome(decode_f32(bytes, 300)) : outcome(decode_i32(bytes, 300)),
                  packed16_reference(c.units, delta, 300));
      }
    }
  }
}

TEST(MmtfCodec, PackedIntegerOverflow) {
  // 65539 extremes push the accumulator past 2^31 - 1.
  Bytes payload;
  // 65,538 extremes sum to 2,147,483,646 and still fit, so the 65,539th is the first that cannot.
  for (int k = 0; k < 65539; ++k) mmtf_test::put_be16(payload, 32767);
  // The closing unit completes the value, so the declared length of 1 is right and overflow is the
  // one thing left to report.
  mmtf_test::put_be16(payload, 1);
  EXPECT_EQ(outcome(decode_i32(field(14, 1, 0, payload))), "TREVANIX-E1102 MMTF packed integer overflow");
}

TEST(MmtfCodec, FloatStrategies) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string expected;
  };
  // Packed units are joined and summed as integers first and divided last: 1000, then 32767+1,
  // then -500 gives running sums 1000, 33768 and 33268, each over 1000. The result 33.768002 is
  // the nearest float printed with six decimals. Negative divisors are allowed, so 25 over -10 is
  // -2.5. Raw floats take their bits straight from the payload and do not use the parameter, so a
  // zero there is no error.
  const std::vector<Case> cases = {
      {"raw floats", field(1, 2, 77, words32({0x3FC00000, static_cast<std::int32_t>(0xC0200000)})),
       "[1.500000,-2.500000]"},
      {"run-length divide", field(9, 3, 100, words32({150, 2, -5, 1})), "[1.500000,1.500000,-0.050000]"},
      {"index delta divide", field(10, 3, 1000, words16({1000, 32767, 1, -500})),
       "[1.000000,33.768002,33.268002]"},
      {"divide", field(11, 1, -10, words16({25})), "[-2.500000]"},
      {"index divide", field(12, 1, 10, words16({-32768, -2})), "[-3277.000000]"},
      {"index 8 divide", field(13, 1, 2, words8({127, 1})), "[64.000000]"},
      {"strategy 2", field(2, 0, 0), "TREVANIX-E1102 unsupported or invalid MMTF codec target=floating-point codec=2"},
      {"zero divisor", field(11, 0, 0), "TREVANIX-E1102 zero MMTF float divisor"},
      {"raw floats ignore param 0", field(1, 0, 0), "[]"},
      {"unaligned raw", field(1, 0, 0, {1}), "TREVANIX-E1102 unaligned MMTF i32 payload"},
      {"divisor checked before size", field(10, 0, 0, {1}), "TREVANIX-E1102 zero MMTF float divisor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(decode_f32(c.bytes)), c.expected);
    // Rows that end in a finding skip this block, since a counted decode needs a count that
    // succeeded.
    if (auto count = count_f32(c.bytes); count.ok()) {
      EXPECT_EQ(outcome(decode_counted_f32(c.bytes, *count)), c.expected);
      EXPECT_EQ(outcome(decode_counted_f32(c.bytes, *count, 1)), outcome(decode_f32(c.bytes, 1)));
    }
  }
  // The division is done in 32-bit floats: 1 / 3 rounds once.
  auto third = decode_f32(field(11, 1, 3, words16({1})));
  ASSERT_TRUE(third.ok());
  // Compared as floats rather than as text, because six printed decimals would hide a difference
  // in the last bits.
  EXPECT_EQ(third->at(0), 1.0f / 3.0f);
}

TEST(MmtfCodec, CharactersAndStrings) {
  EXPECT_EQ(outcome(decode_chars(field(4, 2, 0, words32({0, 255})))), "[0,255]");
  EXPECT_EQ(outcome(decode_chars(field(4, 1, 0, words32({256})))),
            "TREVANIX-E1102 MMTF character is outside byte range");
  EXPECT_EQ(outcome(decode_chars(field(2, 1, 0, words8({-1})))), "TREVANIX-E1102 MMTF character is outside byte range");
  EXPECT_EQ(outcome(decode_chars(field(6, 3, 0, words32({65, 3})))), "[65,65,65]");
  // The stored numbers 200 and 2 both fit a byte, but the second sum is 400, so the range check
  // applies to decoded values.
  EXPECT_EQ(outcome(decode_chars(field(8, 2, 0, words32({200, 2})))),
            "TREVANIX-E1102 MMTF character is outside byte range");
  // Integer findings come first and keep their target.
  EXPECT_EQ(outcome(decode_chars(field(9, 0, 1))),
            "TREVANIX-E1102 unsupported or invalid MMTF codec target=integer codec=9");
  EXPECT_EQ(outcome(decode_chars(field(4, 2, 0, words32({300})))),
            "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=2 actual=1");

  // The parameter is the cell width, here 4. Text ends at the first zero byte, so the 'C' after it
  // is dropped, and a cell of zeros is an empty string.
  EXPECT_EQ(outcome(decode_strings(field(5, 2, 4, {'A', 'B', 0, 'C', 0, 0, 0, 0}))), "['AB','']");
  // Text that fills its cell needs no closing zero.
  EXPECT_EQ(outcome(decode_strings(field(5, 1, 2, {'X', 'Y'}))), "['XY']");
  EXPECT_EQ(outcome(decode_strings(field(5, 0, 7))), "[]");
  // A width of zero or below is refused even when no strings are declared.
  EXPECT_EQ(outcome(decode_strings(field(5, 0, 0))),
            "TREVANIX-E1102 unsupported or invalid MMTF codec target=fixed-width string codec=5");
  EXPECT_EQ(outcome(decode_strings(field(5, 0, -4))),
            "TREVANIX-E1102 unsupported or invalid MMTF codec target=fixed-width string codec=5");
  EXPECT_EQ(outcome(decode_strings(field(4, 0, 4))),
            "TREVANIX-E1102 unsupported or invalid MMTF codec target=fixed-width string codec=4");
  // Five bytes hold one whole cell of four, which is the count the finding gives.
  EXPECT_EQ(outcome(decode_strings(field(5, 2, 4, {'A', 0, 0, 0, 'B'}))),
            "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=2 actual=1");
  // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue one.
  EXPECT_EQ(outcome(decode_strings(field(5, 1, 2, {0xC3, 0x28}))), "TREVANIX-E1102 MMTF string is not UTF-8");

  // After a count pass, the values alone, whole and under a limit.
  struct Counted {
    Bytes bytes;
    std::string whole;
    std::string first;
  };
  const std::vector<Counted> chars = {
      {field(4, 2, 0, words32({0, 255})), "[0,255]", "[0]"},
      {field(6, 3, 0, words32({65, 3})), "[65,65,65]", "[65]"},
      {field(8, 3, 0, words32({65, 1, 1, 2})), "[65,66,67]", "[65]"},
  };
  for (const Counted& c : chars) {
    auto count = count_chars(c.bytes);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(outcome(decode_counted_chars(c.bytes, *count)), c.whole);
    EXPECT_EQ(outcome(decode_counted_chars(c.bytes, *count, 1)), c.first);
  }
  const std::vector<Counted> strings = {
      {field(5, 2, 4, {'A', 'B', 0, 'C', 0, 0, 0, 0}), "['AB','']", "['AB']"},
      {field(5, 3, 1, {'X', 'Y', 'Z'}), "['X','Y','Z']", "['X']"},
  };
  for (const Counted& c : strings) {
    auto count = count_strings(c.bytes);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(outcome(decode_counted_strings(c.bytes, *count)), c.whole);
    EXPECT_EQ(outcome(decode_counted_strings(c.bytes, *count, 1)), c.first);
  }
}

TEST(MmtfCodec, LimitKeepsThePrefix) {
  // The limit falls inside the first run of three, so a run must be cut and not kept whole.
  EXPECT_EQ(outcome(decode_i32(field(7, 4, 0, words32({5, 3, 9, 1})), 2)), "[5,5]");
  EXPECT_EQ(outcome(decode_i32(field(8, 4, 0, words32({1, 4})), 3)), "[1,2,3]");
  EXPECT_EQ(outcome(decode_f32(field(11, 3, 1, words16({1, 2, 3})), 1)), "[1.000000]");
  EXPECT_EQ(outcome(decode_strings(field(5, 2, 1, {'A', 'B'}), 1)), "['A']");
  // The limit never hides a finding anywhere in the field.
  EXPECT_EQ(outcome(decode_i32(field(7, 4, 0, words32({5, 3, 9, 2})), 1)),
            "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=4 actual=5");

  // Into storage the caller sized: no more than it holds, cut to the
  // values the field has.
  const Bytes four = field(7, 4, 0, words32({5, 3, 9, 1}));
  // One size is smaller than the field's four values and one is larger, to cover both cutting the
  // output and shrinking the storage.
  for (const std::size_t room : {std::size_t{2}, std::size_t{10}}) {
    // The filler -7 does not occur in the field, so a slot left unwritten would show up in the
    // comparison.
    std::vector<std::int32_t> ints(room, -7);
    ASSERT_TRUE(decode_counted_i32_into(four, 4, ints).ok());
    const std::vector<std::int32_t> expected =
        room == 2 ? std::vector<std::int32_t>{5, 5} : std::vector<std::int32_t>{5, 5, 5, 9};
    EXPECT_EQ(ints, expected);
    std::vector<float> floats(room, -7.0f);
    ASSERT_TRUE(decode_counted_f32_into(field(9, 4, 10, words32({5, 3, 9, 1})), 4, floats).ok());
    EXPECT_EQ(floats.size(), std::min<std::size_t>(room, 4));
    // The last value kept is the second of the run of 5s, 5 / 10, or the field's final 9 / 10.
    EXPECT_EQ(floats.back(), room == 2 ? 0.5f : 0.9f);
    std::vector<std::uint8_t> chars(room, 7);
    ASSERT_TRUE(decode_counted_chars_into(four, 4, chars).ok());
    EXPECT_EQ(chars.size(), std::min<std::size_t>(room, 4));
  }

  std::vector<std::int32_t> seen;
  // Returning false stops the visits but not the check of the field: the callback sees 2, 4 and 6,
  // while the result still reports all five values.
  auto visited = visit_i32(field(8, 5, 0, words32({2, 5})), [&](std::int32_t v) {
    seen.push_back(v);
    return seen.size() < 3;
  });
  ASSERT_TRUE(visited.ok());
  EXPECT_EQ(*visited, 5u);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{2, 4, 6}));
}

TEST(MmtfCodec, HugeDeclaredRunCostsNothingToCheck) {
  // One pair declaring 2^31 - 1 values in a 20-byte field.
  const Bytes huge = field(9, 2147483647, 10, words32({7, 2147483647}));
  // Steps of zero keep the running sum at 0, so the run neither overflows nor leaves the byte
  // range, and the same field suits the integer and the character count.
  const Bytes huge_int = field(8, 2147483647, 0, words32({0, 2147483647}));
  const auto start = bcif_test::ThreadCpuClock::now();
  // The probe and the clock start after the fields are built, and both are read before the
  // assertions run, so neither cost is included.
  bcif_test::AllocationProbe probe;
  auto f = count_f32(huge);
  auto i = count_i32(huge_int);
  auto c = count_chars(huge_int);
  auto prefix = decode_f32(huge, 3);
  const std::size_t allocated = probe.bytes();
  const auto elapsed = bcif_test::ThreadCpuClock::now() - start;
  ASSERT_TRUE(f.ok() && i.ok() && c.ok() && prefix.ok());
  EXPECT_EQ(*f, 2147483647u);
  EXPECT_EQ(*i, 2147483647u);
  EXPECT_EQ(prefix->size(), 3u);
  EXPECT_EQ(prefix->at(2), 0.7f);
  // Expanding the run would take about 8 GB at four bytes a value, so this bound fails if a count
  // or a short prefix ever materialises it.
  EXPECT_LT(allocated, 4096u);
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

}  // namespace
