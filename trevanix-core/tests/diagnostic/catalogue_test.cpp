// The catalogue checked row by row against the checked-in golden table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/core/diagnostic/code.hpp"

namespace trevanix::core {
namespace {

// Every cell stays text, so the comparison covers the printed forms of code and severity and not
// only their values.
struct GoldenRow {
  std::string code;
  std::string severity;
  std::string message;
  std::string hint;
};

// Uses EXPECT throughout because the fatal ASSERT macros need a function returning void. A file
// that cannot be opened therefore yields an empty list, and the row count check in the caller
// stops the test.
std::vector<GoldenRow> read_golden() {
  std::ifstream in(std::string(VX_TEST_SOURCE_DIR) + "/data/catalogue.tsv");
  EXPECT_TRUE(in.good()) << "golden catalogue missing";
  std::vector<GoldenRow> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      // The cells below are taken by position, so a reordered header has to fail here.
      EXPECT_EQ(line, "code\tseverity\tmessage\thint");
      header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    // Splitting with getline yields no cell after a trailing tab, so a row with an empty hint has
    // three cells and fails this check.
    EXPECT_EQ(cells.size(), 4u) << line;
    // The failed check above does not stop the function, and the next line would index past the
    // end.
    if (cells.size() != 4) continue;
    rows.push_back({cells[0], cells[1], cells[2], cells[3]});
  }
  return rows;
}

// "TREVANIX-E1001" -> Code::E(1001), parsed independently of Code::text.
Code parse_code(const std::string& text) {
  // The layout is nine characters of prefix, the class letter at index 9 and digits from index 10.
  // The length of 14 thus allows exactly four digits.
  EXPECT_EQ(text.substr(0, 9), "TREVANIX-");
  EXPECT_EQ(text.size(), 14u);
  const char letter = text.at(9);
  EXPECT_TRUE(letter == 'E' || letter == 'W') << text;
  const auto number = static_cast<std::uint16_t>(std::stoi(text.substr(10)));
  return letter == 'E' ? Code::E(number) : Code::W(number);
}

TEST(Catalogue, MatchesGoldenTableRowByRow) {
  const std::vector<GoldenRow> golden = read_golden();
  const auto rows = catalogue();
  ASSERT_EQ(golden.size(), 98u);
  // Equal sizes must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(rows.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) {
    SCOPED_TRACE(golden[i].code);
    const CodeEntry& row = rows[i];
    EXPECT_EQ(row.code.text(), golden[i].code);
    EXPECT_EQ(severity_name(row.severity), golden[i].severity);
    EXPECT_EQ(row.message, golden[i].message);
    EXPECT_EQ(row.hint, golden[i].hint);
    // Lookup by the parsed code lands on exactly this row.
    EXPECT_EQ(Code::entry(parse_code(golden[i].code)), &row);
  }
}

TEST(Catalogue, ErrorRowsPrecedeWarningRows) {
  const auto rows = catalogue();
  std::size_t errors = 0;
  while (errors < rows.size() && rows[errors].code.code_class == CodeClass::E) ++errors;
  EXPECT_EQ(errors, 73u);
  // The count above stopped at the first row that is not an error. Requiring warnings from there
  // on proves that the classes do not interleave; with 98 rows in total, 25 remain.
  for (std::size_t i = errors; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].code.code_class, CodeClass::W) << rows[i].code.text();
  }
}

// Number 1001 is registered in both classes with different severities and messages, so a lookup by
// number alone would return the wrong row for one of them.
TEST(Catalogue, ClassIsPartOfTheKey) {
  const CodeEntry* e1001 = Code::entry(Code::E(1001));
  const CodeEntry* w1001 = Code::entry(Code::W(1001));
  ASSERT_NE(e1001, nullptr);
  ASSERT_NE(w1001, nullptr);
  EXPECT_EQ(e1001->severity, Severity::Breaking);
  EXPECT_EQ(e1001->message, "format could not be determined");
  EXPECT_EQ(w1001->severity, Severity::Loose);
  EXPECT_EQ(w1001->message, "trailing content after the final block");
}

TEST(Catalogue, UnregisteredCodesHaveNoEntry) {
  // Just before the first row, between rows, past the last row, and numbers
  // registered only in the other class.
  for (const Code code : {Code::E(0), Code::E(42), Code::E(1000), Code::E(1002), Code::E(9002),
                          Code::W(0), Code::W(1401), Code::W(6005), Code::W(65535),
                          Code::E(65535)}) {
    EXPECT_EQ(Code::entry(code), nullptr) << code.text();
  }
}

TEST(Catalogue, CodeTextIsZeroPaddedToFourDigits) {
  const struct {
    Code code;
    const char* text;
  } cases[] = {
      {Code::E(1001), "TREVANIX-E1001"}, {Code::W(1901), "TREVANIX-W1901"},
      {Code::E(42), "TREVANIX-E0042"},   {Code::W(0), "TREVANIX-W0000"},
      {Code::E(12345), "TREVANIX-E12345"},
  };
  // Four digits is a minimum width: 42 becomes 0042, while 12345 keeps all five digits.
  for (const auto& c : cases) EXPECT_EQ(c.code.text(), c.text);
}

TEST(Catalogue, CodesOrderByClassThenNumber) {
  // 9001 is the larger number, yet it sorts first because the class is compared before the number.
  EXPECT_LT(Code::E(9001), Code::W(1001));
  EXPECT_LT(Code::E(1001), Code::E(1101));
  EXPECT_NE(Code::E(1901), Code::W(1901));
}

}  // namespace
}  // namespace trevanix::core
