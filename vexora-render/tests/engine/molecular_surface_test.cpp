// Molecular surfaces on lavapipe, with one engine shared by the suite: the
// persistent surface fields (which slots get one, sharing, eviction, the
// ledger, no work in an unchanged frame), their values read back against
// the host, and 96 x 96 images of 1l2y drawn by the implicit surface
// program: van der Waals, solvent accessible, solvent excluded and
// Gaussian surfaces, picks, a camera inside the bounds, caps, dots seen
// from far, the soft union and a translucent surface. Every image is
// written as a PNG to the build folder for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine_images.hpp"
#include "frame_driver.hpp"
#include "gpu_helpers.hpp"
#include "passes/image_scenes.hpp"
#include "passes/pass_harness.hpp"
#include "reference_png.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/engine/adaptive.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/engine/png.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/scene_gpu/sync/surface_field_sync.hpp"

namespace vexora::render::molecular_surface_test {
namespace {

namespace wg = webgpu;
namespace cv = core::visual;
using K = core::RepresentationKind;
using testing::load_field;
using testing::RenderedImage;
using Device = wg::WebGpuDevice;

constexpr std::uint32_t kSize = 96;
constexpr std::uint32_t kNoEntity = 0xFFFFFFFFu;

using Pixel = std::array<int, 4>;

Pixel pixel_at(const RenderedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  Pixel p{};
  for (std::size_t c = 0; c < 4; ++c) p[c] = std::to_integer<int>(image.pixels[at + c]);
  return p;
}

bool differs(const Pixel& a, const Pixel& b, int tolerance) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > tolerance) return true;
  }
  return false;
}

core::Representation surface(std::uint32_t kind, float probe = 1.4f) {
  core::Representation r;
  r.kind = K::Surface;
  r.surface.kind = kind;
  r.probe_radius = probe;
  return r;
}

core::Representation styled(core::Representation r, std::uint32_t style_word) {
  if (style_word == 0) {
    r.surface.sub.reset();
  } else {
    r.surface.sub = style_word - 1;
  }
  return r;
}

// Over a new selection of all atoms, or over `selection`.
core::RepresentationHandle add_representation(
    core::Scene& scene, core::Representation r,
    std::optional<core::SelectionHandle> selection = std::nullopt) {
  if (!selection) {
    auto made = scene.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
    EXPECT_TRUE(made.ok());
    selection = made.value();
  }
  r.target = core::RepresentationTarget{0, selection->raw.index, selection->raw.generation};
  core::StoredRepresentation stored;
  stored.representation = std::move(r);
  const core::RepresentationHandle handle = scene.representations.insert(stored);
  scene.raise_revision(core::kRepresentationsRevision);
  scene.raise_revision(core::kRepresentationPlanRevision);
  return handle;
}

core::Scene trpcage(std::vector<core::Representation> representations) {
  auto made = core::Scene::from_source(core::testing::provider_for("1l2y.cif"));
  EXPECT_TRUE(made.ok());
  core::Scene scene = std::move(made).value();
  for (core::Representation& r : representations) add_representation(scene, std::move(r));
  return scene;
}

void edit(core::Scene& scene, core::RepresentationHandle handle, auto&& change) {
  change(scene.representations.get(handle)->representation);
  scene.raise_revision(core::kRepresentationsRevision);
}

math::Camera looking(const math::Vec3& eye, const math::Vec3& target, float near, float far) {
  return math::Camera{
      eye, target, {0, 1, 0}, math::Projection::Perspective{0.7853982f, 1.0f, near, far}};
}

math::Camera framing(const core::Scene& scene) {
  const math::Aabb box = scene.world_aabb();
  return testing::framing_camera({box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z},
                                 1.0f);
}

math::Vec3 centre_of(const math::Aabb& box) {
  return {0.5f * (box.min.x + box.max.x), 0.5f * (box.min.y + box.max.y),
          0.5f * (box.min.z + box.max.z)};
}

// Pixels whose centre ray meets an atom sphere grown by `grow`.
std::size_t union_coverage(const core::PlacedStructure& placed, const math::Camera& camera,
                           float grow);

constexpr float kRadiusHeight = 12.0f;  // world units from the top of the image to its bottom
constexpr std::size_t kRadiusDirections = 16;

// The radius in world units of the drawn disc around the image centre
// along 16 directions: the farthest point of the first unbroken run of
// pixels that differ from the background.
std::array<float, kRadiusDirections> edge_radii(const RenderedImage& image,
                                                const RenderedImage& background) {
  constexpr float kStep = 0.25f;
  const float centre = 0.5f * static_cast<float>(kSize);
  std::array<float, kRadiusDirections> out{};
  for (std::size_t d = 0; d < kRadiusDirections; ++d) {
    const float angle = 6.2831853f * static_cast<float>(d) / kRadiusDirections;
    float last = 0.0f;
    for (float s = 0.0f; s < centre; s += kStep) {
      const auto x = static_cast<std::uint32_t>(centre + s * std::cos(angle));
      const auto y = static_cast<std::uint32_t>(centre - s * std::sin(angle));
      if (x >= kSize || y >= kSize) break;
      if (!differs(pixel_at(image, x, y), pixel_at(background, x, y), 2)) break;
      last = s;
    }
    out[d] = last * kRadiusHeight / static_cast<float>(kSize);
  }
  return out;
}

