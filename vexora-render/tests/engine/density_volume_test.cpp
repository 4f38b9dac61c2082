// Density volumes on lavapipe, with one engine shared by the suite: 64 x 64
// images of an analytic ball density (64^3 voxels, 1 world unit each, placed
// at the origin) drawn by the "density volumes" program in each render
// mode. Every image is written as a PNG to the build folder for a look.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_images.hpp"
#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/core/volume/empty_space_bounds.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/volume_uniforms.hpp"

namespace vexora::render::density_volume_test {
namespace {

namespace wg = webgpu;
using testing::RenderedImage;

constexpr std::uint32_t kSize = 64;
constexpr std::uint32_t kGrid = 64;
constexpr float kCentre = 31.5f;

// 1 at the centre, falling linearly to 0 at 28 voxels.
core::DenseVolume ball() {
  std::vector<float> values(std::size_t{kGrid} * kGrid * kGrid);
  for (std::uint32_t z = 0; z < kGrid; ++z) {
    for (std::uint32_t y = 0; y < kGrid; ++y) {
      for (std::uint32_t x = 0; x < kGrid; ++x) {
        const float dx = static_cast<float>(x) - kCentre;
        const float dy = static_cast<float>(y) - kCentre;
        const float dz = static_cast<float>(z) - kCentre;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        values[(std::size_t{z} * kGrid + y) * kGrid + x] = std::max(0.0f, 1.0f - d / 28.0f);
      }
    }
  }
  const std::uint32_t cells = empty_space_cells(kGrid);
  auto bounds =
      core::build_empty_space_bounds({kGrid, kGrid, kGrid}, {cells, cells, cells}, values);
  EXPECT_TRUE(bounds.ok());
  core::DenseVolume dense;
  dense.dims = {kGrid, kGrid, kGrid};
  dense.brick_bounds = std::make_shared<const std::vector<float>>(std::move(bounds).value());
  dense.values = std::make_shared<const std::vector<float>>(std::move(values));
  dense.value_count = std::uint64_t{kGrid} * kGrid * kGrid;
  dense.min_value = 0.0f;
  dense.max_value = 1.0f;
  dense.bricks = {cells, cells, cells};
  return dense;
}

// White and clear at 0.2, orange and opaque at 1; the isosurface at 0.5 is
// a sphere of radius 14 voxels.
core::Representation volume_of(std::uint32_t mode) {
  core::Representation r;
  r.kind = core::RepresentationKind::Volume;
  r.volume.render_mode = mode;
  r.volume.isovalue = 0.5f;
  r.volume.transfer_count = 2;
  r.volume.transfer[0] = {0.2f, core::Rgba8{255, 255, 255, 255}, 0.0f};
  r.volume.transfer[1] = {1.0f, core::Rgba8{255, 128, 0, 255}, 1.0f};
  return r;
}

struct VolumeScene {
  core::Scene scene;
  core::VolumeHandle volume;
};

VolumeScene ball_scene() {
  VolumeScene s;
  s.volume = s.scene.volumes.insert(core::StoredVolume{ball()});
  s.scene.raise_revision(core::kVolumesRevision);
  return s;
}

void add_volume(VolumeScene& s, core::Representation r) {
  r.target = core::RepresentationTarget{1, s.volume.raw.index, s.volume.raw.generation};
  core::StoredRepresentation stored;
  stored.representation = std::move(r);
  s.scene.representations.insert(stored);
  s.scene.raise_revision(core::kRepresentationsRevision);
}

math::Camera looking(const math::Vec3& eye, const math::Vec3& target) {
  return math::Camera{
      eye, target, {0, 1, 0}, math::Projection::Perspective{0.7853982f, 1.0f, 0.5f, 500.0f}};
}

// Down -z onto the ball from 120 voxels away.
math::Camera front() {
  return looking({kCentre, kCentre, kCentre + 120.0f}, {kCentre, kCentre, kCentre});
}

using Pixel = std::array<int, 4>;

Pixel pixel_at(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  Pixel p{};
  for (std::size_t c = 0; c < 4; ++c) p[c] = std::to_integer<int>(image.pixels[at + c]);
  return p;
}

bool differs(const Pixel& a, const Pixel& b) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > 2) return true;
  }
  return false;
}

