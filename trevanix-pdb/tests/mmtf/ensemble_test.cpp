/*
 * Checks how the models of one MMTF file become one structure. Models with the same topology share
 * one set of atom tables and add a coordinate frame each, while a file whose models differ becomes
 * a ragged list of separate structures. Synthetic files from models() are altered, built and
 * passed to reader::lower, and the tests then ask which coordinate store came out. One test drives
 * the model builder, the topology comparison and the frame extraction directly, and another reads
 * real files through read_mmtf. The file builder numbers atoms across the whole file, so an
 * expected coordinate also tells which model it came from.
 */
#include "trevanix/pdb/mmtf/ensemble.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "mmtf/file_builder.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/validate/validate.hpp"
#include "trevanix/pdb/mmtf/model_builder.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using namespace trevanix::pdb::mmtf;
using mmtf_test::TestFile;

using mmtf_test::summary;

// `n` models, each one chain "A" of two ALA groups.
TestFile models(std::size_t n) {
  TestFile t = mmtf_test::one_chain();
  // Copying models[0] repeats its chain names, group ids and sequence indices, so the copies agree
  // in topology. An `n` of 0 still gives one model, because one_chain() already holds it.
  for (std::size_t m = 1; m < n; ++m) t.models.push_back(t.models[0]);
  return t;
}

// Gives each model as (first chain, chain count, model number), so one comparison covers the three
// parallel columns.
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t>> model_rows(const core::StructureData& d) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::int32_t>> rows;
  const auto& m = d.topology.models;
  for (std::size_t k = 0; k < m.len(); ++k) rows.emplace_back(m.first_chain[k], m.chain_count[k], m.model_num[k]);
  return rows;
}

TEST(MmtfEnsemble, MatchingModelsAreDenseFrames) {
  File f = models(2).build();
  // Occupancies and B-factors of the second model differ; only positions survive.
  auto read = reader::lower(std::move(f), {});
  ASSERT_TRUE(read.ok()) << summary(read.error());
  const core::Structure s = std::move(read.value());
  const auto* dense = s->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  ASSERT_EQ(dense->frames.size(), 2u);
  // Both rows point at chain 0, since a dense structure keeps one copy of the topology; the model
  // number, counted from 1, tells them apart. The outer parentheses keep the commas of the braced
  // list from splitting the macro's arguments.
  EXPECT_EQ(model_rows(s.data()), (decltype(model_rows(s.data())){{0, 1, 1}, {0, 1, 2}}));
  EXPECT_EQ(s.atom_count(), 4u);
  // With four atoms to a model, atom 0 of the second model is atom 4 of the file. The builder
  // places atom a at (a, 2a, -a), hence (4, 8, -4).
  EXPECT_EQ(s.model_positions(1)->operator[](0), (core::Point3{4, 8, -4}));
  EXPECT_EQ(s.model_positions(0)->operator[](3), (core::Point3{3, 6, -3}));
  // B-factors are 10 plus the file-wide atom index, so 10 is the first model's value; the second
  // model's atom 0 was given 14.
  EXPECT_EQ(core::AtomRef(s, 0).b_factor(), 10.0f);
  EXPECT_TRUE(s->extensions.get_as<MmtfMetadata>(kMetadataKey));
}

