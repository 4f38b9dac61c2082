// Models and ensembles: runs of model numbers, the dense test and the three
// lowering paths, on small hand-built files.
#include "trevanix/bcif/reader/projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reader/bcif_file.hpp"
#include "trevanix/bcif/reader/binary_atom_row.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using namespace bcif_test;
using trevanix::bcif::AtomColumns;
using trevanix::bcif::BinaryAtomRow;
using trevanix::bcif::ColumnValues;
using trevanix::bcif::DecodedColumn;
using trevanix::bcif::FloatWidth;
using trevanix::bcif::ModelRange;
using trevanix::bcif::ReadResult;
using trevanix::cif::Field;
using trevanix::core::Code;
using trevanix::core::ReadOptions;
using trevanix::core::Structure;

// The structure's model table is copied into a plain vector so that it compares directly with an
// expected list; repeated numbers and their order are kept.
std::vector<std::int32_t> model_numbers(const Structure& s) {
  const auto& table = s.data().topology.models.model_num;
  return std::vector<std::int32_t>(table.begin(), table.end());
}

enum class Form { Single, Dense, Ragged };

// Single has no accessor of its own here: it is what remains when both as_dense and as_ragged give
// null.
Form form_of(const Structure& s) {
  const auto& coords = s.data().coords;
  if (coords.as_dense()) return Form::Dense;
  if (coords.as_ragged()) return Form::Ragged;
  return Form::Single;
}

// Dense ensembles are counted by coordinate frames and ragged ones by their per-model structures.
// Anything else counts as 1, which is why the "no rows" case below expects 1 and not 0.
std::size_t model_count(const Structure& s) {
  const auto& coords = s.data().coords;
  if (const auto* d = coords.as_dense()) return d->frames.size();
  if (const auto* r = coords.as_ragged()) return r->models.size();
  return 1;
}

// The encoded bytes live only until this returns, while the tests go on using the result, so they
// depend on the result holding no view into the file.
ReadResult read_file(const AtomSite& site, ReadOptions options = {}) {
  const Bytes file = site.file();
  return trevanix::bcif::read(file.span(), options);
}

