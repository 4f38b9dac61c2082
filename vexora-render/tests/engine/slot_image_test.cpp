// Images of representation slots on lavapipe through the frame driver, with
// one engine shared by the suite: 1aki as cartoon and rocket, a clip plane
// seen edge on and one facing the camera with and without caps, 2d0f's
// glucose chain and 1aki as twister, and the scene-fit shadows of spheres
// and wire bonds cast on a larger sphere. Every image is written as a PNG to
// the build folder for a look.
#include "frame_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/cartoon_mesh.hpp"

namespace vexora::render::slot_image_test {
namespace {

using K = core::RepresentationKind;
using testing::RenderedImage;

constexpr std::uint32_t kImageSize = 128;

using ImagePixel = std::array<int, 4>;

ImagePixel pixel_at(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  ImagePixel p{};
  for (std::size_t c = 0; c < 4; ++c) p[c] = std::to_integer<int>(image.pixels[at + c]);
  return p;
}

int luminance(const ImagePixel& p) { return (2 * p[0] + 5 * p[1] + p[2]) / 8; }

bool differs(const ImagePixel& a, const ImagePixel& b, int tolerance) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > tolerance) return true;
  }
  return false;
}

// The image as a PNG in the build folder, named after the test.
void keep(const RenderedImage& image, const std::string& name) {
  auto png = encode_png(image.pixels, image.width, image.height);
  ASSERT_TRUE(png.ok()) << png.error().text();
  std::ofstream out(std::string(VX_TEST_BINARY_DIR) + "/" + name + ".png", std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.value().data()),
            static_cast<std::streamsize>(png.value().size()));
}

// The pixel (x right, y down) where a world point lands, or none outside.
std::optional<std::array<std::uint32_t, 2>> project(const math::Camera& camera,
                                                    const math::Vec3& p) {
  const math::Projection::Perspective& perspective = *camera.projection.perspective();
  const math::Mat4 view_proj =
      multiply(reversed_perspective(perspective.fov_y, perspective.aspect, perspective.near,
                                    perspective.far),
               look_at(camera.eye, camera.target, camera.up));
  const Vec4 clip = transform(view_proj, {p.x, p.y, p.z, 1.0f});
  if (!(clip[3] > 0.0f)) return std::nullopt;
  const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * kImageSize;
  const float y = (0.5f - clip[1] / clip[3] * 0.5f) * kImageSize;
  if (x < 0.0f || y < 0.0f || x >= kImageSize || y >= kImageSize) return std::nullopt;
  return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(x),
                                      static_cast<std::uint32_t>(y)};
}

math::Camera looking(const math::Vec3& eye, const math::Vec3& target, float near, float far) {
  return math::Camera{eye, target, {0, 1, 0},
                      math::Projection::Perspective{0.7853982f, 1.0f, near, far}};
}

