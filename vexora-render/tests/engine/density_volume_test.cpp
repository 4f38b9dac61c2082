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
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/pass_harness.hpp"
#include "test_device.hpp"
#include "vexora/core/volume/empty_space_bounds.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/render/scene_gpu/volume_uniforms.hpp"

namespace vexora::render {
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
  auto bounds = core::build_empty_space_bounds({kGrid, kGrid, kGrid}, {cells, cells, cells}, values);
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
math::Camera front() { return looking({kCentre, kCentre, kCentre + 120.0f}, {kCentre, kCentre, kCentre}); }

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
    auto image = testing::render_image(*engine_, scene, camera, kSize, kSize);
    if (!image.ok()) {
      ADD_FAILURE() << image.error().text();
      return {};
    }
    auto png = encode_png(image.value().pixels, kSize, kSize);
    if (png.ok()) {
      std::ofstream out(std::string(VX_TEST_BINARY_DIR) + "/" + name + ".png", std::ios::binary);
      out.write(reinterpret_cast<const char*>(png.value().data()),
                static_cast<std::streamsize>(png.value().size()));
    }
    EXPECT_EQ(wg::testing::check_text(engine_->device), "ok");
    return std::move(image).value();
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
  const std::array<const char*, 5> names{"volume_direct", "volume_isosurface_mode",
                                         "volume_medium", "volume_slice", "volume_liquid"};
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

}  // namespace
}  // namespace vexora::render