class MolecularSurfaces : public testing::PassSuite {
 protected:
  // Offline at the lowest tier: four samples an image, and surface grids of
  // the coarse cell, which is all these pictures need on a CPU device.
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

  static const SurfaceFieldCache<Device>& fields() { return engine_->scene.surface_fields; }

  static const SurfaceFieldEntry<Device>* field_of(std::size_t slot) {
    const GpuSlot<Device>& s = engine_->scene.slots.at(slot);
    return s.surface_field_key ? fields().find(*s.surface_field_key) : nullptr;
  }

  // Pixels that differ from the background image.
  static std::size_t covered(const RenderedImage& image, const RenderedImage& background) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        n += differs(pixel_at(image, x, y), pixel_at(background, x, y), 2) ? 1 : 0;
      }
    }
    return n;
  }
};

TEST_F(MolecularSurfaces, FieldsAreBuiltOncePerKeySharedAndDroppedWithTheirLastHolder) {
  Engine& e = engine();
  core::Scene scene = trpcage({});
  const core::RepresentationHandle vdw = add_representation(scene, surface(0));
  const math::Camera camera = framing(scene);
  render(scene, camera, "surface_fields_vdw");
  ASSERT_EQ(e.scene.slots.size(), 1u);
  EXPECT_FALSE(e.scene.slots[0].surface_field_key.has_value());
  EXPECT_TRUE(fields().empty());

  // A solvent-accessible surface gets its field and normals, no erosion.
  edit(scene, vdw, [](core::Representation& r) { r.surface.kind = 1; });
  std::uint64_t stages = e.scene.surface_field_stages;
  render(scene, camera, "surface_fields_accessible");
  ASSERT_EQ(fields().size(), 1u);
  const SurfaceFieldEntry<Device>* accessible = field_of(0);
  ASSERT_NE(accessible, nullptr);
  EXPECT_FALSE(accessible->eroded);
  EXPECT_FALSE(accessible->field.erosion_group.has_value());
  EXPECT_FALSE(accessible->field.offsets.has_value());
  EXPECT_TRUE(accessible->field.normals_view.has_value());
  EXPECT_FALSE(accessible->pending);
  EXPECT_EQ(e.scene.surface_field_stages - stages, 2u);

  // Two solvent-excluded slots with the same selection and parameters share
  // one field, recorded once; the accessible one is dropped in that frame.
  edit(scene, vdw, [](core::Representation& r) { r.surface.kind = 2; });
  const core::RepresentationTarget target = scene.representations.get(vdw)->representation.target;
  const core::RepresentationHandle second = add_representation(
      scene, surface(2), core::SelectionHandle{core::RawHandle{target.index, target.generation}});
  stages = e.scene.surface_field_stages;
  render(scene, camera, "surface_fields_shared");
  ASSERT_EQ(e.scene.slots.size(), 2u);
  ASSERT_EQ(fields().size(), 1u);
  EXPECT_EQ(field_of(0), field_of(1));
  EXPECT_TRUE(field_of(0)->eroded);
  EXPECT_TRUE(field_of(0)->field.erosion_group.has_value());
  EXPECT_EQ(e.scene.surface_field_stages - stages, 3u);

  // The ledger books the kept fields under the first slot key.
  const DerivedCacheKey first{*e.scene.slots[0].surface_field_key};
  const auto booking =
      std::find_if(e.ledger.entries().begin(), e.ledger.entries().end(),
                   [&](const DerivedCacheEntry& entry) { return entry.key == first; });
  ASSERT_NE(booking, e.ledger.entries().end());
  EXPECT_EQ(booking->eviction_class, eviction_class::kSurfaceField);
  EXPECT_EQ(booking->bytes, fields().bytes());
  const std::array<std::uint32_t, 3> grid = field_of(0)->grid;
  EXPECT_EQ(booking->bytes, std::uint64_t{grid[0]} * grid[1] * grid[2] * 4 * 3 + 512 + 368);

  // A second frame with unchanged inputs records no field work.
  stages = e.scene.surface_field_stages;
  render(scene, camera, "surface_fields_again");
  EXPECT_EQ(e.scene.surface_field_stages, stages);
  EXPECT_EQ(fields().size(), 1u);

  // Another probe radius on one of them: a second field, both kept.
  edit(scene, second, [](core::Representation& r) { r.probe_radius = 1.6f; });
  render(scene, camera, "surface_fields_two_probes");
  EXPECT_EQ(fields().size(), 2u);
  EXPECT_NE(field_of(0), field_of(1));
  EXPECT_EQ(e.scene.surface_field_stages - stages, 3u);

  // A slot that no longer needs a field lets its field go in that frame.
  edit(scene, second, [](core::Representation& r) { r.surface.kind = 0; });
  render(scene, camera, "surface_fields_dropped");
  EXPECT_EQ(fields().size(), 1u);
  EXPECT_FALSE(e.scene.slots[1].surface_field_key.has_value());
  EXPECT_NE(field_of(0), nullptr);
}

// The nearest selected atom surface, grown by the probe: the union field.
float union_distance(const core::PlacedStructure& placed, const math::Vec3& p, float probe) {
  const std::span<const math::Vec3> centres = placed.provider->coordinates();
  const std::span<const float> radii(placed.atoms->radius.values);
  float best = 1e20f;
  for (std::size_t i = 0; i < centres.size() && i < radii.size(); ++i) {
    const float dx = p.x - centres[i].x;
    const float dy = p.y - centres[i].y;
    const float dz = p.z - centres[i].z;
    best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz) - radii[i] - probe);
  }
  return std::clamp(best, -64.0f, 64.0f);
}