core::RepresentationHandle add_representation(core::Scene& scene, core::AtomSelection atoms,
                                              core::Representation representation) {
  auto selection = scene.add_structure_selection(core::StructureHandle{}, std::move(atoms));
  EXPECT_TRUE(selection.ok());
  representation.target =
      core::RepresentationTarget{0, selection.value().raw.index, selection.value().raw.generation};
  core::StoredRepresentation stored;
  stored.representation = std::move(representation);
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

core::Representation of_kind(K kind) {
  core::Representation r;
  r.kind = kind;
  return r;
}

class SlotImages : public testing::PassSuite {
 protected:

  static RenderedImage render(const core::Scene& scene, const math::Camera& camera,
                              const std::string& name) {
    auto image = testing::render_image(*engine_, scene, camera, kImageSize, kImageSize);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    keep(image.value(), name);
    EXPECT_EQ(webgpu::testing::check_text(engine_->device), "ok");
    return std::move(image).value();
  }

  // 1aki with one representation over all its atoms.
  static core::Scene aki(const core::Representation& representation) {
    auto made = core::Scene::from_source(core::testing::provider_for("1aki.cif"));
    EXPECT_TRUE(made.ok());
    core::Scene scene = std::move(made).value();
    add_representation(scene, core::AtomSelection::all(), representation);
    return scene;
  }
};

// The camera that frames 1aki from +z, and the centre it looks at.
math::Camera aki_camera(const core::Scene& scene) {
  const math::Aabb box = scene.world_aabb();
  return testing::framing_camera(
      {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);
}

TEST_F(SlotImages, CartoonAndRocketDrawOpaqueMoleculePixelsOverTheAlphaCarbons) {
  const auto provider = core::testing::provider_for("1aki.cif");
  auto alpha_carbons = provider->select("name CA");
  ASSERT_TRUE(alpha_carbons.ok());
  const std::span<const math::Vec3> positions = provider->coordinates();
  const core::Scene empty;
  // Rockets draw helices as cylinders about their axis, which the helix's
  // alpha carbons wind around, so fewer of them land on drawn pixels.
  struct Case {
    K kind;
    std::size_t covered_percent;
  };
  for (const auto [kind, covered_percent] : {Case{K::Cartoon, 85}, Case{K::Rocket, 70}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const core::Scene scene = aki(of_kind(kind));
    const math::Camera camera = aki_camera(scene);
    const std::string name = "slot_image_" + std::to_string(static_cast<int>(kind));
    const RenderedImage drawn = render(scene, camera, name);
    const RenderedImage background = render(empty, camera, name + "_background");
    ASSERT_EQ(drawn.pixels.size(), std::size_t{kImageSize} * kImageSize * 4);
    ASSERT_EQ(background.pixels.size(), drawn.pixels.size());
    std::size_t molecule = 0;
    for (std::uint32_t y = 0; y < kImageSize; ++y) {
      for (std::uint32_t x = 0; x < kImageSize; ++x) {
        const ImagePixel p = pixel_at(drawn, x, y);
        EXPECT_EQ(p[3], 255) << x << "," << y;
        molecule += differs(p, pixel_at(background, x, y), 2) ? 1 : 0;
      }
    }
    EXPECT_GT(molecule, std::size_t{kImageSize} * kImageSize / 20) << "molecule pixels";
    // The backbone runs through the alpha carbons: their pixels show the
    // molecule.
    std::size_t carbons = 0;
    std::size_t covered = 0;
    for (std::uint32_t i = 0; i < positions.size(); ++i) {
      if (!alpha_carbons.value().contains(i)) continue;
      const auto at = project(camera, positions[i]);
      if (!at) continue;
      ++carbons;
      covered += differs(pixel_at(drawn, (*at)[0], (*at)[1]),
                         pixel_at(background, (*at)[0], (*at)[1]), 2)
                     ? 1
                     : 0;
    }
    EXPECT_GT(carbons, 100u);
    EXPECT_GE(covered * 100, carbons * covered_percent) << covered << " of " << carbons;
  }
}

TEST_F(SlotImages, AClipPlaneSeenEdgeOnCutsTheRibbonThere) {
  const core::Scene whole = aki(of_kind(K::Cartoon));
  const math::Aabb box = whole.world_aabb();
  const math::Vec3 centre{0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y),
                          0.5f * (box.min.z + box.max.z)};
  core::Representation cut = of_kind(K::Cartoon);
  // Keeps z <= centre z: the far half as seen from +z.
  cut.clipping.enabled = 1;
  cut.clipping.count = 1;
  cut.clipping.planes[0] = {0.0f, 0.0f, -1.0f, centre.z};
  const core::Scene clipped = aki(cut);
  const core::Scene empty;

  const math::Camera front = aki_camera(whole);
  // Edge on, from +x: the plane holds the eye, so it is the image's middle
  // column, and +z lies to its left. Nothing is left of it once cut.
  const float distance = front.eye.z - centre.z;
  const math::Projection::Perspective& lens = *front.projection.perspective();
  const math::Camera side = looking({centre.x + distance, centre.y, centre.z}, centre,
                                    lens.near, lens.far);
  const RenderedImage whole_side = render(whole, side, "slot_image_cap_whole_side");
  const RenderedImage cut_side = render(clipped, side, "slot_image_cap_side");
  const RenderedImage background = render(empty, side, "slot_image_cap_background");
  std::size_t left_whole = 0;
  std::size_t left_cut = 0;
  std::size_t right_cut = 0;
  for (std::uint32_t y = 0; y < kImageSize; ++y) {
    for (std::uint32_t x = 0; x < kImageSize; ++x) {
      const ImagePixel bg = pixel_at(background, x, y);
      const bool cut_drawn = differs(pixel_at(cut_side, x, y), bg, 2);
      if (x < kImageSize / 2 - 1) {
        left_whole += differs(pixel_at(whole_side, x, y), bg, 2) ? 1 : 0;
        left_cut += cut_drawn ? 1 : 0;
      } else if (x > kImageSize / 2) {
        right_cut += cut_drawn ? 1 : 0;
      }
    }
  }
  // The ribbon is a few pixels wide at most here, much of it under one:
  // its accumulated coverage leaves a few hundred pixels off the backdrop
  // on either side.
  EXPECT_GT(left_whole, 300u) << "the uncut ribbon reaches across the plane";
  EXPECT_EQ(left_cut, 0u);
  EXPECT_GT(right_cut, 300u);
}

// Slate: blue over green over red, in about the proportions of
// (112, 128, 144) (a fifth less red than blue), bright enough to tell; the
// grey ribbon and the background are far less blue.
bool slate(const ImagePixel& p) {
  const int r = p[0];
  const int g = p[1];
  const int b = p[2];
  return b >= 24 && b > g && g > r && (b - r) * 100 >= b * 12 && (b - r) * 100 <= b * 40;
}

TEST_F(SlotImages, ACapClosesTheCutFacingTheCameraInSlate) {
  const core::Scene whole = aki(of_kind(K::Cartoon));
  const math::Aabb box = whole.world_aabb();
  const float centre_z = 0.5f * (box.min.z + box.max.z);
  // Keeps z <= centre z; the camera looks from +z, the cut-away side,
  // straight at the cut.
  core::Representation capped = of_kind(K::Cartoon);
  capped.clipping.enabled = 1;
  capped.clipping.count = 1;
  capped.clipping.planes[0] = {0.0f, 0.0f, -1.0f, centre_z};
  core::Representation open = capped;
  open.clipping.enabled = 0;
  // Close in on the middle, so that a cross section spans a few pixels:
  // about 25 angstroms across at the cut.
  const math::Vec3 centre{0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y),
                          centre_z};
  const math::Camera camera =
      looking({centre.x, centre.y, centre_z + 30.0f}, centre, 1.0f, 30.0f + box.max.z - box.min.z);

  const RenderedImage uncapped = render(aki(open), camera, "slot_image_cut_open");
  const core::Scene capped_scene = aki(capped);
  const RenderedImage closed = render(capped_scene, camera, "slot_image_cut_capped");
  ASSERT_EQ(closed.pixels.size(), std::size_t{kImageSize} * kImageSize * 4);
  ASSERT_EQ(uncapped.pixels.size(), closed.pixels.size());
  std::size_t slate_closed = 0;
  std::size_t slate_open = 0;
  std::size_t changed = 0;
  std::size_t changed_to_cap = 0;
  std::optional<std::array<std::uint32_t, 2>> on_cap;
  for (std::uint32_t y = 0; y < kImageSize; ++y) {
    for (std::uint32_t x = 0; x < kImageSize; ++x) {
      const ImagePixel c = pixel_at(closed, x, y);
      const ImagePixel o = pixel_at(uncapped, x, y);
      EXPECT_EQ(c[3], 255) << x << "," << y;
      slate_closed += slate(c) ? 1 : 0;
      slate_open += slate(o) ? 1 : 0;
      // Clearly changed, not a shifted edge.
      if (!differs(c, o, 24)) continue;
      ++changed;
      // A cap's rim pixels are partly covered: they mix its slate with
      // what lies behind, beside a slate pixel.
      const bool beside_slate = x > 0 && y > 0 && x + 1 < kImageSize && y + 1 < kImageSize &&
                                (slate(pixel_at(closed, x - 1, y)) ||
                                 slate(pixel_at(closed, x + 1, y)) ||
                                 slate(pixel_at(closed, x, y - 1)) ||
                                 slate(pixel_at(closed, x, y + 1)));
      if (!slate(c) && !beside_slate) continue;
      ++changed_to_cap;
      if (!slate(c)) continue;
      if (!on_cap && x > 0 && y > 0 && x + 1 < kImageSize && y + 1 < kImageSize &&
          slate(pixel_at(closed, x - 1, y)) && slate(pixel_at(closed, x + 1, y)) &&
          slate(pixel_at(closed, x, y - 1)) && slate(pixel_at(closed, x, y + 1))) {
        on_cap = std::array{x, y};
      }
    }
  }
  // Where the cut crosses the ribbon a small flat slate polygon shows, and
  // long ones where the ribbon runs along the plane; the open cut shows the
  // ribbon's grey inside or what lies behind it. Every cap pixel counts:
  // cap fragments discarded as lying behind their own plane leave about
  // half as many.
  EXPECT_GT(slate_closed, 60u);
  EXPECT_LE(slate_open, 2u);
  EXPECT_GE(changed_to_cap * 10, changed * 9) << changed_to_cap << " of " << changed;

  // A cap answers a pick with the atom of the ribbon's first vertex.
  ASSERT_TRUE(on_cap.has_value()) << "no cap pixel inside a slate patch";
  CartoonScratch scratch;
  const core::AtomSelection all = core::AtomSelection::all();
  ASSERT_TRUE(build_cartoon_mesh(scratch, CartoonSources{*capped_scene.structure(
                                                             core::StructureHandle{}),
                                                         capped, all})
                  .ok());
  ASSERT_FALSE(scratch.mesh.vertices.empty());
  const std::uint32_t first = scratch.mesh.vertices.front().entity_id;
  auto picked = testing::pick(*engine_, (*on_cap)[0], (*on_cap)[1]);
  ASSERT_TRUE(picked.ok()) << picked.error().text();
  ASSERT_TRUE(picked.value().has_value());
  EXPECT_EQ(picked.value()->kind, core::EntityKind::Atom);
  EXPECT_EQ(picked.value()->row, first & 0x0FFFFFFFu);
}

// A twister is the glycan cartoon: a tube through the sugar rings, and
// nothing for a protein without sugars.
TEST_F(SlotImages, TwisterDrawsTheSugarsOfAGlycanAndNothingOfAPlainProtein) {
  const auto provider = core::testing::provider_for("2d0f.cif");
  // Chain B holds five glucose rings in a row; chain C's three lie far
  // off, out of this view.
  auto anomeric = provider->select("(resname GLC or resname BGC) and name C1 and chain B");
  ASSERT_TRUE(anomeric.ok());
  const std::span<const math::Vec3> positions = provider->coordinates();
  std::vector<math::Vec3> sugars;
  std::array<float, 6> bounds{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
  for (std::uint32_t i = 0; i < positions.size(); ++i) {
    if (!anomeric.value().contains(i)) continue;
    sugars.push_back(positions[i]);
    const math::Vec3& p = positions[i];
    bounds = {std::min(bounds[0], p.x), std::min(bounds[1], p.y), std::min(bounds[2], p.z),
              std::max(bounds[3], p.x), std::max(bounds[4], p.y), std::max(bounds[5], p.z)};
  }
  ASSERT_GE(sugars.size(), 4u);

  auto made = core::Scene::from_source(provider);
  ASSERT_TRUE(made.ok());
  core::Scene glycan = std::move(made).value();
  add_representation(glycan, core::AtomSelection::all(), of_kind(K::Twister));
  const math::Camera camera = testing::framing_camera(bounds, 1.0f);
  const core::Scene empty;
  const RenderedImage drawn = render(glycan, camera, "slot_image_twister_2d0f");
  const RenderedImage background = render(empty, camera, "slot_image_twister_background");
  ASSERT_EQ(drawn.pixels.size(), std::size_t{kImageSize} * kImageSize * 4);
  ASSERT_EQ(background.pixels.size(), drawn.pixels.size());
  std::size_t molecule = 0;
  for (std::uint32_t y = 0; y < kImageSize; ++y) {
    for (std::uint32_t x = 0; x < kImageSize; ++x) {
      EXPECT_EQ(pixel_at(drawn, x, y)[3], 255) << x << "," << y;
      molecule += differs(pixel_at(drawn, x, y), pixel_at(background, x, y), 2) ? 1 : 0;
    }
  }
  EXPECT_GT(molecule, std::size_t{kImageSize} * kImageSize / 50) << "twister pixels";
  // The tube runs through the ring centres, about 1.5 angstroms from each
  // anomeric carbon: something is drawn within 2.5 angstroms of each.
  const float pixels_per_unit =
      static_cast<float>(kImageSize) / (2.0f * 0.41421357f * (camera.eye.z - camera.target.z));
  const int reach = static_cast<int>(std::ceil(2.5f * pixels_per_unit));
  std::size_t near = 0;
  for (const math::Vec3& sugar : sugars) {
    const auto at = project(camera, sugar);
    if (!at) continue;
    bool found = false;
    for (int dy = -reach; dy <= reach && !found; ++dy) {
      for (int dx = -reach; dx <= reach && !found; ++dx) {
        const int x = static_cast<int>((*at)[0]) + dx;
        const int y = static_cast<int>((*at)[1]) + dy;
        if (x < 0 || y < 0 || x >= static_cast<int>(kImageSize) || y >= static_cast<int>(kImageSize)) {
          continue;
        }
        const auto ux = static_cast<std::uint32_t>(x);
        const auto uy = static_cast<std::uint32_t>(y);
        found = differs(pixel_at(drawn, ux, uy), pixel_at(background, ux, uy), 2);
      }
    }
    near += found ? 1 : 0;
  }
  EXPECT_EQ(near, sugars.size()) << near << " of " << sugars.size() << " sugars";

  // 1aki has no sugar: its twister leaves the background as it is.
  const core::Scene plain = aki(of_kind(K::Twister));
  const math::Camera aki_view = aki_camera(plain);
  const RenderedImage nothing = render(plain, aki_view, "slot_image_twister_1aki");
  const RenderedImage aki_background = render(empty, aki_view, "slot_image_twister_1aki_bg");
  ASSERT_EQ(nothing.pixels.size(), aki_background.pixels.size());
  std::size_t stray = 0;
  for (std::uint32_t y = 0; y < kImageSize; ++y) {
    for (std::uint32_t x = 0; x < kImageSize; ++x) {
      stray += differs(pixel_at(nothing, x, y), pixel_at(aki_background, x, y), 2) ? 1 : 0;
    }
  }
  EXPECT_EQ(stray, 0u);
}

// ---- Shadows on a large sphere. The engine's key light shines from
// kLight (view space, which is world space for cameras looking down -z
// with y up); casters sit between it and the sphere.

const math::Vec3 kLight = [] {
  const float l = std::sqrt(0.42f * 0.42f + 0.58f * 0.58f + 0.7f * 0.7f);
  return math::Vec3{-0.42f / l, 0.58f / l, 0.7f / l};
}();

math::Vec3 along(const math::Vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
math::Vec3 plus(const math::Vec3& a, const math::Vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

constexpr float kCarbonRadius = 1.7f;
constexpr float kLargeScale = 3.0f;  // the receiver's radius is 5.1
constexpr float kCasterDistance = 12.0f;

// What stands over the receiver.
enum class Caster { None, Sphere, ClippedSphere, Wire, HiddenWire };

// Atom 0 is the receiver at the origin; atom 1 a carbon sphere and atoms 2
// and 3 the ends of a 4 Å wire, all about kCasterDistance along the light.
core::Scene shadow_scene(Caster caster) {
  const math::Vec3 over = along(kLight, kCasterDistance);
  // Across the light, in the image plane as far as it can be.
  const float across_length = std::sqrt(kLight.x * kLight.x + kLight.y * kLight.y);
  const math::Vec3 across{kLight.y / across_length, -kLight.x / across_length, 0.0f};
  std::vector<math::Vec3> coordinates{{0, 0, 0}, over, plus(over, along(across, 2.0f)),
                                      plus(over, along(across, -2.0f))};
  auto atoms = std::make_shared<std::vector<core::SourceAtom>>(
      std::vector<core::SourceAtom>{{6, 0}, {6, 0}, {6, 0}, {6, 0}});
  auto bonds = std::make_shared<std::vector<core::SourceBond>>(
      std::vector<core::SourceBond>{{{2, 3}, false}});
  auto residues = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 4});
  auto chains = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  auto models = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  auto made = core::Scene::from_source(std::make_shared<core::testing::PlainProvider>(
      std::move(coordinates), core::SourceTopology{atoms, bonds, residues, chains, models}));
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  core::Representation receiver = of_kind(K::Spacefill);
  receiver.radius_scale = kLargeScale;
  add_representation(scene, core::AtomSelection::range(0, 1), receiver);
  if (caster == Caster::Sphere || caster == Caster::ClippedSphere) {
    core::Representation sphere = of_kind(K::Spacefill);
    if (caster == Caster::ClippedSphere) {
      // Keeps what lies no further than 8 along the light: the whole
      // receiver and nothing of the caster.
      sphere.clipping.count = 1;
      sphere.clipping.planes[0] = {-kLight.x, -kLight.y, -kLight.z, 8.0f};
    }
    add_representation(scene, core::AtomSelection::range(1, 2), sphere);
  }
  if (caster == Caster::Wire || caster == Caster::HiddenWire) {
    core::Representation wire = of_kind(K::Lines);
    wire.uniform_radius = 1.0f;  // the capsule the wire casts
    add_representation(scene, core::AtomSelection::range(2, 4), wire);
    // A break length below the bond's 4 Å hides the wire's one entry.
    if (caster == Caster::HiddenWire) {
      scene.structure(core::StructureHandle{})->bond_break_length = 3.0f;
    }
  }
  return scene;
}

// Mean luminance of the 3 x 3 pixels around a world point.
int luminance_around(const RenderedImage& image, const math::Camera& camera,
                     const math::Vec3& p) {
  const auto at = project(camera, p);
  EXPECT_TRUE(at.has_value());
  if (!at) return -1;
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      sum += luminance(pixel_at(image, static_cast<std::uint32_t>((*at)[0] + dx),
                                static_cast<std::uint32_t>((*at)[1] + dy)));
    }
  }
  return sum / 9;
}

