// The streamed decoding of integer chains answers exactly as the general
// decoder: the same values, widths and findings for every chain shape it
// takes, at the type boundaries and on damaged payloads, and it declines
// the chains it does not take.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/codec/integer_stream.hpp"
#include "trevanix/bcif/columns/column_decoding.hpp"
#include "trevanix/bcif/columns/decoded_column.hpp"

namespace {

using namespace trevanix::bcif;
using trevanix::core::Diagnostic;

// Upper limit on values, passed to both decoders alike. One run-length case asks for a single
// value more than this.
constexpr std::uint64_t kBound = 1'000'000;

// `values` stored as elements of `type`, little-endian, truncated to its width.
std::vector<std::uint8_t> payload_of(DataType type, const std::vector<std::int64_t>& values) {
  const unsigned w = element_width(type);
  std::vector<std::uint8_t> out;
  for (const std::int64_t v : values) {
    const auto u = static_cast<std::uint64_t>(v);
    // Taking the low bytes of the unsigned form gives two's complement at any width: -2 is stored
    // as FE in one byte and as FE FF in two.
    for (unsigned k = 0; k < w; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
  }
  return out;
}

// Includes every context label and value, so a streamed failure must match the general one in its
// numbers as well as its text.
std::string finding_of(const Diagnostic& d) {
  std::string out = d.text();
  for (const auto& item : d.context) out += " " + std::string(item.label) + "=" + item.value;
  return out;
}

// One chain with its payload and row count. The stream test and the column test share this table,
// so a case added here runs through both.
struct ChainCase {
  const char* name;
  std::vector<Encoding> chain;
  std::vector<std::uint8_t> payload;
  std::uint64_t expected;
  bool streams;  // whether the stream takes the chain at all
};

// A word at the type's limit continues into the next one. For signed bytes, 127, 1 gives 128 and
// -128, -128, -2 gives -258.
Encoding packing(std::uint8_t bytes, bool is_unsigned, std::uint64_t size) {
  return IntegerPacking{bytes, is_unsigned, size};
}

// Covers accepted chains, damaged payloads and declined shapes. The table says only whether the
// stream takes a chain, and the expected values and failures come from the general decoder at run
// time.
std::vector<ChainCase> chain_cases() {
  const auto ba = [](DataType t) { return Encoding(ByteArray{t}); };
  // The payload holds value and count pairs: 7, 3, -2, 0, 9, 3 expands to 7, 7, 7, 9, 9, 9, and
  // the pair with count 0 adds no rows.
  const auto rl = [](std::uint64_t size) { return Encoding(RunLength{DataType::Int32, size}); };
  // The sum starts at the origin and takes each input in turn. Origin -5 over the runs (1, 3), (0,
  // 2), (-4, 2) gives -4, -3, -2, -2, -2, -6, -10.
  const auto delta = [](std::int64_t origin) { return Encoding(Delta{origin, DataType::Int32}); };
  constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  // The flag only says that the stream accepts the chain, and walking it may still fail, as when
  // deltas of 1 from the 64-bit maximum less 3 overflow at the fourth row. Shape and size are
  // settled up front: an odd run list or a run size other than the row count is declined. A
  // packing byte count of 3 is taken when there are as many words as values, 2 and 2, and declined
  // when 2 words should give 1 value.
  return {
      // Every element type at its limits.
      {"int8 limits", {ba(DataType::Int8)}, payload_of(DataType::Int8, {-128, 127, 0}), 3, true},
      {"uint8 limits", {ba(DataType::Uint8)}, payload_of(DataType::Uint8, {0, 255, 128}), 3, true},
      {"int16 limits", {ba(DataType::Int16)}, payload_of(DataType::Int16, {-32768, 32767}), 2, true},
      {"uint16 limits", {ba(DataType::Uint16)}, payload_of(DataType::Uint16, {65535, 0}), 2, true},
      {"int32 limits", {ba(DataType::Int32)}, payload_of(DataType::Int32, {kI32Min, kI32Max}), 2, true},
      {"uint32 limits", {ba(DataType::Uint32)}, payload_of(DataType::Uint32, {kU32Max, 1}), 2, true},
      {"no values", {ba(DataType::Int32)}, {}, 0, true},
      {"a short count", {ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 2}), 3, false},
      {"an incomplete element", {ba(DataType::Int16)}, {1, 0, 2}, 1, false},
      {"float bytes", {ba(DataType::Float32)}, payload_of(DataType::Int32, {0}), 1, false},
      // Integer packing: sentinels continue a value, signed and unsigned.
      {"packed uint8", {packing(1, true, 3), ba(DataType::Uint8)},
       payload_of(DataType::Uint8, {255, 5, 3, 255, 255, 0}), 3, true},
      {"packed int8 both ends", {packing(1, false, 3), ba(DataType::Int8)},
       payload_of(DataType::Int8, {127, 1, -128, -128, -2, 4}), 3, true},
      {"packed uint16", {packing(2, true, 2), ba(DataType::Uint16)},
       payload_of(DataType::Uint16, {65535, 65535, 2, 7}), 2, true},
      {"packed int16", {packing(2, false, 2), ba(DataType::Int16)},
       payload_of(DataType::Int16, {-32768, -1, 32767, 32767, 0}), 2, true},
      {"packing as many words as values", {packing(3, false, 2), ba(DataType::Int8)},
       payload_of(DataType::Int8, {127, 127}), 2, true},
      {"packing of three bytes", {packing(3, false, 1), ba(DataType::Int8)},
       payload_of(DataType::Int8, {127, 1}), 1, false},
      {"packing ends in a sentinel", {packing(1, true, 2), ba(DataType::Uint8)},
       payload_of(DataType::Uint8, {1, 255, 255, 3, 255}), 2, true},
      {"trailing sentinels summing to zero", {packing(1, false, 1), ba(DataType::Int8)},
       [] {
         // After the value 5 come 255 limit words with no end: 128 times 127 is 16256, and 127
         // times -128 is -16256. The open value's sum is therefore 0, so a decoder cannot use a
         // zero sum as the sign that no value is pending.
         std::vector<std::int64_t> words = {5};
         for (int i = 0; i < 128; ++i) words.push_back(127);
         for (int i = 0; i < 127; ++i) words.push_back(-128);
         return payload_of(DataType::Int8, words);
       }(),
       1, true},
      {"packing more values than declared", {packing(1, true, 2), ba(DataType::Uint8)},
       payload_of(DataType::Uint8, {1, 2, 3, 4}), 2, true},
      {"packing fewer values than declared", {packing(1, true, 3), ba(DataType::Uint8)},
       payload_of(DataType::Uint8, {255, 1, 2}), 3, true},
      // Run length, pinned to the expected count.
      {"runs", {rl(6), ba(DataType::Int32)}, payload_of(DataType::Int32, {7, 3, -2, 0, 9, 3}), 6, true},
      {"runs of packed values", {rl(300), packing(1, true, 4), ba(DataType::Uint8)},
       payload_of(DataType::Uint8, {4, 255, 45, 9, 0}), 300, true},
      {"a negative run", {rl(2), ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 4, 1, -2}), 2, true},
      {"runs past the size", {rl(3), ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 2, 1, 2}), 3, true},
      {"runs short of the size", {rl(4), ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 2, 1, 1}), 4, true},
      {"an odd run list", {rl(2), ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 2, 3}), 2, false},
      {"runs sized other than expected", {rl(2), ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 2}), 3,
       false},
      {"runs past the bound", {rl(kBound + 1), ba(DataType::Int32)},
       payload_of(DataType::Int32, {1, static_cast<std::int64_t>(kBound + 1)}), kBound + 1, false},
      {"runs of float type", {Encoding(RunLength{DataType::Float32, 2}), ba(DataType::Int32)},
       payload_of(DataType::Int32, {1, 2}), 2, false},
      // Delta, alone and over runs.
      {"delta", {delta(10), ba(DataType::Int8)}, payload_of(DataType::Int8, {0, 1, -3, 127}), 4, true},
      {"delta over runs", {delta(-5), rl(7), ba(DataType::Int32)},
       payload_of(DataType::Int32, {1, 3, 0, 2, -4, 2}), 7, true},
      {"delta over packed runs", {delta(1), rl(5), packing(1, false, 4), ba(DataType::Int8)},
       payload_of(DataType::Int8, {127, 3, 5, 1, 0}), 5, true},
      {"delta overflows", {delta(kI64Max - 3), ba(DataType::Int32)}, payload_of(DataType::Int32, {1, 1, 1, 1}), 4,
       true},
      {"delta of float type", {Encoding(Delta{0, DataType::Float64}), ba(DataType::Int32)},
       payload_of(DataType::Int32, {1}), 1, false},
      // Shapes the stream leaves to the general decoder.
      {"packing outside runs", {packing(1, true, 4), rl(4), ba(DataType::Uint8)},
       payload_of(DataType::Uint8, {1, 4}), 4, false},
      {"fixed point", {Encoding(FixedPoint{10, DataType::Float32}), ba(DataType::Int32)},
       payload_of(DataType::Int32, {1}), 1, false},
      {"two deltas", {delta(0), delta(0), ba(DataType::Int32)}, payload_of(DataType::Int32, {1}), 1, false},
  };
}

