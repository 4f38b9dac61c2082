// Helpers of the primitive, ligand pose and caller mesh image suites: pixels of a
// rendered image, a perspective camera and the pixel a point projects to,
// and a scene of carbon atoms whose first atom may be drawn as spacefill.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/png.hpp"

namespace vexora::render::analytic_scenes {

using math::Vec3;
using testing::RenderedImage;

using ImagePixel = std::array<int, 4>;

// Rows are stored top to bottom with four bytes a pixel, so in an image 100 wide, (3, 2) starts at
// byte (2 * 100 + 3) * 4 = 812. There is no bounds check; x and y must lie inside the image.
inline ImagePixel pixel_at(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  ImagePixel p{};
  for (std::size_t c = 0; c < 4; ++c) p[c] = std::to_integer<int>(image.pixels[at + c]);
  return p;
}

// Integer weights of 2, 5 and 1 eighths, so white stays 255 and (100, 200, 40) gives 1240 / 8 =
// 155. Alpha plays no part.
inline int luminance(const ImagePixel& p) { return (2 * p[0] + 5 * p[1] + p[2]) / 8; }

// Channels are compared one by one and alpha is left out. The limit is inclusive: 10 against 12
// does not differ at tolerance 2.
inline bool differs(const ImagePixel& a, const ImagePixel& b, int tolerance) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > tolerance) return true;
  }
  return false;
}

// The assertion needs a void function and returns from this helper alone: when encoding fails, the
// test is marked failed but its caller carries on.
inline void keep(const RenderedImage& image, const std::string& name) {
  auto png = encode_png(image.pixels, image.width, image.height);
  ASSERT_TRUE(png.ok()) << png.error().text();
  std::ofstream out(std::string(VX_TEST_BINARY_DIR) + "/" + name + ".png", std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.value().data()),
            static_cast<std::streamsize>(png.value().size()));
}

// The aspect is fixed at 1, which matches the single `size` that project() uses for both axes.
inline math::Camera looking(const Vec3& eye, const Vec3& target, float near, float far) {
  return math::Camera{
      eye, target, {0, 1, 0}, math::Projection::Perspective{0.7853982f, 1.0f, near, far}};
}

// Follows the renderer's matrices to find the pixel, so the camera must have a perspective
// projection. Only the sides of the view are tested: a point beyond the far plane still gets a
// pixel.
inline std::optional<std::array<std::uint32_t, 2>> project(const math::Camera& camera, const Vec3& p,
                                                    std::uint32_t size) {
  const math::Projection::Perspective& perspective = *camera.projection.perspective();
  const math::Mat4 view_proj = multiply(reversed_perspective(perspective.fov_y, perspective.aspect,
                                                             perspective.near, perspective.far),
                                        look_at(camera.eye, camera.target, camera.up));
  const Vec4 clip = transform(view_proj, {p.x, p.y, p.z, 1.0f});
  // Rejects points at or behind the eye before the division; written as a negation so that NaN is
  // rejected too.
  if (!(clip[3] > 0.0f)) return std::nullopt;
  // Maps -1..1 to 0..size, with y flipped because image rows run downwards. At size 64, a point at
  // (0.5, 0.5) lands on pixel (48, 16).
  const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * static_cast<float>(size);
  const float y = (0.5f - clip[1] / clip[3] * 0.5f) * static_cast<float>(size);
  if (x < 0.0f || y < 0.0f || x >= size || y >= size) return std::nullopt;
  return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

// Carbon atoms at `at`; a spacefill representation of the first when
// `drawn`, at `radius_scale`.
inline core::Scene owner_scene(std::vector<Vec3> at, bool drawn, float radius_scale = 1.0f) {
  // The atom and residue tables take at.size() here, before `at` is moved into the provider below.
  auto atoms = std::make_shared<std::vector<core::SourceAtom>>(at.size(), core::SourceAtom{6, 0});
  auto bonds = std::make_shared<std::vector<core::SourceBond>>();
  auto residues = std::make_shared<std::vector<std::uint32_t>>(
      std::vector<std::uint32_t>{0, static_cast<std::uint32_t>(at.size())});
  auto chains = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  auto models = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1});
  auto made = core::Scene::from_source(std::make_shared<core::testing::PlainProvider>(
      std::move(at), core::SourceTopology{atoms, bonds, residues, chains, models}));
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  if (drawn) {
    auto selection =
        scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::range(0, 1));
    EXPECT_TRUE(selection.ok());
    core::Representation spacefill;
    spacefill.kind = core::RepresentationKind::Spacefill;
    spacefill.radius_scale = radius_scale;
    // The target repeats the index and generation of the selection just added, so the selection
    // has to exist first.
    spacefill.target = core::RepresentationTarget{0, selection.value().raw.index,
                                                  selection.value().raw.generation};
    core::StoredRepresentation stored;
    stored.representation = std::move(spacefill);
    scene.representations.insert(stored);
    // The representation went straight into the container, so the revisions that announce the
    // change are raised by hand.
    scene.raise_revision(core::kRepresentationsRevision);
    scene.raise_revision(core::kRepresentationPlanRevision);
  }
  return scene;
}

}  // namespace vexora::render::analytic_scenes
