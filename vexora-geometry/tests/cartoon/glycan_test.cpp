#include "vexora/geometry/cartoon/glycan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/mini_cif.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace vexora::geometry {
namespace {

using core::AtomSelection;
using testing::CifAtom;
using testing::CifBond;
using testing::mini_cif;
using testing::read_cif;
using Segments = std::vector<std::vector<std::uint32_t>>;

const std::vector<std::string> kPyranose = {"O5", "C1", "C2", "C3", "C4", "C5"};

// A flat pyranose ring of radius 1.4 in the yz plane around (x, 0, 0), plus an
// exocyclic O1 on C1.
std::vector<CifAtom> pyranose(const std::string& chain, int seq, float x) {
  std::vector<CifAtom> atoms;
  for (std::size_t k = 0; k < kPyranose.size(); ++k) {
    const float angle = 6.2831855f * static_cast<float>(k) / 6.0f;
    atoms.push_back(
        {kPyranose[k], "GLC", chain, seq, x, 1.4f * std::cos(angle), 1.4f * std::sin(angle)});
  }
  atoms.push_back({"O1", "GLC", chain, seq, x, 1.4f * 1.8f, 0.5f});
  return atoms;
}

RibbonStyle twister() {
  return ribbon_style_for(core::RepresentationKind::Twister, 1.0f, 1.0f, std::nullopt);
}

glycan::Links graph(std::size_t n,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  glycan::Links links(n);
  for (const auto& [a, b] : edges) glycan::connect(links, a, b);
  return links;
}

TEST(Glycan, ProximityLinksPyranosesOfOneChain) {
  std::vector<CifAtom> atoms;
  for (int i = 0; i < 4; ++i) {
    const auto one = pyranose("A", i + 1, 5.0f * static_cast<float>(i));
    atoms.insert(atoms.end(), one.begin(), one.end());
  }
  RibbonMesh mesh;
  mesh.generate_glycan(read_cif(mini_cif(atoms)), AtomSelection::all(), twister());
  ASSERT_EQ(mesh.traces.ranges, (std::vector<TraceRange>{{0, 4, 0}}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(mesh.traces.positions[i].x, 5.0f * static_cast<float>(i), 1e-5f);
    EXPECT_EQ(mesh.traces.atoms[i], static_cast<std::uint32_t>(7 * i));  // O5 of each residue
    EXPECT_NEAR(std::fabs(mesh.traces.guides[i].x), 1.0f, 1e-5f);        // ring normal
    EXPECT_EQ(mesh.traces.secondary[i], SecondaryStructure::None);
    EXPECT_TRUE(std::isnan(mesh.traces.b_factors[i]));
  }
  ASSERT_FALSE(mesh.vertices.empty());
  EXPECT_EQ(mesh.deformations.size(), mesh.vertices.size());
  // Controls are the sugars' entity atoms; glycans carry no radius sources.
  const RibbonDeformation& d = mesh.deformations[8 * (mesh.samples.size() - 1)];
  // The last sample belongs to span 2: P0..P3 are points 1, 2, 3, 3.
  EXPECT_EQ(d.controls[0], 7u);
  EXPECT_EQ(d.controls[1], 14u);
  EXPECT_EQ(d.controls[2], 21u);
  EXPECT_EQ(d.controls[3], 21u);
  for (const auto& r : mesh.deformations) {
    EXPECT_EQ(r.left_radius_source, kNoEntity);
    EXPECT_EQ(r.right_radius_source, kNoEntity);
  }
}

TEST(Glycan, BondsThroughExocyclicAtomsLinkDistantSugars) {
  std::vector<CifAtom> atoms;
  std::vector<CifBond> bonds;
  for (int i = 0; i < 3; ++i) {
    const auto one = pyranose("A", i + 1, 20.0f * static_cast<float>(i));
    atoms.insert(atoms.end(), one.begin(), one.end());
    if (i > 0) bonds.push_back({"A", "GLC", "O1", i, "A", "GLC", "C4", i + 1});
  }
  RibbonMesh mesh;
  mesh.generate_glycan(read_cif(mini_cif(atoms, bonds)), AtomSelection::all(), twister());
  EXPECT_EQ(mesh.traces.ranges, (std::vector<TraceRange>{{0, 3, 0}}));
  // Without the bonds the sugars are too far apart to link.
  RibbonMesh apart;
  apart.generate_glycan(read_cif(mini_cif(atoms)), AtomSelection::all(), twister());
  EXPECT_TRUE(apart.traces.ranges.empty());
  EXPECT_TRUE(apart.vertices.empty());
}

TEST(Glycan, ProximityStaysWithinAChain) {
  auto atoms = pyranose("A", 1, 0.0f);
  const auto other = pyranose("B", 1, 6.0f);
  atoms.insert(atoms.end(), other.begin(), other.end());
  RibbonMesh mesh;
  mesh.generate_glycan(read_cif(mini_cif(atoms)), AtomSelection::all(), twister());
  EXPECT_TRUE(mesh.traces.ranges.empty());
  EXPECT_TRUE(mesh.vertices.empty());
}

TEST(Glycan, SugarsNeedFourSelectedRingAtoms) {
  const auto structure = read_cif(mini_cif(pyranose("A", 1, 0.0f)));
  const struct {
    AtomSelection selection;
    std::size_t sugars;
  } cases[] = {
      {AtomSelection::all(), 1},
      {AtomSelection::range(2, 6), 1},  // C2..C5: four
      {AtomSelection::range(3, 7), 0},  // C3, C4, C5 and O1: three ring atoms
  };
  for (const auto& c : cases)
    EXPECT_EQ(glycan::find_sugars(structure, c.selection).size(), c.sugars);
  EXPECT_EQ(glycan::find_sugars(structure, AtomSelection::range(2, 6))[0].entity,
            2u);  // first counted atom

  // Furanose names need "O4" itself.
  const std::vector<CifAtom> no_o4 = {{"C1", "X", "A", 1, 0, 0, 0},
                                      {"C2", "X", "A", 1, 1, 0, 0},
                                      {"C3", "X", "A", 1, 1, 1, 0},
                                      {"C4", "X", "A", 1, 0, 1, 0}};
  EXPECT_TRUE(glycan::find_sugars(read_cif(mini_cif(no_o4)), AtomSelection::all()).empty());
  auto with_o4 = no_o4;
  with_o4.push_back({"O4", "X", "A", 1, -0.5f, 0.5f, 0});
  EXPECT_EQ(glycan::find_sugars(read_cif(mini_cif(with_o4)), AtomSelection::all()).size(), 1u);
}

TEST(Glycan, SegmentsOfTheLinkGraph) {
  const struct {
    const char* what;
    std::size_t n;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    Segments segments;
  } cases[] = {
      {"chain with a branch", 5, {{0, 1}, {1, 2}, {2, 3}, {1, 4}}, {{0, 1}, {1, 2, 3}, {1, 4}}},
      {"closed ring of four", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {}},
      {"ring reached from a branch",
       5,
       {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {3, 4}},
       {{3, 2, 1, 0}, {3, 4}}},
      // The leaf 1 meets its visited neighbour 2 and draws nothing; the
      // link 2-1 is not drawn from the other side either.
      {"star of four leaves", 5, {{2, 0}, {2, 1}, {2, 3}, {2, 4}}, {{0, 2}, {2, 3}, {2, 4}}},
      {"isolated sugars", 3, {}, {}},
      {"repeated links count once", 2, {{0, 1}, {1, 0}, {0, 1}}, {{0, 1}}},
      {"links beyond the graph are ignored", 2, {{0, 1}, {1, 7}}, {{0, 1}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glycan::segments(graph(c.n, c.edges)), c.segments) << c.what;
}

glycan::Sugar sugar_at(float x, float y, std::uint32_t chain = 0) {
  glycan::Sugar s;
  s.centre = {x, y, 0.0f};
  s.chain = chain;
  return s;
}

TEST(Glycan, ProximityAddsTheShortestLinksBetweenPieces) {
  // 0 and 1 are 6 apart, 2 is 5 from both: the two shortest links win and
  // the longer one would close a cycle.
  const std::vector<glycan::Sugar> triangle = {sugar_at(0, 0), sugar_at(6, 0), sugar_at(3, 4)};
  glycan::Links links(3);
  glycan::complete_by_proximity(links, triangle);
  EXPECT_EQ(links, (glycan::Links{{2}, {2}, {0, 1}}));

  // With 0-1 bonded, the two equal candidates (0, 2) and (1, 2) are taken in
  // generation order: only (0, 2) joins the pieces.
  glycan::Links bonded = graph(3, {{0, 1}});
  glycan::complete_by_proximity(bonded, triangle);
  EXPECT_EQ(bonded, (glycan::Links{{1, 2}, {0}, {0}}));

  // 7.5 is inside the cut-off; the next float beyond is not.
  glycan::Links edge(3);
  glycan::complete_by_proximity(
      edge, {sugar_at(0, 0), sugar_at(7.5f, 0), sugar_at(std::nextafter(15.0f, 20.0f), 0)});
  EXPECT_EQ(edge, (glycan::Links{{1}, {0}, {}}));

  // Sugars of other chains are never candidates.
  glycan::Links chains(2);
  glycan::complete_by_proximity(chains, {sugar_at(0, 0, 0), sugar_at(1, 0, 1)});
  EXPECT_EQ(chains, (glycan::Links{{}, {}}));
}

TEST(Glycan, ProximityCostGrowsWithTheSugarCount) {
  // A long line of sugars 5 apart: every sugar links to its neighbour only.
  std::vector<glycan::Sugar> line;
  for (int i = 0; i < 4000; ++i) line.push_back(sugar_at(5.0f * static_cast<float>(i), 0));
  glycan::Links links(line.size());
  glycan::complete_by_proximity(links, line);
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    ASSERT_EQ(links[i], (std::vector<std::uint32_t>{static_cast<std::uint32_t>(i - 1),
                                                    static_cast<std::uint32_t>(i + 1)}))
        << i;
  }
  EXPECT_EQ(glycan::segments(links).size(), 1u);
}

}  // namespace
}  // namespace vexora::geometry