// Each case starts from two models of two atoms that agree, or builds its own runs, and changes
// one thing. Dense needs runs of equal length whose compared columns match row by row; one
// difference makes the ensemble ragged. set replaces a column of the same name, so a second set on
// one site undoes the first.
TEST(ModelProjection, DenseOrRagged) {
  const auto equal = atom_site_of({1, 1, 2, 2});
  struct Case {
    const char* name;
    AtomSite site;
    Form form;
    std::size_t models;
    ReadOptions options = {};
  };
  std::vector<Case> cases;
  cases.push_back({"equal runs, ids counting on", equal, Form::Dense, 2});
  {
    AtomSite s = equal;
    // Rows 0 and 1 are model 1, rows 2 and 3 are model 2. The first atoms agree at 10, the second
    // differ, 11 against 11.5, and that is enough for Ragged.
    s.set(float_column("B_iso_or_equiv", {10, 11, 10, 11.5}));
    cases.push_back({"one B-factor differs", s, Form::Ragged, 2});
  }
  {
    AtomSite s = equal;
    // Mask 1 stands for "." and 2 for "?". The stored strings are all empty, so the masks alone
    // separate row 0 from row 2.
    s.set(text_column("label_alt_id", {"", "", "", ""}, std::vector<std::int32_t>{1, 1, 2, 1}));
    cases.push_back({"alt . against ?", s, Form::Ragged, 2});
    // Row 0 pairs with row 2 (both ".") and row 1 with row 3 (both "?"). Differing nulls within
    // one model do no harm; the comparison runs across models.
    s.set(text_column("label_alt_id", {"", "", "", ""}, std::vector<std::int32_t>{1, 2, 1, 2}));
    cases.push_back({"alt . and ? repeated", s, Form::Dense, 2});
  }
  {
    AtomSite s = equal;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is not equal to itself, so the same NaN in both models still counts as a difference.
    s.set(float_column("occupancy", {nan, 1, nan, 1}));
    cases.push_back({"NaN occupancy", s, Form::Ragged, 2});
    // Start again from the equal atoms; the NaN occupancy left in s would force Ragged and hide
    // what the coordinate does.
    s = equal;
    s.set(float_column("Cartn_y", {nan, 1, nan, 1}));
    // Validation marks the NaN position itself; only the ensemble form
    // matters here.
    ReadOptions recover;
    recover.strictness = trevanix::core::Strictness::Recover;
    // The coordinates are what frames are allowed to differ in, so a NaN there does not break the
    // dense form as it did in occupancy. Recover keeps the bad position from failing the read.
    cases.push_back({"NaN coordinate", s, Form::Dense, 2, recover});
  }
  {
    AtomSite s = equal;
    // Columns the reader has no slot for take part in the dense test too: 6 against 7 in the
    // second atom keeps the models apart.
    s.set(int_column("pdbx_extra", {5, 6, 5, 7}));
    cases.push_back({"extra column differs", s, Form::Ragged, 2});
    s.set(int_column("pdbx_extra", {5, 6, 5, 6}));
    cases.push_back({"extra column agrees", s, Form::Dense, 2});
  }
  {
    AtomSite s = atom_site_of({1, 1, 2, 2, 2});
    // Run lengths differ, so no remaining column is ever decoded.
    s.set(damaged_column("pdbx_extra"));
    cases.push_back({"1 1 2 2 2", s, Form::Ragged, 2});
  }
  {
    AtomSite s = equal;
    // The B-factors already differ, 11 against 12, so the test ends before the damaged extra
    // column is decoded and the read succeeds. DamagedExtraColumnFailsWhenTheAtomsAgree covers the
    // opposite order.
    s.set(float_column("B_iso_or_equiv", {10, 11, 10, 12}));
    s.set(damaged_column("pdbx_extra"));
    cases.push_back({"damaged extra after a failed test", s, Form::Ragged, 2});
  }
  // Runs follow the rows, not the distinct numbers: the return to model 1 opens a third run, so
  // six rows give three frames of two atoms.
  cases.push_back({"1 2 1 equal", atom_site_of({1, 1, 2, 2, 1, 1}), Form::Dense, 3});
  // Rows without a model number count as model 1, so all four rows form one run and no ensemble
  // arises.
  cases.push_back({"every model number unknown",
                   atom_site_of({std::nullopt, std::nullopt, std::nullopt, std::nullopt}), Form::Single, 1});
  cases.push_back({"no model numbers", [] {
                     AtomSite s = atom_site_of({1, 1, 1, 1});
                     // This relies on atom_site_of putting the model number column last; a column
                     // added after it would be dropped in its place.
                     s.columns.pop_back();
                     return s;
                   }(),
                   Form::Single, 1});
  cases.push_back({"no rows", atom_site_of({}), Form::Single, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = read_file(c.site, c.options);
    ASSERT_TRUE(r.ok()) << r.error()[0].text();
    const Structure& s = r.value().structure;
    EXPECT_EQ(form_of(s), c.form);
    EXPECT_EQ(model_count(s), c.models);
    if (c.form == Form::Dense) {
      // A dense structure counts the atoms of one frame, not the rows of the file: 4 / 2 = 2, and
      // 6 / 3 = 2 for the "1 2 1" case.
      EXPECT_EQ(s.atom_count(), c.site.rows / c.models);
    }
  }
}

// Ragged models keep the number of their own run, so a number may occur twice. For 1 1 2 1 1 the
// runs have lengths 2, 1 and 2 and the table reads 1, 2, 1; the outer two are not merged.
TEST(ModelProjection, ModelNumbersFollowTheRuns) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int32_t>> models;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      // The unknown row counts as model 1: three runs of lengths 2, 1, 1.
      {"2 2 ? 2", {2, 2, std::nullopt, 2}, {2, 1, 2}},
      {"1 2 1 unequal", {1, 1, 2, 1, 1}, {1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = read_file(atom_site_of(c.models));
    ASSERT_TRUE(r.ok()) << r.error()[0].text();
    const Structure& s = r.value().structure;
    ASSERT_EQ(form_of(s), Form::Ragged);
    EXPECT_EQ(model_numbers(s), c.expected);
    EXPECT_EQ(model_count(s), c.expected.size());
  }
}

// With equal runs and agreeing slotted columns the dense test has to go on to the extra column,
// and the failure to decode it becomes the finding of the whole read.
TEST(ModelProjection, DamagedExtraColumnFailsWhenTheAtomsAgree) {
  AtomSite s = atom_site_of({1, 1, 2, 2});
  s.set(damaged_column("pdbx_extra"));
  const ReadResult r = read_file(s);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].code, Code::E(1401));
  EXPECT_EQ(r.error()[0].context_value("actual").value_or(""), "3");
  // first_model_only never looks at it.
  ReadOptions first;
  first.first_model_only = true;
  const ReadResult one = read_file(s, first);
  ASSERT_TRUE(one.ok()) << one.error()[0].text();
  EXPECT_EQ(form_of(one.value().structure), Form::Single);
  // The first run alone is lowered, two of the four rows.
  EXPECT_EQ(one.value().structure.atom_count(), 2u);
}