// The stored normal at voxel (x, y, z) from the field's own values: central
// differences inside, one-sided at the borders.
std::array<float, 3> expected_normal(const std::vector<std::array<float, 4>>& field,
                                     const std::array<std::uint32_t, 3>& grid, float cell,
                                     const std::array<std::uint32_t, 3>& v) {
  const auto at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return field[x + grid[0] * (y + std::size_t{grid[1]} * z)][0];
  };
  std::array<float, 3> g{};
  for (std::size_t a = 0; a < 3; ++a) {
    std::array<std::uint32_t, 3> lo = v;
    std::array<std::uint32_t, 3> hi = v;
    lo[a] = std::max(v[a], 1u) - 1;
    hi[a] = std::min(v[a] + 1, grid[a] - 1);
    g[a] = (at(hi[0], hi[1], hi[2]) - at(lo[0], lo[1], lo[2])) /
           std::max(static_cast<float>(hi[a] - lo[a]) * cell, 1e-6f);
  }
  const float length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  if (length * length < 1e-10f) return {0, 0, 1};
  return {g[0] / length, g[1] / length, g[2] / length};
}

// The field trilinear at model point q: clamped into the grid, the cell's
// lower corner kept one point inside, along x, then y, then z.
float trilinear(const std::vector<std::array<float, 4>>& field,
                const std::array<std::uint32_t, 3>& grid, const math::Vec3& origin, float cell,
                const math::Vec3& q) {
  const std::array<float, 3> p{q.x, q.y, q.z};
  const std::array<float, 3> o{origin.x, origin.y, origin.z};
  std::array<std::uint32_t, 3> lower{};
  std::array<float, 3> f{};
  for (std::size_t a = 0; a < 3; ++a) {
    const float c =
        std::clamp((p[a] - o[a]) * (1.0f / cell), 0.0f, static_cast<float>(grid[a] - 1));
    const float l = std::min(std::floor(c), static_cast<float>(grid[a] - 2));
    lower[a] = static_cast<std::uint32_t>(l);
    f[a] = c - l;
  }
  const auto at = [&](std::uint32_t dx, std::uint32_t dy, std::uint32_t dz) {
    return field[(lower[0] + dx) +
                 grid[0] * ((lower[1] + dy) + std::size_t{grid[1]} * (lower[2] + dz))][0];
  };
  const auto mix = [](float a, float b, float t) { return a * (1.0f - t) + b * t; };
  const float x00 = mix(at(0, 0, 0), at(1, 0, 0), f[0]);
  const float x10 = mix(at(0, 1, 0), at(1, 1, 0), f[0]);
  const float x01 = mix(at(0, 0, 1), at(1, 0, 1), f[0]);
  const float x11 = mix(at(0, 1, 1), at(1, 1, 1), f[0]);
  return mix(mix(x00, x10, f[1]), mix(x01, x11, f[1]), f[2]);
}

TEST_F(MolecularSurfaces, FieldValuesFollowTheAtomsAndNormalsTheField) {
  Engine& e = engine();
  const core::Scene scene = trpcage({surface(2, 1.4f)});
  render(scene, framing(scene), "surface_field_values");
  const SurfaceFieldEntry<Device>* entry = field_of(0);
  ASSERT_NE(entry, nullptr);
  const std::array<std::uint32_t, 3> grid = entry->grid;
  const auto inflated = load_field(e, *entry->field.inflated_view, grid);
  const auto eroded = load_field(e, *entry->field.eroded_view, grid);
  const auto normals = load_field(e, *entry->field.normals_view, grid);
  const std::size_t count = std::size_t{grid[0]} * grid[1] * grid[2];
  ASSERT_EQ(inflated.size(), count);
  ASSERT_EQ(eroded.size(), count);
  ASSERT_EQ(normals.size(), count);

  const core::PlacedStructure& placed = *scene.structure(core::StructureHandle{});
  // The grid words the field was made with, from its key.
  const float cell = std::bit_cast<float>(entry->key.cell);
  const math::Vec3 origin{std::bit_cast<float>(entry->key.grid_min[0]),
                          std::bit_cast<float>(entry->key.grid_min[1]),
                          std::bit_cast<float>(entry->key.grid_min[2])};
  const ErosionOffsets probe_points = erosion_probe_offsets(1.4f);
  std::size_t checked = 0;
  std::size_t inside = 0;
  std::size_t normals_checked = 0;
  // Every third voxel along each axis, and both borders, where the
  // normals take one-sided differences.
  const auto steps = [](std::uint32_t n) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i + 1 < n; i += 3) out.push_back(i);
    out.push_back(n - 1);
    return out;
  };
  for (const std::uint32_t z : steps(grid[2])) {
    for (const std::uint32_t y : steps(grid[1])) {
      for (const std::uint32_t x : steps(grid[0])) {
        const std::size_t i = x + grid[0] * (y + std::size_t{grid[1]} * z);
        const math::Vec3 p{origin.x + x * cell, origin.y + y * cell, origin.z + z * cell};
        ASSERT_NEAR(inflated[i][0], union_distance(placed, p, 1.4f), 1e-3f)
            << x << "," << y << "," << z;
        // The eroded voxel takes the largest of its own value and the
        // inflated field at the 32 probe points around it.
        float expected = inflated[i][0];
        for (const auto& offset : probe_points) {
          expected =
              std::max(expected, trilinear(inflated, grid, origin, cell,
                                           {p.x + offset[0], p.y + offset[1], p.z + offset[2]}));
        }
        ASSERT_NEAR(eroded[i][0], expected, 1e-4f) << x << "," << y << "," << z;
        ASSERT_GE(eroded[i][0], inflated[i][0]) << x << "," << y << "," << z;
        inside += eroded[i][0] <= 0.0f ? 1 : 0;
        ++checked;
        const std::array<float, 3> n = expected_normal(eroded, grid, cell, {x, y, z});
        for (std::size_t a = 0; a < 3; ++a) {
          ASSERT_NEAR(normals[i][a], n[a], 0.02f) << x << "," << y << "," << z << " axis " << a;
        }
        ++normals_checked;
      }
    }
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(inside, 50u);
  EXPECT_GT(normals_checked, 1000u);
}

