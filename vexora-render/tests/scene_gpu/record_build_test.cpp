/*
 * Checks how atom, bead and bond records are built on the host, with no GPU device involved. A
 * test makes a scene with one structure, either the row of atoms from plain or the 1aki file, sets
 * up a representation and a selection, and checks the result against an expectation. The builders
 * run in a fixed order: atom records come first, the index table is derived from them, and bond
 * records read that table to find their ends. Colours are compared as packed words, with red in
 * the lowest byte and alpha in the highest.
 */
#include "vexora/render/scene_gpu/record_build.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <roaring/roaring.hh>
#include <vector>

#include "support/library_provider.hpp"

namespace vexora::render::record_build_test {
namespace {

using core::AtomGpu;
using core::AtomSelection;
using core::RepresentationKind;

// placed looks the structure up on each call, so it stays right after the object is returned or
// moved. The result is dereferenced unchecked, so handle must name a structure of this scene.
struct Placed {
  core::Scene scene;
  core::StructureHandle handle;
  core::PlacedStructure& placed() { return *scene.structure(handle); }
};

// Atoms on the x axis, one per element, in residues starting at
// `residue_starts`, with the given topology bonds.
Placed plain(std::vector<std::uint8_t> elements, std::vector<core::SourceBond> bonds = {},
             std::vector<std::uint32_t> residue_starts = {},
             std::vector<std::uint32_t> chain_starts = {0, 1}) {
  const auto n = static_cast<std::uint32_t>(elements.size());
  // An empty list stands for one residue over all atoms. The last entry is an end, so r residues
  // need r + 1 entries.
  if (residue_starts.empty()) residue_starts = {0, n};
  std::vector<math::Vec3> coordinates;
  auto atoms = std::make_shared<std::vector<core::SourceAtom>>();
  std::uint32_t residue = 0;
  // residue only moves forward, so the starts must ascend. With starts {0, 3, 5, 6}, atom 2 is
  // still in residue 0, atom 3 moves on to residue 1 and atom 5 to residue 2.
  for (std::uint32_t i = 0; i < n; ++i) {
    while (residue + 1 < residue_starts.size() && residue_starts[residue + 1] <= i) ++residue;
    // x equals the atom index, so atoms i and j lie |i - j| apart; the bead extent test counts on
    // this.
    coordinates.push_back({static_cast<float>(i), 0.0f, 0.0f});
    atoms->push_back({elements[i], residue});
  }
  core::SourceTopology topology{
      std::move(atoms),
      std::make_shared<std::vector<core::SourceBond>>(std::move(bonds)),
      std::make_shared<std::vector<std::uint32_t>>(std::move(residue_starts)),
      std::make_shared<std::vector<std::uint32_t>>(std::move(chain_starts)),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
  };
  auto provider =
      std::make_shared<core::testing::PlainProvider>(std::move(coordinates), std::move(topology));
  auto asset = core::StructureAsset::from_source(provider, 1);
  EXPECT_TRUE(asset.ok());
  Placed out;
  out.handle = out.scene.add_asset(std::move(asset).value());
  return out;
}

const core::MolecularSource& aki() {
  // A function-local static is initialised on the first call only, so the tests share one loaded
  // provider.
  static const core::MolecularSource provider = core::testing::provider_for("1aki.cif");
  return provider;
}

Placed aki_placed() {
  auto asset = core::StructureAsset::from_source(aki(), 1);
  EXPECT_TRUE(asset.ok());
  Placed out;
  out.handle = out.scene.add_asset(std::move(asset).value());
  return out;
}

core::Representation of_kind(RepresentationKind kind) {
  core::Representation r;
  r.kind = kind;
  return r;
}

TEST(AtomRecords, RadiusRules) {
  Placed p = plain({6, 8, 1, 16});
  // The radii are read from the structure itself, so the cases test the rule applied to them and
  // not the numbers of a radius table.
  const std::vector<float>& vdw = p.placed().atoms->radius.values;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    RepresentationKind kind;
    float scale;
    float bond_radius;
    float probe;
    std::uint8_t surface_kind;
    std::optional<std::uint8_t> sub;
    bool uniform;   // every atom gets bond_radius
    float offset;   // added to scale x van der Waals radius
  };
  // Licorice ignores both the scale of 3 and the van der Waals radius. For surface kind 1 the
  // probe is added after scaling, so the scaled case expects 1.5 x radius + 1.4, not 1.5 x (radius
  // + 1.4). Kind 2 leaves the probe out, and a negative probe adds nothing.
  const Case cases[] = {
      {"licorice", RepresentationKind::Licorice, 3.0f, 0.25f, 1.4f, 1, std::nullopt, true, 0},
      {"spacefill", RepresentationKind::Spacefill, 2.0f, 0.25f, 1.4f, 1, std::nullopt, false, 0},
      {"solid accessible surface", RepresentationKind::Surface, 1.0f, 0, 1.4f, 1, std::nullopt,
       false, 1.4f},
      {"accessible surface, other style", RepresentationKind::Surface, 1.0f, 0, 1.4f, 1, 1, false,
       1.4f},
      {"scaled accessible surface", RepresentationKind::Surface, 1.5f, 0, 1.4f, 1, 4, false, 1.4f},
      {"excluded surface", RepresentationKind::Surface, 1.0f, 0, 1.4f, 2, std::nullopt, false, 0},
      {"negative probe", RepresentationKind::Surface, 1.0f, 0, -1.0f, 1, std::nullopt, false, 0},
      {"negative scale", RepresentationKind::Spacefill, -1.0f, 0, 0, 0, std::nullopt, false, 0},
      {"NaN scale", RepresentationKind::Spacefill, nan, 0, 0, 0, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    core::Representation rep = of_kind(c.kind);
    rep.radius_scale = c.scale;
    rep.uniform_radius = c.bond_radius;
    rep.probe_radius = c.probe;
    rep.surface.kind = c.surface_kind;
    rep.surface.sub = c.sub;
    const AtomSelection all = AtomSelection::all();
    std::vector<AtomGpu> records;
    ASSERT_TRUE(build_atom_records(RecordSources{p.placed(), rep, all}, records).ok()) << c.name;
    ASSERT_EQ(records.size(), 4u) << c.name;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // The test is false for NaN as well as for negative scales, so both become 0. Turned round
      // as scale < 0, it would let NaN through.
      const float scale = c.scale >= 0.0f ? c.scale : 0.0f;
      const float expected = c.uniform ? c.bond_radius : scale * vdw[i] + c.offset;
      // The comparison is exact, so the builder has to scale first and add the probe second, as
      // the expectation does.
      EXPECT_EQ(records[i].radius, expected) << c.name << " atom " << i;
    }
  }
}

TEST(AtomRecords, IndexTableMapsSelectedAtomsOnly) {
  Placed p = plain({6, 6, 6, 6, 6, 6});
  const core::Representation rep = of_kind(RepresentationKind::Spacefill);
  const AtomSelection selection = AtomSelection::sorted({1, 4, 5, 9});  // 9 is beyond the atoms
  std::vector<AtomGpu> records;
  ASSERT_TRUE(build_atom_records(RecordSources{p.placed(), rep, selection}, records).ok());
  std::vector<std::uint32_t> table;
  ASSERT_TRUE(build_index_table(records, 6, table).ok());
  // The position is the atom and the value its record row: atoms 1, 4 and 5 have rows 0, 1 and 2.
  // Atom 9 produced no record, so six entries are enough.
  EXPECT_EQ(table, (std::vector<std::uint32_t>{kNoAtomRecord, 0, kNoAtomRecord, kNoAtomRecord, 1,
                                               2}));
}

TEST(AtomRecords, BeadAboveThePickingLimitFailsTheBuild) {
  // A structure whose only residue holds atom 268,435,455: the columns stay
  // small because beads read them only where they exist.
  Placed p = plain({6});
  // The atom table and the hierarchy are copied and the structure is pointed at the copies, which
  // leaves the originals unchanged. Only atom_count is raised; no column grows with it.
  auto table = std::make_shared<core::AtomTable>(*p.placed().atoms);
  table->atom_count = 268435456;
  auto hierarchy = std::make_shared<core::Hierarchy>(*p.placed().hierarchy);
  hierarchy->residue_atom_start = std::make_shared<std::vector<std::uint32_t>>(
      std::vector<std::uint32_t>{268435455, 268435456});
  p.placed().atoms = table;
  p.placed().hierarchy = hierarchy;
  const core::Representation rep = of_kind(RepresentationKind::Beads);
  // Atoms 268435454 and 268435455 are selected, but the residue starts at the second, so the bead
  // is anchored there, one above the limit.
  const AtomSelection selection = AtomSelection::range(268435454, 268435456);
  std::vector<AtomGpu> records;
  auto built = build_atom_records(RecordSources{p.placed(), rep, selection}, records);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text(), "entity row 268435455 exceeds the GPU picking limit 268435454");
}