class DensityVolumes : public testing::PassSuite {
 protected:
  static void SetUpTestSuite() {
    PassSuite::SetUpTestSuite();
    if (!engine_) return;
    engine_->quality.offline = true;
    engine_->quality.tier = QualityTier::Minimal;
  }

  static RenderedImage render(const core::Scene& scene, const math::Camera& camera,
                              const std::string& name) {
    return testing::render_written(*engine_, scene, camera, kSize, kSize, name);
  }

  // Which pixels differ from the background.
  static std::vector<bool> mask(const RenderedImage& image, const RenderedImage& background) {
    std::vector<bool> m(std::size_t{kSize} * kSize, false);
    if (image.pixels.empty() || background.pixels.empty()) return m;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        m[std::size_t{y} * kSize + x] = differs(pixel_at(image, x, y), pixel_at(background, x, y));
      }
    }
    return m;
  }

  static std::size_t count(const std::vector<bool>& m) {
    std::size_t n = 0;
    for (bool b : m) n += b ? 1 : 0;
    return n;
  }

  static const RenderedImage& background() {
    static const RenderedImage image = [] {
      VolumeScene s = ball_scene();
      return render(s.scene, front(), "volume_background");
    }();
    return image;
  }
};

TEST_F(DensityVolumes, IsosurfaceIsARoundMirrorSymmetricSilhouette) {
  VolumeScene s = ball_scene();
  add_volume(s, volume_of(1));
  const RenderedImage image = render(s.scene, front(), "volume_isosurface");
  const std::vector<bool> m = mask(image, background());
  const std::size_t area = count(m);
  ASSERT_GT(area, 100u);
  // Left-right and top-bottom mirrors agree but for a rim of pixels (each
  // mismatch counts once from either side).
  std::size_t asymmetric = 0;
  std::uint32_t widest = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    std::uint32_t row = 0;
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const bool here = m[std::size_t{y} * kSize + x];
      row += here ? 1 : 0;
      asymmetric += here != m[std::size_t{y} * kSize + (kSize - 1 - x)] ? 1 : 0;
      asymmetric += here != m[std::size_t{kSize - 1 - y} * kSize + x] ? 1 : 0;
    }
    widest = std::max(widest, row);
  }
  EXPECT_LT(asymmetric, area / 5);
  // A disc fills pi / 4 of its bounding square; a square would fill all.
  const double fill = static_cast<double>(area) / (static_cast<double>(widest) * widest);
  EXPECT_NEAR(fill, 3.14159265 / 4.0, 0.08);
  // Not the proxy box: the box of 64 voxels spans more than the sphere of
  // radius 14.
  EXPECT_LT(widest, kSize / 2);
}

TEST_F(DensityVolumes, EveryModeDrawsAndModeSevenIsTheIsosurface) {
  std::array<std::vector<bool>, 5> masks;
  std::array<RenderedImage, 5> images;
  const std::array<const char*, 5> names{"volume_direct", "volume_isosurface_mode", "volume_medium",
                                         "volume_slice", "volume_liquid"};
  for (std::uint32_t mode = 0; mode < 5; ++mode) {
    VolumeScene s = ball_scene();
    core::Representation r = volume_of(mode);
    r.volume.slice_plane = std::array<float, 4>{0.0f, 0.0f, 1.0f, -kCentre};
    add_volume(s, r);
    images[mode] = render(s.scene, front(), names[mode]);
    masks[mode] = mask(images[mode], background());
    EXPECT_GT(count(masks[mode]), 100u) << names[mode];
  }
  // Medium lighting and the liquid rim change the colours of their modes.
  EXPECT_NE(images[0].pixels, images[2].pixels);
  EXPECT_NE(images[1].pixels, images[4].pixels);

  VolumeScene s = ball_scene();
  add_volume(s, volume_of(7));
  const RenderedImage seven = render(s.scene, front(), "volume_mode_7");
  EXPECT_EQ(seven.pixels, images[1].pixels);
}