// Fields over the drawn slot's records built by hand: a grid moved far from
// every atom, and a probe of 0.
TEST_F(MolecularSurfaces, FarFieldsAreClampedFlatOrEmptyAndAZeroProbeErodesNothing) {
  Engine& e = engine();
  const core::Scene scene = trpcage({surface(2, 1.4f)});
  render(scene, framing(scene), "surface_field_hand");
  ASSERT_EQ(e.scene.slots.size(), 1u);
  const GpuSlot<Device>& slot = e.scene.slots[0];
  const SurfaceFieldEntry<Device>* drawn = field_of(0);
  ASSERT_NE(drawn, nullptr);
  const GpuStructure<Device>& structure = e.scene.structures.at(slot.structure_position);
  SlotBindContext<Device> context{e.device};
  context.structure = &structure;
  context.asset_arena = &e.scene.asset_arena.buffer();
  namespace b = slot_binding_detail;
  ASSERT_NE(slot.atom_records, nullptr);
  const RecordSet<Device>* records = nullptr;
  for (const auto& [key, set] : e.scene.record_cache.entries()) {
    if (set.atom_buffer && &*set.atom_buffer == slot.atom_records) records = &set;
  }
  ASSERT_NE(records, nullptr);
  const auto inputs = [&] {
    return surface_field_detail::FieldInputs<Device>{
        slot.atom_records, &*records->index_buffer, *b::coordinates(1, context, false),
        *b::hierarchy(6, context, false), *b::hierarchy(7, context, true)};
  };
  const core::Representation excluded = surface(2, 1.4f);
  const math::Aabb bounds = scene.world_aabb();
  const SurfaceFieldPipelines<Device::Pipeline> pipelines = e.registry.surface_fields->pipelines();

  const auto build = [&](RepresentationUniforms u) {
    SurfaceFieldKey key;
    auto made = surface_field_detail::create_field(e.scene, e.device, e.queue, key, u, inputs());
    EXPECT_TRUE(made.ok());
    SurfaceFieldEntry<Device> entry = std::move(made).value();
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    std::uint64_t stages = 0;
    record_surface_field(entry, encoder, pipelines, stages);
    e.queue.submit(std::move(encoder));
    EXPECT_FALSE(entry.pending);
    EXPECT_EQ(stages, entry.eroded ? 3u : 2u);
    return entry;
  };

  // 100 units and more from every atom: the union stores 64 and its
  // normals are the flat (0, 0, 1); the density is 0.
  for (const std::uint32_t kind : {2u, 3u}) {
    SCOPED_TRACE(kind);
    RepresentationUniforms far = RepresentationUniforms::for_quality(
        kind == 3 ? surface(3) : excluded, bounds, std::nullopt, false);
    far.grid_min[0] = bounds.max.x + 100.0f;
    far.grid_size = {6, 5, 4, 120};
    const SurfaceFieldEntry<Device> entry = build(far);
    const auto values = load_field(e, *entry.field.final_view(), entry.grid);
    const auto normals = load_field(e, *entry.field.normals_view, entry.grid);
    ASSERT_EQ(values.size(), 120u);
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i][0], kind == 3 ? 0.0f : 64.0f) << i;
      EXPECT_EQ(normals[i][0], 0.0f) << i;
      EXPECT_EQ(normals[i][1], 0.0f) << i;
      EXPECT_EQ(normals[i][2], 1.0f) << i;
    }
  }

  // Probe 0: every offset is the voxel itself, so the eroded field is the
  // inflated one.
  RepresentationUniforms zero =
      RepresentationUniforms::for_quality(surface(2, 0.0f), bounds, std::nullopt, false);
  const SurfaceFieldEntry<Device> entry = build(zero);
  ASSERT_TRUE(entry.eroded);
  const auto inflated = load_field(e, *entry.field.inflated_view, entry.grid);
  const auto eroded = load_field(e, *entry.field.eroded_view, entry.grid);
  ASSERT_EQ(inflated.size(), eroded.size());
  std::size_t inside = 0;
  for (std::size_t i = 0; i < inflated.size(); ++i) {
    ASSERT_EQ(eroded[i][0], inflated[i][0]) << i;
    inside += inflated[i][0] <= 0.0f ? 1 : 0;
  }
  EXPECT_GT(inside, 100u);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// The unit direction of the camera ray through pixel (x, y) (x right, y