TEST(IntegerStream, WalksAsTheGeneralDecoderDecodes) {
  for (const ChainCase& c : chain_cases()) {
    SCOPED_TRACE(c.name);
    const auto stream = codec::IntegerStream::of(c.chain, c.payload, c.expected, kBound);
    // Checked before anything else, so a chain that quietly stops being streamed, or starts to be,
    // fails here even if its values would be right.
    ASSERT_EQ(stream.has_value(), c.streams);
    auto general = codec::decode_stage(codec::Stage::bytes(c.payload), c.chain, c.expected, kBound);
    if (!stream) continue;
    std::vector<std::int64_t> walked;
    // The walk hands over a value and how often it repeats. Inserting n copies rebuilds the rows,
    // and a count of 0 inserts nothing.
    const bool ok = stream->walk([&](std::int64_t v, std::uint64_t n) { walked.insert(walked.end(), n, v); });
    // Both sides must succeed or fail together, and the general finding is printed when they
    // disagree.
    ASSERT_EQ(ok, general.ok()) << (general.ok() ? "" : finding_of(general.error()));
    // A failed walk may already have handed over some values, so they are not compared. The walk's
    // result is only a flag, and the finding texts are compared in the column tests below.
    if (!ok) continue;
    const auto& ints = std::get<codec::Decoded::Integers>(general->value).values;
    EXPECT_EQ(walked, ints);
    EXPECT_EQ(stream->count(), c.expected);
  }
}

