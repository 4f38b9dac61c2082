/*
 * Checks the ribbon sweep on small hand-made point lists: the byte layout of its records, how many
 * samples each span gets, the width along strands, the deformation sources and the frames. Each
 * test fills a style, calls append_ribbon through a helper and reads the mesh lists. Samples,
 * frames and rings share one index in these single-sweep meshes, and ring j owns vertices and
 * deformation records 8j to 8j + 7. A joint between two spans is stored once, as t = 1 of the
 * earlier span, so a run's first sample is the only one at t = 0.
 */
#include "vexora/geometry/cartoon/polymer_ribbon.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vexora::geometry {
namespace {

using math::Vec3;
using SS = SecondaryStructure;

// The colour's alpha of 200 is not opaque, so tests can see whether a sweep passes it through.
RibbonStyle style_of(RibbonProfile profile, std::uint8_t max_subdivisions = 16,
                     float width = 2.0f) {
  RibbonStyle s;
  s.profile = profile;
  s.max_subdivisions = max_subdivisions;
  s.width = width;
  s.thickness = 0.5f;
  s.tolerance = 0.08f;
  s.color = {10, 20, 30, 200};
  return s;
}

// The defaults give no base and a point count of 0, so a plain call yields no radius sources. The
// mesh is not cleared here; a second call on the same mesh appends.
void sweep(RibbonMesh& mesh, const std::vector<Vec3>& points,
           const std::vector<std::uint32_t>& atoms, const std::vector<SS>& codes,
           const RibbonStyle& style, std::optional<std::uint32_t> base = std::nullopt,
           std::size_t point_count = 0, const std::vector<Vec3>& guides = {}) {
  append_ribbon(points, atoms, codes, base, point_count, guides, mesh, style);
}

// Rows start at 100, which keeps atom rows distinct from point indices in a failed comparison.
std::vector<std::uint32_t> rows(std::size_t n) {
  std::vector<std::uint32_t> r(n);
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint32_t>(100 + i);
  return r;
}

float distance(const float a[3], const float b[3]) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Full ribbon width at ring j: vertices 0 and 4 lie at +-N * half width.
float full_width(const RibbonMesh& mesh, std::size_t ring) {
  return distance(mesh.vertices[8 * ring].position, mesh.vertices[8 * ring + 4].position);
}

// Five points that turn in all three dimensions, with steps of roughly 4 Å, so the spans bend
// enough to be subdivided when the cap allows it.
const std::vector<Vec3> kBent = {
    {0, 0, 0}, {3.8f, 0, 0}, {5.0f, 3.5f, 0}, {4.0f, 7.0f, 2.0f}, {7.0f, 9.0f, 3.0f}};

// Both records are copied out as raw bytes, because the GPU reads them by offset. A vertex holds
// position at 0, entity at 12, normal at 16 and colour at 28; a deformation holds four controls at
// 0, t at 16, the two radius sources at 20 and 24, and a last word at 28. Reordering fields breaks
// these offsets.
TEST(PolymerRibbon, RecordsAreLaidOutForTheGpu) {
  RibbonVertex v;
  const float pos[3] = {1.0f, 2.0f, 3.0f};
  const float nrm[3] = {0.0f, 1.0f, 0.0f};
  std::memcpy(v.position, pos, sizeof pos);
  std::memcpy(v.normal, nrm, sizeof nrm);
  v.entity_id = 0x01020304u;
  v.color = {0xAA, 0xBB, 0xCC, 0xDD};
  unsigned char bytes[32];
  std::memcpy(bytes, &v, sizeof bytes);
  float f;
  std::memcpy(&f, bytes + 4, 4);
  EXPECT_EQ(f, 2.0f);
  EXPECT_EQ(bytes[12], 0x04);  // little-endian entity
  EXPECT_EQ(bytes[15], 0x01);
  // Offset 20 is normal.y, the second float after the normal's start at 16.
  std::memcpy(&f, bytes + 20, 4);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(bytes[28], 0xAA);  // R first
  EXPECT_EQ(bytes[31], 0xDD);

  RibbonDeformation swept;
  swept.controls[0] = 0x0A0B0C0Du;
  swept.controls[3] = 7;
  swept.t = 0.25f;
  swept.left_radius_source = 0x11223344u;
  swept.right_radius_source = 5;
  unsigned char r[32];
  std::memcpy(r, &swept, sizeof r);
  EXPECT_EQ(r[0], 0x0D);
  EXPECT_EQ(r[3], 0x0A);
  EXPECT_EQ(r[12], 7);
  std::memcpy(&f, r + 16, 4);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(r[20], 0x44);  // parameter.y carries the u32's bits
  EXPECT_EQ(r[23], 0x11);
  EXPECT_EQ(r[24], 5);
  for (int i = 28; i < 32; ++i) EXPECT_EQ(r[i], 0x00) << i;

  const RibbonDeformation s = RibbonDeformation::static_record();
  unsigned char d[32];
  std::memcpy(d, &s, sizeof d);
  // A static record has all bits set in its four controls and zero in the rest.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[i], 0xFF) << i;
  for (int i = 16; i < 32; ++i) EXPECT_EQ(d[i], 0x00) << i;
}

TEST(PolymerRibbon, OnePointGivesOneSampleAndNoGeometry) {
  RibbonMesh mesh;
  sweep(mesh, {{1, 2, 3}}, rows(1), {}, style_of(RibbonProfile::Cartoon));
  ASSERT_EQ(mesh.samples.size(), 1u);
  // A single point has no direction, so its tangent falls back to +z.
  EXPECT_EQ(mesh.samples[0].tangent, (Vec3{0, 0, 1}));
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
  EXPECT_TRUE(mesh.deformations.empty());
}

TEST(PolymerRibbon, TwoPointsGiveTwoRings) {
  RibbonMesh mesh;
  sweep(mesh, {{0, 0, 0}, {3.8f, 0, 0}}, rows(2), {}, style_of(RibbonProfile::Cartoon));
  EXPECT_EQ(mesh.samples.size(), 2u);
  EXPECT_EQ(mesh.vertices.size(), 16u);
  EXPECT_EQ(mesh.deformations.size(), 16u);
  // One pair of rings is joined by 8 quads of two triangles each: 8 * 6 = 48 indices, with none
  // left for end caps.
  EXPECT_EQ(mesh.indices.size(), 48u);
}

TEST(PolymerRibbon, AtMostOneSubdivisionGivesOneSamplePerSpan) {
  // A cap of 0 acts like 1. Five points make four spans, so there is the opening sample plus one
  // per span, five in all.
  for (const std::uint8_t m : {0, 1}) {
    RibbonMesh mesh;
    sweep(mesh, kBent, rows(kBent.size()), {}, style_of(RibbonProfile::Cartoon, m));
    EXPECT_EQ(mesh.samples.size(), kBent.size()) << int{m};
    EXPECT_EQ(mesh.vertices.size(), 8 * kBent.size());
  }
  RibbonMesh mesh;
  sweep(mesh, kBent, rows(kBent.size()), {}, style_of(RibbonProfile::Cartoon, 16));
  EXPECT_GT(mesh.samples.size(), kBent.size());
}

TEST(PolymerRibbon, SubdivisionDoublesUpToTheCap) {
  // Steps double from 1 until they cover the need: 5.2 goes 1, 2, 4, 8. The cap cuts the last
  // doubling, so a cap of 6 gives 6. A NaN need gives 1, and a cap of 0 still leaves one step.
  const struct {
    float need;
    std::uint8_t max;
    std::uint32_t steps;
  } cases[] = {
      {5.2f, 16, 8},  {5.2f, 6, 6},
      {1.0f, 16, 1},  {1.01f, 16, 2},
      {4.0f, 16, 4},  {100.0f, 16, 16},
      {100.0f, 0, 1}, {std::numeric_limits<float>::quiet_NaN(), 16, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(subdivision_steps(c.need, c.max), c.steps) << c.need << " " << int{c.max};
}

TEST(PolymerRibbon, CollinearPointsSubdivideOnlyTheEndSpans) {
  RibbonMesh mesh;
  sweep(mesh, {{0, 0, 0}, {3.8f, 0, 0}, {7.6f, 0, 0}, {11.4f, 0, 0}}, rows(4), {},
        style_of(RibbonProfile::Cartoon));
  ASSERT_EQ(mesh.samples.size(), 6u);
  // The end spans take two steps and the middle one a single step: 3 + 1 + 2 = 6 samples, counting
  // the opening one.
  const std::uint32_t spans[] = {0, 0, 0, 1, 2, 2};
  const float ts[] = {0.0f, 0.5f, 1.0f, 1.0f, 0.5f, 1.0f};
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_EQ(mesh.samples[j].span, spans[j]) << j;
    EXPECT_EQ(mesh.samples[j].t, ts[j]) << j;
  }
  EXPECT_EQ(mesh.vertices.size(), 48u);
  // Six rings have five gaps of 48 indices each.
  EXPECT_EQ(mesh.indices.size(), 240u);
  // The first quad of the first ring pair, as the GPU strip expects.
  const std::uint32_t first[] = {0, 8, 9, 0, 9, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(mesh.indices[i], first[i]);
}

TEST(PolymerRibbon, StrandEndsInAnArrowhead) {
  const float w = 2.0f;
  const std::vector<Vec3> points = {{0, 0, 0}, {3.8f, 0.5f, 0}, {6.0f, 3.5f, 0}};
  RibbonStyle style = style_of(RibbonProfile::Cartoon, 32, w);
  style.tolerance = 0.0f;  // every span takes the most steps
  RibbonMesh mesh;
  sweep(mesh, points, rows(3), {SS::Strand, SS::Coil, SS::Coil}, style);
  // With 32 steps per span, sample 32 is the joint at the end of span 0, and sample 33 is the
  // first one of span 1.
  ASSERT_EQ(mesh.samples[32].span, 0u);
  ASSERT_EQ(mesh.samples[32].t, 1.0f);
  EXPECT_NEAR(full_width(mesh, 0), 1.2f * w, 1e-5f);
  // t = 20/32 is the last step before 0.65.
  const float t = mesh.samples[20].t;
  ASSERT_LT(t, 0.65f);
  // The head widens linearly up to t = 0.65, where 1 + 0.923077 * 0.65 = 1.6. At t = 0.625 the
  // factor is about 1.577, so the width is about 1.892 w, just under the peak of 1.92 w.
  EXPECT_NEAR(full_width(mesh, 20), 1.2f * (1.0f + 0.923077f * t) * w, 1e-5f);
  EXPECT_LT(full_width(mesh, 20), 1.92f * w);
  EXPECT_GT(full_width(mesh, 20), 1.85f * w);
  // From 0.65 on the head narrows linearly from the same factor 1.6. Sample 21 has t = 0.65625,
  // which gives 1.2 * 0.34375 * 1.6 / 0.35, about 1.886 w.
  EXPECT_NEAR(full_width(mesh, 21), 1.2f * (1.0f - mesh.samples[21].t) * 1.6f / 0.35f * w, 1e-5f);
  // The narrowing formula would reach 0 at t = 1, but the tip keeps 1.2 * 0.08 = 0.096 w.
  EXPECT_NEAR(full_width(mesh, 32), 0.096f * w, 1e-5f);
  // The coil beyond: 0.48 w.
  EXPECT_NEAR(full_width(mesh, 33), 0.48f * w, 1e-5f);

  RibbonMesh strands;
  // The next point is a strand as well, so span 0 keeps its plain width and gets no arrowhead.
  sweep(strands, points, rows(3), {SS::Strand, SS::Strand, SS::Coil}, style);
  for (std::size_t ring = 0; ring <= 32; ++ring)
    EXPECT_NEAR(full_width(strands, ring), 1.2f * w, 1e-5f) << ring;

  // A strand that ends the run (no next code) gets the same arrowhead.
  RibbonMesh last;
  sweep(last, {points[0], points[1]}, rows(2), {SS::Strand}, style);
  EXPECT_NEAR(full_width(last, 0), 1.2f * w, 1e-5f);
  EXPECT_NEAR(full_width(last, last.samples.size() - 1), 0.096f * w, 1e-5f);
}

TEST(PolymerRibbon, HighControlRowsMakeTheSampleStatic) {
  RibbonMesh mesh;
  const std::vector<Vec3> points = {{0, 0, 0}, {3.8f, 0, 0}, {7.6f, 0, 0}, {11.4f, 0, 0}};
  // The cap of 1 gives four samples, hence 4 * 8 = 32 records. Base 5 and a point count of 3 set
  // the radius sources.
  sweep(mesh, points, {1, 2, 0x0FFFFFFFu, 0x10000000u}, {}, style_of(RibbonProfile::Cartoon, 1), 5,
        3);
  // Samples: span 0 at t = 0 and 1, span 1 at t = 1, span 2 at t = 1.
  ASSERT_EQ(mesh.deformations.size(), 32u);
  // Span 0 reads rows 1, 1, 2, 0x0FFFFFFF: below the page bits, kept.
  const RibbonDeformation& d0 = mesh.deformations[0];
  // The first control repeats row 1, because span 0 has no point before its start.
  EXPECT_EQ(d0.controls[0], 1u);
  EXPECT_EQ(d0.controls[1], 1u);
  EXPECT_EQ(d0.controls[2], 2u);
  EXPECT_EQ(d0.controls[3], 0x0FFFFFFFu);
  EXPECT_EQ(d0.left_radius_source, 5u);
  EXPECT_EQ(d0.right_radius_source, 6u);
  EXPECT_EQ(mesh.deformations[15].controls[3], 0x0FFFFFFFu);
  // Span 1 reaches row 0x10000000: every vertex of its sample is static.
  for (std::size_t v = 16; v < 24; ++v) {
    // Only the controls are replaced; t and the radius sources 5 + 1 = 6 and 7 stay, since span 1
    // still passes the count: 1 + 1 < 3.
    for (const std::uint32_t c : mesh.deformations[v].controls) EXPECT_EQ(c, kNoEntity);
    EXPECT_EQ(mesh.deformations[v].t, 1.0f);
    EXPECT_EQ(mesh.deformations[v].left_radius_source, 6u);
    EXPECT_EQ(mesh.deformations[v].right_radius_source, 7u);
  }
  // Span 2 (the last sample) lies past the point count of 3.
  EXPECT_EQ(mesh.deformations[31].left_radius_source, kNoEntity);
  // Span 2 needs point 3, and 2 + 1 is not below 3.
  EXPECT_EQ(mesh.deformations[31].right_radius_source, kNoEntity);
  EXPECT_EQ(mesh.vertices[31].entity_id, 0x0FFFFFFFu);
}

TEST(PolymerRibbon, RadiusSourcesNeedABaseAndStayBelowThePointCount) {
  const std::vector<Vec3> points = {{0, 0, 0}, {3.8f, 0, 0}, {7.6f, 0, 0}, {11.4f, 0, 0}};
  RibbonMesh none;
  // A point count of 4 is not enough by itself: without a base both sources stay unset.
  sweep(none, points, rows(4), {}, style_of(RibbonProfile::Cartoon, 1), std::nullopt, 4);
  for (const auto& d : none.deformations) {
    EXPECT_EQ(d.left_radius_source, kNoEntity);
    EXPECT_EQ(d.right_radius_source, kNoEntity);
    EXPECT_EQ(d.w, 0.0f);
  }
  RibbonMesh short_count;
  sweep(short_count, points, rows(4), {}, style_of(RibbonProfile::Cartoon, 1), 10, 2);
  // Records 0, 8 and 16 open rings 0, 1 and 2, which belong to spans 0, 0 and 1.
  EXPECT_EQ(short_count.deformations[0].left_radius_source, 10u);  // span 0
  EXPECT_EQ(short_count.deformations[0].right_radius_source, 11u);
  EXPECT_EQ(short_count.deformations[8].left_radius_source, 10u);  // the joint sample is span 0's
  EXPECT_EQ(short_count.deformations[16].left_radius_source, kNoEntity);  // span 1: 1 + 1 >= 2
  RibbonMesh overflow;
  // Span 0 just fits, as 0xFFFFFFFE + 1 is the largest 32-bit value. If either source of a span
  // overflows, both are left unset.
  sweep(overflow, points, rows(4), {}, style_of(RibbonProfile::Cartoon, 1), 0xFFFFFFFEu, 4);
  EXPECT_EQ(overflow.deformations[0].right_radius_source, 0xFFFFFFFFu);
  EXPECT_EQ(overflow.deformations[0].left_radius_source, 0xFFFFFFFEu);
  EXPECT_EQ(overflow.deformations[16].left_radius_source, kNoEntity);  // 0xFFFFFFFF + 1 overflows
}

TEST(PolymerRibbon, SecondCallOffsetsItsIndices) {
  RibbonMesh mesh;
  const std::vector<Vec3> points = {{0, 0, 0}, {3.8f, 0, 0}};
  sweep(mesh, points, rows(2), {}, style_of(RibbonProfile::Tube));
  ASSERT_EQ(mesh.vertices.size(), 16u);
  sweep(mesh, points, rows(2), {}, style_of(RibbonProfile::Tube));
  ASSERT_EQ(mesh.vertices.size(), 32u);
  ASSERT_EQ(mesh.indices.size(), 96u);
  // The second sweep's vertices start at 16, so its indices must repeat the first sweep's pattern
  // shifted by 16.
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(mesh.indices[48 + i], mesh.indices[i] + 16) << i;
}

TEST(PolymerRibbon, FramesStayOrthonormalAndNormalsUnit) {
  RibbonMesh mesh;
  // The codes change along the run, so frames and normals are checked across changes of
  // cross-section.
  sweep(mesh, kBent, rows(kBent.size()), {SS::Helix, SS::Helix, SS::Strand, SS::Turn, SS::Coil},
        style_of(RibbonProfile::Rocket));
  ASSERT_EQ(mesh.frames.size(), mesh.samples.size());
  for (const auto& f : mesh.frames) {
    const auto d = [](Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // The tolerance leaves room for rounding that builds up in 32-bit floats.
    EXPECT_NEAR(d(f.tangent, f.normal), 0.0f, 1e-4f);
    EXPECT_NEAR(d(f.normal, f.normal), 1.0f, 1e-4f);
    EXPECT_NEAR(d(f.binormal, f.binormal), 1.0f, 1e-4f);
  }
  for (const auto& v : mesh.vertices) {
    const float n2 =
        v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2];
    EXPECT_NEAR(n2, 1.0f, 1e-4f);
    EXPECT_EQ(v.color, (core::Rgba8{10, 20, 30, 200}));
  }
}

TEST(PolymerRibbon, ReversedTangentTurnsTheFrameHalfway) {
  // A hairpin whose tangent flips: the frame must stay finite and unit.
  RibbonMesh mesh;
  sweep(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, rows(3), {}, style_of(RibbonProfile::Tube, 1));
  ASSERT_EQ(mesh.frames.size(), 3u);
  for (const auto& f : mesh.frames) {
    // EXPECT_NEAR also fails on NaN, so this one check covers both finite and unit length.
    EXPECT_NEAR(f.normal.x * f.normal.x + f.normal.y * f.normal.y + f.normal.z * f.normal.z, 1.0f,
                1e-4f);
  }
}

TEST(PolymerRibbon, TwisterFollowsParallelGuides) {
  const std::vector<Vec3> points = {{0, 0, 0}, {5, 0, 0}, {10, 1, 0}, {15, 0, 0}};
  // The points stay in the xy plane, so a guide along z is perpendicular to the path everywhere.
  const std::vector<Vec3> guides(4, Vec3{0, 0, 1});
  RibbonMesh mesh;
  RibbonStyle style = style_of(RibbonProfile::Twister, 32);
  sweep(mesh, points, rows(4), {}, style, std::nullopt, 0, guides);
  ASSERT_FALSE(mesh.vertices.empty());
  for (std::size_t j = 0; j < mesh.frames.size(); ++j) {
    // The binormal must line up with the guide, keeping its sign.
    EXPECT_NEAR(mesh.frames[j].binormal.z, 1.0f, 1e-4f) << j;
    const Vec3 c = mesh.samples[j].position;
    for (int k = 0; k < 8; ++k) {
      const RibbonVertex& v = mesh.vertices[8 * j + k];
      // The side of the sample's centre on which a vertex lies decides its face. The twister
      // paints the two faces in fixed colours and takes only alpha from the style; vertices 7, 0,
      // 1 and 2 form the upper face.
      const bool top = v.position[2] - c.z > 0.0f;
      const core::Rgba8 expected =
          top ? core::Rgba8{0xE2, 0xE8, 0xF4, 200} : core::Rgba8{0x1C, 0x4A, 0xA8, 200};
      EXPECT_EQ(v.color, expected) << j << " " << k;
      EXPECT_EQ(top, k == 0 || k == 1 || k == 2 || k == 7);
    }
  }
  // Parallel guides do not twist: every span keeps its curve-driven count.
  for (const float t : mesh.twist) EXPECT_EQ(t, 0.0f);
}

TEST(PolymerRibbon, TwistedGuidesAddSubdivisions) {
  const std::vector<Vec3> points = {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}};
  RibbonMesh flat;
  RibbonMesh turned;
  const RibbonStyle style = style_of(RibbonProfile::Twister, 32);
  // The points are collinear in both meshes and only the middle guide differs, so extra samples
  // can come from the twist alone.
  sweep(flat, points, rows(3), {}, style, std::nullopt, 0, {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  sweep(turned, points, rows(3), {}, style, std::nullopt, 0, {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_EQ(turned.twist.size(), 2u);
  // There is one twist entry per span. The guides turn by a quarter circle between points 0 and 1,
  // so the entry is 1.5707964 * 8.2, about 12.88.
  EXPECT_NEAR(turned.twist[0], 1.5707964f * 8.2f, 1e-4f);
  EXPECT_GT(turned.samples.size(), flat.samples.size());
}

}  // namespace
}  // namespace vexora::geometry
