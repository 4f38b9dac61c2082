// Cartoons of real entries from the shared test data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/mini_cif.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "vexora/geometry/cartoon/nucleic.hpp"
#include "vexora/geometry/cartoon/paper_chain.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace vexora::geometry {
namespace {

using core::AtomSelection;

std::vector<std::size_t> range_sizes(const PolymerTraces& traces) {
  std::vector<std::size_t> sizes;
  for (const auto& r : traces.ranges) sizes.push_back(r.end - r.start);
  return sizes;
}

// The atoms of every residue whose component is one of `names`.
AtomSelection residues_named(const trevanix::core::Structure& structure,
                             const std::vector<std::string>& names) {
  std::vector<std::uint32_t> atoms;
  const auto& residues = structure->topology.residues;
  for (std::size_t r = 0; r < residues.len(); ++r) {
    const auto name = structure.resolve(residues.label_comp_id[r]);
    if (!name || std::find(names.begin(), names.end(), std::string(*name)) == names.end()) continue;
    for (std::uint32_t a = 0; a < residues.atom_count[r]; ++a)
      atoms.push_back(residues.first_atom[r] + a);
  }
  return AtomSelection::sorted(std::move(atoms));
}

const RibbonStyle kCartoon =
    ribbon_style_for(core::RepresentationKind::Cartoon, 1.0f, 0.3f, std::nullopt);

TEST(RealFiles, LysozymeIsOneRun) {
  const auto structure = testing::read_testdata("1aki.cif");
  if (!structure) GTEST_SKIP() << "1aki.cif not available";
  RibbonMesh mesh;
  ASSERT_TRUE(mesh.generate_structure(*structure, AtomSelection::all(), {}, kCartoon).ok());
  EXPECT_EQ(range_sizes(mesh.traces), (std::vector<std::size_t>{129}));
  const std::size_t samples = mesh.vertices.size() / 8;
  EXPECT_EQ(mesh.vertices.size(), 8 * samples);
  EXPECT_EQ(mesh.indices.size(), 48 * (samples - 1));
  EXPECT_GT(samples, 129u);
  for (const std::uint32_t i : mesh.indices) ASSERT_LT(i, mesh.vertices.size());
}

TEST(RealFiles, DnaTracesThroughC4PrimeAndGetsBases) {
  const auto structure = testing::read_testdata("5ugo.cif");
  if (!structure) GTEST_SKIP() << "5ugo.cif not available";
  RibbonMesh mesh;
  ASSERT_TRUE(mesh.generate_structure(*structure, AtomSelection::all(), {}, kCartoon).ok());
  EXPECT_EQ(range_sizes(mesh.traces), (std::vector<std::size_t>{16, 11, 5, 326}));

  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
  ASSERT_TRUE(append_base_slabs(*structure, AtomSelection::all(), vertices, indices).ok());
  EXPECT_EQ(vertices.size(), 1536u);
  EXPECT_EQ(indices.size(), 2304u);

  vertices.clear();
  indices.clear();
  ASSERT_TRUE(append_paper_chain(*structure, AtomSelection::all(), vertices, indices).ok());
  EXPECT_EQ(vertices.size(), 5184u);
  EXPECT_EQ(indices.size(), 5184u);
}

TEST(RealFiles, GlycansOf2d0f) {
  const auto structure = testing::read_testdata("2d0f.cif");
  if (!structure) GTEST_SKIP() << "2d0f.cif not available";
  const AtomSelection sugars = residues_named(*structure, {"BGC", "GLC"});
  RibbonMesh mesh;
  mesh.generate_glycan(
      *structure, sugars,
      ribbon_style_for(core::RepresentationKind::Twister, 1.0f, 1.0f, std::nullopt));
  EXPECT_EQ(range_sizes(mesh.traces), (std::vector<std::size_t>{5, 3}));
  EXPECT_FALSE(mesh.vertices.empty());

  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
  ASSERT_TRUE(append_paper_chain(*structure, sugars, vertices, indices).ok());
  EXPECT_EQ(vertices.size(), 576u);
}

}  // namespace
}  // namespace vexora::geometry