// What a decoded column shows: its kind and width, its values as integers
// or texts, its mask, or its finding.
struct Shown {
  std::string finding;
  // Index of the alternative held by the column's values, which tells integers, floats and the
  // three text forms apart.
  std::size_t kind = 0;
  // Index of the alternative in the inner list variant, not a number of bytes. It stays 0 for text
  // columns, whose index width already shows in kind.
  std::size_t width = 0;
  std::vector<std::int64_t> integers;
  std::vector<std::string> texts;
  std::vector<std::string> dictionary;
  std::optional<std::vector<std::uint8_t>> mask;
  // Values left in the budget after decoding, so the two paths must also charge the same amount.
  std::uint64_t budget_left = 0;
  // The defaulted comparison covers every member, so a field added here is compared at once.
  friend bool operator==(const Shown&, const Shown&) = default;
};

// GoogleTest finds this by its name and argument type and uses it when a comparison fails. The
// dictionary and the mask are compared but not printed.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "finding '" << s.finding << "' kind " << s.kind << " width " << s.width << " ints "
      << testing::PrintToString(s.integers) << " texts " << testing::PrintToString(s.texts) << " left "
      << s.budget_left;
}

// Flattens a decoding result. On failure just the finding and the remaining budget are filled in
// and the rest keeps its defaults, so two failures compare by these two alone.
Shown shown(trevanix::core::Result<DecodedColumn, Diagnostic> r, std::uint64_t left) {
  Shown s;
  s.budget_left = left;
  if (!r) {
    s.finding = finding_of(r.error());
    return s;
  }
  const DecodedColumn& column = r.value();
  s.kind = column.values().v.index();
  s.mask = column.mask();
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ColumnValues::Integers>) {
          s.width = c.values.index();
          // Widening to 64 bits lets one list serve all integer widths, while the width itself is
          // kept separately in the line above.
          std::visit([&](const auto& list) { s.integers.assign(list.begin(), list.end()); }, c.values);
        } else if constexpr (std::is_same_v<C, ColumnValues::Floats>) {
          // For float columns only the width is recorded, not the values.
          s.width = c.values.index();
        } else {
          for (const auto& t : *c.dictionary) s.dictionary.push_back(*t);
          // The 32-bit form holds its indices behind a pointer and the narrower forms hold them
          // directly. The lambda returns a reference in both cases, so the list is not copied.
          const auto& indices = [&]() -> const auto& {
            if constexpr (std::is_same_v<C, ColumnValues::TextU32>) {
              return *c.indices;
            } else {
              return c.indices;
            }
          }();
          // Rows are looked up in the dictionary here, while the dictionary is also kept as a list
          // of its own, so a changed entry order is noticed even when the row texts agree.
          for (const auto i : indices) s.texts.push_back(*(*c.dictionary)[i]);
        }
      },
      column.values().v);
  return s;
}