TEST(MmtfEnsemble, WhatMakesAModelDiffer) {
  struct Case {
    const char* what;
    std::function<void(TestFile&)> change;
    bool dense;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TestFile&) {}, true},
      {"another alternate location", [](TestFile& t) { t.alt_locs = {0, 0, 0, 0, 0, 'B', 0, 0}; }, false},
      {"sequence index -1 against 0", [](TestFile& t) { t.models[0].chains[0].groups[0].sequence_index = -1; }, false},
      {"another bond order", [](TestFile& t) {
         // File bonds use file-wide atom indices, so 5-6 is the second model's 1-2 once its first
         // atom, 4, is taken off. The pairs therefore match and only the orders, 1 and 2, differ.
         t.bond_atoms = {1, 2, 5, 6};
         t.bond_orders = {1, 2};
       }, false},
      {"the same file bond", [](TestFile& t) {
         t.bond_atoms = {1, 2, 5, 6};
         t.bond_orders = {1, 1};
       }, true},
      {"an extra residue", [](TestFile& t) { t.models[1].chains[0].groups.push_back({0, 3, 2, 0}); }, false},
      {"one atom fewer", [](TestFile& t) {
         // The new type has a single atom, which leaves the second model with three atoms against
         // four.
         t.types.push_back(mmtf_test::group_type("ALA", {"N"}, {"N"}));
         t.models[1].chains[0].groups[1].type = 1;
       }, false},
      {"another formal charge", [](TestFile& t) {
         // Copying the type keeps names, elements and bonds equal, so the charge of 1 on N is the
         // only difference.
         auto charged = t.types[0];
         charged.formal_charge_list = {1, 0};
         t.types.push_back(charged);
         t.models[1].chains[0].groups[1].type = 1;
       }, false},
      {"another split of the same atoms", [](TestFile& t) {
         // The two-atom type loses its own bond because the new types have none, and a bond
         // difference would make the models ragged. Both models then list N, CA, N, CA, split 2+2
         // in the first and 1+3 in the second, and the split alone does not count as a difference.
         t.types[0].bond_atom_list.clear();
         t.types.push_back(mmtf_test::group_type("ALA", {"N"}, {"N"}));
         t.types.push_back(mmtf_test::group_type("ALA", {"CA", "N", "CA"}, {"C", "N", "C"}));
         t.models[1].chains[0].groups = {{1, 1, 0, 0}, {2, 2, 1, 0}};
       }, true},
      {"another chain name", [](TestFile& t) { t.models[1].chains[0].name = "Q"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFile t = models(2);
    c.change(t);
    auto read = reader::lower(t.build(), {});
    ASSERT_TRUE(read.ok()) << summary(read.error());
    const core::Structure s = std::move(read.value());
    EXPECT_EQ(s->coords.as_dense() != nullptr, c.dense);
    // Checking both stores also catches a single-model store, for which both pointers would be
    // null.
    EXPECT_EQ(s->coords.as_ragged() != nullptr, !c.dense);
  }
}

TEST(MmtfEnsemble, DenseKeepsTheFirstModelsResidueRanges) {
  TestFile t = models(2);
  t.types[0].bond_atom_list.clear();
  t.types.push_back(mmtf_test::group_type("ALA", {"N"}, {"N"}));
  t.types.push_back(mmtf_test::group_type("ALA", {"CA", "N", "CA"}, {"C", "N", "C"}));
  t.models[1].chains[0].groups = {{1, 1, 0, 0}, {2, 2, 1, 0}};
  auto s = reader::lower(t.build(), {});
  ASSERT_TRUE(s.ok());
  ASSERT_NE(s->data().coords.as_dense(), nullptr);
  // The first model splits its atoms 2+2 and the second 1+3, so a count of 2 for residue 0 shows
  // that the shared table came from the first model.
  EXPECT_EQ(s->data().topology.residues.atom_count[0], 2u);
}