// The projection is built by hand to fix the stored width. Each row is its own one-atom model, and
// the B-factors differ by 1e-12, far below the spacing of 32-bit floats near 10. Narrowing before
// the comparison would make them equal and the result Dense.
TEST(ModelProjection, DenseTestSeesStoredValuesBeforeNarrowing) {
  // Equal as 32-bit floats, not as stored 64-bit values.
  trevanix::bcif::Projection p;
  p.columns.rows = 2;
  p.columns.slots[Field::BIsoOrEquiv].emplace(
      ColumnValues{ColumnValues::Floats{std::vector<double>{10, 10.000000000001}}}, std::nullopt);
  p.columns.slots[Field::PdbxPdbModelNum].emplace(ColumnValues{trevanix::bcif::narrow_integers({1, 2})},
                                                  std::nullopt);
  // finish_projection needs a data block; without one it would stop at the E1106 finding tested
  // below.
  p.document.add_block("x");
  // No coordinates at all: only the ensemble form matters here.
  p.options.strictness = trevanix::core::Strictness::Recover;
  const ReadResult r = trevanix::bcif::finish_projection(std::move(p));
  ASSERT_TRUE(r.ok()) << r.error()[0].text();
  EXPECT_EQ(form_of(r.value().structure), Form::Ragged);
  EXPECT_EQ(model_numbers(r.value().structure), (std::vector<std::int32_t>{1, 2}));
}

// With neither rows nor a block, the missing block is reported first, as a code without context or
// message.
TEST(ModelProjection, NoDataBlockIsOneBareFinding) {
  trevanix::bcif::Projection p;
  p.columns.rows = 0;
  const ReadResult r = trevanix::bcif::finish_projection(std::move(p));
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].code, Code::E(1106));
  EXPECT_TRUE(r.error()[0].context.empty());
  EXPECT_FALSE(r.error()[0].message.has_value());
}

// Fills one slot and leaves the others empty, which the row view treats as absent columns. rows is
// given separately and is not checked against the number of values.
AtomColumns columns_of(Field field, ColumnValues values, std::uint64_t rows) {
  AtomColumns c;
  c.rows = rows;
  c.slots[field.index()].emplace(std::move(values), std::nullopt);
  return c;
}

