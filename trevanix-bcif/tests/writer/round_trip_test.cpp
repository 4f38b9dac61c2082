// Every test file the library reads, written as BinaryCIF and read back:
// what the writer keeps must come back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "writer/round_trip_support.hpp"

namespace {

using namespace writer_test;

// Sends structures through the BinaryCIF writer and back through the reader, and checks that what
// the writer keeps is still there. The parameterised test does this for a list of test files and
// compares two snapshots, the source rounded as the writer rounds and the result as stored. The
// other tests look closer at bonds to residues without a label sequence number, at author atom
// names against the source text, and at ragged members with different bonds. A missing test file
// leads to a skip, whereas written bytes that cannot be read back are a failure.
class RoundTrip : public testing::TestWithParam<std::string> {};

// Compares two lists entry by entry over their common length; T needs == and <<. A difference in
// size is only an EXPECT, so with 10 expected and 12 actual entries the first 10 are still
// compared.
template <class T>
void expect_same_list(const std::vector<T>& expected, const std::vector<T>& actual,
                      const std::string& what) {
  EXPECT_EQ(expected.size(), actual.size()) << what;
  const std::size_t n = std::min(expected.size(), actual.size());
  // Stops after five reported differences. One atom lost early shifts all later ones, and without
  // the limit a large file would flood the log.
  int shown = 0;
  for (std::size_t i = 0; i < n && shown < 5; ++i) {
    if (!(expected[i] == actual[i])) {
      ADD_FAILURE() << what << " " << i << "\n  expected " << expected[i] << "\n  actual   "
                    << actual[i];
      ++shown;
    }
  }
}

TEST_P(RoundTrip, WrittenFileReadsBackTheSameStructure) {
  const std::string name = GetParam();
  const ReadOutcome original = read_test_file(name);
  if (!original.structure) GTEST_SKIP() << name << " is not read here: " << original.failure;
  const core::Structure& structure = *original.structure;

  const Bytes written = write_file(structure, with_connections("covale"));
  ASSERT_FALSE(written.empty());
  const ReadOutcome again = read_bcif(written);
  ASSERT_TRUE(again.structure.has_value()) << again.failure;
  // A read can succeed and still carry findings, so a lost bond is also looked for here and not
  // only in the bond lists below.
  for (const core::Diagnostic& d : again.findings) {
    EXPECT_NE(d.code, core::Code::E(3006)) << "a bond was lost: " << d.text();
  }

  // The flags differ on purpose: only the source is rounded. Rounding the second snapshot as well
  // would hide a value that came back with the wrong precision.
  const Snapshot expected = snapshot(structure, true);
  const Snapshot actual = snapshot(*again.structure, false);
  EXPECT_EQ(expected.form, actual.form);
  EXPECT_EQ(expected.model_numbers, actual.model_numbers);
  // Has to be an ASSERT, because the loop indexes both lists by the same model position. The bond
  // lists below need the same.
  ASSERT_EQ(expected.atoms.size(), actual.atoms.size());
  for (std::size_t m = 0; m < expected.atoms.size(); ++m) {
    expect_same_list(expected.atoms[m], actual.atoms[m],
                     "model position " + std::to_string(m) + " atom");
  }
  ASSERT_EQ(expected.bonds.size(), actual.bonds.size());
  std::size_t bonds = 0;
  for (std::size_t m = 0; m < expected.bonds.size(); ++m) {
    expect_same_list(expected.bonds[m], actual.bonds[m],
                     "bond source " + std::to_string(m) + " bond");
    bonds += expected.bonds[m].size();
  }
  EXPECT_EQ(expected.entry_id, actual.entry_id);
  EXPECT_EQ(expected.title, actual.title);
  EXPECT_EQ(expected.method, actual.method);
  EXPECT_EQ(expected.resolution, actual.resolution);
  EXPECT_EQ(expected.cell, actual.cell);
  expect_same_list(expected.entities, actual.entities, "entity");
  // Tested apart from the content so that references present on one side only are reported and
  // never dereferenced.
  EXPECT_EQ(expected.references.has_value(), actual.references.has_value());
  if (expected.references && actual.references) {
    EXPECT_TRUE(*expected.references == *actual.references);
  }
  // Puts the number of compared bonds in the test report; a 0 there shows that the file exercised
  // no bonds.
  RecordProperty("bonds", static_cast<int>(bonds));
}

INSTANTIATE_TEST_SUITE_P(TestData, RoundTrip,
                         testing::Values("1aki.cif", "1aki.bcif", "1l2y.cif", "1l2y.bcif",
                                         "2axd.cif", "2axd.bcif", "3o5r.cif", "3o5r.bcif",
                                         "5ugo.cif", "5ugo.bcif", "2d0f.cif", "2d0f.bcif",
                                         "1GBT.cif", "1gbt.bcif.gz", "edge_altloc.cif",
                                         "edge_res_ids.cif"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           // googletest accepts only letters, digits and underscores in a
                           // parameter name, and the names must be unique. 1gbt.bcif.gz becomes
                           // 1gbt_bcif_gz, and keeping the suffix separates 1aki_cif from
                           // 1aki_bcif.
                           std::string out;
                           for (char c : param.param)
                             out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return out;
                         });

// Bonds to ligands, glycans and ions have no label sequence number; the
// author items of their partners carry them through.
TEST(RoundTripBonds, BondsOutsidePolymersSurvive) {
  for (const char* name : {"1GBT.cif", "5ugo.cif", "2d0f.cif"}) {
    SCOPED_TRACE(name);
    const ReadOutcome original = read_test_file(name);
    if (!original.structure) GTEST_SKIP() << original.failure;
    const core::StructureData& data = original.structure->data();
    // Counts bond ends, not bonds: a bond with both partners outside a polymer adds two.
    std::size_t outside = 0;
    for (std::size_t i = 0; i < data.bonds.size(); ++i) {
      for (core::AtomIndex atom : {data.bonds.atom_a()[i], data.bonds.atom_b()[i]}) {
        const auto residue = core::AtomRef(data, atom).residue();
        if (residue && !data.topology.residues.label_seq_id[residue->index()].has_value())
          ++outside;
      }
    }
    // Without such a bond in the source, the comparison of counts below would pass without testing
    // anything.
    EXPECT_GT(outside, 0u) << "the file should bond something outside a polymer";
    const ReadOutcome again = read_bcif(write_file(*original.structure, with_connections()));
    ASSERT_TRUE(again.structure.has_value()) << again.failure;
    // Only the number of bonds is compared here. The three files are also in the TestData list,
    // where partners, orders and provenance are compared.
    EXPECT_EQ(again.structure->data().bonds.size(), data.bonds.size());
  }
}

// The author atom names of 1dix equal its label names, so the reader keeps
// none apart; the written file must still carry them, row by row, as the
// source's auth_atom_id column gives them.
TEST(RoundTripAuthor, WrittenAuthorAtomNamesAreTheSources) {
  const auto source = file_bytes(std::string(VX_TESTDATA_DIR) + "/1dix.cif");
  if (!source) GTEST_SKIP() << "1dix.cif is not in the test data";
  // The source's atom_site rows by id: every item is a plain token there
  // (id is item 1, auth_atom_id item 19, of 21).
  std::map<std::int64_t, std::string> auth_by_id;
  // The source is split by hand instead of with the library's reader, so the expected names do not
  // depend on the code that supplied the structure to be written.
  std::istringstream lines(std::string(source->begin(), source->end()));
  for (std::string line; std::getline(lines, line);) {
    // The space after ATOM keeps out lines that start with a longer word.
    if (!line.starts_with("ATOM ") && !line.starts_with("HETATM")) continue;
    std::istringstream tokens(line);
    std::vector<std::string> items{std::istream_iterator<std::string>(tokens), {}};
    // Splitting at white space is right only while no value is quoted with a space inside; such a
    // value would change the count of 21 and stop the test here.
    ASSERT_EQ(items.size(), 21u) << line;
    auth_by_id[std::stoll(items[1])] = items[19];
  }
  // Also guards against repeated ids: a second row with the same id would overwrite the first and
  // leave the map short.
  ASSERT_EQ(auth_by_id.size(), 1748u);

  const ReadOutcome original = read_test_file("1dix.cif");
  ASSERT_TRUE(original.structure.has_value()) << original.failure;
  const Bytes written = write_file(*original.structure, with_connections());
  const ReadBack file(written);
  const trevanix::bcif::DirectCategory& atoms = file.category("_atom_site");
  const auto ids = integers(atoms, "id");
  const auto names = texts(atoms, "auth_atom_id");
  EXPECT_EQ(mask(atoms, "auth_atom_id"), std::vector<std::int64_t>{});
  ASSERT_EQ(ids.size(), auth_by_id.size());
  ASSERT_EQ(names.size(), ids.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The counter rises only when the names differ, and before it is compared with 5. With 7
    // differing rows, 5 are printed and the check after the loop reports 7. An id that the source
    // lacks yields an empty expected name.
    if (auth_by_id[ids[i]] != names[i] && ++differing <= 5) {
      ADD_FAILURE() << "id " << ids[i] << ": source " << auth_by_id[ids[i]] << ", written "
                    << names[i];
    }
  }
  EXPECT_EQ(differing, 0u);

  // Re-reading gives the author names reading the source gave.
  const ReadOutcome again = read_bcif(written);
  ASSERT_TRUE(again.structure.has_value()) << again.failure;
  // Falls back to the label name where no author name is kept apart, so it does not matter whether
  // an equal name is stored or left out.
  const auto effective = [](const core::Structure& s) {
    std::vector<std::string> out;
    for (std::uint32_t a = 0; a < s.atom_count(); ++a) {
      const core::AtomRef atom = s.atom(a);
      out.emplace_back(atom.auth_name().value_or(atom.name().value_or("")));
    }
    return out;
  };
  // The lists follow atom index, so this also needs both structures to hold their atoms in the
  // same order.
  EXPECT_EQ(effective(*again.structure), effective(*original.structure));
}

}  // namespace

