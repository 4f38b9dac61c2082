/*
 * Checks the content of structures lowered from MMTF: residue numbers, atom values, hydrogens,
 * bonds, chains and missing fields. A test describes a small TestFile, builds a File from it,
 * sometimes overrides single encoded fields, and lowers the result. The built atoms are then read
 * through handles such as AtomRef, or through the chunks that store them by row. Atom and residue
 * indices are counted from zero in the lowered structure, while atom ids keep the file's own
 * numbers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "mmtf/file_builder.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/validate/validate.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

using namespace trevanix;
using namespace trevanix::pdb::mmtf;
using mmtf_test::TestFile;

using mmtf_test::summary;

// For tests that inspect values and need lowering to succeed. The structure is moved out of the
// result and returned.
core::Structure lower_ok(File f, const core::ReadOptions& options = {}) {
  auto s = reader::lower(std::move(f), options);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : summary(s.error()));
  return std::move(s.value());
}

// Finds the chunk that holds a global atom index. The lookup result is dereferenced, so the atom
// must exist. Chunk accessors take a row within the chunk, which is the atom index less
// chunk.atoms.start.
const core::AtomChunk& chunk_of_atom(const core::StructureData& d, std::uint32_t atom) {
  return d.chunk_list()[*core::chunk_of(d.chunk_list(), atom)];
}

TEST(MmtfModel, ResidueNumbersAndCodes) {
  TestFile t = mmtf_test::one_chain(5);
  // MMTF counts sequence positions from zero and the label numbers count from one: 0 becomes 1, 5
  // becomes 6 and -5 becomes -4. The value -1 means no position, and 2147483647 is left absent
  // because adding one would overflow.
  const std::int32_t seq[] = {-1, 0, 5, 2147483647, -5};
  for (int g = 0; g < 5; ++g) t.models[0].chains[0].groups[g].sequence_index = seq[g];
  t.models[0].chains[0].groups[1].ins_code = 'B';
  // One entry per atom, for five groups of two atoms. Zero stands for no alternate location, so
  // only atom 1 has a label.
  t.alt_locs = {0, 'A', 0, 0, 0, 0, 0, 0, 0, 0};
  auto s = lower_ok(t.build());
  const auto& r = s->topology.residues;
  ASSERT_EQ(r.len(), 5u);
  EXPECT_EQ(r.label_seq_id[0], core::OptionalI32());
  EXPECT_EQ(r.label_seq_id[1], core::OptionalI32(1));
  EXPECT_EQ(r.label_seq_id[2], core::OptionalI32(6));
  EXPECT_EQ(r.label_seq_id[3], core::OptionalI32());
  EXPECT_EQ(r.label_seq_id[4], core::OptionalI32(-4));
  // The author number of this residue is 3 while its label number is 6, so the two come from
  // different fields.
  EXPECT_EQ(r.auth_seq_id[2], core::OptionalI32(3));
  EXPECT_FALSE(r.ins_code[0].has_value());
  EXPECT_EQ(s.resolve(*r.ins_code[1].get()), "B");
  EXPECT_EQ(r.label_comp_id[0], *r.auth_comp_id[0].get());
  EXPECT_EQ(s.resolve(r.label_comp_id[0]), "ALA");
  EXPECT_EQ(core::AtomRef(s, 0).alt_label(), std::nullopt);
  EXPECT_EQ(core::AtomRef(s, 1).alt_label(), "A");

  // Without the two optional lists the sequence numbers and author chain names are absent and not
  // guessed. The chain label remains, because it comes from a required field.
  File no_sequence = mmtf_test::one_chain().build();
  no_sequence.sequence_index_list.reset();
  no_sequence.chain_name_list.reset();
  auto n = lower_ok(std::move(no_sequence));
  EXPECT_FALSE(n->topology.residues.label_seq_id[0].has_value());
  EXPECT_FALSE(n->topology.chains.auth_asym_id[0].has_value());
  EXPECT_EQ(core::ChainRef(n, 0).label(), "A");
}

TEST(MmtfModel, AtomFindings) {
  struct Case {
    const char* what;
    std::function<void(TestFile&, File&)> change;
    std::string expected;
  };
  // Pairs of rows mark the edges of what is accepted: charges -128 and 127 pass while -129 and 128
  // fail. A list of atom ids that is present must cover all the atoms, unlike a B-factor list,
  // which may be short. Id 0 is refused because zero cannot stand for a present id.
  const std::vector<Case> cases = {
      {"alt byte 0xC1", [](TestFile&, File& f) { f.alt_loc_list = mmtf_test::char_field({0, 0xC1, 0, 0}); },
       "TREVANIX-E1102 MMTF character is not ASCII"},
      {"ins byte 0xC1", [](TestFile&, File& f) { f.ins_code_list = mmtf_test::char_field({0, 0xC1}); },
       "TREVANIX-E1102 MMTF character is not ASCII"},
      {"charge 128", [](TestFile&, File& f) { f.group_list[0].formal_charge_list = {0, 128}; },
       "TREVANIX-E1102 formal charge is outside i8"},
      {"charge -129", [](TestFile&, File& f) { f.group_list[0].formal_charge_list = {-129, 0}; },
       "TREVANIX-E1102 formal charge is outside i8"},
      {"charges -128 and 127", [](TestFile&, File& f) { f.group_list[0].formal_charge_list = {-128, 127}; },
       "ok"},
      {"short charge list", [](TestFile&, File& f) { f.group_list[0].formal_charge_list = {0}; },
       "TREVANIX-E1102 group formal charge missing"},
      {"atom id 0", [](TestFile&, File& f) { f.atom_id_list = mmtf_test::i32_field({1, 2, 0, 4}); },
       "TREVANIX-E1102 present MMTF atom identifier cannot be represented as zero"},
      {"negative atom id", [](TestFile&, File& f) { f.atom_id_list = mmtf_test::i32_field({1, -2, 3, 4}); },
       "TREVANIX-E1102 atom identifier is negative"},
      {"short atom ids", [](TestFile&, File& f) { f.atom_id_list = mmtf_test::i32_field({1, 2}); },
       "TREVANIX-E1102 atom identifier missing"},
      {"odd group bonds", [](TestFile&, File& f) { f.group_list[0].bond_atom_list = {0}; },
       "TREVANIX-E1102 group bond endpoint list has odd length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFile t = mmtf_test::one_chain();
    File f = t.build();
    c.change(t, f);
    auto s = reader::lower(std::move(f), {});
    EXPECT_EQ(s.ok() ? "ok" : summary(s.error()), c.expected);
  }
}

TEST(MmtfModel, AtomValues) {
  TestFile t = mmtf_test::one_chain();
  File f = t.build();
  // Both groups share this type, so its two charges repeat: atoms 0 and 2 get -128, atoms 1 and 3
  // get 127.
  f.group_list[0].formal_charge_list = {-128, 127};
  auto s = lower_ok(std::move(f));
  ASSERT_EQ(s.atom_count(), 4u);
  // Four atoms fit in one chunk that starts at atom 0, so the rows used below equal the atom
  // indices.
  const auto& chunk = chunk_of_atom(s.data(), 3);
  EXPECT_EQ(chunk.formal_charge_at(0), std::make_pair(std::int8_t{-128}, core::Presence::Present));
  EXPECT_EQ(chunk.formal_charge_at(3), std::make_pair(std::int8_t{127}, core::Presence::Present));
  // Elements are stored as atomic numbers, and 6 is carbon.
  EXPECT_EQ(chunk.element_at(1), 6);
  EXPECT_EQ(chunk.atom_site_id->get(2), 3u);
  EXPECT_EQ(core::AtomRef(s, 2).position(), (core::Point3{2, 4, -2}));
  EXPECT_EQ(core::AtomRef(s, 2).b_factor(), 12.0f);
  EXPECT_EQ(core::AtomRef(s, 2).occupancy(), 0.5f);
  EXPECT_EQ(core::AtomRef(s, 3).name(), "CA");
  EXPECT_EQ(s->topology.models.model_num[0], 1);
  EXPECT_EQ(s->topology.models.chain_count[0], 1u);
  // Each of the two groups adds the one bond of its type. Bonds taken from a group type count as
  // coming from the file.
  EXPECT_EQ(s->bonds.size(), 2u);
  EXPECT_EQ(s->bonds.provenance()[0], core::BondProvenance::File);
}

TEST(MmtfModel, SkipHydrogens) {
  TestFile t;
  // The bonds are N-H1, N-C and H1-D1 with orders 1, 2 and 1. Only N-C has no hydrogen at either
  // end, and deuterium is removed like hydrogen.
  t.types.push_back(mmtf_test::group_type("HOH", {"N", "H1", "D1", "C"}, {"N", "H", "D", "C"},
                                          {0, 1, 0, 3, 1, 2}, {1, 2, 1}));
  // All atoms of this group are skipped, which tests a residue left empty.
  t.types.push_back(mmtf_test::group_type("HH", {"H1", "H2"}, {"H", "H"}));
  // No elements are passed for this type, and its atoms are not taken for hydrogens.
  t.types.push_back(mmtf_test::group_type("UNK", {"X1", "X2"}));
  t.models.push_back(mmtf_test::TestModel{{mmtf_test::TestChain{"A", "A", {{0, 1}, {1, 2}, {2, 3}}}}});
  core::ReadOptions options;
  options.skip_hydrogens = true;
  auto s = lower_ok(t.build(), options);
  ASSERT_EQ(s.atom_count(), 4u);  // N and C of the first group, both of the last
  EXPECT_EQ(core::AtomRef(s, 1).name(), "C");
  const auto& r = s->topology.residues;
  ASSERT_EQ(r.len(), 3u);
  EXPECT_EQ(r.atom_count[0], 2u);
  EXPECT_EQ(r.first_atom[1], 2u);
  // The emptied residue stays in the table with no atoms, so residue indices still follow the
  // file's groups.
  EXPECT_EQ(r.atom_count[1], 0u);
  EXPECT_EQ(r.atom_count[2], 2u);
  // Atom ids stay those of the kept atoms.
  EXPECT_EQ(chunk_of_atom(s.data(), 1).atom_site_id->get(1), 4u);
  // Four atoms of the first group and two of the second come before it, so this atom was the
  // seventh in the file although it is now atom 2.
  EXPECT_EQ(chunk_of_atom(s.data(), 2).atom_site_id->get(2), 7u);
  // Of the group bonds only N-C survives, with its own order.
  ASSERT_EQ(s->bonds.size(), 1u);
  // N-C was the pair (0,3) in the group. Its endpoints are renumbered to the atoms kept, giving
  // (0,1).
  EXPECT_EQ(s->bonds.atom_a()[0], 0u);
  EXPECT_EQ(s->bonds.atom_b()[0], 1u);
  EXPECT_EQ(s->bonds.order()[0], core::BondOrder::Double);
}

TEST(MmtfModel, GroupBondsStayInsideTheirGroup) {
  TestFile t;
  // The pairs are (0,2), (0,1) and (0,0) with orders 1, 2 and 3. The group has two atoms, so index
  // 2 is outside it and that bond is dropped without an error. The others keep their own orders
  // after sorting, and the bond of atom 0 with itself is kept.
  t.types.push_back(mmtf_test::group_type("AB", {"A", "B"}, {}, {0, 2, 0, 1, 0, 0}, {1, 2, 3}));
  t.types.push_back(mmtf_test::group_type("C", {"C"}));
  t.models.push_back(mmtf_test::TestModel{{mmtf_test::TestChain{"A", "A", {{0, 1}, {1, 2}}}}});
  auto s = lower_ok(t.build());
  const auto& b = s->bonds;
  ASSERT_EQ(b.size(), 2u);  // (0,2) would reach the next group's atom
  EXPECT_EQ(std::make_tuple(b.atom_a()[0], b.atom_b()[0], b.order()[0]),
            std::make_tuple(0u, 0u, core::BondOrder::Triple));
  EXPECT_EQ(std::make_tuple(b.atom_a()[1], b.atom_b()[1], b.order()[1]),
            std::make_tuple(0u, 1u, core::BondOrder::Double));

  // A negative index is an error, in contrast to one that is merely too large.
  File negative = t.build();
  negative.group_list[0].bond_atom_list = {-1, 0};
  auto n = reader::lower(std::move(negative), {});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(summary(n.error()), "TREVANIX-E1102 MMTF count or index is negative");
}

TEST(MmtfModel, PolymerAndWaterChains) {
  TestFile t = mmtf_test::one_chain(1);
  // Uses the same group type as chain 0, so the differences below come from the entity and not
  // from the residue. The id "B" and the name "A" differ to show which one becomes the author
  // label.
  t.models[0].chains.push_back(mmtf_test::TestChain{"B", "A", {{0, 7}}});
  Entity polymer;
  polymer.type = "polymer";
  polymer.chain_index_list = {0};
  Entity water;
  water.type = "water";
  water.chain_index_list = {1};
  t.entities = std::vector<Entity>{polymer, water};
  auto s = lower_ok(t.build());
  const auto& c = s->topology.chains;
  ASSERT_EQ(c.len(), 2u);
  // The type "polymer" alone does not tell protein from nucleic acid, so the kind is Other. Water
  // has no polymer kind, and its residue is marked as het.
  EXPECT_EQ(c.polymer_kind[0], core::PolymerKind::Other);
  EXPECT_EQ(c.polymer_kind[1], core::PolymerKind::None);
  EXPECT_EQ(c.entity[1], 1u);
  EXPECT_FALSE(s->topology.residues.is_het(0));
  EXPECT_TRUE(s->topology.residues.is_het(1));
  EXPECT_EQ(core::ChainRef(s, 1).auth_label(), "A");
  // Residues are numbered across chains: the first chain holds residue 0, so this one starts at 1.
  EXPECT_EQ(c.first_residue[1], 1u);
  EXPECT_EQ(c.residue_count[1], 1u);
}

TEST(MmtfModel, FewOptionalFields) {
  const auto bytes = mmtf_test::read_testdata("1ubq-less-optional.mmtf");
  auto s = read_mmtf(bytes, {});
  ASSERT_TRUE(s.ok()) << summary(s.error());
  const auto& d = s->data();
  ASSERT_EQ(d.atom_count(), 660u);
  for (std::uint32_t atom = 0; atom < 660; ++atom) {
    const auto& chunk = chunk_of_atom(d, atom);
    const std::uint32_t row = atom - chunk.atoms.start;
    // A missing list still gives a usable number, 1.0 for occupancy and 0.0 for B-factor. The
    // Absent mark tells such a default from a recorded value.
    ASSERT_EQ(chunk.occupancy_at(row), std::make_pair(1.0f, core::Presence::Absent));
    ASSERT_EQ(chunk.b_factor_at(row), std::make_pair(0.0f, core::Presence::Absent));
    // Missing ids may show as no id column at all or as an empty entry in one, and both reduce to
    // 0 here.
    ASSERT_EQ(chunk.atom_site_id ? chunk.atom_site_id->get(row).value_or(0) : 0u, 0u);
  }
  for (std::size_t c = 0; c < d.topology.chains.len(); ++c) {
    EXPECT_FALSE(d.topology.chains.auth_asym_id[c].has_value());
  }
}

TEST(MmtfModel, NonFiniteCoordinatesLeaveThePositionUnrecorded) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Two groups of two atoms; atoms 1 and 3 get a non-finite coordinate.
  File f = mmtf_test::one_chain(2).build();
  // Atom 1 fails through x alone and atom 3 through z alone. One non-finite coordinate is enough
  // to leave the whole position unrecorded, while the atom itself is kept and the count stays at
  // four.
  f.x_coord_list = mmtf_test::f32_field({0.0f, nan, 2.0f, 3.0f});
  f.z_coord_list = mmtf_test::f32_field({0.0f, 1.0f, 2.0f, -inf});
  auto s = lower_ok(std::move(f));
  ASSERT_EQ(s.atom_count(), 4u);
  EXPECT_EQ(core::AtomRef(s, 0).position().has_value(), true);
  EXPECT_EQ(core::AtomRef(s, 1).position(), std::nullopt);
  EXPECT_EQ(core::AtomRef(s, 2).position().has_value(), true);
  EXPECT_EQ(core::AtomRef(s, 3).position(), std::nullopt);
  // The validator's findings are joined into one string, so a failure prints their text and not
  // just a count. Atoms without a position must not be reported.
  std::string findings;
  for (const auto& d : core::validate(s.data())) findings += d.text() + "\n";
  EXPECT_EQ(findings, "");
}

}  // namespace
