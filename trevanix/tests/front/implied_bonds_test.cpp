// The bonds a file implies: inferred from distances after every read of a
// format that lists only the links between residues.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/front_support.hpp"
#include "support/growth.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/bcif/writer/write_options.hpp"
#include "trevanix/core/bond/implied_bonds.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix {
namespace implied_bonds_test {
namespace {

using core::BondProvenance;

// Builds small PDB texts from tables of atoms, reads them through read_buffer and compares the
// whole bond table, provenance included, with a list written by hand. pdb_text, read_text and
// bonds_of form that path, and an atom's row in the table is its index in the expected bonds, so
// reordering rows changes what a test means. Further tests call core::implied_bonds directly to
// check how its cost grows, compare bundled entries with their MMTF form, and send structures
// through the BinaryCIF writer and back. The tests on bundled entries are skipped when the test
// data directory is absent.
struct PdbAtom {
  const char* record;
  const char* name;
  char alt;
  const char* residue;
  char chain;
  int number;
  double x, y, z;
  const char* element;
};

// Serial numbers count from 1 in row order while conect holds row positions from 0, so the pair
// {2, 4} is written as CONECT 3 5. The pairs are not checked against the number of atoms.
std::string pdb_text(const std::vector<PdbAtom>& atoms, const std::vector<std::pair<int, int>>& conect) {
  std::string out;
  // An atom line takes 78 characters, a newline and the terminator, 80 in all, as long as the
  // values fit their columns.
  char line[96];
  int serial = 1;
  for (const PdbAtom& a : atoms) {
    // PDB names of up to three characters start in the second of the four name columns, so CA is
    // written as " CA " while a four-character name fills the field.
    const std::string name = std::string_view(a.name).size() < 4 ? " " + std::string(a.name) : a.name;
    std::snprintf(line, sizeof line, "%-6s%5d %-4s%c%3s %c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n",
                  a.record, serial++, name.c_str(), a.alt, a.residue, a.chain, a.number, a.x, a.y, a.z, 1.0, 0.0,
                  a.element);
    out += line;
  }
  for (const auto& [from, to] : conect) {
    std::snprintf(line, sizeof line, "CONECT%5d%5d\n", from + 1, to + 1);
    out += line;
  }
  // The ensemble test searches for this closing record and cuts it off, so it must stay the last
  // line of the text.
  out += "END\n";
  return out;
}

using Bond = std::tuple<std::uint32_t, std::uint32_t, BondProvenance>;

// Keeps the order of the table and the order of the two atoms within a bond, so comparing the
// result also checks both.
std::vector<Bond> bonds_of(const core::Structure& s) {
  std::vector<Bond> out;
  const core::BondTable& t = s->bonds;
  for (std::size_t i = 0; i < t.size(); ++i) out.emplace_back(t.atom_a()[i], t.atom_b()[i], t.provenance()[i]);
  return out;
}

// With file_bonds_only set, no bonds are inferred and the table holds just what the file lists.
// The default leaves inference on, which is what the tests of crafted residues need.
core::Structure read_text(const std::string& text, std::string_view name, bool file_bonds_only = false) {
  core::ReadOptions options;
  options.file_bonds_only = file_bonds_only;
  auto read = read_buffer(text, name, options);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : testing::texts(read.error()));
  return std::move(read).value().structure;
}

constexpr BondProvenance kFile = BondProvenance::File;
constexpr BondProvenance kInferred = BondProvenance::InferredDistance;

// Two glycines joined by a peptide bond of 1.32 Å.
const std::vector<PdbAtom> kPeptide = {
    {"ATOM", "N", ' ', "GLY", 'A', 1, 0.0, 0.0, 0.0, "N"},   {"ATOM", "CA", ' ', "GLY", 'A', 1, 1.45, 0.0, 0.0, "C"},
    {"ATOM", "C", ' ', "GLY", 'A', 1, 2.0, 1.4, 0.0, "C"},   {"ATOM", "O", ' ', "GLY", 'A', 1, 1.3, 2.4, 0.0, "O"},
    {"ATOM", "N", ' ', "GLY", 'A', 2, 3.3, 1.6, 0.0, "N"},   {"ATOM", "CA", ' ', "GLY", 'A', 2, 4.1, 2.8, 0.0, "C"},
    {"ATOM", "C", ' ', "GLY", 'A', 2, 5.5, 2.5, 0.0, "C"},   {"ATOM", "O", ' ', "GLY", 'A', 2, 6.0, 1.4, 0.0, "O"},
};

// Takes the atoms by value, so the shared kPeptide stays as it is. Moving the atoms from row 4 on
// by 1.0 stretches the C-N distance of kPeptide from about 1.32 to 2.31 Å and leaves distances
// inside the second residue unchanged.
std::vector<PdbAtom> shifted(std::vector<PdbAtom> atoms, std::size_t from, double dx) {
  for (std::size_t i = from; i < atoms.size(); ++i) atoms[i].x += dx;
  return atoms;
}

std::vector<PdbAtom> plus(std::vector<PdbAtom> atoms, const std::vector<PdbAtom>& more) {
  atoms.insert(atoms.end(), more.begin(), more.end());
  return atoms;
}

// Rows 0 to 3 are N, CA, C and O of the first glycine and rows 4 to 7 those of the second, so {2,
// 4} is the peptide link and the other six bonds lie within a residue. The list is sorted by first
// atom, then second.
const std::vector<Bond> kPeptideBonds = {{0, 1, kInferred}, {1, 2, kInferred}, {2, 3, kInferred}, {2, 4, kInferred},
                                         {4, 5, kInferred}, {5, 6, kInferred}, {6, 7, kInferred}};

// The pairs in conect and the indices in bonds both count rows of atoms from 0. The bonds are the
// complete expected table, so a surplus bond fails a case just as a missing one does.
struct Case {
  const char* what;
  std::vector<PdbAtom> atoms;
  std::vector<std::pair<int, int>> conect;
  std::vector<Bond> bonds;
};

TEST(ImpliedBonds, CraftedResiduesGetExactlyTheirBonds) {
  // Several cases place atoms at a tempting distance that must not become a bond. The two OG
  // positions of the serine are about 1.42 Å apart, the water lies 1.5 Å from the first N, and C2
  // and C3 of the ligand are 1.5 Å apart but not listed by CONECT. The shared hydrogen is about
  // 1.00 Å from N and 1.10 Å from CA, so only the bond to N may remain.
  const std::vector<Case> cases = {
      {"peptide pair: one C-N link", kPeptide, {}, kPeptideBonds},
      {"peptide link listed by the file is kept once, as the file's",
       kPeptide,
       {{2, 4}},
       {{0, 1, kInferred}, {1, 2, kInferred}, {2, 3, kInferred}, {2, 4, kFile}, {4, 5, kInferred},
        {5, 6, kInferred}, {6, 7, kInferred}}},
      {"chain break longer than a bond: no link", shifted(kPeptide, 4, 1.0),
       {},
       {{0, 1, kInferred}, {1, 2, kInferred}, {2, 3, kInferred}, {4, 5, kInferred}, {5, 6, kInferred},
        {6, 7, kInferred}}},
      {"disulfide listed by the file",
       {{"ATOM", "CB", ' ', "CYS", 'A', 3, 0.0, 0.0, 0.0, "C"},
        {"ATOM", "SG", ' ', "CYS", 'A', 3, 1.81, 0.0, 0.0, "S"},
        {"ATOM", "SG", ' ', "CYS", 'A', 9, 3.85, 0.0, 0.0, "S"},
        {"ATOM", "CB", ' ', "CYS", 'A', 9, 5.66, 0.0, 0.0, "C"}},
       {{1, 2}},
       {{0, 1, kInferred}, {1, 2, kFile}, {2, 3, kInferred}}},
      {"alternate locations A and B: no A-B bond",
       {{"ATOM", "CA", ' ', "SER", 'A', 1, 0.0, 0.0, 0.0, "C"},
        {"ATOM", "CB", ' ', "SER", 'A', 1, 1.53, 0.0, 0.0, "C"},
        {"ATOM", "OG", 'A', "SER", 'A', 1, 2.0, 1.35, 0.0, "O"},
        {"ATOM", "OG", 'B', "SER", 'A', 1, 2.0, 0.6, 1.2, "O"}},
       {},
       {{0, 1, kInferred}, {1, 2, kInferred}, {1, 3, kInferred}}},
      {"a water and a sodium ion beside a protein: no bond",
       plus(kPeptide, {{"HETATM", "O", ' ', "HOH", 'A', 101, 0.0, -1.5, 0.0, "O"},
                       {"HETATM", "NA", ' ', "NA", 'A', 102, 1.3, 4.4, 0.0, "NA"}}),
       {},
       kPeptideBonds},
      {"a water's own hydrogens bond to its oxygen",
       {{"HETATM", "O", ' ', "HOH", 'A', 1, 0.0, 0.0, 0.0, "O"},
        {"HETATM", "H1", ' ', "HOH", 'A', 1, 0.96, 0.0, 0.0, "H"},
        {"HETATM", "H2", ' ', "HOH", 'A', 1, -0.24, 0.93, 0.0, "H"}},
       {},
       {{0, 1, kInferred}, {0, 2, kInferred}}},
      {"a hydrogen between two heavy atoms: one bond, to the nearer",
       {{"ATOM", "N", ' ', "ALA", 'A', 1, 0.0, 0.0, 0.0, "N"},
        {"ATOM", "CA", ' ', "ALA", 'A', 1, 2.1, 0.0, 0.0, "C"},
        {"ATOM", "H", ' ', "ALA", 'A', 1, 1.0, 0.1, 0.0, "H"}},
       {},
       {{0, 2, kInferred}}},
      {"a ligand with CONECT records keeps only the file's bonds",
       {{"HETATM", "C1", ' ', "LIG", 'B', 1, 0.0, 0.0, 0.0, "C"},
        {"HETATM", "C2", ' ', "LIG", 'B', 1, 1.5, 0.0, 0.0, "C"},
        {"HETATM", "C3", ' ', "LIG", 'B', 1, 3.0, 0.0, 0.0, "C"}},
       {{0, 1}},
       {{0, 1, kFile}}},
      {"nucleic acid link O3'-P",
       {{"ATOM", "C3'", ' ', " DA", 'A', 1, 0.0, 0.0, 0.0, "C"},
        {"ATOM", "O3'", ' ', " DA", 'A', 1, 1.43, 0.0, 0.0, "O"},
        {"ATOM", "P", ' ', " DG", 'A', 2, 2.2, 1.3, 0.0, "P"},
        {"ATOM", "OP1", ' ', " DG", 'A', 2, 3.7, 1.3, 0.0, "O"}},
       {},
       {{0, 1, kInferred}, {1, 2, kInferred}, {2, 3, kInferred}}},
      {"atoms placed twice are not bonded",
       {{"HETATM", "C1", ' ', "LIG", 'B', 1, 0.0, 0.0, 0.0, "C"},
        {"HETATM", "C2", ' ', "LIG", 'B', 1, 0.0, 0.0, 0.1, "C"}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    const core::Structure s = read_text(pdb_text(c.atoms, c.conect), "case.pdb");
    EXPECT_EQ(bonds_of(s), c.bonds) << c.what;
    // Holds for the case with no bonds as well: a table that inference left empty still counts as
    // available, unlike one from a file without bonds read with inference off.
    EXPECT_TRUE(s->bonds.available()) << c.what;
  }
}

// A residue past the size compared pair by pair goes through cells and
// must find the same bonds: a chain of carbons 1.5 Å apart in one residue.
TEST(ImpliedBonds, LargeResidueFindsTheSameBondsThroughCells) {
  for (const int atoms : {10, 64, 65, 300}) {
    std::vector<PdbAtom> chain;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(atoms));
    // The names are all made before the next loop stores c_str() pointers to them, since a vector
    // that grows may move its strings and leave those pointers dangling.
    for (int i = 0; i < atoms; ++i) names.push_back("C" + std::to_string(i));
    // Neighbours differ by 1.2 in x and 0.87 in y, which puts them about 1.48 Å apart, within
    // reach of a carbon-carbon bond.
    for (int i = 0; i < atoms; ++i) {
      // A zigzag, so atoms two apart are 2.5 Å apart and out of reach.
      chain.push_back({"HETATM", names[static_cast<std::size_t>(i)].c_str(), ' ', "BIG", 'A', 1, 1.2 * i,
                       (i % 2) * 0.87, 0.0, "C"});
    }
    const core::Structure s = read_text(pdb_text(chain, {}), "big.pdb");
    std::vector<Bond> expected;
    // An unbranched chain of n atoms has n - 1 bonds, so 65 atoms give 64, each with the lower
    // index first.
    for (int i = 0; i + 1 < atoms; ++i) {
      expected.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1), kInferred);
    }
    EXPECT_EQ(bonds_of(s), expected) << atoms << " atoms";
  }
}

