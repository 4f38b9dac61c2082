/*
 * Checks how TextColumnBuilder turns rows of present or absent texts into a StringArray column.
 * Distinct texts are joined once into a string, offsets mark their bounds, each row stores an
 * index, and a mask appears only when some row is absent. The tests push rows through `build`,
 * then compare these parts one at a time and also decode the whole column back to texts.
 */
#include "trevanix/bcif/writer/text_column.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "writer/support.hpp"

namespace {

using namespace trevanix::bcif;
using writer::Absent;
using writer::TextColumnBuilder;
using writer_test::Bytes;

// A row: a present text, or absent.
using Row = std::variant<std::string, Absent>;

// Feeds the rows in order and finishes the builder. The row count is compared first because
// finish() is called on an rvalue and uses the builder up.
document::EncodedColumn build(const std::vector<Row>& rows) {
  TextColumnBuilder b("label_comp_id", rows.size());
  for (const Row& row : rows) {
    if (const auto* text = std::get_if<std::string>(&row)) {
      b.push(*text);
    } else {
      b.push(std::get<Absent>(row));
    }
  }
  EXPECT_EQ(b.rows(), rows.size());
  auto r = std::move(b).finish();
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::vector<std::string> decoded_texts(const document::EncodedColumn& column, std::uint64_t rows) {
  auto d = writer_test::decoded(column.data, rows);
  const auto* s = std::get_if<codec::Decoded::Strings>(&d.value);
  // A column of another kind is recorded as a failure and gives an empty list, so nothing is read
  // through the null pointer.
  EXPECT_NE(s, nullptr) << "not texts";
  std::vector<std::string> out;
  if (s) {
    for (std::size_t i = 0; i < s->column.size(); ++i) out.emplace_back(s->column.text(i));
  }
  return out;
}

TEST(TextColumnBuilder, DictionaryOffsetsIndicesAndMask) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string string_data;
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> indices;
    // One value per row: 0 for a present text, 1 for '.', 2 for '?'.
    std::vector<std::int64_t> mask;  // empty: no mask
  };
  // Traced for the last case: "HOH" takes bytes 0 to 3 as entry 0, '?' adds an empty entry 1 at 3
  // to 3, and "NA" takes 3 to 5 as entry 2. That gives offsets 0, 3, 3, 5 and indices 0, 0, 1, 2.
  // An absent row therefore shares the entry of the empty text, and only the mask tells the two
  // apart.
  const std::vector<Case> cases = {
      {"repeats share an entry", {"A", "B", "A", "A"}, "AB", {0, 1, 2}, {0, 1, 0, 0}, {}},
      {"no rows", {}, "", {0}, {}, {}},
      {"three unknown", {Absent::Question, Absent::Question, Absent::Question}, "", {0, 0}, {0, 0, 0}, {2, 2, 2}},
      {"empty text and '.' share an index", {"", Absent::Dot}, "", {0, 0}, {0, 0}, {0, 1}},
      {"present empty texts need no mask", {"x", "", "x"}, "x", {0, 1, 1}, {0, 1, 0}, {}},
      {"bytes, not case", {"A", "a", "A"}, "Aa", {0, 1, 2}, {0, 1, 0}, {}},
      {"absent after present", {"HOH", "HOH", Absent::Question, "NA"}, "HOHNA", {0, 3, 3, 5}, {0, 0, 1, 2},
       {0, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const document::EncodedColumn column = build(c.rows);
    EXPECT_EQ(column.name, "label_comp_id");
    ASSERT_EQ(column.data.encoding.size(), 1u);
    const auto* step = column.data.encoding[0].get_if<StringArray>();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->string_data, c.string_data);
    // Offsets number one more than the dictionary entries, so an empty dictionary still has the
    // single offset 0. They have their own encoding list, separate from that of the indices.
    EXPECT_EQ(writer_test::decoded_integers(EncodedData{step->offset_encoding, step->offsets}, c.offsets.size()),
              c.offsets);
    // The column's own data bytes hold the row indices, encoded by the step's data_encoding.
    EXPECT_EQ(writer_test::decoded_integers(EncodedData{step->data_encoding, column.data.data}, c.indices.size()),
              c.indices);
    EXPECT_EQ(column.mask.has_value(), !c.mask.empty());
    EXPECT_EQ(writer_test::decoded_mask(column, c.rows.size()), c.mask);

    std::vector<std::string> texts;
    for (const Row& row : c.rows) {
      // Absent rows are expected back as empty texts, since decoding the data alone does not
      // consult the mask.
      const auto* text = std::get_if<std::string>(&row);
      texts.push_back(text ? *text : std::string());
    }
    EXPECT_EQ(decoded_texts(column, c.rows.size()), texts);
  }
}

TEST(TextColumnBuilder, SmallColumnBytesAreExact) {
  const document::EncodedColumn column = build({"A", "B", "A", "A"});
  const auto& step = std::get<StringArray>(column.data.encoding[0].variant());
  // The offsets reach 2 and the indices 1, so one unsigned byte per value is enough and the bytes
  // equal the values.
  EXPECT_EQ(step.data_encoding, std::vector<Encoding>{ByteArray{DataType::Uint8}});
  EXPECT_EQ(step.offset_encoding, std::vector<Encoding>{ByteArray{DataType::Uint8}});
  EXPECT_EQ(step.offsets, (Bytes{0, 1, 2}));
  EXPECT_EQ(column.data.data, (Bytes{0, 1, 0, 0}));
}

TEST(TextColumnBuilder, ManyDistinctTextsRoundTrip) {
  // Past the few entries a dictionary holds without its hash index.
  std::vector<Row> rows;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    // 613 is prime and does not divide 7919, so the first 613 rows give 613 different texts in
    // scattered order and the later rows only repeat them. The largest product, 2999 * 7919, is
    // about 23.7 million and fits an int.
    std::string t = "T" + std::to_string((i * 7919) % 613);
    rows.emplace_back(t);
    texts.push_back(t);
  }
  const document::EncodedColumn column = build(rows);
  EXPECT_EQ(decoded_texts(column, rows.size()), texts);
  // Each distinct text must be stored once: 613 letters "T" plus 10 * 1 + 90 * 2 + 513 * 3 = 1729
  // digits, 2342 bytes, however often the rows repeat them.
  EXPECT_EQ(std::get<StringArray>(column.data.encoding[0].variant()).string_data.size(),
            [&] {
              std::size_t total = 0;
              for (int i = 0; i < 613; ++i) total += 1 + std::to_string(i).size();
              return total;
            }());
}

}  // namespace
