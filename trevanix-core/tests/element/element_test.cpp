// Element symbols and atomic numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "trevanix/core/element/element.hpp"
#include "trevanix/core/symbol/canonical.hpp"

namespace trevanix::core {
namespace {

TEST(Element, FromSymbol) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::optional<std::uint8_t> z;
  } cases[] = {
      {" fe ", 26}, {"FE", 26}, {"fE", 26}, {"Fe", 26},
      {"D", 1}, {"d", 1}, {"T", 1}, {"t", 1}, {"H", 1}, {"h", 1},
      {"Og", 118}, {"OG", 118}, {"Ts", 117}, {"C", 6}, {"c", 6}, {"Ca", 20}, {"U", 92},
      {"X", std::nullopt}, {"Xx", std::nullopt}, {"C1", std::nullopt},
      {"CAL", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
      {"Dd", std::nullopt}, {"1", std::nullopt}, {"@", std::nullopt}, {"[", std::nullopt},
      {"`", std::nullopt}, {"{", std::nullopt}, {"Q", std::nullopt}, {"J", std::nullopt},
      {"F e", std::nullopt}, {"\0"sv, std::nullopt}, {"N\0"sv, std::nullopt},
      // Unicode white space is trimmed from both ends.
      {"\tc\n", 6}, {"\r\v\fN ", 7},
      {"\xC2\xA0" "Fe" "\xC2\x85", 26},          // U+00A0, U+0085
      {"\xE3\x80\x80" "Na" "\xE2\x80\x83", 11},  // U+3000, U+2003
      {"\xE1\x9A\x80" "k" "\xE2\x80\xA8", 19},   // U+1680, U+2028
      {"\xE2\x80\xAF" "zn" "\xE2\x81\x9F", 30},  // U+202F, U+205F
      {"\xE2\x80\x8A" "S" "\xE2\x80\xA9", 16},   // U+200A, U+2029
      // Not white space: zero-width space, non-space bytes, a lone lead byte.
      {"\xE2\x80\x8B" "Fe", std::nullopt},
      {"\xC2" "Fe", std::nullopt},
      {"Fe" "\xC2", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Element> got = Element::from_symbol(c.text);
    if (c.z.has_value()) {
      ASSERT_TRUE(got.has_value()) << '"' << c.text << '"';
      EXPECT_EQ(got->z, *c.z) << '"' << c.text << '"';
    } else {
      EXPECT_FALSE(got.has_value()) << '"' << c.text << '"';
    }
  }
}

TEST(Element, SymbolTables) {
  EXPECT_EQ(ELEMENT_SYMBOLS[0], "");
  EXPECT_EQ(ELEMENT_SYMBOLS[1], "H");
  EXPECT_EQ(ELEMENT_SYMBOLS[2], "He");
  EXPECT_EQ(ELEMENT_SYMBOLS[26], "Fe");
  EXPECT_EQ(ELEMENT_SYMBOLS[74], "W");
  EXPECT_EQ(ELEMENT_SYMBOLS[117], "Ts");
  EXPECT_EQ(ELEMENT_SYMBOLS[118], "Og");

  std::size_t filled = 0;
  for (const std::uint8_t z : ELEMENT_BY_SYMBOL) filled += z != 0 ? 1 : 0;
  EXPECT_EQ(filled, 118u);
  // No cell for deuterium or tritium: the name-based inference reads the
  // table directly and must not see them as elements.
  EXPECT_EQ(ELEMENT_BY_SYMBOL[('D' - 'A') * 27], 0);
  EXPECT_EQ(ELEMENT_BY_SYMBOL[('T' - 'A') * 27], 0);

  for (std::size_t z = 1; z <= 118; ++z) {
    const std::string_view symbol = ELEMENT_SYMBOLS[z];
    SCOPED_TRACE(std::string(symbol));
    ASSERT_TRUE(symbol.size() == 1 || symbol.size() == 2);
    const std::size_t second =
        symbol.size() == 2 ? static_cast<std::size_t>(symbol[1] - 'a' + 1) : 0;
    const std::size_t cell = static_cast<std::size_t>(symbol[0] - 'A') * 27 + second;
    EXPECT_EQ(ELEMENT_BY_SYMBOL[cell], z);
    const auto parsed = Element::from_symbol(symbol);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->z, z);
    // The upper-case canonical symbol of Z has id Z - 1 and reads back as Z.
    const std::string_view canonical_text = canonical::SYMBOLS[z - 1];
    std::string upper(symbol);
    for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    EXPECT_EQ(canonical_text, upper);
    const auto from_canonical = Element::from_symbol(canonical_text);
    ASSERT_TRUE(from_canonical.has_value());
    EXPECT_EQ(from_canonical->z, z);
  }
}

}  // namespace
}  // namespace trevanix::core