// The general decoder's column, built as the decoder did before it streamed:
// rows drawn, then the values, then the mask.
Shown general_column(const DirectColumn& column, std::uint64_t rows, std::uint64_t budget_values) {
  // The order of charges matters, because a failure reports what is left at that moment. Rows are
  // charged once for the values and once more for a mask, both before any decoding, and the same
  // budget then goes to the decoders.
  codec::ValueBudget budget(budget_values);
  // Reads the remaining budget when it is called, so each early return records the state at its
  // own point of failure.
  const auto fail = [&](Diagnostic d) { return shown(trevanix::core::err(std::move(d)), budget.remaining()); };
  if (auto over = budget.take(rows)) return fail(*over);
  if (column.mask) {
    if (auto over = budget.take(rows)) return fail(*over);
  }
  std::optional<ColumnValues> values;
  // A text column is one whose chain is a single StringArray step. Anything else goes through
  // decode_stage.
  const StringArray* text =
      column.data.encoding.size() == 1 ? column.data.encoding[0].get_if<StringArray>() : nullptr;
  if (text) {
    auto decoded = codec::decode_narrow_strings(*text, column.data.data, rows, kBound, &budget);
    if (!decoded) return fail(decoded.error());
    std::visit(
        [&](auto& indices) {
          using V = typename std::decay_t<decltype(indices)>::value_type;
          // The element type of the returned list picks the text form, so the column keeps the
          // width that the decoder chose. The 32-bit form needs its list wrapped in a shared
          // pointer.
          if constexpr (std::is_same_v<V, std::uint8_t>) {
            values = ColumnValues{ColumnValues::TextU8{decoded->dictionary, indices}};
          } else if constexpr (std::is_same_v<V, std::uint16_t>) {
            values = ColumnValues{ColumnValues::TextU16{decoded->dictionary, indices}};
          } else {
            values = ColumnValues{ColumnValues::TextU32{
                decoded->dictionary, std::make_shared<const std::vector<std::uint32_t>>(indices)}};
          }
        },
        decoded->indices);
  } else {
    auto decoded = codec::decode_stage(codec::Stage::bytes(column.data.data), column.data.encoding, rows, kBound,
                                       &budget);
    if (!decoded) return fail(decoded.error());
    if (auto* ints = std::get_if<codec::Decoded::Integers>(&decoded->value)) {
      // Decoded integers are 64-bit, and narrow_integers picks the stored width, which Shown then
      // compares.
      values = ColumnValues{narrow_integers(ints->values)};
    } else {
      values = ColumnValues{ColumnValues::Floats{std::get<codec::Decoded::Floats>(decoded->value).values}};
    }
  }
  // The length is checked before the mask is decoded, so a column with both faults reports the one
  // in its values.
  if (values->size() != rows) return fail(column::length_error(values->size(), rows));
  std::optional<std::vector<std::uint8_t>> mask;
  if (column.mask) {
    auto decoded = codec::decode_stage(codec::Stage::bytes(column.mask->data), column.mask->encoding, rows,
                                       kBound, &budget);
    if (!decoded) return fail(decoded.error());
    const auto& m = std::get<codec::Decoded::Integers>(decoded->value).values;
    if (m.size() != rows) return fail(column::length_error(m.size(), rows));
    mask.emplace();
    for (const std::int64_t x : m) {
      // Mask values are 0, 1 and 2. The first value outside that range ends the decoding and is
      // named in the finding.
      if (x < 0 || x > 2) {
        return fail(trevanix::core::Diagnostic(trevanix::core::Code::E(1401)).with_context("mask value", x));
      }
      mask->push_back(static_cast<std::uint8_t>(x));
    }
  }
  return shown(DecodedColumn(std::move(*values), std::move(mask)), budget.remaining());
}

