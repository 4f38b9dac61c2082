// Base slabs and paper-chain sugar rings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/mini_cif.hpp"
#include "vexora/geometry/cartoon/nucleic.hpp"
#include "vexora/geometry/cartoon/paper_chain.hpp"

namespace vexora::geometry {
namespace {

using core::AtomSelection;
using core::Rgba8;
using testing::CifAtom;
using testing::mini_cif;
using testing::read_cif;

struct Built {
  std::vector<RibbonVertex> vertices;
  std::vector<std::uint32_t> indices;
};

// Sends the atoms through mmCIF text and the reader, as paper() does. Rows keep the order of the
// list, so entity ids and selection ranges can be read as positions in atoms.
Built slabs(const std::vector<CifAtom>& atoms,
            const AtomSelection& selection = AtomSelection::all()) {
  Built b;
  EXPECT_TRUE(append_base_slabs(read_cif(mini_cif(atoms)), selection, b.vertices, b.indices).ok());
  return b;
}

Built paper(const std::vector<CifAtom>& atoms,
            const AtomSelection& selection = AtomSelection::all()) {
  Built b;
  EXPECT_TRUE(append_paper_chain(read_cif(mini_cif(atoms)), selection, b.vertices, b.indices).ok());
  return b;
}

// Averages over the half-open range [from, to), which must not be empty because the sum is divided
// by its length. Over the 24 vertices of a box this gives the box centre, as each corner occurs
// three times.
math::Vec3 mean_position(const std::vector<RibbonVertex>& v, std::size_t from, std::size_t to) {
  math::Vec3 m{};
  for (std::size_t i = from; i < to; ++i) {
    m.x += v[i].position[0];
    m.y += v[i].position[1];
    m.z += v[i].position[2];
  }
  const auto n = static_cast<float>(to - from);
  return {m.x / n, m.y / n, m.z / n};
}

// Ring atoms on a regular polygon of radius 1.4 in the xy plane around
// `centre`, z alternating by +-pucker.
std::vector<CifAtom> ring(const std::vector<std::string>& names, const std::string& comp, int seq,
                          math::Vec3 centre = {}, float pucker = 0.0f,
                          const std::string& chain = "A") {
  std::vector<CifAtom> atoms;
  const auto n = static_cast<float>(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Atom k sits at k * 360 / n degrees, so the first name lies at +1.4 on x from the centre and,
    // with six names, the fourth at -1.4.
    const float angle = 6.2831855f * static_cast<float>(k) / n;
    // Signs alternate all the way round only for an even number of atoms; with five, the first and
    // the last are neighbours on the same side.
    const float z = (k % 2 == 0 ? pucker : -pucker);
    atoms.push_back({names[k], comp, chain, seq, centre.x + 1.4f * std::cos(angle),
                     centre.y + 1.4f * std::sin(angle), centre.z + z});
  }
  return atoms;
}

// Order counts: the atoms of a take the lower rows, and the tests rely on which atom is row 0.
std::vector<CifAtom> with(std::vector<CifAtom> a, const std::vector<CifAtom>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kSixRing = {"N1", "C2", "N3", "C4", "C5", "C6"};

TEST(BaseSlabs, PyrimidineGetsSlabAndStickFromN1) {
  // N1 sits at (1.4, 0, 0); C1' beyond it on the x axis.
  const auto atoms = with({{"C1'", "DC", "A", 1, 2.9f, 0, 0}}, ring(kSixRing, "DC", 1));
  const Built b = slabs(atoms);
  // Two boxes of 24 vertices and 36 indices, the slab first and the stick after it.
  ASSERT_EQ(b.vertices.size(), 48u);
  EXPECT_EQ(b.indices.size(), 72u);
  for (const auto& v : b.vertices) {
    EXPECT_EQ(v.entity_id, 0u);  // the C1' atom
    EXPECT_EQ(v.color, (Rgba8{200, 200, 200, 255}));
  }
  // Slab centred on the ring, stick halfway from N1 to the ring centre.
  const math::Vec3 slab = mean_position(b.vertices, 0, 24);
  EXPECT_NEAR(slab.x, 0.0f, 1e-5f);
  const math::Vec3 stick = mean_position(b.vertices, 24, 48);
  EXPECT_NEAR(stick.x, 0.7f, 1e-5f);
  EXPECT_NEAR(stick.y, 0.0f, 1e-5f);
  // Slab half extents: 1.4 + 0.34 along the stick axis, thickness 0.25.
  float max_x = 0.0f, max_z = 0.0f;
  for (std::size_t i = 0; i < 24; ++i) {
    max_x = std::max(max_x, std::fabs(b.vertices[i].position[0]));
    max_z = std::max(max_z, std::fabs(b.vertices[i].position[2]));
  }
  EXPECT_NEAR(max_x, 1.74f, 1e-5f);
  EXPECT_NEAR(max_z, 0.25f, 1e-5f);
}

TEST(BaseSlabs, PurineStickStartsAtN9) {
  // The six-ring fills rows 0 to 5 and N7, C8 and N9 rows 6 to 8. C1' has to come last, so that
  // the loop over nine atoms below leaves it out of the centroid.
  std::vector<CifAtom> atoms = ring(kSixRing, "DA", 1);
  // The five-ring beyond C4 (index 3, at -1.4, 0) and C5.
  atoms.push_back({"N7", "DA", "A", 1, -1.5f, -2.2f, 0});
  atoms.push_back({"C8", "DA", "A", 1, -2.6f, -1.6f, 0});
  atoms.push_back({"N9", "DA", "A", 1, -2.5f, -0.4f, 0});
  atoms.push_back({"C1'", "DA", "A", 1, -3.6f, 0.4f, 0});
  const Built b = slabs(atoms);
  ASSERT_EQ(b.vertices.size(), 48u);
  math::Vec3 centroid{};
  for (std::size_t i = 0; i < 9; ++i) {
    centroid.x += atoms[i].x / 9.0f;
    centroid.y += atoms[i].y / 9.0f;
  }
  const math::Vec3 stick = mean_position(b.vertices, 24, 48);
  // The stick runs from N9 at (-2.5, -0.4) to the centre of all nine ring atoms, so its middle is
  // the mean of the two. N1 is present as well, but N9 takes precedence.
  EXPECT_NEAR(stick.x, (centroid.x + -2.5f) / 2.0f, 1e-4f);
  EXPECT_NEAR(stick.y, (centroid.y + -0.4f) / 2.0f, 1e-4f);
}

TEST(BaseSlabs, SkippedResidues) {
  const auto base = ring(kSixRing, "DC", 1);
  // Each case must add no vertices while the call still reports success, which slabs() checks. Two
  // atoms, or atoms on one line, span no plane. With C1' at (0, 0, 2) the direction to the ring
  // centre is parallel to the normal and gives no axis within the plane.
  const struct {
    const char* what;
    std::vector<CifAtom> atoms;
    AtomSelection selection;
  } cases[] = {
      {"two ring atoms",
       {{"C1'", "DC", "A", 1, 3, 0, 0},
        {"N1", "DC", "A", 1, 1.4f, 0, 0},
        {"C2", "DC", "A", 1, 0, 1, 0}},
       AtomSelection::all()},
      {"no C1'", base, AtomSelection::all()},
      {"C1' unselected", with({{"C1'", "DC", "A", 1, 2.9f, 0, 0}}, base),
       AtomSelection::range(1, 7)},
      // Without N9 or N1 the anchor is C1' itself, straight above the centre.
      {"anchor on the normal",
       {{"C1'", "DC", "A", 1, 0, 0, 2},
        {"C2", "DC", "A", 1, 1, 0, 0},
        {"N3", "DC", "A", 1, 0, 1, 0},
        {"C4", "DC", "A", 1, -1, 0, 0},
        {"C5", "DC", "A", 1, 0, -1, 0}},
       AtomSelection::all()},
      {"collinear ring",
       {{"C1'", "DC", "A", 1, 0, 3, 0},
        {"N1", "DC", "A", 1, 1, 0, 0},
        {"C2", "DC", "A", 1, 2, 0, 0},
        {"N3", "DC", "A", 1, 3, 0, 0}},
       AtomSelection::all()},
  };
  for (const auto& c : cases) EXPECT_EQ(slabs(c.atoms, c.selection).vertices.size(), 0u) << c.what;
}

TEST(BaseSlabs, SquareRingNormalComesFromTheLastFarthestPoint) {
  // The four ring atoms all lie 1 from the centre, so the farthest point is a tie. N1 x C2 is (0,
  // 0, 1) but N1 x C4 is (0, 0, -1), and the sign checked below matches the later atom.
  const std::vector<CifAtom> atoms = {{"C1'", "DC", "A", 1, 3, 0.5f, 0},
                                      {"N1", "DC", "A", 1, 1, 0, 0},
                                      {"C2", "DC", "A", 1, 0, 1, 0},
                                      {"N3", "DC", "A", 1, -1, 0, 0},
                                      {"C4", "DC", "A", 1, 0, -1, 0}};
  const Built b = slabs(atoms);
  ASSERT_EQ(b.vertices.size(), 48u);
  // The slab's first face lies along +n.
  EXPECT_EQ(b.vertices[0].normal[0], 0.0f);
  EXPECT_EQ(b.vertices[0].normal[1], 0.0f);
  EXPECT_EQ(b.vertices[0].normal[2], -1.0f);
}

TEST(PushBox, FacesAndWinding) {
  std::vector<RibbonVertex> v;
  // Both buffers start non-empty, so the box has to append and count its indices from vertex 2.
  // That makes 2 + 24 = 26 vertices and 1 + 36 = 37 indices.
  std::vector<std::uint32_t> idx = {7};
  v.resize(2);
  // The three axis vectors are half extents: the box spans -1 to 1, -2 to 2 and -3 to 3.
  push_box({0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, 5, v, idx);
  ASSERT_EQ(v.size(), 26u);
  ASSERT_EQ(idx.size(), 37u);
  EXPECT_EQ(idx[1], 2u);
  // The sixth face starts at vertex 2 + 5 * 4 = 22, and its fourth corner is 25.
  EXPECT_EQ(idx[36], 2u + 20u + 3u);
  // Face order c+, c-, a+, a-, b+, b-.
  const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[2 + 4 * f].normal[k], normals[f][k]) << f;
  }
  // c+ face: centre + c -+ a -+ b; every corner at z = 3.
  EXPECT_EQ(v[2].position[0], -1.0f);
  EXPECT_EQ(v[2].position[1], -2.0f);
  EXPECT_EQ(v[3].position[0], 1.0f);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(v[2 + k].position[2], 3.0f);
  // A zero axis drops its two faces.
  std::vector<RibbonVertex> flat;
  std::vector<std::uint32_t> flat_idx;
  push_box({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, 5, flat, flat_idx);
  // Four faces remain, with 4 vertices and 6 indices each.
  EXPECT_EQ(flat.size(), 16u);
  EXPECT_EQ(flat_idx.size(), 24u);
}

const std::vector<std::string> kPyranose = {"O5", "C1", "C2", "C3", "C4", "C5"};
const std::vector<std::string> kFuranose = {"O4", "C1", "C2", "C3", "C4"};
const std::vector<std::string> kSugar = {"O4'", "C1'", "C2'", "C3'", "C4'"};
const std::vector<std::string> kFiveRing = {"C4", "C5", "N7", "C8", "N9"};

TEST(PaperChain, FlatPyranose) {
  const Built b = paper(ring(kPyranose, "GLC", 1));
  // A ring takes twelve vertices per atom: 72 for six atoms, 60 for five. Triangles share no
  // vertices, so the indices simply count up. Vertex 0 starts a top triangle and vertex 3 a bottom
  // one.
  ASSERT_EQ(b.vertices.size(), 72u);
  EXPECT_EQ(b.indices.size(), 72u);
  for (std::uint32_t i = 0; i < 72; ++i) {
    EXPECT_EQ(b.indices[i], i);
    EXPECT_EQ(b.vertices[i].color, (Rgba8{220, 62, 55, 255}));
    EXPECT_EQ(b.vertices[i].entity_id, 0u);  // O5
  }
  // Top face at +0.09 along the ring normal, bottom at -0.09.
  EXPECT_NEAR(b.vertices[0].position[2], 0.09f, 1e-6f);
  EXPECT_NEAR(b.vertices[3].position[2], -0.09f, 1e-6f);
  EXPECT_NEAR(b.vertices[0].normal[2], 1.0f, 1e-6f);
  EXPECT_NEAR(b.vertices[3].normal[2], -1.0f, 1e-6f);
}

TEST(PaperChain, PuckerRamp) {
  // 130 and 65535 give the same colour: past its end the ramp holds its last value.
  const struct {
    std::uint32_t k;
    Rgba8 expected;
  } cases[] = {
      {0, {220, 62, 55, 255}},    {5, {225, 92, 54, 255}},      {19, {240, 178, 48, 255}},
      {29, {183, 178, 64, 255}},  {90, {59, 148, 209, 255}},    {129, {179, 78, 192, 255}},
      {130, {184, 76, 190, 255}}, {65535, {184, 76, 190, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(pucker_color(c.k), c.expected) << c.k;
}

TEST(PaperChain, PuckeredRingTakesTheRampColour) {
  // Alternating +-h around the plane: Q = sqrt(6) h = 0.295, k = 29.
  const Built b = paper(ring(kPyranose, "GLC", 1, {}, 0.295f / std::sqrt(6.0f)));
  ASSERT_EQ(b.vertices.size(), 72u);
  EXPECT_EQ(b.vertices[0].color, (Rgba8{183, 178, 64, 255}));
}

TEST(PaperChain, RingsChosenByAtomNames) {
  const auto sugar = ring(kSugar, "DA", 1, {0, 0, 5});
  const auto six = ring(kSixRing, "DA", 1);
  auto five = ring(kFiveRing, "DA", 1, {-2.5f, 0, 0});
  five.erase(five.begin(), five.begin() + 2);  // C4 and C5 are the six-ring's
  // The sugar takes rows 0 to 4 with O4' first, the six-ring 5 to 10, and N7, C8 and N9 11 to 13.
  // The two base rings share C4 and C5, which may appear only once in a residue.
  const auto purine = with(with(sugar, six), five);
  auto no_c2p = purine;
  // Row 2 is C2'.
  no_c2p.erase(no_c2p.begin() + 2);
  const auto pyrimidine = with(sugar, six);
  // O5 without C5: the pyranose is incomplete and the furanose is not tried.
  const auto pyranose_and_furanose_names =
      with(ring(kFuranose, "XYZ", 1), {{"O5", "XYZ", "A", 1, 0, 0, 9}});
  const struct {
    const char* what;
    std::vector<CifAtom> atoms;
    std::size_t vertices;
  } cases[] = {
      {"purine: sugar, six-ring, five-ring", purine, 60 + 72 + 60},
      {"purine without C2': the sugar is dropped, the bases stay", no_c2p, 72 + 60},
      {"pyrimidine: sugar and six-ring", pyrimidine, 60 + 72},
      {"furanose without O5", ring(kFuranose, "FRU", 1), 60},
      {"with O5 never the furanose", pyranose_and_furanose_names, 0},
      {"collinear",
       {{"O4", "X", "A", 1, 0, 0, 0},
        {"C1", "X", "A", 1, 1, 0, 0},
        {"C2", "X", "A", 1, 2, 0, 0},
        {"C3", "X", "A", 1, 3, 0, 0},
        {"C4", "X", "A", 1, 4, 0, 0}},
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(paper(c.atoms).vertices.size(), c.vertices) << c.what;
  // One pyranose atom outside the selection drops that ring only.
  EXPECT_EQ(paper(purine, AtomSelection::range(1, 100)).vertices.size(), 72u + 60u);
}

}  // namespace
}  // namespace vexora::geometry