// The transfer function runs from white and clear at 0.2 to orange and
// opaque at 1, and the ball's density falls from 1 at its centre to 0.2 at
// 22.4 voxels: seen head-on, the rays through the middle cross faint white
// outer values before the dense core, so the middle of the image is tinted
// orange. With the opacities the wrong way round the white outer values
// hide the core and the middle comes out grey.
TEST_F(DensityVolumes, DirectModeShowsTheOpaqueCoreThroughTheFaintOuterValues) {
  VolumeScene s = ball_scene();
  add_volume(s, volume_of(0));
  const RenderedImage image = render(s.scene, front(), "volume_direct_transfer");
  // 0.64 pixels per voxel at the ball's depth: 6 pixels is 9 voxels out,
  // well inside the core where the density passes 0.6.
  constexpr std::array<std::array<int, 2>, 4> kAxes{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
  for (int r = 0; r <= 6; ++r) {
    for (const auto& [dx, dy] : kAxes) {
      const Pixel p = pixel_at(image, static_cast<std::uint32_t>(32 + dx * r),
                               static_cast<std::uint32_t>(32 + dy * r));
      EXPECT_GE(p[0] - p[2], 8) << "not tinted orange at " << dx * r << ", " << dy * r << ": "
                                << p[0] << ", " << p[1] << ", " << p[2];
    }
  }
  EXPECT_TRUE(differs(pixel_at(image, 32, 32), pixel_at(background(), 32, 32)));
}

TEST_F(DensityVolumes, ValuesBelowTheFirstTransferPointDrawNothing) {
  VolumeScene s = ball_scene();
  core::Representation r = volume_of(0);
  r.volume.transfer[0].value = 2.0f;  // above every value of the grid
  r.volume.transfer[1].value = 3.0f;
  add_volume(s, r);
  const RenderedImage image = render(s.scene, front(), "volume_below_transfer");
  EXPECT_EQ(count(mask(image, background())), 0u);
}

TEST_F(DensityVolumes, CameraInsideTheBoxCoversTheScreen) {
  VolumeScene s = ball_scene();
  core::Representation r = volume_of(0);
  // Every value visible, so that every ray through the box draws.
  r.volume.transfer[0] = {-1.0f, core::Rgba8{40, 200, 255, 255}, 0.4f};
  add_volume(s, r);
  const math::Camera inside = looking({kCentre, kCentre, 60.0f}, {kCentre, kCentre, 0.0f});
  const RenderedImage image = render(s.scene, inside, "volume_camera_inside");
  VolumeScene empty = ball_scene();
  const RenderedImage plain = render(empty.scene, inside, "volume_camera_inside_background");
  EXPECT_EQ(count(mask(image, plain)), std::size_t{kSize} * kSize);
}

TEST_F(DensityVolumes, RaysEnteringInsideTheSurfaceHitAtTheEntry) {
  // A crop box wholly inside the isosurface: every ray into it starts
  // inside, so the surface drawn is the crop box itself, a square seen
  // face on.
  VolumeScene s = ball_scene();
  core::Representation r = volume_of(1);
  r.volume.crop = core::VolumeCrop{{26, 26, 26}, {38, 38, 38}};
  add_volume(s, r);
  const RenderedImage image = render(s.scene, front(), "volume_isosurface_cropped");
  const std::vector<bool> m = mask(image, background());
  const std::size_t area = count(m);
  ASSERT_GT(area, 16u);
  std::uint32_t low_x = kSize, high_x = 0, low_y = kSize, high_y = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      if (!m[std::size_t{y} * kSize + x]) continue;
      low_x = std::min(low_x, x);
      high_x = std::max(high_x, x);
      low_y = std::min(low_y, y);
      high_y = std::max(high_y, y);
    }
  }
  const double box = static_cast<double>(high_x - low_x + 1) * (high_y - low_y + 1);
  EXPECT_GT(static_cast<double>(area) / box, 0.95);
}