TEST(MmtfEnsemble, TextsCompareAcrossDictionaries) {
  // Two records whose dictionaries give the same texts different ids.
  TestFile t = mmtf_test::one_chain();
  t.models[0].chains[0].id = "CHX";  // not a canonical symbol
  File f = t.build();
  reader::Decoded d;
  d.file = f;
  // The decoded lists are filled by hand, so build_model_data can run on its own against records
  // whose dictionaries the test controls.
  d.x = d.y = d.z = {0, 1, 2, 3};
  d.group_ids = {1, 2};
  d.group_types = {0, 0};
  d.chain_ids = {"CHX"};
  auto base_one = core::StructureData::empty();
  auto base_two = core::StructureData::empty();
  // The fillers take ids in the second dictionary before "CHX" is added, which pushes it to
  // another id there. The EXPECT_NE below confirms this; with equal ids, a comparison of raw ids
  // would pass as well.
  for (const char* filler : {"zz", "yy", "xx"}) ASSERT_TRUE(reader::intern(base_two, filler).ok());
  // chain_entities assigns the chain to entity 0, so both records need that entity in place before
  // a model is built on them.
  for (auto* base : {&base_one, &base_two}) {
    ASSERT_TRUE(base->topology.entities.push_with_optional_id(std::nullopt, core::EntityKind::Polymer,
                                                             std::nullopt, {}).ok());
  }
  const std::vector<std::uint32_t> chain_entities = {0};
  // Spans the one chain, its two groups and their four atoms. The builds share this range and
  // differ in the model index passed before it, which is zero-based: index 1 becomes model number
  // 2 and index 3 becomes 4.
  const reader::ModelRange range{0, 1, 0, 2, 0, 4};
  auto one = reader::build_model_data(d, false, base_one, chain_entities, {}, 0, range);
  auto two = reader::build_model_data(d, false, base_two, chain_entities, {}, 1, range);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(one->topology.chains.label_asym_id[0], two->topology.chains.label_asym_id[0]);
  EXPECT_TRUE(reader::same_topology(*one, *two));
  EXPECT_EQ(two->topology.models.model_num[0], 2);

  d.chain_ids = {"B"};
  auto three = reader::build_model_data(d, false, base_one, chain_entities, {}, 3, range);
  ASSERT_TRUE(three.ok());
  EXPECT_FALSE(reader::same_topology(*one, *three));
  EXPECT_EQ(three->topology.models.model_num[0], 4);
  EXPECT_EQ(three->topology.models.chain_count[0], 1u);

  // Taking the frame moves the coordinates out: the frame has all four atoms, and the record is
  // left with a single block of none.
  auto frame = reader::take_frame(*three);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->atom_count(), 4u);
  ASSERT_NE(three->coords.as_single(), nullptr);
  EXPECT_EQ(three->coords.as_single()->block.atom_count(), 0u);
  // A record whose store is not a single block gives an error instead of a frame.
  three->coords = core::CoordinateStore::Dense{};
  auto not_single = reader::take_frame(*three);
  ASSERT_FALSE(not_single.ok());
  EXPECT_EQ(summary(not_single.error()), "TREVANIX-E1102 MMTF model builder produced an ensemble");
}

TEST(MmtfEnsemble, RaggedFromTheFirstDifferingModel) {
  TestFile t = models(5);
  // The third model is the mismatch. Models 1 and 2 come before it and agree, while 4 and 5 agree
  // with the first model but come after it, so each path through the reader is covered.
  t.models[2].chains[0].id = "Z";
  File f = t.build();
  f.structure_id = "5MOD";
  f.unit_cell = std::vector<float>{1, 2, 3, 90, 90, 90};
  auto s = reader::lower(std::move(f), {});
  ASSERT_TRUE(s.ok()) << summary(s.error());
  const auto& container = s.value().data();
  const auto* ragged = container.coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 5u);
  // The container numbers its models but gives them no chains: atoms and entities live in the
  // members, while the entry id, cell and metadata are also found on the container.
  EXPECT_EQ(model_rows(container),
            (decltype(model_rows(container)){{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}, {0, 0, 5}}));
  EXPECT_EQ(container.atom_count(), 0u);
  EXPECT_EQ(container.topology.entities.len(), 0u);
  EXPECT_EQ(container.entry.id, "5MOD");
  EXPECT_EQ(container.cell, ragged->models[0]->cell);
  EXPECT_TRUE(container.extensions.get_as<MmtfMetadata>(kMetadataKey));

  for (std::size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const core::Structure& member = ragged->models[k];
    EXPECT_EQ(model_rows(member.data()), (decltype(model_rows(member.data())){{0, 1, static_cast<int>(k + 1)}}));
    ASSERT_NE(member->coords.as_single(), nullptr);
    // Each member holds its own model's positions.
    EXPECT_EQ(member.positions()[0], (core::Point3{4.0f * k, 8.0f * k, -4.0f * k}));
    EXPECT_EQ(core::ChainRef(member, 0).label(), k == 2 ? "Z" : "A");
  }
  // Members before the mismatch are copies of the first model's record:
  // they share its atom tables and carry its B-factors.
  const auto& first_chunks = ragged->models[0]->chunks;
  EXPECT_TRUE(ragged->models[1]->chunks.shares_storage_with(first_chunks));
  EXPECT_EQ(core::AtomRef(ragged->models[1], 0).b_factor(), 10.0f);
  // Later members are built anew, even though they match the first model.
  EXPECT_FALSE(ragged->models[3]->chunks.shares_storage_with(first_chunks));
  // Atom 0 of the fourth model is atom 12 of the file, and 10 + 12 = 22. The second member above
  // shows 10 rather than its own 14, because its tables are shared.
  EXPECT_EQ(core::AtomRef(ragged->models[3], 0).b_factor(), 22.0f);
}