// The typed getters do not convert freely: 12.5 has an identifier text and a float value but no
// integer or text. Integers do widen to float, -3 to -3.0, and a whole float such as 2.0 is
// written "2".
TEST(ModelProjection, RowViewTypedAccess) {
  const AtomColumns floats =
      columns_of(Field::AuthSeqId, ColumnValues{ColumnValues::Floats{std::vector<double>{12.5, 2.0, -0.0}}}, 3);
  const AtomColumns ints =
      columns_of(Field::AuthSeqId, ColumnValues{trevanix::bcif::narrow_integers({-3, 40000})}, 2);
  BinaryAtomRow f(floats, 0);
  EXPECT_EQ(f.identifier(Field::AuthSeqId), "12.5");
  EXPECT_FALSE(f.integer(Field::AuthSeqId).has_value());
  EXPECT_EQ(f.float_value(Field::AuthSeqId), 12.5);
  EXPECT_FALSE(f.text(Field::AuthSeqId).has_value());
  f.set_row(1);
  EXPECT_EQ(f.identifier(Field::AuthSeqId), "2");
  BinaryAtomRow i(ints, 0);
  EXPECT_EQ(i.identifier(Field::AuthSeqId), "-3");
  EXPECT_EQ(i.integer(Field::AuthSeqId), -3);
  EXPECT_EQ(i.float_value(Field::AuthSeqId), -3.0);
  EXPECT_TRUE(i.is_recorded(Field::AuthSeqId));
  // Absent columns, rows past the end and unknown fields answer nothing.
  EXPECT_FALSE(i.is_recorded(Field::LabelSeqId));
  EXPECT_EQ(i.identifier(Field::LabelSeqId), std::nullopt);
  EXPECT_FALSE(i.is_recorded(Field::None));
  // Two rows exist, 0 and 1, so row 2 is the first past the end.
  i.set_row(2);
  EXPECT_FALSE(i.integer(Field::AuthSeqId).has_value());
}

