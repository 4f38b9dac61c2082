/*
 * Packs atom selections into AtomGpu records with pack_selection and checks the fields that come
 * out. Structure, per-residue codes and representation are first bundled by AtomPackInputs::of,
 * then one call fills a vector owned by the test. The cases compare the selection forms against a
 * full packing, pin the radius rule of each representation kind used, and take apart the bit
 * fields of the semantic word. A real protein then ties those bits back to the residue codes of
 * its asset.
 */
#include "vexora/core/scene/atom_packing.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/library_provider.hpp"
#include "vexora/core/dataset/secondary_structure.hpp"

namespace vexora::core {
namespace {

// The result is unwrapped without a check, so a provider that cannot be read ends the calling test
// here. The 1 is the dataset id.
StructureAsset asset_of_atom_packing(MolecularSource provider) {
  return StructureAsset::from_source(std::move(provider), 1).value();
}

// n carbon atoms in residues of three atoms, chains of four residues.
std::shared_ptr<const testing::PlainProvider> chain_provider(std::uint32_t n) {
  std::vector<math::Vec3> coords(n);
  auto atoms = std::make_shared<std::vector<SourceAtom>>();
  auto residues = std::make_shared<std::vector<std::uint32_t>>();
  auto chains = std::make_shared<std::vector<std::uint32_t>>();
  // Rounds up so a short last residue still counts: 20000 atoms give 6667 residues, the last
  // holding two atoms.
  const std::uint32_t residue_count = (n + 2) / 3;
  for (std::uint32_t i = 0; i < n; ++i) atoms->push_back({6, i / 3});
  // Offsets run one past the last residue, so residue r spans entries r and r + 1. The clamp
  // matters for the final entry: 3 * 6667 is 20001, which must become 20000.
  for (std::uint32_t r = 0; r <= residue_count; ++r) residues->push_back(std::min(3 * r, n));
  for (std::uint32_t c = 0; c < residue_count; c += 4) chains->push_back(c);
  // Closing offset of the last chain. With 6667 residues the starts are 0, 4, up to 6664, so the
  // last of the 1667 chains has three residues instead of four.
  chains->push_back(residue_count);
  // The chain table must be complete by now, since the last table takes its end from
  // chains->size() - 1, the number of chains, and puts them all in one group.
  SourceTopology topology{atoms, std::make_shared<std::vector<SourceBond>>(), residues, chains,
                          std::make_shared<std::vector<std::uint32_t>>(
                              std::vector<std::uint32_t>{0, std::uint32_t(chains->size() - 1)})};
  return std::make_shared<testing::PlainProvider>(std::move(coords), std::move(topology));
}

TEST(AtomPacking, SerialAndParallelPathsGiveEqualRecords) {
  const StructureAsset asset = asset_of_atom_packing(chain_provider(20000));
  std::vector<std::uint8_t> codes(asset.residue_codes().size());
  // Codes cycle through 0 to 4, so neighbouring residues differ and a record built from the wrong
  // residue shows up.
  for (std::size_t r = 0; r < codes.size(); ++r) codes[r] = std::uint8_t(r % 5);
  const Representation rep{};
  const AtomPackInputs inputs = AtomPackInputs::of(asset, codes, rep);
  // Reference packing of the whole asset. Record i belongs to atom i, so the other forms can be
  // checked by indexing into it.
  std::vector<AtomGpu> all;
  ASSERT_TRUE(pack_selection(AtomSelection::all(), asset.atom_count(), inputs, all).ok());
  ASSERT_EQ(all.size(), 20000u);
  // The sizes differ by one around 8192, so a change of method at that count would be caught if
  // the two methods disagreed.
  for (std::uint32_t n : {8191u, 8192u}) {
    std::vector<std::uint32_t> list;
    // Taking even atoms keeps list position k apart from atom index 2k. The largest index is
    // 16382, still inside the 20000 atoms.
    for (std::uint32_t i = 0; i < n; ++i) list.push_back(i * 2);
    Roaring bitmap;
    for (std::uint32_t i : list) bitmap.add(i);
    // The halves are half-open and meet at n / 2, for example 0 to 4095 and 4095 to 8191, so
    // together they equal the prefix of n atoms with no repeat.
    const std::vector<IndexRange> halves = {{0, n / 2}, {n / 2, n}};
    const std::vector<AtomSelection> forms = {AtomSelection::sorted(list),
                                              AtomSelection::bitmap(bitmap)};
    for (const AtomSelection& selection : forms) {
      std::vector<AtomGpu> out;
      ASSERT_TRUE(pack_selection(selection, asset.atom_count(), inputs, out).ok());
      ASSERT_EQ(out.size(), n);
      for (std::uint32_t k = 0; k < n; ++k) ASSERT_EQ(out[k], all[list[k]]) << n << " " << k;
    }
    for (const AtomSelection& selection :
         {AtomSelection::range(0, n), AtomSelection::ranges(halves)}) {
      std::vector<AtomGpu> out;
      ASSERT_TRUE(pack_selection(selection, asset.atom_count(), inputs, out).ok());
      ASSERT_EQ(out, std::vector<AtomGpu>(all.begin(), all.begin() + n));
    }
  }
  // Record fields of one atom: residue 5 of chain 1, code 0.
  const AtomGpu& atom = all[15];
  EXPECT_EQ(atom.radius, 1.7f);
  EXPECT_EQ(atom.color, 0xFF555555u);
  EXPECT_EQ(atom.element_flags, 6u | kAtomVisibleFlag);
  EXPECT_EQ(atom.entity_id, 15u);
  // The chain starts at bit 10, the residue at bit 13 and the code at bit 16. Atom 15 gives
  // residue 15 / 3 = 5, chain 5 / 4 = 1 and code 5 % 5 = 0; atom 3 gives residue 1, chain 0 and
  // code 1.
  EXPECT_EQ(atom.semantic, (1u << 10) | (5u << 13) | (0u << 16));
  EXPECT_EQ(all[3].semantic, (0u << 10) | (1u << 13) | (1u << 16));
}

TEST(AtomPacking, RadiiPerRepresentation) {
  const StructureAsset asset =
      asset_of_atom_packing(testing::plain_provider({{0, 0, 0}, {1, 0, 0}}, {1, 8}));
  struct Case {
    Representation rep;
    std::vector<float> radii;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Spacefill multiplies the element radius by the scale, 1.52 * 0.5 = 0.76, and a negative scale
  // ends at zero. Licorice takes its own 0.3 and ignores the scale of 2. Surface scales first and
  // then adds the probe, 1.2 * 1.5 + 1.4 = 3.2, while a NaN probe or the style starting with 2
  // adds nothing.
  const std::vector<Case> cases = {
      {{RepresentationKind::Spacefill, 0.0f, 1.0f, {}, 0.0f}, {1.2f, 1.52f}},
      {{RepresentationKind::Spacefill, 0.0f, 0.5f, {}, 0.0f}, {0.6f, 0.76f}},
      {{RepresentationKind::Spacefill, 0.0f, -1.0f, {}, 0.0f}, {0.0f, 0.0f}},
      {{RepresentationKind::Licorice, 0.3f, 2.0f, {}, 0.0f}, {0.3f, 0.3f}},
      {{RepresentationKind::Surface, 0.0f, 1.0f, {1, std::nullopt}, 1.4f}, {2.6f, 2.92f}},
      {{RepresentationKind::Surface, 0.0f, 1.0f, {1, std::nullopt}, nan}, {1.2f, 1.52f}},
      // The accessible surface holds the probe in every style.
      {{RepresentationKind::Surface, 0.0f, 1.0f, {1, 0}, 1.4f}, {2.6f, 2.92f}},
      {{RepresentationKind::Surface, 0.0f, 1.5f, {1, 3}, 1.4f}, {3.2f, 3.68f}},
      {{RepresentationKind::Surface, 0.0f, 1.0f, {2, std::nullopt}, 1.4f}, {1.2f, 1.52f}},
  };
  for (const Case& c : cases) {
    std::vector<AtomGpu> out;
    ASSERT_TRUE(pack_selection(AtomSelection::all(), 2,
                               AtomPackInputs::of(asset, asset.residue_codes().values, c.rep), out)
                    .ok());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].radius, c.radii[0]);
    EXPECT_FLOAT_EQ(out[1].radius, c.radii[1]);
  }
}

TEST(AtomPacking, ShortListsMaskedWordsAndEmptySelections) {
  const StructureAsset asset =
      asset_of_atom_packing(testing::plain_provider({{0, 0, 0}, {1, 0, 0}}, {6, 6}));
  const Representation rep{};
  AtomPackInputs inputs = AtomPackInputs::of(asset, {}, rep);
  std::vector<std::uint32_t> semantic = {0xFFFFFFFFu, 0};
  // The inputs refer to this vector, so the later write to semantic[0] is seen by the next
  // packing. The vector has to outlive the calls.
  inputs.semantic = semantic;
  std::vector<AtomGpu> out;
  ASSERT_TRUE(pack_selection(AtomSelection::empty(), 2, inputs, out).ok());
  EXPECT_TRUE(out.empty());
  // Rows beyond the lists are left out, also above the picking limit.
  ASSERT_TRUE(
      pack_selection(AtomSelection::sorted({1, 5, 0x7fffffff}), 0xffffffff, inputs, out).ok());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].entity_id, 1u);
  // The vector still holds the record of atom 1. Reading atom 0 at out[0] needs the call to
  // replace old contents, not append to them.
  ASSERT_TRUE(pack_selection(AtomSelection::all(), 2, inputs, out).ok());
  // Low 19 bits of the word, then the residue palette (residue 0, chain 0,
  // no code since the per-residue list is empty).
  EXPECT_EQ(out[0].semantic, 0x7FFFFu);
  // Without a hierarchy packing still succeeds, and the word consists of the semantic list alone.
  inputs.hierarchy = nullptr;
  semantic[0] = 0;
  ASSERT_TRUE(pack_selection(AtomSelection::all(), 2, inputs, out).ok());
  EXPECT_EQ(out[0].semantic, 0u);
}

