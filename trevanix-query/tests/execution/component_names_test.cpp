// Categories of atoms whose structure carries no polymer, entity or component
// kinds: the component name alone decides, by exact name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"

namespace trevanix::query {
namespace {

TEST(ComponentNames, DecideCategoriesWithoutKinds) {
  const std::vector<std::string> amino = {
      "ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS",
      "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL", "MSE", "SEC", "PYL", "ASX",
      "GLX", "UNK", "HID", "HIE", "HIP", "HSD", "HSE", "HSP", "CYX", "ASH", "GLH", "LYN"};
  const std::vector<std::string> nucleotides = {"DA", "DC", "DG", "DT", "DU", "DI", "DN",
                                                "A",  "C",  "G",  "U",  "I",  "N"};
  const std::vector<std::string> waters = {"HOH",  "WAT",  "DOD", "H2O", "SOL",
                                           "TIP3", "TIP4", "SPC", "T3P", "T4P"};
  // Near misses: letter case, length, spaces and neighbours are not names.
  const std::vector<std::string> others = {"ala", "Hoh", "ALA ", "AL",  "DX",  "TIP",
                                           "T5P", "HEM", "NAG",  "DNA", "H20", ""};

  std::vector<testing::ChainSpec> chains;
  std::vector<char> expected;  // 'p' protein, 'n' nucleic, 'w' water, 'l' ligand
  const auto add = [&](const std::vector<std::string>& names, char kind,
                       core::PolymerKind polymer) {
    for (const std::string& name : names) {
      testing::ChainSpec c = testing::one_residue_chain({testing::AtomSpec{}}, name);
      c.polymer = polymer;
      c.entity = core::EntityKind::Unknown;
      chains.push_back(c);
      expected.push_back(kind);
    }
  };
  // Chain kinds None and Other both leave the decision to the name.
  add(amino, 'p', core::PolymerKind::None);
  add(amino, 'p', core::PolymerKind::Other);
  add(nucleotides, 'n', core::PolymerKind::None);
  add(nucleotides, 'n', core::PolymerKind::Other);
  add(waters, 'w', core::PolymerKind::None);
  add(others, 'l', core::PolymerKind::None);
  const auto data = testing::build(chains);

  std::vector<std::uint32_t> protein, nucleic, water, ligand, polymer;
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == 'p') protein.push_back(i);
    if (expected[i] == 'n') nucleic.push_back(i);
    if (expected[i] == 'w') water.push_back(i);
    if (expected[i] == 'l') ligand.push_back(i);
    if (expected[i] == 'p' || expected[i] == 'n') polymer.push_back(i);
  }
  EXPECT_EQ(testing::tree(data, "protein").atoms, protein);
  EXPECT_EQ(testing::tree(data, "nucleic").atoms, nucleic);
  EXPECT_EQ(testing::tree(data, "water").atoms, water);
  EXPECT_EQ(testing::tree(data, "ligand").atoms, ligand);
  EXPECT_EQ(testing::tree(data, "polymer").atoms, polymer);
}

}  // namespace
}  // namespace trevanix::query
