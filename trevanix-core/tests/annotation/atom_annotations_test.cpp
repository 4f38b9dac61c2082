/*
 * Checks annotation columns, which keep a presence state beside every value, and the collection
 * that files such columns under names. Column tests build from a list of value and state pairs,
 * then read it back through the values, the validity mask and single-row lookup. Collection tests
 * insert columns and look at what a later lookup, a second insert under the same name and an
 * iteration return. Every test builds its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "trevanix/core/annotation/atom_annotations.hpp"

namespace trevanix::core {
namespace {

AnnotationColumn<double> reals(std::vector<std::pair<double, Presence>> entries) {
  auto column = AnnotationColumn<double>::from_entries(entries);
  // EXPECT is needed here because gtest's ASSERT macros return void and do not compile in a
  // function that returns a value.
  EXPECT_TRUE(column.ok());
  return std::move(column).value();
}

TEST(AnnotationColumn, FromEntriesKeepsValuesAndStates) {
  const auto column = reals({{1.5, Presence::Present}, {0.0, Presence::Absent}});
  EXPECT_EQ(column.values(), (std::vector<double>{1.5, 0.0}));
  EXPECT_EQ(column.rows(), 2u);
  EXPECT_EQ(column.validity().get(0), Presence::Present);
  EXPECT_EQ(column.validity().get(1), Presence::Absent);
  // A row that is not present still gives its stored value along with its state; only a row past
  // the end, here 2 of 2, gives nullopt.
  EXPECT_EQ(column.get(1), (std::pair{0.0, Presence::Absent}));
  EXPECT_EQ(column.get(2), std::nullopt);
}

TEST(AnnotationColumn, AllPresentStoresNoBits) {
  const auto column = reals({{1.0, Presence::Present}, {2.0, Presence::Present}});
  ASSERT_NE(column.validity().as_all_present(), nullptr);
  EXPECT_EQ(column.rows(), 2u);
  const auto empty = reals({});
  EXPECT_EQ(empty.rows(), 0u);
  EXPECT_TRUE(empty.values().empty());
}

TEST(AnnotationColumn, OtherValueTypes) {
  const std::vector<std::pair<bool, Presence>> flags{{true, Presence::Present},
                                                     {false, Presence::Unknown}};
  const auto booleans = AnnotationColumn<bool>::from_entries(flags);
  ASSERT_TRUE(booleans.ok());
  EXPECT_EQ(booleans->get(0), (std::pair{true, Presence::Present}));
  EXPECT_EQ(booleans->get(1), (std::pair{false, Presence::Unknown}));
  const std::vector<std::pair<SymbolId, Presence>> symbols{{7, Presence::Present}};
  const auto ids = AnnotationColumn<SymbolId>::from_entries(symbols);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(ids->values(), (std::vector<SymbolId>{7}));
}

TEST(AtomAnnotations, SecondInsertUnderANameReturnsTheFirst) {
  AtomAnnotations annotations;
  const auto first = reals({{1.0, Presence::Present}});
  const auto second = reals({{2.0, Presence::Present}});
  EXPECT_FALSE(annotations.insert("charge", first).has_value());
  const AtomAnnotation* stored = annotations.get("charge");
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(std::get<AnnotationColumn<double>>(*stored).shares_values_with(first));

  const auto replaced = annotations.insert("charge", second);
  ASSERT_TRUE(replaced.has_value());
  // The index is the position of the double column among the variant's alternatives, so reordering
  // them breaks this line.
  ASSERT_EQ(replaced->index(), 2u);  // Real
  EXPECT_EQ(std::get<AnnotationColumn<double>>(*replaced).values(), (std::vector<double>{1.0}));
  EXPECT_EQ(std::get<AnnotationColumn<double>>(*annotations.get("charge")).values(),
            (std::vector<double>{2.0}));
  EXPECT_EQ(annotations.columns().size(), 1u);
}

TEST(AtomAnnotations, NamesAreExactAndOrderedByBytes) {
  AtomAnnotations annotations;
  const std::vector<std::pair<std::int64_t, Presence>> one{{1, Presence::Present}};
  auto column = AnnotationColumn<std::int64_t>::from_entries(one);
  ASSERT_TRUE(column.ok());
  // Byte order puts "C" (67) before "a" (97), and the name starting with byte 0xC3 (195) last,
  // which holds only if bytes compare as unsigned.
  for (const char* name : {"radius", "Charge", "charge", "autodock_type", "\xC3\xA9"}) {
    annotations.insert(name, *column);
  }
  // Lookup neither folds case nor trims a trailing space.
  EXPECT_EQ(annotations.get("CHARGE"), nullptr);
  EXPECT_EQ(annotations.get("charge "), nullptr);
  EXPECT_NE(annotations.get("Charge"), nullptr);
  std::vector<std::string> order;
  for (const auto& [name, value] : annotations.columns()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"Charge", "autodock_type", "charge", "radius",
                                             "\xC3\xA9"}));
}

TEST(AtomAnnotations, CopiesShareValues) {
  const AtomAnnotation original = reals({{3.0, Presence::Present}});
  const AtomAnnotation copy = original;
  EXPECT_TRUE(std::get<AnnotationColumn<double>>(copy).shares_values_with(
      std::get<AnnotationColumn<double>>(original)));
}

}  // namespace
}  // namespace trevanix::core
