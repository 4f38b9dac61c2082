// Cartoons of real entries from the shared test data, read the way the scene
// reads them: a provider over the structure library, its asset, and the
// secondary-structure codes the asset assigned from the backbone.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/geometry/cartoon/nucleic.hpp"
#include "vexora/geometry/cartoon/paper_chain.hpp"
#include "vexora/geometry/cartoon/recolor.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace vexora::geometry {
namespace {

using core::AtomSelection;
using SS = SecondaryStructure;

// Holds what a test needs from one entry. codes has one secondary-structure code per residue, in
// the numbering of the atom table's residue column. structure stays empty when no asset could be
// made.
struct Placed {
  std::shared_ptr<const core::testing::LibraryProvider> provider;
  std::optional<core::StructureAsset> asset;
  std::optional<trevanix::core::Structure> structure;
  std::vector<SS> codes;
};

// Opening the file is the whole check; its content is not looked at. Each test skips on false
// instead of failing.
bool available(const std::string& name) {
  return std::ifstream(std::string(VX_TESTDATA_DIR) + "/" + name).good();
}

Placed place(const std::string& name) {
  Placed p;
  p.provider = core::testing::provider_for(name);
  auto asset = core::StructureAsset::from_source(p.provider, 1);
  EXPECT_TRUE(asset.ok()) << name;
  // EXPECT_TRUE only records the failure, since the ASSERT macros need a function that returns
  // void. Returning here leaves structure empty, and ASSERT_TRUE(p.structure) in the caller then
  // stops the test before it is dereferenced.
  if (!asset.ok()) return p;
  p.asset = std::move(asset).value();
  p.structure = p.provider->trevanix()->core();
  for (const std::uint8_t c : p.asset->residue_codes().values)
    p.codes.push_back(static_cast<SS>(c));
  return p;
}

std::vector<std::size_t> range_sizes(const PolymerTraces& traces) {
  std::vector<std::size_t> sizes;
  for (const auto& r : traces.ranges) sizes.push_back(r.end - r.start);
  return sizes;
}

float distance(const float a[3], math::Vec3 b) {
  const float dx = a[0] - b.x, dy = a[1] - b.y, dz = a[2] - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(RealFiles, LysozymeCartoon) {
  if (!available("1aki.cif")) GTEST_SKIP() << "1aki.cif not available";
  const Placed p = place("1aki.cif");
  ASSERT_TRUE(p.structure);
  const float w = 1.5f;
  const RibbonStyle style =
      ribbon_style_for(core::RepresentationKind::Cartoon, w, 0.3f, std::nullopt);
  RibbonMesh mesh;
  ASSERT_TRUE(mesh.generate_structure(*p.structure, AtomSelection::all(), p.codes, style).ok());
  EXPECT_EQ(range_sizes(mesh.traces), (std::vector<std::size_t>{129}));
  const std::size_t samples = mesh.samples.size();
  EXPECT_EQ(mesh.vertices.size(), 8 * samples);
  // Eight quads join two neighbouring rings: 8 * 2 triangles * 3 indices = 48 per gap. With a
  // single range there are samples - 1 gaps, and the total leaves no room for end caps.
  EXPECT_EQ(mesh.indices.size(), 48 * (samples - 1));

  // Vertex 0 of a ring lies half the code's width from its sample.
  std::size_t helix = 0;
  std::size_t coil = 0;
  for (std::size_t j = 0; j < samples; ++j) {
    // span is the trace point a sample belongs to, and it picks the code. Ring j takes the
    // vertices 8 * j to 8 * j + 7.
    const SS code = mesh.traces.secondary[mesh.samples[j].span];
    const float d = distance(mesh.vertices[8 * j].position, mesh.samples[j].position);
    if (code == SS::Helix) {
      // With w = 1.5 a helix gives 0.75 and coil 0.36, so a mixed-up code misses by far more than
      // the tolerance.
      EXPECT_NEAR(d, 0.5f * w, 1e-4f) << j;
      ++helix;
    } else if (code == SS::Coil) {
      EXPECT_NEAR(d, 0.24f * w, 1e-4f) << j;
      ++coil;
    }
  }
  // Without these two counts the loop would also pass on a trace with no helix or coil in it.
  EXPECT_GT(helix, 100u);
  EXPECT_GT(coil, 100u);

  RibbonAppearance appearance;
  appearance.color_scheme = core::ColorScheme::SecondaryStructure{};
  recolor_ribbon_with_appearance(mesh.vertices, *p.asset->atoms(),
                                 core::view(p.asset->hierarchy()->chain_residue_start), p.codes,
                                 std::nullopt, std::nullopt, appearance);
  mesh.pad_static_deformations();
  EXPECT_EQ(mesh.deformations.size(), mesh.vertices.size());
  std::size_t helix_vertices = 0;
  for (const RibbonVertex& v : mesh.vertices) {
    // entity_id is an atom row; the residue column leads from it to the residue's code.
    const std::uint32_t residue = p.asset->atoms()->residue.values[v.entity_id];
    if (p.codes[residue] != SS::Helix) continue;
    EXPECT_EQ(v.color, (core::Rgba8{0xAA, 0x44, 0x99, 255}));
    ++helix_vertices;
  }
  // More than 100 helix samples with 8 vertices each make more than 800.
  EXPECT_GT(helix_vertices, 800u);
}

TEST(RealFiles, DnaTracesThroughC4PrimeAndGetsBases) {
  if (!available("5ugo.cif")) GTEST_SKIP() << "5ugo.cif not available";
  const Placed p = place("5ugo.cif");
  ASSERT_TRUE(p.structure);
  RibbonMesh mesh;
  const RibbonStyle style =
      ribbon_style_for(core::RepresentationKind::Cartoon, 1.0f, 0.3f, std::nullopt);
  ASSERT_TRUE(mesh.generate_structure(*p.structure, AtomSelection::all(), p.codes, style).ok());
  EXPECT_EQ(range_sizes(mesh.traces), (std::vector<std::size_t>{16, 11, 5, 326}));

  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
  ASSERT_TRUE(append_base_slabs(*p.structure, AtomSelection::all(), vertices, indices).ok());
  // A slab and its stick take 48 vertices and 72 indices, so both totals mean 32 bases, as many as
  // the first three ranges have points: 16 + 11 + 5.
  EXPECT_EQ(vertices.size(), 1536u);
  EXPECT_EQ(indices.size(), 2304u);

  vertices.clear();
  indices.clear();
  ASSERT_TRUE(append_paper_chain(*p.structure, AtomSelection::all(), vertices, indices).ok());
  // Sugar and six-ring take 60 + 72 = 132 vertices, and a purine adds 60 for its five-ring. 16 *
  // 132 + 16 * 192 = 5184, which fits 32 nucleotides, half of them purines.
  EXPECT_EQ(vertices.size(), 5184u);
  EXPECT_EQ(indices.size(), 5184u);
}

TEST(RealFiles, GlycansOf2d0f) {
  if (!available("2d0f.cif")) GTEST_SKIP() << "2d0f.cif not available";
  const Placed p = place("2d0f.cif");
  ASSERT_TRUE(p.structure);
  auto sugars = p.provider->select("resname BGC GLC");
  ASSERT_TRUE(sugars.ok());
  RibbonMesh mesh;
  mesh.generate_glycan(
      *p.structure, sugars.value(),
      ribbon_style_for(core::RepresentationKind::Twister, 1.0f, 1.0f, std::nullopt));
  EXPECT_EQ(range_sizes(mesh.traces), (std::vector<std::size_t>{5, 3}));
  EXPECT_FALSE(mesh.vertices.empty());

  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
  ASSERT_TRUE(append_paper_chain(*p.structure, sugars.value(), vertices, indices).ok());
  // Eight six-membered rings at 72 vertices each, matching the 5 + 3 points of the two ranges.
  EXPECT_EQ(vertices.size(), 576u);
}

}  // namespace
}  // namespace vexora::geometry