// Large selections are packed on the pool; the records must equal packing
// every selected atom on its own, in ascending order.
TEST(AtomRecords, ParallelPackingEqualsOneAtomAtATime) {
  Placed p = plain(std::vector<std::uint8_t>(8300, 6));
  const core::Representation rep = of_kind(RepresentationKind::Spacefill);
  std::vector<std::uint32_t> every_other;
  for (std::uint32_t i = 0; i < 8300; ++i) {
    // Leaves out one atom in seven, 1186 of the 8300, so the list holds 7114 atoms with gaps all
    // the way through.
    if (i % 7 != 3) every_other.push_back(i);
  }
  // The bitmap holds 8195 atoms and the two ranges 4000 + 4192 = 8192, so both are as large as the
  // second case below while starting late or having a hole.
  Roaring bitmap;
  for (std::uint32_t i = 5; i < 8200; ++i) bitmap.add(i);
  const core::IndexRange two[] = {{0, 4000}, {4100, 8292}};
  struct Case {
    const char* name;
    AtomSelection selection;
  };
  // The first two cases differ by one atom, on either side of 8,192, and both must match the same
  // reference.
  const Case cases[] = {
      {"8,191 atoms", AtomSelection::range(0, 8191)},
      {"8,192 atoms", AtomSelection::range(0, 8192)},
      {"all", AtomSelection::all()},
      {"sorted list", AtomSelection::sorted(every_other)},
      {"bitmap", AtomSelection::bitmap(bitmap)},
      {"ranges", AtomSelection::ranges(two)},
  };
  for (const Case& c : cases) {
    std::vector<AtomGpu> records;
    ASSERT_TRUE(build_atom_records(RecordSources{p.placed(), rep, c.selection}, records).ok());
    std::vector<AtomGpu> expected;
    std::vector<AtomGpu> one;
    for (std::uint32_t i = 0; i < 8300; ++i) {
      if (!c.selection.contains(i)) continue;
      // The vector one is reused for each atom, so a build must replace its output. If it
      // appended, earlier atoms would be repeated in expected.
      const AtomSelection single = AtomSelection::range(i, i + 1);
      ASSERT_TRUE(build_atom_records(RecordSources{p.placed(), rep, single}, one).ok());
      expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(records.size(), c.selection.count(8300)) << c.name;
    EXPECT_TRUE(records == expected) << c.name;
  }
}

TEST(BondRecords, LeftOutBondsKeepTheirNumberAndFlagsNegateTheRadius) {
  Placed p = plain({6, 6, 6, 6, 6}, {{{0, 1}, false}, {{1, 2}, false}, {{3, 4}, true}});
  core::Representation rep = of_kind(RepresentationKind::BallAndStick);
  rep.uniform_radius = -0.3f;  // the magnitude is used
  // Atom 2 is missing, so the bond between atoms 1 and 2 gets no record. The others take rows 0 to
  // 3 in ascending order.
  const AtomSelection selection = AtomSelection::sorted({0, 1, 3, 4});
  std::vector<AtomGpu> atoms;
  std::vector<std::uint32_t> table;
  std::vector<BondGpu> bonds;
  const RecordSources sources{p.placed(), rep, selection};
  ASSERT_TRUE(build_atom_records(sources, atoms).ok());
  ASSERT_TRUE(build_index_table(atoms, 5, table).ok());
  ASSERT_TRUE(build_bond_records(sources, table, bonds).ok());
  // The ends are record rows, not atoms: bond 3-4 becomes rows 2 and 3. The low bits of the last
  // word keep the bond's place in the topology, so the third bond is still number 2 although the
  // second was dropped. Its flag turns the radius 0.3 into -0.3; the sign carries the flag, not a
  // size.
  EXPECT_EQ(bonds, (std::vector<BondGpu>{{0, 1, 0.3f, 0x10000000}, {2, 3, -0.3f, 0x10000002}}));

  // Kinds that draw no bonds get none.
  rep.kind = RepresentationKind::Spacefill;
  // bonds still holds the two records from above, so the empty result also shows that old output
  // is cleared.
  ASSERT_TRUE(build_bond_records(RecordSources{p.placed(), rep, selection}, table, bonds).ok());
  EXPECT_TRUE(bonds.empty());
}

TEST(BondRecords, OwnBondListReplacesTheTopology) {
  Placed p = plain({6, 6, 6, 6}, {{{0, 1}, false}});
  using Bonds = std::vector<core::PlacedBond>;
  // Once this list is set, the topology bond 0-1 gives no record. An entry holds its radius, the
  // two atoms and the flag.
  p.placed().own_bonds = std::make_shared<Bonds>(Bonds{
      {0.0f, 0, 1, 0},   // no radius: skipped, number 0 used
      {-1.0f, 1, 2, 0},  // skipped
      {2.0f, 1, 2, 0},
      {1.0f, 2, 3, 1},   // flagged
      {1e-9f, 0, 3, 0},  // the radius floor
  });
  core::Representation rep = of_kind(RepresentationKind::Lines);
  // For an own bond list this is a factor on the entry's radius, not the radius itself.
  rep.uniform_radius = 0.5f;
  const AtomSelection all = AtomSelection::all();
  const RecordSources sources{p.placed(), rep, all};
  std::vector<AtomGpu> atoms;
  std::vector<std::uint32_t> table;
  std::vector<BondGpu> bonds;
  ASSERT_TRUE(build_atom_records(sources, atoms).ok());
  ASSERT_TRUE(build_index_table(atoms, 4, table).ok());
  ASSERT_TRUE(build_bond_records(sources, table, bonds).ok());
  // 2.0 x 0.5 gives 1.0, the flagged 1.0 x 0.5 gives -0.5, and 1e-9 x 0.5 is raised to 0.0001.
  // Skipped entries still count, so the first record is number 2. The top bits differ from those
  // of the topology bonds above (8 against 1), which keeps the two numberings apart.
  EXPECT_EQ(bonds, (std::vector<BondGpu>{{1, 2, 1.0f, 0x80000002},
                                         {2, 3, -0.5f, 0x80000003},
                                         {0, 3, 0.0001f, 0x80000004}}));
}

TEST(Beads, ColoursByScheme) {
  Placed p = aki_placed();
  const core::PlacedStructure& placed = p.placed();
  // chains and starts are spans and own nothing, so they are read only before the hierarchy is
  // replaced further down.
  const std::span<const std::uint32_t> chains = core::view(placed.hierarchy->chain_residue_start);
  ASSERT_EQ(chains.size(), 3u) << "1aki: the protein chain and its waters";
  const std::span<const std::uint32_t> starts = core::view(placed.hierarchy->residue_atom_start);
  const AtomSelection all = AtomSelection::all();
  core::Representation rep = of_kind(RepresentationKind::Beads);
  std::vector<AtomGpu> beads;

  rep.color_scheme = core::ColorScheme::Residue{};
  ASSERT_TRUE(build_atom_records(RecordSources{placed, rep, all}, beads).ok());
  // With everything selected there is one bead per residue, and starts has one more entry for the
  // end.
  ASSERT_EQ(beads.size() + 1, starts.size());
  for (std::size_t r = 0; r < beads.size(); ++r) {
    EXPECT_EQ(beads[r].entity_id, starts[r]);
    // Steps of 5 through eight entries give 0, 5, 2, 7, 4, 1, 6, 3 for residues 0 to 7, so
    // neighbours differ and the whole palette is used before residue 8 starts again at 0.
    EXPECT_EQ(beads[r].color, kBeadPalette[(r * 5) % 8]) << "residue " << r;
  }

  rep.color_scheme = core::ColorScheme::Chain{};
  ASSERT_TRUE(build_atom_records(RecordSources{placed, rep, all}, beads).ok());
  for (std::size_t r = 0; r < beads.size(); ++r) {
    // chains[1] is the first residue of the second chain, so it is the first to take the second
    // colour.
    EXPECT_EQ(beads[r].color, r < chains[1] ? 0xff882233u : 0xff5c4ab2u) << "residue " << r;
  }

  // One chain over every residue: every bead takes the first entry.
  auto single = std::make_shared<core::Hierarchy>(*placed.hierarchy);
  single->chain_residue_start = std::make_shared<std::vector<std::uint32_t>>(
      std::vector<std::uint32_t>{0, static_cast<std::uint32_t>(beads.size())});
  // placed refers to this same structure, so the next build sees the new hierarchy at once.
  p.placed().hierarchy = single;
  ASSERT_TRUE(build_atom_records(RecordSources{placed, rep, all}, beads).ok());
  for (const AtomGpu& bead : beads) EXPECT_EQ(bead.color, 0xff882233u);

  // Without a chain list the element colour stays, alpha forced opaque.
  auto hierarchy = std::make_shared<core::Hierarchy>(*placed.hierarchy);
  hierarchy->chain_residue_start = nullptr;
  p.placed().hierarchy = hierarchy;
  ASSERT_TRUE(build_atom_records(RecordSources{placed, rep, all}, beads).ok());
  const std::vector<core::Rgba8>& colours = placed.atoms->colour.values;
  for (const AtomGpu& bead : beads) {
    // The colour comes from the anchor atom, whose index the bead carries as entity_id.
    EXPECT_EQ(bead.color, pack_rgba(colours[bead.entity_id]) | 0xff000000u);
  }
}

TEST(Beads, PropertySecondaryAndUniformColours) {
  // Three residues of one atom each: 0 and 1 within the property column and
  // the secondary-structure list, 2 beyond both.
  Placed p = plain({6, 8, 7}, {}, {0, 1, 2, 3});
  p.placed().residue_codes.values = {3, 1};
  const std::uint32_t element = pack_rgba(p.placed().atoms->colour.values[2]);
  core::StoredAtomProperty property{core::AtomProperty{p.handle, {0.0f, 10.0f}, {}}, 1};
  // The values 0 and 10 fall on the first and last stops, so no blending enters the expectation.
  // {0, 0, 30, 128} packs to 0xff1e0000, its alpha raised to 255.
  const core::ScalarRamp ramp{{0.0f, 5.0f, 10.0f},
                              {core::Rgba8{10, 0, 0, 255}, core::Rgba8{0, 20, 0, 255},
                               core::Rgba8{0, 0, 30, 128}}};
  struct Case {
    const char* name;
    core::ColorScheme scheme;
    std::vector<std::uint32_t> colours;
  };
  // Residue 2 falls back to its element colour where the scheme needs data for it. A uniform
  // colour needs none, so it covers all three, with its alpha of 4 replaced by 255.
  const Case cases[] = {
      {"property", core::ColorScheme::Property{core::AtomPropertyHandle{}, ramp, {}},
       {0xff00000a, 0xff1e0000, element | 0xff000000u}},
      {"secondary structure", core::ColorScheme::SecondaryStructure{},
       {kBeadSecondaryColours[3], kBeadSecondaryColours[1], element | 0xff000000u}},
      {"uniform", core::ColorScheme::Uniform{core::Rgba8{1, 2, 3, 4}},
       {0xff030201, 0xff030201, 0xff030201}},
  };
  const AtomSelection all = AtomSelection::all();
  for (const Case& c : cases) {
    core::Representation rep = of_kind(RepresentationKind::Beads);
    rep.color_scheme = c.scheme;
    std::vector<AtomGpu> beads;
    // The property is handed over by pointer and is never stored in the scene, so the scheme can
    // carry a default handle.
    ASSERT_TRUE(build_atom_records(RecordSources{p.placed(), rep, all, &property}, beads).ok());
    ASSERT_EQ(beads.size(), 3u) << c.name;
    for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(beads[r].color, c.colours[r]) << c.name << r;
  }
}

TEST(Beads, ExtentFromTheAnchor) {
  // Residue 0: atoms 0-2; residue 1: atoms 3-4; residue 2: atom 5. Atoms lie
  // 1 apart on x.
  Placed p = plain({6, 6, 8, 6, 1, 6}, {}, {0, 3, 5, 6});
  const std::vector<float>& vdw = p.placed().atoms->radius.values;
  core::Representation rep = of_kind(RepresentationKind::Beads);
  rep.radius_scale = 2.0f;
  // Residue 0 through atoms 1 and 2, residue 1 only its anchor 4, residue 2
  // not at all.
  const AtomSelection selection = AtomSelection::sorted({1, 2, 4});
  std::vector<AtomGpu> beads;
  ASSERT_TRUE(build_atom_records(RecordSources{p.placed(), rep, selection}, beads).ok());
  ASSERT_EQ(beads.size(), 2u);
  EXPECT_EQ(beads[0].entity_id, 1u);
  // The anchor is atom 1, the first one selected. Atom 2 lies 1 away, so the bead must reach 1
  // plus that atom's radius, and the scale multiplies the whole extent, distance included. Atom 0
  // is just as near but not selected, so it adds nothing.
  EXPECT_EQ(beads[0].radius, std::max(vdw[1], 1.0f + vdw[2]) * 2.0f);
  // The low 16 bits hold the element of the anchor, here carbon, although oxygen atom 2 also
  // counts towards the extent.
  EXPECT_EQ(beads[0].element_flags & 0xFFFF, 6u);
  EXPECT_EQ(beads[1].entity_id, 4u);
  EXPECT_EQ(beads[1].radius, vdw[4] * 2.0f);
  EXPECT_EQ(beads[1].element_flags & 0xFFFF, 1u);
}

}  // namespace
}  // namespace vexora::render::record_build_test