namespace {

// Model 1 has N and CA bonded; model 2 adds C, bonded to CA.
core::Structure ragged_with_a_bond_in_model_2_only() {
  StructureSpec first;
  first.chains = {chain_of(1)};
  first.chains[0].residues[0].atoms = {AtomSpec{"N", 7, 1}, AtomSpec{"CA", 6, 2}};
  first.bonds = {{0, 1, core::BondOrder::Single}};
  // Copied before the changes below, so both members share N, CA and the bond 0-1. Atom index 2
  // exists only in the second member, and so does the bond 1-2.
  StructureSpec second = first;
  second.model_numbers = {2};
  second.chains[0].residues[0].atoms.push_back(AtomSpec{"C", 6, 3});
  second.bonds = {{0, 1, core::BondOrder::Single}, {1, 2, core::BondOrder::Double}};
  StructureSpec outer_spec;
  outer_spec.model_numbers = {1, 2};
  // The outer structure supplies the model numbers 1 and 2; the atoms and bonds to be written come
  // from the members placed in its coordinate store.
  core::StructureData outer = build_data(outer_spec);
  outer.coords = core::CoordinateStore::Ragged{{build(first), build(second)}};
  return core::Structure(std::move(outer));
}

// The written rows apply to every model; each member gets back the bonds
// whose partners it has.
TEST(RoundTripBonds, RaggedMembersKeepTheirOwnBonds) {
  // This read uses Recover and looks only at which bonds each member holds; the next test reads
  // the same structure at Standard strictness.
  core::ReadOptions recover;
  recover.strictness = core::Strictness::Recover;
  const ReadOutcome again =
      read_bcif(write_file(ragged_with_a_bond_in_model_2_only(), with_connections()), recover);
  ASSERT_TRUE(again.structure.has_value()) << again.failure;
  const auto* ragged = (*again.structure)->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 2u);
  const Snapshot members = snapshot(*again.structure, false);
  ASSERT_EQ(members.bonds.size(), 2u);
  // The provenance left out here takes its default, File, so the bonds must also come back marked
  // as read from the file.
  EXPECT_EQ(members.bonds[0], (std::vector<BondSnapshot>{{0, 1, core::BondOrder::Single}}));
  EXPECT_EQ(members.bonds[1], (std::vector<BondSnapshot>{{0, 1, core::BondOrder::Single},
                                                         {1, 2, core::BondOrder::Double}}));
}

// A member without a partner of a written row passes the row over without a
// finding, so the read succeeds at the default strictness.
TEST(RoundTripBonds, RaggedMemberWithoutAPartnerIsNotReported) {
  const ReadOutcome again =
      read_bcif(write_file(ragged_with_a_bond_in_model_2_only(), with_connections()));
  ASSERT_TRUE(again.structure.has_value()) << again.failure;
  // Success alone would not show this, since findings can accompany a structure.
  for (const core::Diagnostic& d : again.findings)
    EXPECT_NE(d.code, core::Code::E(3006)) << d.text();
}

}  // namespace