// The path under test. It gets a fresh budget of the same size as general_column, so what is left
// on each side can be compared.
Shown streamed_column(const DirectColumn& column, std::uint64_t rows, std::uint64_t budget_values) {
  codec::ValueBudget budget(budget_values);
  auto decoded = DecodedColumn::decode_borrowed(column, rows, false, kBound, &budget);
  return shown(std::move(decoded), budget.remaining());
}

// Runs the whole chain table, including the shapes the stream declines, because decode_borrowed
// must answer for those too. Comparing Shown covers findings, widths and the budget as well as the
// values.
TEST(ColumnDecoding, IntegerColumnsAnswerAsTheGeneralDecoder) {
  for (const ChainCase& c : chain_cases()) {
    SCOPED_TRACE(c.name);
    const DirectColumn column{"c", DirectData{c.chain, c.payload}, std::nullopt};
    EXPECT_EQ(streamed_column(column, c.expected, 1'000'000), general_column(column, c.expected, 1'000'000));
  }
}

TEST(ColumnDecoding, TextColumnsAndMasksAnswerAsTheGeneralDecoder) {
  // Enough strings for indices past 8 and 16 bits.
  std::string many;
  std::vector<std::int64_t> many_offsets = {0};
  // Slices 69990 to 69999 repeat the texts 0 to 9, so the dictionary has 69,990 entries for 70,000
  // slices.
  for (int i = 0; i < 70'000; ++i) {
    many += std::to_string(i % 69'990);  // a few repeat, so slices and dictionary indices differ
    many_offsets.push_back(static_cast<std::int64_t>(many.size()));
  }
  // Builds a chain of one StringArray step. The chain given for the indices varies by case, while
  // the offsets are stored as plain int32 values.
  const auto text = [](std::string data, const std::vector<std::int64_t>& offsets, std::vector<Encoding> indices) {
    StringArray step;
    step.data_encoding = std::move(indices);
    step.string_data = std::move(data);
    step.offset_encoding = {ByteArray{DataType::Int32}};
    step.offsets = payload_of(DataType::Int32, offsets);
    return std::vector<Encoding>{Encoding(step)};
  };
  const std::vector<Encoding> runs4 = {RunLength{DataType::Int32, 4}, ByteArray{DataType::Int32}};
  const std::vector<Encoding> plain = {ByteArray{DataType::Int32}};
  const std::vector<Encoding> mask_runs = {RunLength{DataType::Int32, 4}, ByteArray{DataType::Uint8}};
  struct Case {
    const char* name;
    std::vector<Encoding> chain;
    std::vector<std::int64_t> indices;  // stored as int32
    std::uint64_t rows;
    // The pairs are value and count: 0, 2, 2, 1, 1, 1 gives the mask 0, 0, 2, 1 for the four rows.
    std::optional<std::vector<std::int64_t>> mask;  // uint8 run pairs for mask_runs
    std::uint64_t budget = 1'000'000;
  };
  // The indices sit on both sides of the 8 and 16-bit limits: 255 and 256, 65535 and 65536. Slice
  // 69995 holds the text 5, which is already entry 5, so its stored index is low although the
  // slice number is high. The -1 beside 65535 needs an empty text, which no slice provides. The
  // last case has a budget of 4: the first charge of 4 rows uses it up and the charge for the mask
  // fails.
  const Case cases[] = {
      {"texts and the empty text", text("ABC", {0, 1, 3}, plain), {1, 0, -1, 1}, 4, std::nullopt},
      {"an empty slice serves -1", text("ABAB", {0, 2, 2, 4}, plain), {0, -1, 1, 2, -1}, 5, std::nullopt},
      {"runs of texts", text("ABC", {0, 1, 3}, runs4), {1, 3, -1, 1}, 4, std::nullopt},
      {"no rows", text("AB", {0, 2}, plain), {}, 0, std::nullopt},
      {"index 255 of many", text(many, many_offsets, plain), {255, 0}, 2, std::nullopt},
      {"index 256 of many", text(many, many_offsets, plain), {0, 256, 3}, 3, std::nullopt},
      {"index 65535 of many", text(many, many_offsets, plain), {65'535, -1}, 2, std::nullopt},
      {"index 65536 of many", text(many, many_offsets, plain), {65'536}, 1, std::nullopt},
      {"a repeated string keeps a low index", text(many, many_offsets, plain), {69'995}, 1, std::nullopt},
      {"an index past the strings", text("ABC", {0, 1, 3}, plain), {0, 2}, 2, std::nullopt},
      {"an index below -1", text("ABC", {0, 1, 3}, plain), {0, 1, 0, 1, -2}, 5, std::nullopt},
      {"an offset past the text", text("ABC", {0, 5}, plain), {0}, 1, std::nullopt},
      {"indices short of the rows", text("ABC", {0, 1, 3}, plain), {0}, 2, std::nullopt},
      {"a streamed mask", text("ABC", {0, 1, 3}, runs4), {1, 4}, 4, std::vector<std::int64_t>{0, 2, 2, 1, 1, 1}},
      {"a mask value of 3", text("ABC", {0, 1, 3}, runs4), {1, 4}, 4, std::vector<std::int64_t>{0, 2, 3, 2}},
      {"a mask short of the rows", text("ABC", {0, 1, 3}, runs4), {1, 4}, 4, std::vector<std::int64_t>{0, 3}},
      {"a budget for the rows only", text("ABC", {0, 1, 3}, runs4), {1, 4}, 4, std::vector<std::int64_t>{0, 4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> payload = payload_of(DataType::Int32, c.indices);
    // Mask pairs are stored as single bytes to match the Uint8 step in mask_runs, unlike the int32
    // indices above.
    const std::vector<std::uint8_t> mask_payload =
        c.mask ? payload_of(DataType::Uint8, *c.mask) : std::vector<std::uint8_t>();
    DirectColumn column{"c", DirectData{c.chain, payload}, std::nullopt};
    if (c.mask) column.mask = DirectData{mask_runs, mask_payload};
    EXPECT_EQ(streamed_column(column, c.rows, c.budget), general_column(column, c.rows, c.budget));
  }
}

}  // namespace
