/*
 * Checks how reader::lower turns a decoded MMTF File into a structure, or into one error with an
 * exact text. A test builds a small valid file or decodes one from testdata, alters chosen fields,
 * lowers it, and compares either the error summary or the resulting data. Lowering takes the File
 * by value and the tests move it in, so anything needed for a later comparison is copied out
 * first. The tests of bond endpoints and bond orders call the reader's helpers directly, and the
 * last test starts from raw bytes through read_mmtf.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/cpu_clock.hpp"
#include "mmtf/file_builder.hpp"
#include "support/alloc_counter.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/pdb/mmtf/codec.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using namespace trevanix::pdb::mmtf;
using mmtf_test::TestFile;

using mmtf_test::summary;

// Folds success and failure into one string, so a table can list "ok" next to full error texts.
// The summary carries the code, the message and its context values, which means a changed wording
// fails a test too.
std::string lower_outcome(File file, const core::ReadOptions& options = {}) {
  auto s = reader::lower(std::move(file), options);
  return s.ok() ? "ok" : summary(s.error());
}

// The check is an EXPECT because gtest's fatal assertions can only be used in functions that
// return void, and this one returns the File.
File testdata_file(const char* name) {
  auto decoded = decode_mmtf_file(mmtf_test::read_testdata(name));
  EXPECT_TRUE(decoded.ok());
  return std::move(decoded.value());
}

TEST(MmtfLower, Versions) {
  // Only the part before the first dot decides: majors 0 and 1 pass, with or without minor parts,
  // and one leading plus sign is allowed.
  for (const char* version : {"1.0", "1", "0.5", "+1.0", "1.0.0", "0.2.0"}) {
    SCOPED_TRACE(version);
    File f = mmtf_test::one_chain().build();
    f.mmtf_version = version;
    EXPECT_EQ(lower_outcome(std::move(f)), "ok");
  }
  // The major part must be a number in full, so "1a.0" fails although it starts with 1.
  // 99999999999 does not fit in 32 bits and gets the same error as an unsupported major. The
  // message repeats the version text as the file gave it.
  for (const char* version : {"2.0", "v1.0", "", "+", "++1", "1a.0", "-1", "99999999999"}) {
    SCOPED_TRACE(version);
    File f = mmtf_test::one_chain().build();
    f.mmtf_version = version;
    EXPECT_EQ(lower_outcome(std::move(f)),
              std::string("TREVANIX-E1102 unsupported MMTF major version version=") + version);
  }
}

TEST(MmtfLower, FileLevelFindings) {
  // One row: a change to an otherwise valid file and the outcome it must give. The options come
  // last and have a default, so that only the limit rows need to name them.
  struct Case {
    const char* what;
    std::function<void(File&)> change;
    std::string expected;
    core::ReadOptions options = {};
  };
  // The file from one_chain has four atoms, so a limit of 4 is met exactly and passes, while 3
  // fails and reports value=4. The limit is therefore inclusive.
  core::ReadOptions limited;
  limited.limits.rows_per_category = 4;
  core::ReadOptions tight;
  tight.limits.rows_per_category = 3;
  // Where a change breaks several rules at once, the expected text also fixes which check reports
  // first. With groupsPerChain set to 3, the third group finds no entry in the two-entry type
  // list, so the missing type is reported and not the wrong sum. Rows expecting "ok" mark
  // tolerated mismatches: a short B-factor list and a model count above the number of listed
  // models.
  const std::vector<Case> cases = {
      {"numModels 0", [](File& f) { f.num_models = 0; }, "TREVANIX-E1102 required MMTF count is zero field=numModels"},
      {"numAtoms negative", [](File& f) { f.num_atoms = -1; }, "TREVANIX-E1102 MMTF count or index is negative"},
      {"count at the limit", [](File&) {}, "ok", limited},
      {"count past the limit", [](File&) {}, "TREVANIX-E1901 resource limit exceeded limit=MMTF rows value=4", tight},
      {"codec finding", [](File& f) { f.occupancy_list = mmtf_test::field(2, 1, 0); },
       "TREVANIX-E1102 unsupported or invalid MMTF codec target=floating-point codec=2"},
      {"short x", [](File& f) { f.x_coord_list = mmtf_test::f32_field({1, 2, 3}); },
       "TREVANIX-E1102 MMTF field length disagrees with declared count field=xCoordList expected=4 actual=3"},
      {"long groupsPerChain", [](File& f) { f.groups_per_chain.push_back(0); },
       "TREVANIX-E1102 MMTF field length disagrees with declared count field=groupsPerChain expected=1 actual=2"},
      {"short optional list", [](File& f) { f.b_factor_list = mmtf_test::f32_field({1}); }, "ok"},
      {"endpoints beyond numBonds", [](File& f) {
         // One declared bond allows 2 endpoints and four are given, so the length check fails
         // before the endpoints are used.
         f.bond_atom_list = mmtf_test::i32_field({0, 1, 2, 3});
         f.num_bonds = 1;
       }, "TREVANIX-E1102 MMTF field length disagrees with declared count field=bondAtomList expected=2 actual=4"},
      {"more models declared than listed", [](File& f) { f.num_models = 3; }, "ok"},
      {"groups past numGroups", [](File& f) { f.groups_per_chain[0] = 3; }, "TREVANIX-E1102 group type missing"},
      {"groups short of numGroups", [](File& f) { f.groups_per_chain[0] = 1; },
       "TREVANIX-E1102 MMTF hierarchy counts do not sum to declared totals"},
      {"chains past groupsPerChain", [](File& f) { f.chains_per_model = {2}; },
       "TREVANIX-E1102 chainsPerModel exceeds groupsPerChain"},
      {"negative chains", [](File& f) { f.chains_per_model = {-1}; }, "TREVANIX-E1102 MMTF count or index is negative"},
      {"type out of bounds", [](File& f) { f.group_type_list = mmtf_test::i32_field({0, 1}); },
       "TREVANIX-E1102 group type index is out of bounds"},
      {"no models", [](File& f) { f.chains_per_model.clear(); },
       "TREVANIX-E1102 MMTF hierarchy counts do not sum to declared totals"},
      {"odd endpoint list", [](File& f) {
         // Three endpoints stay within the 2 * 2 = 4 that two bonds allow. The length check lets
         // them pass and the odd count is what gets reported.
         f.bond_atom_list = mmtf_test::i32_field({0, 1, 2});
         f.num_bonds = 2;
       }, "TREVANIX-E1102 global bond endpoint list has odd length"},
      {"negative endpoint", [](File& f) {
         // The declared count matches the two endpoints, which leaves the sign of the second as
         // the only fault.
         f.bond_atom_list = mmtf_test::i32_field({0, -1});
         f.num_bonds = 1;
       }, "TREVANIX-E1102 MMTF count or index is negative"},
      {"five cell values", [](File& f) { f.unit_cell = std::vector<float>(5, 1.0f); },
       "TREVANIX-E1102 unitCell must contain six values"},
      {"capital Polymer", [](File& f) { f.entity_list->at(0).type = "Polymer"; },
       "TREVANIX-E1102 unsupported MMTF entity type entity_type=Polymer"},
      {"chain in two entities", [](File& f) { f.entity_list->push_back(f.entity_list->at(0)); },
       "TREVANIX-E1102 chain belongs to more than one MMTF entity"},
      {"chain in no entity", [](File& f) { f.entity_list->at(0).chain_index_list.clear(); },
       "TREVANIX-E1102 entity mapping missing"},
      {"entity chain out of bounds", [](File& f) { f.entity_list->at(0).chain_index_list.push_back(1); },
       "TREVANIX-E1102 entity chain index is out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh file, because lowering consumes it and one row's change must
    // not reach the next.
    File f = mmtf_test::one_chain().build();
    c.change(f);
    EXPECT_EQ(lower_outcome(std::move(f), c.options), c.expected);
  }
}

// Covers the entry fields and the entity table. Methods are joined with ", ", a title that was not
// set stays absent, and the six cell values split into three lengths and three angles, so 30 is
// lengths[2] and 120 is angles[2].
TEST(MmtfLower, EntryMetadataAndEntities) {
  File f = mmtf_test::one_chain().build();
  f.structure_id = "1ABC";
  f.experimental_methods = std::vector<std::string>{"A", "B"};
  f.unit_cell = std::vector<float>{10, 20, 30, 90, 90, 120};
  f.resolution = 1.5f;
  Entity water;
  water.type = "water";
  water.description = "WATER";
  Entity ligand;
  ligand.type = "macrolide";
  // The ligand comes first and owns no chain. Chain 0 must then point at entity 1, which a default
  // of 0 could not produce by accident.
  f.entity_list = std::vector<Entity>{ligand, water};
  f.entity_list->at(1).chain_index_list = {0};
  auto s = reader::lower(std::move(f), {});
  ASSERT_TRUE(s.ok()) << summary(s.error());
  const auto& d = s->data();
  EXPECT_EQ(d.entry.id, "1ABC");
  EXPECT_EQ(d.entry.method, "A, B");
  EXPECT_FALSE(d.entry.title.has_value());
  EXPECT_EQ(d.entry.resolution, 1.5f);
  ASSERT_TRUE(d.cell.has_value());
  EXPECT_EQ(d.cell->lengths[2], 30.0);
  EXPECT_EQ(d.cell->angles[2], 120.0);
  const auto& e = d.topology.entities;
  ASSERT_EQ(e.len(), 2u);
  // A type such as "macrolide" is accepted and becomes NonPolymer, while "water" has a kind of its
  // own.
  EXPECT_EQ(e.kind[0], core::EntityKind::NonPolymer);
  EXPECT_EQ(e.kind[1], core::EntityKind::Water);
  // Entity ids are made from the position in the list, counted from one: index 0 becomes "1" and
  // index 1 becomes "2".
  EXPECT_EQ(d.resolve(*e.id[0].get()), "1");
  EXPECT_EQ(d.resolve(*e.id[1].get()), "2");
  EXPECT_FALSE(e.description[0].has_value());
  EXPECT_EQ(d.resolve(*e.description[1].get()), "WATER");
  EXPECT_EQ(d.topology.chains.entity[0], 1u);

  // A method list that is present but has no items joins to an empty string and is not an error.
  File empty_methods = mmtf_test::one_chain().build();
  empty_methods.experimental_methods = std::vector<std::string>{};
  auto m = reader::lower(std::move(empty_methods), {});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->data().entry.method, "");
  EXPECT_FALSE(m->data().cell.has_value());
}

// When the file lists no entities, the reader makes a single one of Unknown kind and assigns it to
// all chains. The metadata extension is attached even so, with empty lists, so its presence says
// nothing about optional fields.
TEST(MmtfLower, WithoutEntityListOneEntityHoldsEveryChain) {
  File f = testdata_file("3NJW-onlyrequired.mmtf");
  // Read before the move, since the File is given up to lower.
  const auto chains = static_cast<std::size_t>(f.num_chains);
  auto s = reader::lower(std::move(f), {});
  ASSERT_TRUE(s.ok()) << summary(s.error());
  const auto& d = s->data();
  ASSERT_EQ(d.topology.entities.len(), 1u);
  EXPECT_EQ(d.topology.entities.kind[0], core::EntityKind::Unknown);
  ASSERT_EQ(d.topology.chains.len(), chains);
  for (std::size_t c = 0; c < chains; ++c) EXPECT_EQ(d.topology.chains.entity[c], 0u);
  auto metadata = d.extensions.get_as<MmtfMetadata>(kMetadataKey);
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->optional_fields.empty());
  EXPECT_TRUE(metadata->entities.empty());
}

TEST(MmtfLower, MetadataExtension) {
  File f = testdata_file("1aki.mmtf");
  // These three values are the reference for the extension, so they are copied while the File
  // still holds them.
  const std::size_t group_types = f.group_list.size();
  const std::size_t entities = f.entity_list->size();
  const auto space_group = f.space_group;
  auto s = reader::lower(std::move(f), {});
  ASSERT_TRUE(s.ok());
  auto m = s->data().extensions.get_as<MmtfMetadata>(kMetadataKey);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->space_group, space_group);
  EXPECT_EQ(m->group_types.size(), group_types);
  EXPECT_EQ(m->entities.size(), entities);
  // The optional fields present in this file, in enumeration order.
  const auto& fields = m->optional_fields;
  // Because the list is sorted by enumerator, its front and back are the lowest and highest
  // optional fields that the file has.
  EXPECT_TRUE(std::is_sorted(fields.begin(), fields.end()));
  EXPECT_EQ(fields.front(), MmtfOptionalField::BFactorList);
  EXPECT_EQ(fields.back(), MmtfOptionalField::EntityList);

  // Dropping two lists from a built file must remove exactly their enumerators, so the expected
  // list names the optional fields that remain.
  File hand = mmtf_test::one_chain().build();
  hand.occupancy_list.reset();
  hand.chain_name_list.reset();
  auto h = reader::lower(std::move(hand), {});
  ASSERT_TRUE(h.ok());
  auto hm = h->data().extensions.get_as<MmtfMetadata>(kMetadataKey);
  ASSERT_TRUE(hm);
  EXPECT_EQ(hm->optional_fields,
            (std::vector<MmtfOptionalField>{MmtfOptionalField::BFactorList, MmtfOptionalField::AtomIdList,
                                            MmtfOptionalField::InsCodeList, MmtfOptionalField::SequenceIndexList,
                                            MmtfOptionalField::EntityList}));
}

TEST(MmtfLower, HugeDeclaredFieldIsCheckedWithoutBeingExpanded) {
  // One run-length pair declaring 2^31 - 1 values in a 20-byte field.
  const auto huge = mmtf_test::field(9, 2147483647, 100, mmtf_test::words32({5, 2147483647}));
  // A required coordinate list must match the atom count exactly. The declared length is compared
  // with 1079 before any run is expanded, which the memory and time bounds below confirm.
  File x = testdata_file("1aki.mmtf");
  x.x_coord_list = huge;
  // The clock starts once the test file is decoded, so the bound covers lowering and not the
  // loading.
  const auto start = bcif_test::ThreadCpuClock::now();
  std::string outcome;
  std::size_t allocated = 0;
  {
    // The byte count is taken straight after lowering and before the summary string is built,
    // which keeps the test's own strings out of it.
    bcif_test::AllocationProbe probe;
    auto s = reader::lower(std::move(x), {});
    allocated = probe.bytes();
    outcome = s.ok() ? "ok" : summary(s.error());
  }
  EXPECT_EQ(outcome,
            "TREVANIX-E1102 MMTF field length disagrees with declared count field=xCoordList "
            "expected=1079 actual=2147483647");
  // 16 << 20 is 16 MiB, while 2^31 - 1 floats of four bytes would need about 8 GiB.
  EXPECT_LT(allocated, std::size_t{16} << 20);
  EXPECT_LT(bcif_test::ThreadCpuClock::now() - start, std::chrono::seconds(2));

  // As an optional per-atom list only the values for the file's atoms are kept.
  File b = testdata_file("1aki.mmtf");
  // The run holds the value 5 and the field's parameter is the divisor 100, so each atom reads 5 /
  // 100 = 0.05. Atom 1078 is the last of the 1079.
  b.b_factor_list = huge;
  auto read = reader::lower(std::move(b), {});
  ASSERT_TRUE(read.ok()) << summary(read.error());
  EXPECT_EQ(core::AtomRef(*read, 1078).b_factor(), 0.05f);

  // Here the header itself is contradicted: it promises 2147483647 integers and the payload has
  // one. That is a decoding error with its own code, E1103, separate from a length that disagrees
  // with the atom count.
  File short_payload = testdata_file("1aki.mmtf");
  short_payload.atom_id_list = mmtf_test::field(4, 2147483647, 0, mmtf_test::words32({1}));
  EXPECT_EQ(lower_outcome(std::move(short_payload)),
            "TREVANIX-E1103 MMTF decoded length disagrees with its header expected=2147483647 actual=1");
}

TEST(MmtfLower, FileBonds) {
  // Two models of two groups; bonds given by global atom index.
  TestFile t = mmtf_test::one_chain();
  // Each model has four atoms, so global indices 0 to 3 belong to the first and 4 to 7 to the
  // second. Renaming the copied chain makes the models differ, and they are then stored as
  // separate structures.
  t.models.push_back(t.models[0]);
  t.models[1].chains[0].id = "B";
  //               in model 1 | across | model 2 | past the end
  t.bond_atoms = {1, 2, 3, 0, 3, 4, 5, 6, 6, 99};
  // One order for each endpoint pair: (1,2) has 2, (3,0) has 1, (3,4) has 1, (5,6) has 4 and
  // (6,99) has 1. The third pair crosses models and the last runs past the eight atoms, and both
  // are dropped without an error.
  t.bond_orders = {2, 1, 1, 4, 1};
  File f = t.build();
  // Two resonance entries serve five bonds. The second makes (3,0) aromatic despite its order of
  // 1, and bonds past the end of this list use their order alone.
  f.bond_resonance_list = mmtf_test::i32_field({0, 1});
  auto s = reader::lower(std::move(f), {});
  ASSERT_TRUE(s.ok()) << summary(s.error());
  const auto* ragged = s->data().coords.as_ragged();
  ASSERT_NE(ragged, nullptr);  // the chain ids differ
  ASSERT_EQ(ragged->models.size(), 2u);
  // Lists bonds in stored order, so the comparisons also fix the sorting: the file's (3,0) comes
  // back as (0,3) and stands before (1,2).
  auto bonds_of = [](const core::Structure& m) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, core::BondOrder>> out;
    const auto& b = m->bonds;
    for (std::size_t k = 0; k < b.size(); ++k) out.emplace_back(b.atom_a()[k], b.atom_b()[k], b.order()[k]);
    return out;
  };
  using O = core::BondOrder;
  // Group bonds (0,1) and (2,3) are Single; file bond (1,2) is Double and
  // (0,3) Aromatic through its resonance entry.
  EXPECT_EQ(bonds_of(ragged->models[0]),
            (decltype(bonds_of(ragged->models[0])){{0, 1, O::Single}, {0, 3, O::Aromatic}, {1, 2, O::Double},
                                                   {2, 3, O::Single}}));
  // In model 2, the file bond (5,6) becomes local (1,2) with order 4.
  EXPECT_EQ(bonds_of(ragged->models[1]),
            (decltype(bonds_of(ragged->models[1])){{0, 1, O::Single}, {1, 2, O::Quadruple}, {2, 3, O::Single}}));

  // With only the first model read, the coordinates take the single layout. Four bonds remain: two
  // from the groups and two from the file.
  core::ReadOptions first_only;
  first_only.first_model_only = true;
  File again = t.build();
  auto one = reader::lower(std::move(again), first_only);
  ASSERT_TRUE(one.ok());
  EXPECT_NE(one->data().coords.as_single(), nullptr);
  EXPECT_EQ(one->data().topology.models.len(), 1u);
  EXPECT_EQ(one->data().bonds.size(), 4u);
}

TEST(MmtfLower, LocalBondEndpoints) {
  // The last two numbers of a range work as first atom and atom count: atoms 0 to 3, then 4 to 6.
  // Atom 7 thus lies in no model.
  const std::vector<reader::ModelRange> ranges = {{0, 1, 0, 1, 0, 4}, {1, 1, 1, 1, 4, 3}};
  using P = std::optional<std::tuple<std::size_t, std::uint32_t, std::uint32_t>>;
  // An error becomes the tuple (99, 0, 0), which no expectation uses, so it cannot be mistaken for
  // the empty value of a dropped bond.
  auto placed = [&](std::int32_t a, std::int32_t b) {
    auto r = reader::local_bond_endpoints(a, b, ranges);
    return r.ok() ? r.value() : P(std::make_tuple(99, 0, 0));
  };
  EXPECT_EQ(placed(1, 3), P(std::make_tuple(0, 1, 3)));
  // Endpoints are made relative to the model's first atom and keep their order: 6 - 4 = 2 and 4 -
  // 4 = 0.
  EXPECT_EQ(placed(6, 4), P(std::make_tuple(1, 2, 0)));
  // A pair that spans two models, or has an endpoint beyond the last one, gives an empty value. A
  // negative endpoint is an error instead, even beside a valid one.
  EXPECT_EQ(placed(3, 4), P());
  EXPECT_EQ(placed(7, 1), P());
  EXPECT_EQ(placed(1, 7), P());
  EXPECT_EQ(summary(reader::local_bond_endpoints(1, -1, ranges).error()),
            "TREVANIX-E1102 MMTF count or index is negative");
}

TEST(MmtfLower, BondOrderTable) {
  // Bond 0 has order 2 but a resonance of 1, and the resonance wins. Orders 0, 5 and -1 give no
  // order, and bonds 4 and 5 lie past the resonance list and use their orders 3 and 1.
  const std::vector<std::int32_t> orders = {2, 0, 5, -1, 3, 1};
  const std::vector<std::int32_t> resonances = {1, 0, 0};
  using O = core::BondOrder;
  const std::optional<O> expected[] = {O::Aromatic, std::nullopt, std::nullopt, std::nullopt, O::Triple,
                                       O::Single, std::nullopt};
  // Seven indices are tried for six orders, so k = 6 shows that a bond without an entry in either
  // list has no order.
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(reader::bond_order(k, orders, resonances), expected[k]) << k;
}

// Zero bytes cannot even supply the first MessagePack marker. The decoder's own message is carried
// along as context of one MMTF error.
TEST(MmtfLower, DecodeFailureIsOneFinding) {
  const std::vector<std::uint8_t> empty;
  auto s = read_mmtf(empty, {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(summary(s.error()),
            "TREVANIX-E1102 MMTF MessagePack could not be decoded decoder=IO error while reading marker: "
            "failed to fill whole buffer");
}

}  // namespace
