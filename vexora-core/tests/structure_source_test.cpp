/*
 * Checks the debug text of a small topology of two atoms and one bond against a literal string.
 */
#include <gtest/gtest.h>

#include "vexora/core/structure/source.hpp"

namespace vexora::core {
namespace {

// The chain offsets are a null pointer on purpose: an absent table must print as an empty list and
// not be dereferenced.
TEST(SourceTopology, DebugTextNamesTheFiveFieldsInOrder) {
  SourceTopology t{
      std::make_shared<std::vector<SourceAtom>>(std::vector<SourceAtom>{{6, 0}, {8, 1}}),
      std::make_shared<std::vector<SourceBond>>(std::vector<SourceBond>{{{0, 1}, true}}),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1, 2}),
      nullptr,
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
  };
  EXPECT_EQ(debug_text(t),
            "SourceTopology { atoms: [SourceAtom { element: 6, residue: 0 }, SourceAtom { "
            "element: 8, residue: 1 }], bonds: [SourceBond { atoms: [0, 1], aromatic: true }], "
            "residue_atom_start: [0, 1, 2], chain_residue_start: [], model_chain_start: [0, 1] }");
}

}  // namespace
}  // namespace vexora::core
