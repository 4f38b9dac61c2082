// Hand-made structures for the image tests of the passes: carbon atoms at
// given positions with given bonds, placed in a scene and shown by
// representations, the two cameras that look at them, and still images
// rendered at a chosen tier with the HDR history of their last sample.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "support/library_provider.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/passes/bindings.hpp"

namespace vexora::render::testing {

// Carbon atoms at `positions` bonded as `bonds`, all in one residue.
inline core::MolecularSource carbons(std::vector<math::Vec3> positions,
                                     std::vector<std::array<std::uint32_t, 2>> bonds = {}) {
  const auto n = static_cast<std::uint32_t>(positions.size());
  auto atoms = std::make_shared<std::vector<core::SourceAtom>>(n, core::SourceAtom{6, 0});
  auto bond_list = std::make_shared<std::vector<core::SourceBond>>();
  for (const auto& b : bonds) bond_list->push_back({b, false});
  core::SourceTopology topology{
      std::move(atoms), std::move(bond_list),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, n}),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1})};
  return std::make_shared<core::testing::PlainProvider>(std::move(positions), std::move(topology));
}

struct Placed {
  core::Scene scene;
  core::StructureHandle structure;

  core::PlacedStructure& placed() { return *scene.structure(structure); }

  // Shows `atoms` (all when absent) of the structure as `r`, drawn after
  // representations of a lower `order`.
  void show(core::Representation r, std::optional<core::AtomSelection> atoms = std::nullopt,
            std::uint16_t order = 0,
            std::shared_ptr<const core::visual::VisualProgram> program = nullptr) {
    core::SelectionHandle selection;
    if (atoms) {
      auto added = scene.add_structure_selection(structure, *atoms);
      ASSERT_TRUE(added.ok());
      selection = added.value();
    } else {
      core::StoredSelection all;
      all.shared = core::AtomSelection::all();
      selection = scene.selections.insert(all);
    }
    r.target = core::RepresentationTarget{0, selection.raw.index, selection.raw.generation};
    if (program) r.visual_style = core::visual::program::VisualStyle(*program);
    core::StoredRepresentation stored;
    stored.representation = r;
    stored.order = order;
    stored.visual_program = std::move(program);
    scene.representations.insert(stored);
    scene.raise_revision(core::kRepresentationsRevision);
    scene.raise_revision(core::kRepresentationPlanRevision);
  }
};

inline std::unique_ptr<Placed> place(core::MolecularSource provider) {
  auto out = std::make_unique<Placed>();
  auto asset = core::StructureAsset::from_source(std::move(provider), 1);
  EXPECT_TRUE(asset.ok());
  out->structure = out->scene.add_asset(std::move(asset).value());
  return out;
}

inline core::Representation of_kind(core::RepresentationKind kind) {
  core::Representation r;
  r.kind = kind;
  return r;
}

// Looking down -z at the origin from (0, 0, distance).
inline math::Camera perspective(float distance) {
  return math::Camera{{0.0f, 0.0f, distance},
                      {0.0f, 0.0f, 0.0f},
                      {0.0f, 1.0f, 0.0f},
                      math::Projection::Perspective{0.7853982f, 1.0f, 1.0f, 100.0f}};
}

// The same view, orthographic, `height` world units from top to bottom.
inline math::Camera orthographic(float height) {
  return math::Camera{{0.0f, 0.0f, 10.0f},
                      {0.0f, 0.0f, 0.0f},
                      {0.0f, 1.0f, 0.0f},
                      math::Projection::Orthographic{height, 1.0f, 1.0f, 100.0f}};
}

// Pixel (column, row) from the top-left corner of the world point (x, y, 0)
// in a square image of `side` pixels seen through orthographic(height).
inline std::array<std::uint32_t, 2> orthographic_pixel(float x, float y, float height,
                                                       std::uint32_t side) {
  return {static_cast<std::uint32_t>((x / height + 0.5f) * static_cast<float>(side)),
          static_cast<std::uint32_t>((0.5f - y / height) * static_cast<float>(side))};
}

// The RGBA bytes of one pixel of `image`.
inline std::array<int, 4> pixel_rgba(const RenderedImage& image, std::array<std::uint32_t, 2> at) {
  const std::size_t i = (std::size_t{at[1]} * image.width + at[0]) * 4;
  return {std::to_integer<int>(image.pixels[i]), std::to_integer<int>(image.pixels[i + 1]),
          std::to_integer<int>(image.pixels[i + 2]), std::to_integer<int>(image.pixels[i + 3])};
}