TEST(MmtfEnsemble, FailureAfterTheMismatchFailsTheRead) {
  TestFile t = models(5);
  t.models[2].chains[0].id = "Z";
  t.alt_locs.assign(20, 0);
  // Entry 13 falls in the model at index 3 (13 / 4), past the mismatch at index 2. 0xC1 is above
  // 0x7F, the last ASCII code, so the read must fail even though earlier models were fine.
  t.alt_locs[13] = 0xC1;  // an atom of model 4
  auto s = reader::lower(t.build(), {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(summary(s.error()), "TREVANIX-E1102 MMTF character is not ASCII");
}

TEST(MmtfEnsemble, CorpusEnsembles) {
  auto nmr = read_mmtf(mmtf_test::read_testdata("1l2y.mmtf"), {});
  ASSERT_TRUE(nmr.ok());
  const auto* dense = nmr->data().coords.as_dense();
  ASSERT_NE(dense, nullptr);
  ASSERT_EQ(dense->frames.size(), 38u);
  for (const auto& frame : dense->frames) EXPECT_EQ(frame.atom_count(), 304u);
  EXPECT_EQ(nmr->atom_count(), 304u);
  EXPECT_EQ(nmr->data().topology.models.len(), 38u);
  EXPECT_NE(nmr.value().model_positions(37)->operator[](0), nmr.value().model_positions(0)->operator[](0));

  auto varied = read_mmtf(mmtf_test::read_testdata("2axd.mmtf"), {});
  ASSERT_TRUE(varied.ok());
  const auto* ragged = varied->data().coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 12u);
  EXPECT_EQ(ragged->models[0].atom_count(), 1276u);
  // One atom of difference between the first model and the others is enough to make the file
  // ragged.
  for (std::size_t k = 1; k < 12; ++k) EXPECT_EQ(ragged->models[k].atom_count(), 1277u) << k;

  core::ReadOptions first_only;
  first_only.first_model_only = true;
  auto first = read_mmtf(mmtf_test::read_testdata("2axd.mmtf"), first_only);
  ASSERT_TRUE(first.ok());
  // With one model read there is nothing to compare, so the result is a plain single store and not
  // a ragged list of one.
  EXPECT_NE(first->data().coords.as_single(), nullptr);
  EXPECT_EQ(first->atom_count(), 1276u);
}

TEST(MmtfEnsemble, UnrecordedPositionsDecideDenseOrRagged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two models of four atoms; the x list is indexed by the atom's place in
  // the file, so atom 1 of model 2 is entry 5.
  const struct {
    const char* what;
    std::vector<std::size_t> unrecorded;
    bool dense;
  } cases[] = {
      {"in the second model only", {5}, false},
      {"in the first model only", {1}, false},
      {"the same atom in both", {1, 5}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    File f = models(2).build();
    std::vector<float> x(8);
    for (std::size_t a = 0; a < x.size(); ++a) x[a] = static_cast<float>(a);
    // NaN in x alone marks a position as unrecorded; y and z keep their numbers.
    for (const std::size_t a : c.unrecorded) x[a] = nan;
    f.x_coord_list = mmtf_test::f32_field(x);
    auto read = reader::lower(std::move(f), {});
    ASSERT_TRUE(read.ok()) << summary(read.error());
    const core::Structure s = std::move(read.value());
    EXPECT_EQ(s->coords.as_dense() != nullptr, c.dense);
    std::string findings;
    for (const auto& d : core::validate(s.data())) findings += d.text() + "\n";
    EXPECT_EQ(findings, "");
    if (const auto* ragged = s->coords.as_ragged()) {
      ASSERT_EQ(ragged->models.size(), 2u);
      // The ragged cases have one unrecorded entry each, so unrecorded[0] names it: entry 1 is
      // atom 1 of the first model, entry 5 is atom 1 of the second.
      EXPECT_EQ(core::AtomRef(ragged->models[0], 1).position().has_value(), c.unrecorded[0] != 1);
      EXPECT_EQ(core::AtomRef(ragged->models[1], 1).position().has_value(), c.unrecorded[0] != 5);
      // Each member keeps its own positions.
      EXPECT_EQ(ragged->models[1].positions()[0][0], 4.0f);
    } else {
      EXPECT_EQ(core::AtomRef(s, 1).position(), std::nullopt);
    }
  }
}

}  // namespace