// down, in pixels; centres at +0.5).
math::Vec3 pixel_ray(const math::Camera& camera, float x, float y) {
  const math::Projection::Perspective& p = *camera.projection.perspective();
  const auto normal = [](math::Vec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return math::Vec3{v.x / l, v.y / l, v.z / l};
  };
  const auto cross = [](math::Vec3 a, math::Vec3 b) {
    return math::Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  const math::Vec3 forward = normal({camera.target.x - camera.eye.x, camera.target.y - camera.eye.y,
                                     camera.target.z - camera.eye.z});
  const math::Vec3 right = normal(cross(forward, camera.up));
  const math::Vec3 up = cross(right, forward);
  const float t = std::tan(0.5f * p.fov_y);
  const float nx = (x / kSize * 2.0f - 1.0f) * t * p.aspect;
  const float ny = (1.0f - y / kSize * 2.0f) * t;
  return normal({forward.x + nx * right.x + ny * up.x, forward.y + nx * right.y + ny * up.y,
                 forward.z + nx * right.z + ny * up.z});
}

// The row of the first atom sphere (radius grown by `grow`) the ray meets.
std::optional<std::uint32_t> first_sphere(const core::PlacedStructure& placed,
                                          const math::Vec3& origin, const math::Vec3& d,
                                          float grow) {
  const std::span<const math::Vec3> centres = placed.provider->coordinates();
  const std::span<const float> radii(placed.atoms->radius.values);
  float best = std::numeric_limits<float>::infinity();
  std::optional<std::uint32_t> row;
  for (std::uint32_t i = 0; i < centres.size() && i < radii.size(); ++i) {
    const math::Vec3 o{origin.x - centres[i].x, origin.y - centres[i].y, origin.z - centres[i].z};
    const float b = o.x * d.x + o.y * d.y + o.z * d.z;
    const float r = radii[i] + grow;
    const float disc = b * b - (o.x * o.x + o.y * o.y + o.z * o.z - r * r);
    if (disc < 0.0f) continue;
    const float t = -b - std::sqrt(disc);
    if (t > 0.0f && t < best) {
      best = t;
      row = i;
    }
  }
  return row;
}

std::size_t union_coverage(const core::PlacedStructure& placed, const math::Camera& camera,
                           float grow) {
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const math::Vec3 ray = pixel_ray(camera, static_cast<float>(x) + 0.5f,
                                       static_cast<float>(y) + 0.5f);
      n += first_sphere(placed, camera.eye, ray, grow) ? 1 : 0;
    }
  }
  return n;
}

TEST_F(MolecularSurfaces, EveryKindIsDrawnOpaqueAndPicksTheAtomItShows) {
  const core::Scene empty;
  struct Case {
    const char* name;
    core::Representation r;
    std::uint8_t grid;  // shading bit 2
  };
  const std::vector<Case> cases = {
      {"vdw_union", styled(surface(0), 5), 0},
      {"accessible_soft_union", styled(surface(1), 5), 0},
      {"excluded", surface(2), kGridSurfaceFlag},
      {"gaussian", surface(3), kGridSurfaceFlag},
  };
  std::vector<std::size_t> coverage;
  const math::Camera camera = framing(trpcage({}));
  const RenderedImage background = render(empty, camera, "surface_background");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Scene scene = trpcage({c.r});
    const RenderedImage image = render(scene, camera, std::string("surface_") + c.name);
    ASSERT_EQ(image.pixels.size(), std::size_t{kSize} * kSize * 4);
    ASSERT_EQ(engine().scene.slots.size(), 1u);
    EXPECT_EQ(engine().scene.slots[0].flags & (kGridSurfaceFlag | kAsSpheresFlag), c.grid);
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) EXPECT_EQ(pixel_at(image, x, y)[3], 255);
    }
    coverage.push_back(covered(image, background));
    EXPECT_GT(coverage.back(), std::size_t{kSize} * kSize / 10);

    // Picks over the middle: every surface pixel answers with an atom.
    // Where the rays through a pixel's corners and centre all meet the same
    // sphere first, the van der Waals union picks exactly that atom.
    const core::PlacedStructure& placed = *scene.structure(core::StructureHandle{});
    std::size_t picked = 0;
    std::size_t exact = 0;
    for (std::uint32_t i = 0; i < 144; ++i) {
      const std::uint32_t x = 24 + 4 * (i % 12);
      const std::uint32_t y = 24 + 4 * (i / 12);
      auto hit = testing::pick(engine(), x, y);
      ASSERT_TRUE(hit.ok()) << hit.error().text();
      if (!hit.value()) continue;
      ++picked;
      EXPECT_EQ(hit.value()->kind, core::EntityKind::Atom);
      ASSERT_LT(hit.value()->row, placed.atom_count());
      if (std::string(c.name) != "vdw_union") continue;
      std::optional<std::uint32_t> agreed;
      bool agree = true;
      for (const auto& [dx, dy] : std::vector<std::pair<float, float>>{
               {0.5f, 0.5f}, {0.05f, 0.05f}, {0.95f, 0.05f}, {0.05f, 0.95f}, {0.95f, 0.95f}}) {
        const auto row = first_sphere(placed, camera.eye, pixel_ray(camera, x + dx, y + dy), 0.0f);
        if (!row || (agreed && *agreed != *row)) agree = false;
        if (row) agreed = row;
      }
      if (!agree) continue;
      ++exact;
      EXPECT_EQ(hit.value()->row, *agreed) << "pixel " << x;
    }
    EXPECT_GT(picked, 40u);
    if (std::string(c.name) == "vdw_union") {
      EXPECT_GT(exact, 10u);
    }
  }
  // Each surface covers the pixels whose rays meet the atom spheres grown
  // by its probe once: 0 for van der Waals, P for the accessible one, and
  // the two differ by far more than the tolerance (a second probe would too).
  const core::Scene shown = trpcage({});
  const core::PlacedStructure& placed = *shown.structure(core::StructureHandle{});
  const std::array<std::size_t, 3> traced{union_coverage(placed, camera, 0.0f),
                                          union_coverage(placed, camera, 1.4f),
                                          union_coverage(placed, camera, 2.8f)};
  ASSERT_GT(traced[1], traced[0] + traced[0] / 10);
  ASSERT_GT(traced[2], traced[1] + traced[1] / 10);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_NEAR(static_cast<double>(coverage[k]), static_cast<double>(traced[k]),
                0.04 * static_cast<double>(traced[k]));
  }
}