// --- The scalar overlay of a molecular surface ---

// An 8^3 grid over the part of `box` with x below its centre (grown by 3 on
// the other sides), valued `value(fx)` at the fraction fx of its x extent.
core::DenseVolume overlay_grid(const math::Aabb& box, float (*value)(float)) {
  constexpr std::uint32_t n = 8;
  std::vector<float> values(std::size_t{n} * n * n);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = value(static_cast<float>(i % n) / static_cast<float>(n - 1));
  }
  auto bounds = core::build_empty_space_bounds({n, n, n}, {1, 1, 1}, values);
  EXPECT_TRUE(bounds.ok());
  core::DenseVolume dense;
  dense.dims = {n, n, n};
  const float x0 = box.min.x - 3.0f;
  const float y0 = box.min.y - 3.0f;
  const float z0 = box.min.z - 3.0f;
  const float sx = (0.5f * (box.min.x + box.max.x) - x0) / (n - 1);
  const float sy = (box.max.y + 3.0f - y0) / (n - 1);
  const float sz = (box.max.z + 3.0f - z0) / (n - 1);
  dense.voxel_to_local.c = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, x0, y0, z0, 1};
  dense.brick_bounds = std::make_shared<const std::vector<float>>(std::move(bounds).value());
  dense.values = std::make_shared<const std::vector<float>>(std::move(values));
  dense.value_count = std::uint64_t{n} * n * n;
  dense.max_value = 1.0f;
  dense.bricks = {1, 1, 1};
  return dense;
}

struct OverlayScene {
  core::Scene scene;
  core::RepresentationHandle surface;
};

// 1l2y's van der Waals surface; with an overlay of `grid` when given.
OverlayScene trpcage_surface(const core::DenseVolume* grid,
                             std::optional<std::array<float, 2>> range = std::nullopt) {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  EXPECT_TRUE(made.ok());
  OverlayScene s{std::move(made).value(), {}};
  auto selection =
      s.scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
  EXPECT_TRUE(selection.ok());
  core::StoredRepresentation stored;
  stored.representation.kind = core::RepresentationKind::Surface;
  // Solvent excluded: drawn by the implicit surface program (opaque van der
  // Waals and solvent-accessible surfaces are drawn as spheres).
  stored.representation.surface.kind = 2;
  stored.representation.probe_radius = 1.4f;
  stored.representation.target =
      core::RepresentationTarget{0, selection.value().raw.index, selection.value().raw.generation};
  if (grid != nullptr) {
    // Scenes of one test reuse the same handle: a new revision each makes
    // the engine's GPU scene upload the new grid.
    static std::uint64_t revision = 0;
    const core::VolumeHandle volume = s.scene.volumes.insert(core::StoredVolume{*grid, ++revision});
    s.scene.raise_revision(core::kVolumesRevision);
    core::SurfaceScalarOverlay overlay;
    overlay.index = volume.raw.index;
    overlay.generation = volume.raw.generation;
    overlay.ramp.values = {0.0f, 0.5f, 1.0f};
    overlay.ramp.colors = {core::Rgba8{255, 0, 0, 255}, core::Rgba8{255, 255, 255, 255},
                           core::Rgba8{0, 0, 255, 255}};
    overlay.range = range;
    stored.representation.scalar_overlay = overlay;
  }
  s.surface = s.scene.representations.insert(stored);
  s.scene.raise_revision(core::kRepresentationsRevision);
  s.scene.raise_revision(core::kRepresentationPlanRevision);
  return s;
}