// Ranges are written model, start, end, with end exclusive. In "masked rows" row 2 is masked and
// row 4 has a mask byte that is no known kind; both fall back to model 1, so the values 2 2 5 2 2
// split into four runs. The stored 5 is ignored.
TEST(ModelProjection, ModelRunsCountRowsWithoutAnIntegerAsModelOne) {
  using Mask = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::optional<ColumnValues> values;
    std::optional<Mask> mask;
    std::uint64_t rows;
    std::vector<ModelRange> expected;
  };
  const auto ints = [](std::vector<std::int64_t> v) {
    return ColumnValues{trevanix::bcif::narrow_integers(v)};
  };
  const Case cases[] = {
      {"masked rows", ints({2, 2, 5, 2, 2}), Mask{0, 0, 1, 0, 3}, 5,
       {{2, 0, 2}, {1, 2, 3}, {2, 3, 4}, {1, 4, 5}}},
      {"unknown everywhere", ints({4, 4}), Mask{2, 2}, 2, {{1, 0, 2}}},
      {"rows past the values", ints({3, 3}), std::nullopt, 4, {{3, 0, 2}, {1, 2, 4}}},
      {"wide integers", ints({5'000'000'000, 5'000'000'000, 1}), std::nullopt, 3,
       {{5'000'000'000, 0, 2}, {1, 2, 3}}},
      {"floats are no integers", ColumnValues{ColumnValues::Floats{std::vector<double>{2, 2, 3}}},
       std::nullopt, 3, {{1, 0, 3}}},
      {"no column", std::nullopt, std::nullopt, 3, {{1, 0, 3}}},
      {"no rows", ints({}), std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtomColumns columns;
    columns.rows = c.rows;
    // Without values the slot stays empty, which is how the "no column" case differs from a column
    // holding no values.
    if (c.values) columns.slots[Field::PdbxPdbModelNum].emplace(*c.values, c.mask);
    const std::vector<ModelRange> runs = trevanix::bcif::model_runs(columns);
    EXPECT_EQ(runs, c.expected);
    // Each run holds rows of its model number as the row view reads it.
    for (const ModelRange& run : runs) {
      // model_runs and model_number must agree on the fallback to model 1, so each row of a run is
      // read back singly.
      for (std::uint64_t r = run.start; r < run.end; ++r) {
        EXPECT_EQ(trevanix::bcif::model_number(columns, r), run.model) << r;
      }
    }
  }
}

TEST(ModelProjection, SameModelsComparesByKindAndValue) {
  using Floats = std::vector<double>;
  // Two models of two rows: row 0 is compared with row 2 and row 1 with row 3.
  const std::vector<ModelRange> runs = {{1, 0, 2}, {2, 2, 4}};
  const auto same = [&](ColumnValues v, std::optional<std::vector<std::uint8_t>> mask = std::nullopt) {
    return trevanix::bcif::same_models(DecodedColumn(std::move(v), std::move(mask)), runs);
  };
  // Values compare as numbers, not as bits, so 0.0 equals -0.0.
  EXPECT_TRUE(same(ColumnValues{ColumnValues::Floats{Floats{0.0, 1, -0.0, 1}}}));
  EXPECT_FALSE(same(ColumnValues{ColumnValues::Floats{Floats{0.0, 1, 0.0, 2}}}));
  // Nulls compare by kind: "." equals ".", not "?", nor a value.
  EXPECT_TRUE(same(ColumnValues{ColumnValues::Floats{Floats{0, 1, 5, 1}}}, std::vector<std::uint8_t>{1, 0, 1, 0}));
  EXPECT_FALSE(same(ColumnValues{ColumnValues::Floats{Floats{0, 1, 0, 1}}}, std::vector<std::uint8_t>{1, 0, 2, 0}));
  EXPECT_FALSE(same(ColumnValues{ColumnValues::Floats{Floats{0, 1, 0, 1}}}, std::vector<std::uint8_t>{1, 0, 0, 0}));
  // Only the shorter length is compared.
  EXPECT_TRUE(trevanix::bcif::same_models(
      DecodedColumn(ColumnValues{ColumnValues::Floats{Floats{1, 2, 1}}}, std::nullopt),
      std::vector<ModelRange>{{1, 0, 2}, {2, 2, 3}}));
  EXPECT_TRUE(same(ColumnValues{trevanix::bcif::narrow_integers({1, 2, 1, 2})}));
  // A mask byte that reads as nothing equals nothing, itself included.
  EXPECT_FALSE(same(ColumnValues{trevanix::bcif::narrow_integers({1, 2, 1, 2})},
                    std::vector<std::uint8_t>{7, 0, 7, 0}));
  // A single run has nothing to be compared with and so counts as the same.
  EXPECT_TRUE(trevanix::bcif::same_models(DecodedColumn(ColumnValues{ColumnValues::Floats{Floats{1}}}, std::nullopt),
                                          std::vector<ModelRange>{{1, 0, 1}}));
}

// Narrowing is lossy: 0.1 becomes the nearest 32-bit float and 1e300 overflows to infinity. A
// column of floats in an identifier slot such as AuthSeqId must keep 64 bits, since its text is
// made from the value.
TEST(ModelProjection, FloatsNarrowedOnlyInFloatSlots) {
  AtomColumns c;
  c.rows = 2;
  c.slots[Field::BIsoOrEquiv].emplace(ColumnValues{ColumnValues::Floats{std::vector<double>{0.1, 1e300}}},
                                      std::nullopt);
  c.slots[Field::AuthSeqId].emplace(ColumnValues{ColumnValues::Floats{std::vector<double>{0.1, 2}}}, std::nullopt);
  c.compact_floats_for_lowering();
  const auto& b = std::get<ColumnValues::Floats>(c.slots[Field::BIsoOrEquiv]->values().v);
  EXPECT_EQ(b.width(), FloatWidth::F32);
  EXPECT_EQ(c.slots[Field::BIsoOrEquiv]->value(0)->as_float(), static_cast<double>(0.1f));
  EXPECT_TRUE(std::isinf(*c.slots[Field::BIsoOrEquiv]->value(1)->as_float()));
  EXPECT_EQ(std::get<ColumnValues::Floats>(c.slots[Field::AuthSeqId]->values().v).width(), FloatWidth::F64);
}

}  // namespace