// One carbon at the origin, seen orthographically at kRadiusHeight world
// units over the image, in every surface path: sphere impostors, the union
// strategy, the field grid, translucent, styled (a visual program) and
// component-filtered. Each draws the atom's radius x scale plus, for the
// accessible kind, the probe, once: measured from the image centre along 16
// directions, every one of them (a box-clipped surface comes out square).
TEST_F(MolecularSurfaces, OneAtomDrawsItsScaledRadiusPlusTheProbeOnceInEveryPath) {
  constexpr float kProbe = 1.4f;
  const math::Camera camera = testing::orthographic(kRadiusHeight);
  const RenderedImage background = render(core::Scene{}, camera, "surface_radius_background");

  cv::VisualProgramBuilder b;
  auto tint = b.color(0.9f, 0.3f, 0.2f, 1.0f);
  ASSERT_TRUE(tint.ok());
  ASSERT_TRUE(b.set_output(cv::VisualOutput::BaseColor, tint.value()).ok());
  auto built = std::move(b).finish();
  ASSERT_TRUE(built.ok()) << built.error().text();
  const auto program = std::make_shared<const cv::VisualProgram>(std::move(built).value());

  struct Case {
    std::uint32_t kind;
    std::uint32_t style_word;
    float opacity;
    bool styled;
    bool threshold;
    float scale;
  };
  std::vector<Case> cases;
  for (const std::uint32_t kind : {0u, 1u, 2u}) {
    for (const std::uint32_t style : {0u, 3u, 5u}) {
      for (const float opacity : {1.0f, 0.99f}) {
        for (const bool styled : {false, true}) {
          for (const bool threshold : {false, true}) {
            cases.push_back({kind, style, opacity, styled, threshold, 1.0f});
          }
        }
      }
    }
    cases.push_back({kind, 0, 1.0f, false, false, 1.5f});
    cases.push_back({kind, 0, 0.99f, false, true, 1.5f});
  }
  for (const Case& c : cases) {
    const std::string name = "surface_radius_k" + std::to_string(c.kind) + "_s" +
                             std::to_string(c.style_word) + (c.opacity < 1.0f ? "_t" : "_o") +
                             (c.styled ? "_v" : "") + (c.threshold ? "_c" : "") +
                             (c.scale != 1.0f ? "_x" : "");
    SCOPED_TRACE(name);
    auto p = testing::place(testing::carbons({{0.0f, 0.0f, 0.0f}}));
    core::Representation r = styled(surface(c.kind, kProbe), c.style_word);
    r.opacity = c.opacity;
    r.radius_scale = c.scale;
    if (c.threshold) r.form.component_threshold = core::SurfaceComponentThreshold{3, 0.0, 1};
    p->show(r, std::nullopt, 0, c.styled ? program : nullptr);
    const float vdw = p->placed().atoms->radius.values[0];
    ASSERT_GT(vdw, 1.0f);
    const float expected = c.scale * vdw + (c.kind == 1 ? kProbe : 0.0f);

    const RenderedImage image = render(p->scene, camera, name);
    ASSERT_EQ(image.pixels.size(), std::size_t{kSize} * kSize * 4);
    const std::array<float, kRadiusDirections> radii = edge_radii(image, background);
    float mean = 0.0f;
    for (const float radius : radii) mean += radius / kRadiusDirections;
    // Within about a pixel (0.125), a grid surface within half its coarse
    // cell of 0.5; a second probe (1.4) or a second scale (1.28 here) lies
    // far outside, and a surface cut by its grid's box is not round.
    const bool grid = c.kind == 2 || c.threshold;
    EXPECT_NEAR(mean, expected, grid ? 0.25f : 0.15f);
    for (std::size_t d = 0; d < radii.size(); ++d) {
      EXPECT_NEAR(radii[d], mean, 0.2f) << "direction " << d;
    }
  }
}