TEST(AtomPacking, LysozymeHelixResiduesCarryTheHelixCode) {
  auto provider = testing::provider_for("1aki.cif");
  const StructureAsset asset = asset_of_atom_packing(provider);
  const Representation rep{};
  std::vector<AtomGpu> out;
  ASSERT_TRUE(pack_selection(AtomSelection::all(), asset.atom_count(),
                             AtomPackInputs::of(asset, asset.residue_codes().values, rep), out)
                  .ok());
  ASSERT_EQ(out.size(), asset.atom_count());
  std::size_t helix_atoms = 0;
  for (const AtomGpu& a : out) {
    // entity_id is the atom's row, which leads back to its residue and from there to the expected
    // code.
    const std::uint32_t r = asset.atoms()->residue.values[a.entity_id];
    const std::uint32_t code = asset.residue_codes().values[r];
    EXPECT_EQ((a.semantic >> 16) & 0xFF, code);
    EXPECT_EQ(a.element_flags & kAtomVisibleFlag, kAtomVisibleFlag);
    // No semantic list was set, so the low ten bits stay zero.
    EXPECT_EQ(a.semantic & 0x3FF, 0u);
    if (code == std::uint8_t(SecondaryStructure::Helix)) {
      // Pins the number of the helix code to 2, which the comparison with the asset's own code
      // above would not notice changing.
      EXPECT_EQ(a.semantic & (0xFFu << 16), 2u << 16);
      ++helix_atoms;
    }
  }
  // Without a lower bound the loop would also pass on a structure where no helix was found.
  EXPECT_GT(helix_atoms, 100u);
}

}  // namespace
}  // namespace vexora::core