// An image and the scene-linear colour it was tonemapped from: the
// temporal history its last sample wrote (alpha holds depth).
struct StillImage {
  RenderedImage image;
  std::vector<Rgba> hdr;

  const Rgba& hdr_at(std::uint32_t x, std::uint32_t y) const {
    return hdr[std::size_t{y} * image.width + x];
  }
};

// One image of `scene` at `tier` (Standard and above accumulate the still
// image; below they resolve temporally), the engine's quality restored
// afterwards.
inline StillImage render_still(Engine& e, const core::Scene& scene, const math::Camera& camera,
                               std::uint32_t width, std::uint32_t height, QualityTier tier) {
  const QualityState saved = e.quality;
  e.quality.offline = true;
  e.quality.tier = tier;
  auto image = render_image(e, scene, camera, width, height);
  e.quality = saved;
  StillImage out;
  if (!image.ok()) {
    ADD_FAILURE() << image.error().text();
    return out;
  }
  out.image = std::move(image).value();
  // The history the last sample wrote: the one its counter's parity names.
  const TransientPool<wg::WebGpuDevice>& pool = *e.pool;
  const ResourceId last = (e.temporal.sample_count & 1u) == 0 ? kHistoryA : kHistoryB;
  out.hdr = read_hdr(e, pool.textures[pool.slot_of[last]].texture);
  EXPECT_EQ(out.hdr.size(), std::size_t{width} * height);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
  return out;
}

// The G-buffer colour targets as the last sample of the last image left
// them: albedo with the material payload (location 0), and the encoded
// normal with the roughness (location 1), row by row.
struct GbufferTexels {
  std::uint32_t width = 0;
  std::vector<Rgba> albedo_material;
  std::vector<Rgba> normal_roughness;

  const Rgba& albedo_at(std::array<std::uint32_t, 2> at) const {
    return albedo_material[std::size_t{at[1]} * width + at[0]];
  }
  const Rgba& normal_at(std::array<std::uint32_t, 2> at) const {
    return normal_roughness[std::size_t{at[1]} * width + at[0]];
  }
};

inline GbufferTexels read_gbuffer(Engine& e) {
  constexpr ResourceId kAlbedoMaterial = 1;
  constexpr ResourceId kNormalRoughness = 2;
  GbufferTexels out;
  if (!e.pool || !e.pool->has_slot(kAlbedoMaterial) || !e.pool->has_slot(kNormalRoughness)) {
    ADD_FAILURE() << "no G-buffer";
    return out;
  }
  const TransientPool<wg::WebGpuDevice>& pool = *e.pool;
  out.width = pool.width;
  out.albedo_material = load_texels(e, *pool.view(kAlbedoMaterial), pool.width, pool.height);
  out.normal_roughness = load_texels(e, *pool.view(kNormalRoughness), pool.width, pool.height);
  EXPECT_EQ(out.albedo_material.size(), std::size_t{pool.width} * pool.height);
  return out;
}

// An orthographic image of `side` pixels square, `height` world units
// high, seen from above (centre, 0), with its G-buffer; probed at world
// (centre + dx, y).
struct ProbedImage {
  RenderedImage image;
  GbufferTexels gbuffer;
  float height = 1.0f;
  std::uint32_t side = 0;

  std::array<std::uint32_t, 2> at(float dx, float y) const {
    return orthographic_pixel(dx, y, height, side);
  }
  Rgba albedo(float dx, float y) const { return gbuffer.albedo_at(at(dx, y)); }
  Rgba normal(float dx, float y) const { return gbuffer.normal_at(at(dx, y)); }
  std::array<int, 4> lit(float dx, float y) const { return pixel_rgba(image, at(dx, y)); }
  // Whether a pick there finds anything.
  bool picked(Engine& e, float dx, float y) const {
    const auto pixel = at(dx, y);
    auto found = pick(e, pixel[0], pixel[1]);
    EXPECT_TRUE(found.ok()) << found.error().text();
    return found.ok() && found.value().has_value();
  }
};

inline ProbedImage probe_image(Engine& e, const core::Scene& scene, float height,
                               std::uint32_t side, float centre = 0.0f) {
  ProbedImage out;
  out.height = height;
  out.side = side;
  math::Camera camera = orthographic(height);
  camera.eye.x = camera.target.x = centre;
  auto image = render_image(e, scene, camera, side, side);
  EXPECT_TRUE(image.ok()) << image.error().text();
  if (!image.ok()) return out;
  out.image = std::move(image).value();
  out.gbuffer = read_gbuffer(e);
  return out;
}

}  // namespace vexora::render::testing