TEST_F(MolecularSurfaces, TheExcludedSurfaceMatchesItsReferenceWithinATolerance) {
  const core::Scene scene = trpcage({surface(2)});
  const RenderedImage image = render(scene, framing(scene), "surface_1l2y_excluded");
  ASSERT_EQ(image.pixels.size(), std::size_t{kSize} * kSize * 4);
  const std::string name = "surface_1l2y_excluded";
  const std::string reference = std::string(VX_TEST_SOURCE_DIR) + "/engine/data/" + name + ".png";
  const testing::InspectedPng expected = testing::read_reference_png(reference);
  const testing::ReferenceMatch match =
      testing::match_reference(expected, image.pixels, kSize, kSize);
  if (!match.matches) {
    const std::string actual = std::string(VX_TEST_BINARY_DIR) + "/" + name + ".actual.png";
    ASSERT_TRUE(testing::write_actual_png(actual, image.pixels, kSize, kSize));
    ADD_FAILURE() << "differs from " << reference << " (" << expected.error << "; "
                  << match.over_six << " pixels more than 6 levels off, " << match.over_twenty_four
                  << " more than 24); this run's image is " << actual;
  }
}

TEST_F(MolecularSurfaces, SoftUnionWithoutAProbeIsThePlainUnionOfTheSpheres) {
  // The solid van der Waals surface is drawn by the sphere pass; the same
  // surface in style 5 by the union strategy, which without a probe blends
  // nothing.
  const core::Scene spheres = trpcage({surface(0)});
  const core::Scene soft = trpcage({styled(surface(0), 5)});
  const math::Camera camera = framing(spheres);
  const RenderedImage a = render(spheres, camera, "surface_vdw_spheres");
  EXPECT_NE(engine().scene.slots.at(0).flags & kAsSpheresFlag, 0);
  const RenderedImage b = render(soft, camera, "surface_vdw_soft_union");
  EXPECT_EQ(engine().scene.slots.at(0).flags & kAsSpheresFlag, 0);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  std::size_t apart = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      apart += differs(pixel_at(a, x, y), pixel_at(b, x, y), 24) ? 1 : 0;
    }
  }
  EXPECT_LE(apart * 100, std::size_t{kSize} * kSize) << apart << " pixels apart";
}

TEST_F(MolecularSurfaces, ACameraInsideTheBoundsSeesTheSurfaceEverywhere) {
  const core::Scene scene = trpcage({surface(2)});
  const math::Vec3 c = centre_of(scene.world_aabb());
  const math::Camera inside = looking(c, {c.x, c.y, c.z - 1.0f}, 0.05f, 200.0f);
  render(scene, inside, "surface_camera_inside");
  for (const auto& [x, y] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0},
                                                            {kSize - 1, 0},
                                                            {0, kSize - 1},
                                                            {kSize - 1, kSize - 1},
                                                            {kSize / 2, kSize / 2}}) {
    auto texels = testing::read_pick_texels(engine(), x, y);
    ASSERT_TRUE(texels.ok()) << texels.error().text();
    ASSERT_TRUE(texels.value().has_value());
    EXPECT_NE(texels.value()->local_row, kNoEntity) << x << "," << y;
  }
}

TEST_F(MolecularSurfaces, CapsCloseTheCutWithAFlatSlateFace) {
  const core::Scene whole = trpcage({});
  const math::Aabb box = whole.world_aabb();
  const math::Vec3 c = centre_of(box);
  // Keeps z <= the centre; the camera looks from +z straight at the cut.
  core::Representation capped = surface(2);
  capped.color_scheme = core::ColorScheme::Uniform{core::Rgba8{230, 230, 230, 255}};
  capped.clipping.enabled = 1;
  capped.clipping.count = 1;
  capped.clipping.planes[0] = {0.0f, 0.0f, -1.0f, c.z};
  core::Representation open = capped;
  open.clipping.enabled = 0;
  const math::Camera camera = looking({c.x, c.y, c.z + 28.0f}, c, 1.0f, 80.0f);
  const RenderedImage with_caps = render(trpcage({capped}), camera, "surface_cut_capped");
  const RenderedImage without = render(trpcage({open}), camera, "surface_cut_open");
  ASSERT_EQ(with_caps.pixels.size(), without.pixels.size());
  // The cut face fills the middle: tinted blue-grey with caps, and flat,
  // so one colour throughout; the open cut shows the field's own normals
  // in the untinted colour.
  int tint_capped = 0;
  int tint_open = 0;
  int lowest = 255;
  int highest = 0;
  const std::uint32_t from = kSize / 2 - 6;
  const std::uint32_t to = kSize / 2 + 6;
  for (std::uint32_t y = from; y < to; ++y) {
    for (std::uint32_t x = from; x < to; ++x) {
      const Pixel p = pixel_at(with_caps, x, y);
      const Pixel q = pixel_at(without, x, y);
      tint_capped += p[2] - p[0];
      tint_open += q[2] - q[0];
      lowest = std::min(lowest, p[1]);
      highest = std::max(highest, p[1]);
    }
  }
  const int n = static_cast<int>((to - from) * (to - from));
  EXPECT_GT(tint_capped / n, tint_open / n + 10) << tint_capped / n << " vs " << tint_open / n;
  EXPECT_LE(highest - lowest, 12) << "the cap is not flat";
}