TEST_F(SlotImages, CastersDarkenTheReceiverWhereTheirShadowFalls) {
  const math::Camera camera = looking({0, 0, 40}, {0, 0, 0}, 1.0f, 100.0f);
  const float radius = kCarbonRadius * kLargeScale;
  // Where the light meets the receiver first, and a point of its lit side
  // away from every shadow.
  const math::Vec3 under = along(kLight, radius);
  const float l = std::sqrt(0.42f * 0.42f + 0.58f * 0.58f + 0.7f * 0.7f);
  const math::Vec3 aside = along({0.42f / l, -0.58f / l, 0.7f / l}, radius);
  struct Case {
    const char* name;
    Caster caster;
  };
  const std::vector<Case> cases = {{"none", Caster::None},
                                   {"sphere", Caster::Sphere},
                                   {"clipped_sphere", Caster::ClippedSphere},
                                   {"wire", Caster::Wire},
                                   {"hidden_wire", Caster::HiddenWire}};
  std::vector<RenderedImage> images;
  for (const Case& c : cases) {
    images.push_back(render(shadow_scene(c.caster), camera,
                            std::string("slot_image_shadow_") + c.name));
  }
  const core::Scene empty;
  const RenderedImage background = render(empty, camera, "slot_image_shadow_background");
  const int lit = luminance_around(images[0], camera, under);
  const int lit_aside = luminance_around(images[0], camera, aside);
  ASSERT_GT(lit, 40) << "the receiver is lit where the shadows will fall";
  for (std::size_t i = 1; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int here = luminance_around(images[i], camera, under);
    if (cases[i].caster == Caster::HiddenWire) {
      EXPECT_NEAR(here, lit, 3) << "a hidden wire casts nothing";
    } else {
      EXPECT_LT(here * 10, lit * 9) << here << " against " << lit;
    }
    EXPECT_NEAR(luminance_around(images[i], camera, aside), lit_aside, 3);
  }
  // The clipped caster is not drawn, yet casts the shadow of the whole one.
  const math::Vec3 over = along(kLight, kCasterDistance);
  const auto caster_pixel = project(camera, over);
  ASSERT_TRUE(caster_pixel.has_value());
  const auto [cx, cy] = *caster_pixel;
  EXPECT_TRUE(differs(pixel_at(images[1], cx, cy), pixel_at(background, cx, cy), 2));
  EXPECT_FALSE(differs(pixel_at(images[2], cx, cy), pixel_at(background, cx, cy), 2));
  EXPECT_NEAR(luminance_around(images[2], camera, under),
              luminance_around(images[1], camera, under), 3);
}

}  // namespace
}  // namespace vexora::render::slot_image_test