// Atoms stacked on one spot in one residue (a hostile file) bond to
// nothing, and twice as many cost about twice as much, as do twice as many
// peptide residues.
TEST(ImpliedBonds, WorkGrowsWithTheAtomsWhateverTheResiduesHold) {
  // Inference is off while reading, so the direct calls to implied_bonds below start from a
  // structure without inferred bonds, and the cost of reading stays outside the measured calls.
  const auto stacked = [](int atoms) {
    std::vector<PdbAtom> stack;
    for (int i = 0; i < atoms; ++i) stack.push_back({"HETATM", "C", ' ', "BIG", 'A', 1, 0.0, 0.0, 0.0, "C"});
    return read_text(pdb_text(stack, {}), "stack.pdb", true);
  };
  const auto chain = [](int copies) {
    std::vector<PdbAtom> atoms;
    for (int k = 0; k < copies; ++k) {
      // The atom is copied because its number and position change for every copy. Numbers move on
      // by two per pair, so k = 3 gives residues 7 and 8, and 4,000 copies end at 8,000, which
      // still fits the four columns.
      for (PdbAtom a : kPeptide) {
        // On a grid, so every coordinate fits its PDB column.
        a.number += 2 * k;
        // A hundred pairs make a row: k = 250 lands in column 50 of row 2, shifted by 230 in x and
        // 12 in y. The last C of a pair is then about 2.66 Å from the first N of the next, too far
        // for a link.
        a.x += 4.6 * (k % 100);
        a.y += 6.0 * (k / 100);
        atoms.push_back(a);
      }
    }
    return read_text(pdb_text(atoms, {}), "chain.pdb", true);
  };
  const core::Structure small_stack = stacked(10'000);
  const core::Structure large_stack = stacked(20'000);
  EXPECT_EQ(core::implied_bonds(large_stack).size(), 0u);
  // The second call works on exactly twice the atoms of the first, which is what makes the two
  // costs comparable.
  test_support::expect_proportional([&] { (void)core::implied_bonds(small_stack); },
                                    [&] { (void)core::implied_bonds(large_stack); });
  const core::Structure small_chain = chain(2'000);
  const core::Structure large_chain = chain(4'000);
  // Seven bonds in each pair of residues; the pairs lie too far apart for
  // a link between them.
  EXPECT_EQ(core::implied_bonds(large_chain).size(), 4'000u * 7u);
  test_support::expect_proportional([&] { (void)core::implied_bonds(small_chain); },
                                    [&] { (void)core::implied_bonds(large_chain); });
}

TEST(ImpliedBonds, OptionOffKeepsOnlyTheFilesBonds) {
  const std::string text = pdb_text(kPeptide, {{2, 4}});
  const core::Structure s = read_text(text, "case.pdb", true);
  // The C-N pair is close enough to be inferred too, but the other six bonds of the peptide are
  // absent, which shows that nothing was inferred.
  EXPECT_EQ(bonds_of(s), (std::vector<Bond>{{2, 4, kFile}}));
  const core::Structure none = read_text(pdb_text(kPeptide, {}), "case.pdb", true);
  // Without CONECT records and without inference there is no source of bonds at all, and the table
  // says so instead of passing for an empty result.
  EXPECT_FALSE(none->bonds.available());
}

// Each model of a ragged ensemble gets bonds judged on its own atoms.
TEST(ImpliedBonds, EveryRaggedModelGetsItsOwn) {
  std::string text = "MODEL        1\n" + pdb_text(kPeptide, {});
  // END would close the file after the first model, so it is removed before ENDMDL is added. The
  // search runs from the back and cannot match ENDMDL, because it includes the newline.
  text.erase(text.rfind("END\n"));
  // The second model holds only the first glycine. With 8 atoms against 4 the models cannot share
  // one topology, so the ensemble is stored as ragged.
  text += "ENDMDL\nMODEL        2\n" + pdb_text(std::vector<PdbAtom>(kPeptide.begin(), kPeptide.begin() + 4), {});
  text.erase(text.rfind("END\n"));
  text += "ENDMDL\nEND\n";
  const core::Structure s = read_text(text, "models.pdb");
  const auto* ragged = s->coords.as_ragged();
  ASSERT_NE(ragged, nullptr);
  ASSERT_EQ(ragged->models.size(), 2u);
  EXPECT_EQ(bonds_of(ragged->models[0]), kPeptideBonds);
  // The second model has no atom 4, so bonds carried over from the first model would show up here
  // as extra entries.
  EXPECT_EQ(bonds_of(ragged->models[1]),
            (std::vector<Bond>{{0, 1, kInferred}, {1, 2, kInferred}, {2, 3, kInferred}}));
}

// --- the bundled entries against their MMTF form ------------------------------

// An atom named by where it is: the formats agree on coordinates to 1/1000 Å.
using AtomKey = std::tuple<long, long, long, std::string, std::string>;

AtomKey key_of(const core::Structure& s, core::AtomIndex atom) {
  const core::AtomRef ref(s, atom);
  const core::Point3 p = s.positions()[atom];
  return {std::lround(p[0] * 1000.0), std::lround(p[1] * 1000.0), std::lround(p[2] * 1000.0),
          std::string(ref.name().value_or("")), std::string(ref.alt_label().value_or(""))};
}

// Keys replace atom indices so that the order of atoms in a file does not matter. An atom without
// bonds still gets an entry with an empty set, and atoms with equal keys share one entry, so the
// map may be smaller than the atom count.
std::map<AtomKey, std::set<AtomKey>> neighbour_sets(const core::Structure& s) {
  std::map<AtomKey, std::set<AtomKey>> out;
  const auto& adjacency = s->bonds.adjacency(s.atom_count());
  for (core::AtomIndex a = 0; a < s.atom_count(); ++a) {
    std::set<AtomKey>& mine = out[key_of(s, a)];
    for (const core::AtomIndex b : adjacency.neighbours(a)) mine.insert(key_of(s, b));
  }
  return out;
}

core::Structure read_entry(const std::string& name) {
  const auto bytes = testing::read_testdata(name);
  auto read = read_buffer(std::span<const std::uint8_t>(bytes), name, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << name;
  return std::move(read).value().structure;
}

TEST(ImpliedBonds, BundledEntriesAgreeWithTheirMmtfForm) {
  if (!std::filesystem::is_directory(VX_TESTDATA_DIR)) GTEST_SKIP() << "no shared test data";
  for (const std::string entry : {"1aki", "1l2y", "3o5r", "5ugo", "2d0f"}) {
    const auto reference = neighbour_sets(read_entry(entry + ".mmtf"));
    for (const std::string format : {"cif", "bcif", "pdb"}) {
      const core::Structure s = read_entry(entry + "." + format);
      const auto mine = neighbour_sets(s);
      std::size_t same = 0;
      for (const auto& [atom, neighbours] : mine) {
        const auto found = reference.find(atom);
        // The whole neighbour set has to match, so one wrong bond costs both of its atoms. Among
        // 1,000 atoms at most 20 may differ, which ten wrong bonds between separate pairs already
        // use up.
        if (found != reference.end() && found->second == neighbours) ++same;
      }
      // The share is taken over the atoms of this format; atoms found only in the MMTF form do not
      // lower it. An empty structure gives 0/0, which is not a number and fails the comparison
      // below.
      const double share = static_cast<double>(same) / static_cast<double>(mine.size());
      std::cout << entry << "." << format << ": " << same << " of " << mine.size()
                << " atoms have the MMTF form's bonded neighbours (" << share * 100.0 << " %)\n";
      EXPECT_GE(share, 0.98) << entry << "." << format;
    }
  }
}

// --- writing BinaryCIF ------------------------------------------------------------

TEST(ImpliedBonds, DefaultWriteLeavesInferredBondsOutAndReadingInfersThemAgain) {
  if (!std::filesystem::is_directory(VX_TESTDATA_DIR)) GTEST_SKIP() << "no shared test data";
  const auto bytes = testing::read_testdata("1l2y.cif");
  core::ReadOptions file_only;
  file_only.file_bonds_only = true;
  auto before = read_buffer(std::span<const std::uint8_t>(bytes), "1l2y.cif", file_only);
  ASSERT_TRUE(before.ok());
  const core::Structure inferred = read_entry("1l2y.cif");
  // Without any bonds the two writes below would be equal for a trivial reason.
  ASSERT_GT(inferred->bonds.size(), 0u);

  auto today = write_bcif(handle::Structure(before.value().structure));
  auto now = write_bcif(handle::Structure(inferred));
  ASSERT_TRUE(today.ok());
  ASSERT_TRUE(now.ok());
  // Equal bytes mean that the inferred bonds left no trace in the output, not even in a count or
  // an extra category.
  EXPECT_EQ(now.value(), today.value());

  auto again = read_buffer(std::span<const std::uint8_t>(now.value()), "1l2y.bcif", core::ReadOptions{});
  ASSERT_TRUE(again.ok());
  // Compares indices and provenance, so the bonds inferred from the written file must be marked as
  // inferred again and come in the same order.
  EXPECT_EQ(bonds_of(again.value().structure), bonds_of(inferred));
}

TEST(ImpliedBonds, GeneratedConnectionIdsWriteOnlyTheFilesBonds) {
  if (!std::filesystem::is_directory(VX_TESTDATA_DIR)) GTEST_SKIP() << "no shared test data";
  const core::Structure s = read_entry("1aki.cif");
  const core::BondTable file = s->bonds.without(kInferred);
  ASSERT_GT(file.size(), 0u);
  // The entry must have bonds of both kinds, or leaving the inferred ones out could not be told
  // from writing everything.
  ASSERT_GT(s->bonds.size(), file.size());

  bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "covale";
  std::vector<std::uint8_t> written;
  ASSERT_TRUE(bcif::writer::write_structure_to_with_memory_limit(s, options, written, kBcifWorkspaceLimit).ok());
  core::ReadOptions file_only;
  // Inference has to be off when reading back, since otherwise it would add the bonds whose
  // absence is being tested.
  file_only.file_bonds_only = true;
  auto back = read_buffer(std::span<const std::uint8_t>(written), "1aki.bcif", file_only);
  ASSERT_TRUE(back.ok());
  const core::BondTable& read_back = back.value().structure->bonds;
  ASSERT_EQ(read_back.size(), file.size());
  for (std::size_t i = 0; i < file.size(); ++i) {
    EXPECT_EQ(read_back.atom_a()[i], file.atom_a()[i]);
    EXPECT_EQ(read_back.atom_b()[i], file.atom_b()[i]);
  }

  // Asked for, the inferred bonds are written too.
  options.inferred_bonds = true;
  std::vector<std::uint8_t> all;
  ASSERT_TRUE(bcif::writer::write_structure_to_with_memory_limit(s, options, all, kBcifWorkspaceLimit).ok());
  auto all_back = read_buffer(std::span<const std::uint8_t>(all), "1aki.bcif", file_only);
  ASSERT_TRUE(all_back.ok());
  // Read without inference, the file can reach the full count only if the inferred bonds were
  // written out as connections.
  EXPECT_EQ(all_back.value().structure->bonds.size(), s->bonds.size());
}

}  // namespace
}  // namespace implied_bonds_test
}  // namespace trevanix