TEST_F(MolecularSurfaces, DotsSeenFromFarStayAtMostAThirdOfTheSpacing) {
  const core::Scene solid = trpcage({surface(2)});
  const core::Scene dots = trpcage({styled(surface(2), 2)});
  const math::Aabb box = solid.world_aabb();
  const math::Vec3 c = centre_of(box);
  // Far enough that a pixel spans most of a pattern cell: the dot radius is
  // at its cap of 0.32 of the spacing.
  const math::Camera far = looking({c.x, c.y, c.z + 150.0f}, c, 1.0f, 300.0f);
  const core::Scene empty;
  const RenderedImage background = render(empty, far, "surface_far_background");
  const RenderedImage whole = render(solid, far, "surface_far_solid");
  const RenderedImage dotted = render(dots, far, "surface_far_dots");
  // How far each image moves from the background, summed over the pixels:
  // the dots' share of the solid surface's is the share of each pattern
  // cell they cover (averaged over the frame's samples).
  const auto contrast = [&](const RenderedImage& image) {
    std::int64_t sum = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const Pixel p = pixel_at(image, x, y);
        const Pixel q = pixel_at(background, x, y);
        for (std::size_t ch = 0; ch < 3; ++ch) sum += std::abs(p[ch] - q[ch]);
      }
    }
    return sum;
  };
  const std::int64_t solid_contrast = contrast(whole);
  const std::int64_t dot_contrast = contrast(dotted);
  EXPECT_GT(covered(whole, background), 60u);
  EXPECT_GT(dot_contrast, 0);
  // Dots of radius 0.32 fading out by 0.46 of the spacing cover about a
  // third to two thirds of each cell; uncapped (0.43 to 0.63) nearly all.
  EXPECT_LT(dot_contrast * 100, solid_contrast * 70) << dot_contrast << " of " << solid_contrast;
}

TEST_F(MolecularSurfaces, ATranslucentSurfaceShowsTheBackgroundThroughIt) {
  core::Representation half = surface(2);
  half.opacity = 0.5f;
  const core::Scene opaque = trpcage({surface(2)});
  const core::Scene translucent = trpcage({half});
  const core::Scene empty;
  const math::Camera camera = framing(opaque);
  const RenderedImage a = render(opaque, camera, "surface_opaque");
  const RenderedImage t = render(translucent, camera, "surface_translucent");
  EXPECT_EQ(engine().scene.slots.at(0).translucent, 1);
  const RenderedImage b = render(empty, camera, "surface_translucent_background");
  std::size_t surface_pixels = 0;
  std::size_t between = 0;
  std::size_t mixed = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Pixel pa = pixel_at(a, x, y);
      const Pixel pb = pixel_at(b, x, y);
      const Pixel pt = pixel_at(t, x, y);
      EXPECT_EQ(pt[3], 255);
      if (!differs(pa, pb, 24)) continue;
      ++surface_pixels;
      bool inside = true;
      for (std::size_t ch = 0; ch < 3; ++ch) {
        inside = inside && pt[ch] >= std::min(pa[ch], pb[ch]) - 24 &&
                 pt[ch] <= std::max(pa[ch], pb[ch]) + 24;
      }
      between += inside ? 1 : 0;
      mixed += differs(pt, pa, 12) && differs(pt, pb, 12) ? 1 : 0;
    }
  }
  EXPECT_GT(surface_pixels, 500u);
  EXPECT_GE(between * 10, surface_pixels * 8) << between << " of " << surface_pixels;
  EXPECT_GE(mixed * 10, surface_pixels * 6) << mixed << " of " << surface_pixels;
}

TEST_F(MolecularSurfaces, APropertyColouredSurfaceReadsItsStructuresColumn) {
  core::Scene scene = trpcage({});
  const core::StructureHandle structure{};
  const std::uint32_t atoms = scene.structure(structure)->atom_count();
  // The first half of the atoms low (blue), the rest high (red).
  std::vector<float> values(atoms, 1.0f);
  std::fill(values.begin(), values.begin() + atoms / 2, 0.0f);
  auto property = scene.add_atom_property(core::AtomProperty{structure, values, {}});
  ASSERT_TRUE(property.ok());
  core::Representation r = surface(2);
  core::ScalarRamp ramp;
  ramp.values = {0.0f, 0.5f, 1.0f};
  ramp.colors = {core::Rgba8{20, 40, 230, 255}, core::Rgba8{200, 200, 200, 255},
                 core::Rgba8{230, 30, 20, 255}};
  r.color_scheme = core::ColorScheme::Property{property.value(), ramp, core::Rgba8{0, 200, 0, 255}};
  add_representation(scene, r);
  const RenderedImage image = render(scene, framing(scene), "surface_property_colours");
  ASSERT_EQ(engine().scene.slots.size(), 1u);
  const std::array<std::uint32_t, 2> column = engine().scene.slots[0].colour_property_column;
  const auto& columns = engine().scene.visual_properties.columns;
  const auto it = std::find_if(columns.begin(), columns.end(), [&](const PropertyColumn& c) {
    return c.reference.kind == 2 && c.reference.a == property.value().raw.index;
  });
  ASSERT_NE(it, columns.end());
  EXPECT_NE(column[0], 0u);
  EXPECT_EQ(column, (std::array<std::uint32_t, 2>{it->value_offset, 1}));
  // Both ends of the ramp show, and never the missing colour.
  std::size_t blue = 0;
  std::size_t red = 0;
  std::size_t green = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Pixel p = pixel_at(image, x, y);
      blue += p[2] > p[0] + 60 ? 1 : 0;
      red += p[0] > p[2] + 60 ? 1 : 0;
      green += p[1] > p[0] + 60 && p[1] > p[2] + 60 ? 1 : 0;
    }
  }
  EXPECT_GT(blue, 100u);
  EXPECT_GT(red, 100u);
  EXPECT_EQ(green, 0u);
}

}  // namespace
}  // namespace vexora::render::molecular_surface_test
