// Per-atom numbers and texts of the selection columns.
#include "trevanix/query/language/predicate/values.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"
#include "trevanix/query/execution/annotation.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/membership.hpp"

namespace trevanix::query {
namespace {

using testing::AtomSpec;
using Atoms = std::vector<std::uint32_t>;

TEST(Values, RadiusSetsAndMasses) {
  struct Case {
    std::uint8_t z;
    std::uint8_t model;
    std::optional<double> radius;
  };
  // A radius depends on the element and on the chosen set, and a gap in one set is not filled from
  // another: element 74 has a value in sets 1 and 3 but none in 0 and 2. Expected numbers are
  // floats widened to double, because the comparison is exact. Elements 0, 100 and 119 check the
  // ends of the table in set 3.
  const Case cases[] = {
      {7, 0, static_cast<double>(1.55f)},
      {74, 1, static_cast<double>(1.40f)},
      {74, 2, std::nullopt},
      {74, 0, std::nullopt},
      {74, 3, static_cast<double>(2.57f)},
      {17, 1, static_cast<double>(1.75f)},
      {17, 2, static_cast<double>(2.00f)},
      {0, 0, std::nullopt},
      {0, 3, std::nullopt},
      {119, 3, std::nullopt},
      {99, 3, static_cast<double>(2.70f)},
      {100, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    // The casts to int make the message show numbers; an eight-bit integer would be streamed as a
    // character.
    EXPECT_EQ(values::radius(c.z, c.model), c.radius) << int(c.z) << " set " << int(c.model);
  }
  EXPECT_NE(values::radius(7, 0), 1.55);  // the widened 32-bit value
  EXPECT_EQ(values::mass(1), 1.008);
  EXPECT_EQ(values::mass(118), 294.0);
  // No element means no mass, reported as an empty optional and not as zero.
  EXPECT_EQ(values::mass(0), std::nullopt);
}

TEST(Values, NumbersOfOneAtom) {
  // This atom is placed second, after a default one, so a lookup that ignores the row index would
  // return different coordinates.
  AtomSpec a;
  a.position = {1.5f, -2.0f, 3.0f};
  a.b_factor = 20.5f;
  a.occupancy = 0.5f;
  auto data = testing::build({testing::one_residue_chain({AtomSpec{}, a})});
  (void)data.annotations.insert(
      "formalcharge", core::AnnotationColumn<std::int64_t>({(std::int64_t{1} << 53) + 1, -3},
                                                           core::ValidityMask::AllPresent{2}));
  (void)data.annotations.insert("plddt", core::AnnotationColumn<std::int64_t>(
                                             {std::int64_t{1} << 53, -(std::int64_t{1} << 53)},
                                             core::ValidityMask::AllPresent{2}));
  // Selects the second atom, index 1, which is why the annotation checks through this row see the
  // second entry of each column.
  const AtomRow row{1, 0, 0, nullptr};
  const auto n = [&](Column c) { return values::numeric(data, row, c, 0); };
  EXPECT_EQ(n(Column::Index), 1.0);
  // Index counts atoms from zero and ByNumber from one, so the same atom gives 1 and 2. ModelIndex
  // and Model differ in the same way below.
  EXPECT_EQ(n(Column::ByNumber), 2.0);
  EXPECT_EQ(n(Column::AtomSiteId), 2.0);
  EXPECT_EQ(n(Column::X), 1.5);
  EXPECT_EQ(n(Column::Y), -2.0);
  EXPECT_EQ(n(Column::BFactor), 20.5);
  EXPECT_EQ(n(Column::Occupancy), 0.5);
  // No mass was set on the atom; the value follows from its element, carbon.
  EXPECT_EQ(n(Column::Mass), 12.011);
  EXPECT_EQ(n(Column::ModelIndex), 0.0);
  EXPECT_EQ(n(Column::Model), 1.0);
  // The chunk's present formal charge (0 here) wins over the annotation.
  EXPECT_EQ(n(Column::FormalCharge), 0.0);
  // Integers up to 2^53 in magnitude convert to double without loss, so both ends of that range
  // are returned. One step further, 2^53 + 1 has no exact double and yields no value.
  EXPECT_EQ(n(Column::Plddt), -9007199254740992.0);
  EXPECT_EQ(values::numeric(data, AtomRow{0, 0, 0, nullptr}, Column::Plddt, 0), 9007199254740992.0);
  // Two different reasons for an empty result: no charge was stored for this atom, and a residue
  // name is not a number.
  EXPECT_EQ(n(Column::Charge), std::nullopt);
  EXPECT_EQ(n(Column::ResidueName), std::nullopt);
  EXPECT_EQ(annotation_number(data, "formalcharge", 0), std::nullopt);  // 2^53 + 1
  // Asking for the annotation directly bypasses the chunk, so this returns the stored -3 where the
  // column lookup above returned 0.
  EXPECT_EQ(annotation_number(data, "formalcharge", 1), -3.0);
  // An atom no chunk holds has no chunk value.
  EXPECT_EQ(values::numeric(data, AtomRow{7, 0, 0, nullptr}, Column::BFactor, 0), std::nullopt);
}

TEST(Values, TextsWhereNothingIsStored) {
  testing::ChainSpec chain = testing::one_residue_chain({AtomSpec{}}, "SER");
  auto data = testing::build({chain});
  const AtomRow row{0, 0, 0, nullptr};
  // The two lookups treat an absent code differently: text_resolved gives an empty string and
  // symbol_value an empty optional. Code that has to tell absence from a value needs the second.
  EXPECT_EQ(text_resolved(data, row, Column::InsertionCode), "");
  EXPECT_EQ(symbol_value(data, row, Column::InsertionCode), std::nullopt);
  EXPECT_EQ(text_resolved(data, row, Column::AlternateLocation), "");
  EXPECT_EQ(symbol_value(data, row, Column::AlternateLocation), std::nullopt);
  EXPECT_EQ(text_resolved(data, row, Column::Element), "C");
  EXPECT_EQ(text_resolved(data, row, Column::EntityType), "polymer");
  // Index 9 does not exist in this structure. The lookup answers with a default text here, as it
  // does for the record type on the next line, instead of failing.
  EXPECT_EQ(text_resolved(data, AtomRow{0, 0, 9, nullptr}, Column::EntityType), "unknown");
  EXPECT_EQ(text_resolved(data, AtomRow{0, 9, 0, nullptr}, Column::RecordType), "ATOM");
  // Atom names and residue numbers are not served by this lookup, so the result is empty although
  // the atom has both.
  EXPECT_EQ(text_resolved(data, row, Column::AtomName), std::nullopt);
  EXPECT_EQ(text_resolved(data, row, Column::ResidueId), std::nullopt);
  // No author atom names stored: the label name stands in.
  EXPECT_EQ(text_resolved(data, row, Column::AuthAtomName), "CA");
  // The fallback works on symbols as well as on text: both columns must give the same symbol.
  EXPECT_EQ(symbol_value(data, row, Column::AuthAtomName),
            symbol_value(data, row, Column::LabelAtomName));
  // The segment text comes from an annotation that this structure lacks, and no default stands in
  // for it.
  EXPECT_EQ(text_resolved(data, row, Column::SegmentId), std::nullopt);
}

TEST(Values, RequiredAnnotations) {
  auto data = testing::build({testing::one_residue_chain({AtomSpec{}})});
  // Passes with no annotation inserted, because the chunk itself holds formal charges.
  EXPECT_TRUE(require_available(data, Column::FormalCharge).ok());
  const auto missing = require_available(data, Column::Pae);
  // Fatal, since the lines below read error().
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, core::Code::E(4003));
  EXPECT_EQ(missing.error().context_value("annotation"), "pae");
  (void)data.annotations.insert(
      "pae", core::AnnotationColumn<double>({1.0}, core::ValidityMask::AllPresent{1}));
  // The same structure passes once the column is inserted, so the answer follows the current
  // annotations.
  EXPECT_TRUE(require_available(data, Column::Pae).ok());
  (void)data.annotations.insert(
      "segid", core::AnnotationColumn<double>({1.0}, core::ValidityMask::AllPresent{1}));
  // The annotation exists but holds numbers where the segment column needs text. That is E4002, a
  // different finding from the E4003 for an absent one.
  const auto wrong = require_available(data, Column::SegmentId);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code, core::Code::E(4002));
}

TEST(Values, UnreadableValuesFailOnlyForAtomsToRead) {
  const auto data = testing::build({testing::one_residue_chain({AtomSpec{}})});
  // One atom is left to test, so "abc" has to be read as a number, and the failure names it.
  const auto o = testing::tree(data, "bfactor abc");
  ASSERT_TRUE(o.finding);
  EXPECT_EQ(o.finding->context_value("value"), "abc");
  // The left side of "and" selects nothing, so no atom reaches the right side and its unreadable
  // value raises no finding.
  EXPECT_EQ(testing::tree(data, "none and bfactor abc").atoms, Atoms{});
  const AnalysisPolicy policy;
  const auto empty =
      membership(data, core::AtomSelection::empty(), Column::BFactor, {"abc"}, policy);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_empty());
  // A hyphen makes no range in a text column: "A-C" is compared as a whole name and misses chain
  // A. Inside brackets it is a character range and matches.
  EXPECT_EQ(testing::tree(data, "chain A-C").atoms, Atoms{});
  EXPECT_EQ(testing::tree(data, "chain [A-C]").atoms, Atoms{0});
  // Both values match the same atom, which is still listed once.
  EXPECT_EQ(testing::tree(data, "name C* CA").atoms, Atoms{0});
}

}  // namespace
}  // namespace trevanix::query
