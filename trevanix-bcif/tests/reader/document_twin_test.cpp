// mmCIF text and the same document as BinaryCIF go through one model
// completion: struct_conn bonds (symmetry contacts left out) and the polymer
// kinds entity_poly gives come out the same from both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "reader/document_bcif.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace {

using namespace trevanix;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The structure and the whole document of mmCIF text.
cif::ReadWithMetadata read_cif(std::string_view text) {
  auto read =
      cif::read_with_metadata(text, core::ReadOptions{}, [](std::string_view) { return true; });
  EXPECT_TRUE(read.ok()) << (read.ok() || read.error().empty() ? "" : read.error()[0].text());
  if (!read.ok()) return {core::Structure(core::StructureData::empty()), {}, {}};
  return std::move(read).value();
}

core::Structure read_bcif(std::span<const std::uint8_t> bytes) {
  auto read = bcif::read(bytes, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << (read.ok() || read.error().empty() ? "" : read.error()[0].text());
  if (!read.ok()) return core::Structure(core::StructureData::empty());
  return std::move(read).value().structure;
}

Pairs bond_pairs(const core::Structure& s) {
  Pairs out;
  const auto& bonds = s->bonds;
  for (std::size_t i = 0; i < bonds.size(); ++i) {
    out.emplace_back(bonds.atom_a()[i], bonds.atom_b()[i]);
  }
  return out;
}

float distance(const core::Structure& s, std::uint32_t a, std::uint32_t b) {
  const auto p = s.positions();
  const auto pa = p[a];
  const auto pb = p[b];
  const float dx = pa[0] - pb[0], dy = pa[1] - pb[1], dz = pa[2] - pb[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// 1o1z's sodium has five metalc rows: three with atoms of the stored
// molecule, two (3_545) with a copy of it, whose stored twins lie 24 Å away.
TEST(DocumentTwin, SymmetryContactsOf1o1zAreNoBonds) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/1o1z.cif", std::ios::binary);
  if (!in) GTEST_SKIP() << "1o1z.cif is not in the test data";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const cif::ReadWithMetadata from_text = read_cif(text);
  const core::Structure& s = from_text.structure;

  std::vector<std::uint32_t> sodium;
  for (std::uint32_t a = 0; a < s.atom_count(); ++a) {
    if (s.atom(a).component_name() == "NA") sodium.push_back(a);
  }
  ASSERT_EQ(sodium.size(), 1u);
  const Pairs pairs = bond_pairs(s);
  std::vector<std::string> partners;
  for (const auto& [a, b] : pairs) {
    EXPECT_LT(distance(s, a, b), 3.5f) << a << "-" << b;
    if (a != sodium[0] && b != sodium[0]) continue;
    const core::AtomRef other = s.atom(a == sodium[0] ? b : a);
    partners.push_back(std::string(other.component_name().value_or("")) + " " +
                       std::string(other.name().value_or("")));
  }
  std::sort(partners.begin(), partners.end());
  // SER 123 O, ARG 126 O and water 656; never ASP 137 OD2 or water 655.
  EXPECT_EQ(partners, (std::vector<std::string>{"ARG O", "HOH O", "SER O"}));

  const bcif_test::Bytes twin = bcif_test::document_as_bcif(from_text.document.blocks.front());
  const core::Structure from_binary = read_bcif(twin.span());
  EXPECT_EQ(bond_pairs(from_binary), pairs);

  // What our writer writes of it holds the same bonds.
  bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "metalc";
  std::vector<std::uint8_t> written;
  ASSERT_TRUE(
      bcif::writer::write_structure_to_with_memory_limit(s, options, written, 100'000'000).ok());
  EXPECT_EQ(bond_pairs(read_bcif(written)), pairs);
}

// Three polymer chains: a protein with a modified residue (BP5), a DNA with
// a modified nucleotide (5CM), and a polymer the file gives no type for.
constexpr std::string_view kPolymers = R"(data_POLY
loop_
_entity.id
_entity.type
1 polymer
2 polymer
3 polymer
4 water
loop_
_entity_poly.entity_id
_entity_poly.type
1 'polypeptide(L)'
2 polydeoxyribonucleotide
loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.pdbx_PDB_model_num
ATOM   1 C CA  ALA A 1 1 0 0 0 1
HETATM 2 C CA  BP5 A 1 2 3 0 0 1
ATOM   3 C CA  GLY A 1 3 6 0 0 1
ATOM   4 P P   DC  B 2 1 0 5 0 1
HETATM 5 P P   5CM B 2 2 3 5 0 1
ATOM   6 C CA  ALA C 3 1 0 9 0 1
HETATM 7 C CA  MLY C 3 2 3 9 0 1
HETATM 8 O O   HOH D 4 . 0 0 9 1
)";

TEST(DocumentTwin, EntityPolyTypesSetChainPolymerKinds) {
  const cif::ReadWithMetadata from_text = read_cif(kPolymers);
  const bcif_test::Bytes twin = bcif_test::document_as_bcif(from_text.document.blocks.front());
  const core::Structure from_binary = read_bcif(twin.span());
  const std::vector<core::PolymerKind> expected = {
      core::PolymerKind::Protein, core::PolymerKind::Dna, core::PolymerKind::Other,
      core::PolymerKind::None};
  for (const core::Structure* s : {&from_text.structure, &from_binary}) {
    const auto kinds = (*s)->topology.chains.polymer_kind.values();
    EXPECT_EQ(std::vector<core::PolymerKind>(kinds.begin(), kinds.end()), expected);
  }
}

}  // namespace
