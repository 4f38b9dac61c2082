/*
 * Checks how entity_poly types become the polymer kinds of chains. The first test calls
 * polymer_kinds::from_type on single strings. The second reads a whole text with
 * read_with_metadata, where the types come after the atoms, so the kinds have to reach chains
 * whose rows were read earlier.
 */
#include "trevanix/cif/lower/polymer_kinds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"

namespace trevanix::cif {
namespace {

using core::PolymerKind;

TEST(PolymerKinds, TypeTable) {
  const struct {
    std::string_view type;
    std::optional<PolymerKind> kind;
  } cases[] = {
      {"polypeptide(L)", PolymerKind::Protein},
      {"polypeptide(D)", PolymerKind::Protein},
      {"POLYPEPTIDE(l)", PolymerKind::Protein},
      {"polydeoxyribonucleotide", PolymerKind::Dna},
      {"polyribonucleotide", PolymerKind::Rna},
      {"polydeoxyribonucleotide/polyribonucleotide hybrid", PolymerKind::NucleicHybrid},
      {"polysaccharide(D)", std::nullopt},
      {"peptide nucleic acid", std::nullopt},
      {"cyclic-pseudo-peptide", std::nullopt},
      {"other", std::nullopt},
      {"polypeptide", std::nullopt},
      {"polypeptide(L) ", std::nullopt},
      {"", std::nullopt},
  };
  // Case is ignored, but the whole string has to match: "POLYPEPTIDE(l)" is a protein, while
  // "polypeptide" without its suffix or with a trailing space after "(L)" gives nothing. An empty
  // result means that the type names no kind, which differs from PolymerKind::Other.
  for (const auto& c : cases) EXPECT_EQ(polymer_kinds::from_type(c.type), c.kind) << c.type;
}

// entity_poly after atom_site, as archive files write it, and two models
// that share one chain table: every model's chains get the file's kinds.
constexpr std::string_view kTwoModels = R"(data_X
loop_
_entity.id
_entity.type
1 polymer
2 polymer
3 polymer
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
ATOM 1 P P  U   A 1 1 0 0 0 1
ATOM 2 P P  DA  B 2 1 5 0 0 1
ATOM 3 C CA GLY C 3 1 9 0 0 1
ATOM 4 P P  U   A 1 1 0 1 0 2
ATOM 5 P P  DA  B 2 1 5 1 0 2
ATOM 6 C CA GLY C 3 1 9 1 0 2
loop_
_entity_poly.entity_id
_entity_poly.type
1 polyribonucleotide
2 'polydeoxyribonucleotide/polyribonucleotide hybrid'
3 'peptide nucleic acid'
9 'polypeptide(L)'
)";

TEST(PolymerKinds, StreamingReaderTakesEntityPolyAfterAtomSite) {
  auto read = read_with_metadata(kTwoModels, core::ReadOptions{});
  ASSERT_TRUE(read.ok());
  const core::Structure& s = read->structure;
  // Both models have three atoms, so their coordinates share one dense store.
  ASSERT_NE(s->coords.as_dense(), nullptr);
  // Chains A, B and C occur in both models but are stored once, so three kinds are expected and
  // not six.
  const auto kinds = s->topology.chains.polymer_kind.values();
  // A type that names no kind leaves the polymer entity's kind, and an
  // entity the structure lacks changes nothing.
  EXPECT_EQ(std::vector<PolymerKind>(kinds.begin(), kinds.end()),
            (std::vector<PolymerKind>{PolymerKind::Rna, PolymerKind::NucleicHybrid,
                                      PolymerKind::Other}));
}

}  // namespace
}  // namespace trevanix::cif
