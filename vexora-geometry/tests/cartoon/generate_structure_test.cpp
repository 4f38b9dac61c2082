/*
 * Checks how a structure becomes trace ranges and ribbon geometry, and which style and builder
 * each representation kind gets. Most tests write a few atoms as CIF text, read them back, run
 * generate_structure on a mesh and compare the trace lists with hand-counted values. The expected
 * ranges are half-open and count trace points, not atoms or residues. The padding and allocation
 * tests depend on call order: generate first, then pad.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/allocation_counter.hpp"
#include "support/mini_cif.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace vexora::geometry {
namespace {

using core::AtomSelection;
using SS = SecondaryStructure;
using testing::CifAtom;
using testing::mini_cif;
using testing::read_cif;

// Width 2.0 is the w that the width checks below multiply by; the cartoon profile does not use the
// radius.
RibbonStyle cartoon_style() {
  return ribbon_style_for(core::RepresentationKind::Cartoon, 2.0f, 0.5f, std::nullopt);
}

// One CA per residue, 3.8 Å apart along x, chain A then chain B.
std::vector<CifAtom> two_chains(int per_chain) {
  std::vector<CifAtom> atoms;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < per_chain; ++i) {
      // x runs on across the chains, so B starts just 3.8 Å after A's last atom. Only the change
      // of chain can split the trace there, not the distance. The B-factor restarts at 10 in each
      // chain.
      const float x = 3.8f * static_cast<float>(c * per_chain + i);
      atoms.push_back(
          {"CA", "ALA", c == 0 ? "A" : "B", i + 1, x, 0, 0, 10.0f + static_cast<float>(i)});
    }
  }
  return atoms;
}

TEST(GenerateStructure, OneRunPerChain) {
  const auto structure = read_cif(mini_cif(two_chains(4)));
  RibbonMesh mesh;
  ASSERT_TRUE(mesh.generate_structure(structure, AtomSelection::all(), {}, cartoon_style()).ok());
  ASSERT_EQ(mesh.traces.ranges.size(), 2u);
  // The fields are start, end and chain index: points 0 to 3 belong to chain 0.
  EXPECT_EQ(mesh.traces.ranges[0], (TraceRange{0, 4, 0}));
  EXPECT_EQ(mesh.traces.ranges[1], (TraceRange{4, 8, 1}));
  EXPECT_EQ(mesh.traces.atoms, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(mesh.traces.b_factors[2], 12.0f);
  EXPECT_TRUE(mesh.traces.guides.empty());
  EXPECT_EQ(mesh.vertices.size(), mesh.deformations.size());
  // Each ring of the sweep has eight vertices.
  EXPECT_EQ(mesh.vertices.size() % 8, 0u);
  // The second range's radius sources start at its first trace point.
  const RibbonDeformation& last = mesh.deformations.back();
  // The last record belongs to span 2 of a range starting at 4, so its sources are 4 + 2 = 6 and
  // 7.
  EXPECT_EQ(last.left_radius_source, 6u);
  EXPECT_EQ(last.right_radius_source, 7u);
}

TEST(GenerateStructure, SelectionBreaksRuns) {
  // Atom rows 0 to 3 are chain A and 4 to 7 chain B. With A unselected, B's points start at 0 but
  // keep chain index 1. With row 2 missing, rows 0 and 1 form a range, row 3 is a lone point at
  // index 2 without a range, and B takes points 3 to 6.
  const auto structure = read_cif(mini_cif(two_chains(4)));
  const struct {
    const char* what;
    AtomSelection selection;
    std::vector<TraceRange> ranges;
  } cases[] = {
      {"chain A unselected", AtomSelection::range(4, 8), {{0, 4, 1}}},
      {"lone residue between unselected ones", AtomSelection::sorted({2}), {}},
      {"hole in chain A", AtomSelection::sorted({0, 1, 3, 4, 5, 6, 7}), {{0, 2, 0}, {3, 7, 1}}},
      {"nothing", AtomSelection::empty(), {}},
  };
  for (const auto& c : cases) {
    RibbonMesh mesh;
    ASSERT_TRUE(mesh.generate_structure(structure, c.selection, {}, cartoon_style()).ok());
    EXPECT_EQ(mesh.traces.ranges, c.ranges) << c.what;
    if (c.ranges.empty()) {
      EXPECT_TRUE(mesh.vertices.empty()) << c.what;
    }
  }
}

TEST(GenerateStructure, StepsAbove8AngstromSplitTheRun) {
  // The smallest float above 8. Its square still rounds to more than 64, so it tests the strict
  // comparison: exactly 8 Å stays joined.
  const float beyond = std::nextafter(8.0f, 100.0f);
  for (const float step : {8.0f, beyond}) {
    // Only the middle step varies; the outer ones are 4 Å. Two points on each side keep both
    // halves long enough for a range.
    std::vector<CifAtom> atoms = {{"CA", "ALA", "A", 1, 0, 0, 0},
                                  {"CA", "ALA", "A", 2, 0, 0, 4},
                                  {"CA", "ALA", "A", 3, step, 0, 4},
                                  {"CA", "ALA", "A", 4, step, 0, 8}};
    RibbonMesh mesh;
    ASSERT_TRUE(mesh.generate_structure(read_cif(mini_cif(atoms)), AtomSelection::all(), {},
                                        cartoon_style())
                    .ok());
    if (step == 8.0f) {
      EXPECT_EQ(mesh.traces.ranges, (std::vector<TraceRange>{{0, 4, 0}}));
    } else {
      EXPECT_EQ(mesh.traces.ranges, (std::vector<TraceRange>{{0, 2, 0}, {2, 4, 0}}));
    }
  }
}

TEST(GenerateStructure, CaWinsOverC4Prime) {
  // Residue 1 has both atoms, with C4' first in row 0, so picking row 1 shows that CA wins
  // regardless of order. The other residues fall back to C4'.
  std::vector<CifAtom> atoms = {
      {"C4'", "DA", "A", 1, 0, 0, 0},
      {"CA", "DA", "A", 1, 1, 1, 1},
      {"C4'", "DA", "A", 2, 6, 0, 0},
      {"C4'", "DA", "A", 3, 12, 0, 0},
  };
  RibbonMesh mesh;
  ASSERT_TRUE(
      mesh.generate_structure(read_cif(mini_cif(atoms)), AtomSelection::all(), {}, cartoon_style())
          .ok());
  EXPECT_EQ(mesh.traces.atoms, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(std::isnan(mesh.traces.b_factors[0]));  // no B-factor recorded
}

TEST(GenerateStructure, ShortSecondaryDrawsNone) {
  const auto structure = read_cif(mini_cif(two_chains(3)));
  RibbonMesh mesh;
  // Four codes for six residues: rows 4 and 5 lie past the end and read as None.
  const std::vector<SS> secondary = {SS::Helix, SS::Helix, SS::Strand, SS::Coil};
  ASSERT_TRUE(
      mesh.generate_structure(structure, AtomSelection::all(), secondary, cartoon_style()).ok());
  EXPECT_EQ(mesh.traces.secondary,
            (std::vector<SS>{SS::Helix, SS::Helix, SS::Strand, SS::Coil, SS::None, SS::None}));
  // The last range is drawn as None: 0.48 w wide.
  const RibbonVertex& v0 = mesh.vertices[mesh.vertices.size() - 8];
  // Vertices 0 and 4 of a ring lie on opposite edges, so their distance is the full width, here
  // 0.48 * 2 = 0.96.
  const RibbonVertex& v4 = mesh.vertices[mesh.vertices.size() - 4];
  const float dx = v0.position[0] - v4.position[0], dy = v0.position[1] - v4.position[1],
              dz = v0.position[2] - v4.position[2];
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.48f * 2.0f, 1e-5f);
}

TEST(GenerateStructure, PaddingGivesOneStaticRecordPerVertex) {
  RibbonMesh mesh;
  ASSERT_TRUE(mesh.generate_structure(read_cif(mini_cif(two_chains(3))), AtomSelection::all(), {},
                                      cartoon_style())
                  .ok());
  const std::size_t swept = mesh.vertices.size();
  const RibbonDeformation first = mesh.deformations[0];
  mesh.vertices.resize(swept + 5);  // appended static geometry, e.g. caps
  mesh.pad_static_deformations();
  ASSERT_EQ(mesh.deformations.size(), swept + 5);
  EXPECT_EQ(mesh.deformations[0], first);
  for (std::size_t i = swept; i < swept + 5; ++i)
    EXPECT_EQ(mesh.deformations[i], RibbonDeformation::static_record());
  // Shrinking works too: padding cuts the records to the vertex count and leaves the first ones
  // untouched.
  mesh.vertices.resize(3);
  mesh.pad_static_deformations();
  ASSERT_EQ(mesh.deformations.size(), 3u);
  EXPECT_EQ(mesh.deformations[0], first);
}

TEST(GenerateStructure, RegeneratingAllocatesNothing) {
  const auto structure = read_cif(mini_cif(two_chains(12)));
  // Two chains of 12 residues need 24 codes.
  const std::vector<SS> secondary(24, SS::Helix);
  const AtomSelection selection = AtomSelection::all();
  const RibbonStyle style = cartoon_style();
  RibbonMesh mesh;
  // The first round grows the lists, padding included, so the measured round can reuse their
  // capacity.
  ASSERT_TRUE(mesh.generate_structure(structure, selection, secondary, style).ok());
  mesh.pad_static_deformations();
  const std::size_t vertices = mesh.vertices.size();
  ASSERT_GT(vertices, 0u);

  const std::size_t before = core::testing::allocation_count();
  // The result is stored and checked after the count is read, which keeps the assertion's own work
  // out of the measured stretch.
  const bool ok = mesh.generate_structure(structure, selection, secondary, style).ok();
  mesh.pad_static_deformations();
  EXPECT_EQ(core::testing::allocation_count(), before);
  EXPECT_TRUE(ok);
  EXPECT_EQ(mesh.vertices.size(), vertices);
}

TEST(RibbonStyleFor, FollowsTheRepresentationKind) {
  using K = core::RepresentationKind;
  const core::Rgba8 uniform{1, 2, 3, 40};
  const struct {
    K kind;
    RibbonProfile profile;
    std::uint8_t max;
    float width, thickness;
    CartoonBuilder builder;
  } cases[] = {
      {K::Trace, RibbonProfile::Tube, 16, 1.0f, 1.0f, CartoonBuilder::Structure},
      {K::Tube, RibbonProfile::Tube, 16, 1.0f, 1.0f, CartoonBuilder::Structure},
      {K::Rocket, RibbonProfile::Rocket, 16, 3.0f, 0.28f, CartoonBuilder::Structure},
      {K::Twister, RibbonProfile::Twister, 32, 3.75f, 0.6f, CartoonBuilder::Glycan},
      {K::Cartoon, RibbonProfile::Cartoon, 16, 3.0f, 0.28f, CartoonBuilder::Structure},
      {K::PaperChain, RibbonProfile::Cartoon, 16, 3.0f, 0.28f, CartoonBuilder::None},
  };
  // Width 3 and radius -0.5 make the derived sizes visible: tubes get 2 * 0.5 = 1.0, and the
  // twister gets 1.25 * 3 = 3.75 by 0.2 * 3 = 0.6. PaperChain still receives the default style
  // although its builder is None.
  for (const auto& c : cases) {
    const RibbonStyle s = ribbon_style_for(c.kind, 3.0f, -0.5f, std::nullopt);
    EXPECT_EQ(s.profile, c.profile) << debug_text(c.kind);
    EXPECT_EQ(s.max_subdivisions, c.max);
    EXPECT_FLOAT_EQ(s.width, c.width);
    EXPECT_FLOAT_EQ(s.thickness, c.thickness);
    EXPECT_EQ(s.tolerance, 0.08f);
    EXPECT_EQ(s.color, (core::Rgba8{110, 165, 235, 255}));
    EXPECT_EQ(cartoon_builder(c.kind), c.builder);
  }
  // The uniform colour replaces the default, but its alpha of 40 becomes 255.
  EXPECT_EQ(ribbon_style_for(K::Cartoon, 1.0f, 1.0f, uniform).color, (core::Rgba8{1, 2, 3, 255}));
}

}  // namespace
}  // namespace vexora::geometry