math::Camera framing(const core::Scene& scene) {
  const math::Aabb box = scene.world_aabb();
  return testing::framing_camera({box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z},
                                 1.0f);
}

TEST_F(DensityVolumes, ScalarOverlayPaintsInsideItsGridOnly) {
  const OverlayScene plain = trpcage_surface(nullptr);
  const math::Aabb box = plain.scene.world_aabb();
  const math::Camera camera = framing(plain.scene);
  const RenderedImage atoms = render(plain.scene, camera, "overlay_atom_colours");

  const core::DenseVolume low = overlay_grid(box, [](float) { return 0.0f; });
  const core::DenseVolume high = overlay_grid(box, [](float) { return 1.0f; });
  const RenderedImage red = render(trpcage_surface(&low).scene, camera, "overlay_low");
  const RenderedImage blue = render(trpcage_surface(&high).scene, camera, "overlay_high");
  ASSERT_FALSE(atoms.pixels.empty());
  ASSERT_FALSE(red.pixels.empty());
  ASSERT_FALSE(blue.pixels.empty());

  // The camera looks down -z at the centre of the box: the grid's half
  // (x below the centre) is the left of the image. A band in the middle is
  // left out for the sampling offset and the edge of the grid.
  std::size_t left = 0, reddish = 0, bluish = 0, right = 0, right_changed = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Pixel a = pixel_at(atoms, x, y);
      const Pixel r = pixel_at(red, x, y);
      const Pixel b = pixel_at(blue, x, y);
      if (x + 6 < kSize / 2) {
        if (!differs(r, a) && !differs(b, a)) continue;  // background or unchanged
        ++left;
        reddish += (r[0] > r[1] + 40 && r[0] > r[2] + 40) ? 1 : 0;
        bluish += (b[2] > b[0] + 40 && b[2] > b[1] + 20) ? 1 : 0;
      } else if (x > kSize / 2 + 6) {
        ++right;
        right_changed += (differs(r, a) || differs(b, a)) ? 1 : 0;
      }
    }
  }
  ASSERT_GT(left, 100u);
  EXPECT_GT(reddish, left * 8 / 10);
  EXPECT_GT(bluish, left * 8 / 10);
  EXPECT_EQ(right_changed, 0u) << "of " << right;
}

TEST_F(DensityVolumes, AContourIntervalOfZeroDrawsNoLines) {
  // A field of 0.5, the middle of the ramp, lies on a contour line of any
  // interval. Without a contour interval (inverse 0) nothing is darkened;
  // with eight lines per unit every overlaid pixel is.
  const OverlayScene plain = trpcage_surface(nullptr);
  const math::Camera camera = framing(plain.scene);
  const RenderedImage atoms = render(plain.scene, camera, "overlay_contour_atoms");
  const core::DenseVolume middle =
      overlay_grid(plain.scene.world_aabb(), [](float) { return 0.5f; });
  const RenderedImage none = render(trpcage_surface(&middle).scene, camera, "overlay_contour_0");
  const RenderedImage lines =
      render(trpcage_surface(&middle, std::array<float, 2>{8.0f, 1.0f}).scene, camera,
             "overlay_contour_8");
  ASSERT_FALSE(none.pixels.empty());
  ASSERT_FALSE(lines.pixels.empty());
  std::size_t overlaid = 0, darkened = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x + 6 < kSize / 2; ++x) {
      const Pixel a = pixel_at(none, x, y);
      if (!differs(a, pixel_at(atoms, x, y))) continue;
      ++overlaid;
      const Pixel b = pixel_at(lines, x, y);
      // The line darkens to 0.44 of the colour before lighting.
      darkened += (b[0] + b[1] + b[2]) * 4 < (a[0] + a[1] + a[2]) * 3 ? 1 : 0;
    }
  }
  ASSERT_GT(overlaid, 100u);
  EXPECT_GT(darkened, overlaid * 8 / 10);
}

}  // namespace
}  // namespace vexora::render::density_volume_test
