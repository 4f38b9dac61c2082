#include "vexora/render/engine/screen_reach.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "vexora/render/engine/camera_matrices.hpp"

namespace vexora::render {
namespace {

using core::RepresentationKind;
using math::Aabb;
using math::Vec3;

// Ribbons are swept along a spline through backbone atoms, so they stay near
// the atoms' box: within their width and radius, arrow heads and the
// spline's overshoot between guide points included by doubling the sizes and
// adding this (angstrom).
constexpr float kRibbonSlack = 2.0f;

// How far beyond the atom centres a representation draws, in world units;
// none for a kind or a size this bound does not hold for.
std::optional<float> reach_beyond_centres(const core::Representation& r, float largest_radius) {
  const float bond = std::fabs(r.uniform_radius);
  float reach = 0.0f;
  switch (r.kind) {
    case RepresentationKind::Spacefill:
    case RepresentationKind::BallAndStick:
      // Spheres of radius scale x r (negative scales pack as 0), bonds of
      // the uniform radius.
      reach = std::max(std::max(r.radius_scale, 0.0f) * largest_radius, bond);
      break;
    case RepresentationKind::Licorice:
      reach = bond;
      break;
    case RepresentationKind::Cartoon:
    case RepresentationKind::Trace:
    case RepresentationKind::Tube: {
      float mapped = 0.0f;
      if (r.form.tube_radius_mapping && r.form.tube_radius_mapping->code != 0) {
        for (const float v : r.form.tube_radius_mapping->values)
          mapped = std::max(mapped, std::fabs(v));
      }
      reach =
          2.0f * (std::fabs(r.form.ribbon_width) + std::fabs(r.form.tube_radius) + bond + mapped) +
          kRibbonSlack;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!std::isfinite(reach)) return std::nullopt;
  return reach;
}

// The drawn kinds whose extent nothing here bounds.
bool draws_unbounded_objects(const core::Scene& scene) {
  return scene.volumes.len() != 0 || scene.segmentations.len() != 0 ||
         scene.interactions.len() != 0 || scene.meshes.len() != 0 ||
         scene.mesh_instances.len() != 0 || scene.segments.len() != 0 || scene.labels.len() != 0 ||
         scene.primitives.len() != 0 || scene.ligand_poses.len() != 0 ||
         scene.point_batches.len() != 0 || scene.instance_batches.len() != 0 ||
         scene.relation_batches.len() != 0 || scene.ensembles.len() != 0 ||
         scene.attributes.len() != 0 || !scene.row_visuals.empty();
}

// The largest atom radius of the placed structures; none when one is not
// finite.
std::optional<float> largest_atom_radius(const core::Scene& scene) {
  float largest_radius = 0.0f;
  for (auto entry : scene.structures) {
    const core::PlacedStructure& placed = entry.value;
    if (!placed.atoms) continue;
    for (const float r : placed.atoms->radius.values) {
      if (!std::isfinite(r)) return std::nullopt;
      largest_radius = std::max(largest_radius, std::fabs(r));
    }
  }
  return largest_radius;
}

// One structure's atom centres in its own frame, both frames of a
// trajectory included, and whether every position was finite (the others
// are left out of the box).
struct StructureAtoms {
  Aabb local;
  bool finite = true;
  const math::Mat4* placement = nullptr;
};

// Whether every position is finite, widening `box` by each.
bool widen_all_finite(Aabb& box, std::span<const Vec3> positions) {
  bool finite = true;
  for (const Vec3& p : positions) {
    if (math::is_finite(p)) {
      box.widen(p);
    } else {
      finite = false;
    }
  }
  return finite;
}

// The atoms of every structure that has any. None when atoms have no
// positions here (a structure drawn from resident chunks): they are drawn
// where nothing here can see.
std::optional<std::vector<StructureAtoms>> structure_atoms(const core::Scene& scene) {
  std::vector<StructureAtoms> structures;
  for (auto entry : scene.structures) {
    const core::PlacedStructure& placed = entry.value;
    const std::size_t atoms = placed.atoms ? placed.atom_count() : 0;
    if (!placed.provider || placed.provider->coordinates().size() < atoms) return std::nullopt;
    StructureAtoms s;
    s.placement = &placed.placement;
    if (placed.trajectory_segment) {
      for (const core::TrajectoryFrame* frame :
           {&placed.trajectory_segment->start(), &placed.trajectory_segment->end()}) {
        if (frame->size() < atoms) return std::nullopt;
        if (frame->positions && !widen_all_finite(s.local, *frame->positions)) s.finite = false;
      }
    }
    if (!widen_all_finite(s.local, placed.provider->coordinates())) s.finite = false;
    structures.push_back(s);
  }
  return structures;
}

// Every atom of every structure, in both frames of a trajectory, grown by
// `reach`: a superset of what any representation selects. Empty when no
// structure has an atom; none when atoms have no positions here or the box
// is not finite.
std::optional<Aabb> atom_world_box(const core::Scene& scene, float reach) {
  const auto structures = structure_atoms(scene);
  if (!structures) return std::nullopt;
  Aabb world;
  for (const StructureAtoms& s : *structures) {
    if (s.local.is_empty()) continue;
    const Aabb grown{Vec3{s.local.min.x - reach, s.local.min.y - reach, s.local.min.z - reach},
                     Vec3{s.local.max.x + reach, s.local.max.y + reach, s.local.max.z + reach}};
    const Aabb placed_box = s.placement->transform_box(grown);
    world.widen(placed_box.min);
    world.widen(placed_box.max);
  }
  if (!world.is_empty() && (!math::is_finite(world.min) || !math::is_finite(world.max))) {
    return std::nullopt;
  }
  return world;
}

// The boxes of drawn_world_boxes; `ribbons` may be empty (no ribbon boxes
// known).
std::optional<std::vector<Aabb>> drawn_boxes(const core::Scene& scene, const RibbonBoxes* ribbons) {
  if (draws_unbounded_objects(scene)) return std::nullopt;
  const std::optional<float> largest_radius = largest_atom_radius(scene);
  if (!largest_radius) return std::nullopt;
  bool drawn = false;
  bool atoms_bound = false;
  float reach = 0.0f;
  std::vector<Aabb> boxes;
  for (auto entry : scene.representations) {
    const core::StoredRepresentation& stored = entry.value;
    if (!stored.visible) continue;
    // A visual program may move, grow or add what it draws.
    if (stored.visual_program || stored.representation.visual_style) return std::nullopt;
    const std::optional<float> beyond =
        reach_beyond_centres(stored.representation, *largest_radius);
    if (!beyond) return std::nullopt;
    drawn = true;
    const RepresentationKind kind = stored.representation.kind;
    const bool ribbon = kind == RepresentationKind::Cartoon || kind == RepresentationKind::Trace ||
                        kind == RepresentationKind::Tube;
    if (ribbon && ribbons != nullptr && *ribbons) {
      std::optional<std::vector<Aabb>> own = (*ribbons)(entry.handle);
      if (own && std::all_of(own->begin(), own->end(), [](const Aabb& b) {
            return b.is_empty() || (math::is_finite(b.min) && math::is_finite(b.max));
          })) {
        for (const Aabb& b : *own) {
          if (!b.is_empty()) boxes.push_back(b);
        }
        continue;
      }
    }
    reach = std::max(reach, *beyond);
    atoms_bound = true;
  }
  if (!drawn) return std::nullopt;
  // Atoms this box cannot see (a structure drawn from resident chunks) give
  // the whole image even when only ribbons are drawn.
  const std::optional<Aabb> world = atom_world_box(scene, reach);
  if (!world) return std::nullopt;
  if (atoms_bound) {
    if (world->is_empty()) return std::nullopt;
    boxes.push_back(*world);
  }
  if (boxes.empty()) return std::nullopt;
  return boxes;
}


float largest_magnitude(const Aabb& box) {
  return std::max({std::fabs(box.min.x), std::fabs(box.min.y), std::fabs(box.min.z),
                   std::fabs(box.max.x), std::fabs(box.max.y), std::fabs(box.max.z)});
}

std::optional<math::Mat4> unjittered_projection(const math::Camera& camera) {
  if (const auto* p = camera.projection.perspective()) {
    return reversed_perspective(p->fov_y, p->aspect, p->near, p->far);
  }
  if (const auto* o = camera.projection.orthographic()) {
    const float h = o->height / 2.0f;
    return reversed_orthographic(o->aspect * h, h, o->near, o->far);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Aabb> drawn_world_bounds(const core::Scene& scene) {
  const std::optional<std::vector<Aabb>> boxes = drawn_boxes(scene, nullptr);
  if (!boxes) return std::nullopt;
  // Without ribbon boxes the atoms' box is the only one.
  return boxes->front();
}

std::optional<std::vector<Aabb>> drawn_world_boxes(const core::Scene& scene,
                                                   const RibbonBoxes& ribbons) {
  return drawn_boxes(scene, &ribbons);
}

std::optional<ScreenRect> project_to_screen(std::span<const Aabb> boxes,
                                            const math::Camera& camera, std::uint32_t width,
                                            std::uint32_t height) {
  std::optional<ScreenRect> all;
  for (const Aabb& box : boxes) {
    const std::optional<ScreenRect> one = project_to_screen(box, camera, width, height);
    if (!one) return std::nullopt;
    if (!all) {
      all = one;
      continue;
    }
    all->x0 = std::min(all->x0, one->x0);
    all->y0 = std::min(all->y0, one->y0);
    all->x1 = std::max(all->x1, one->x1);
    all->y1 = std::max(all->y1, one->y1);
  }
  return all;
}

std::optional<ScreenRect> project_to_screen(const Aabb& box, const math::Camera& camera,
                                            std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || box.is_empty()) return std::nullopt;
  math::Mat4 proj;
  if (const auto* p = camera.projection.perspective()) {
    proj = reversed_perspective(p->fov_y, p->aspect, p->near, p->far);
  } else if (const auto* o = camera.projection.orthographic()) {
    const float h = o->height / 2.0f;
    proj = reversed_orthographic(o->aspect * h, h, o->near, o->far);
  } else {
    return std::nullopt;
  }
  const math::Mat4 view_proj = multiply(proj, look_at(camera.eye, camera.target, camera.up));
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (int k = 0; k < 8; ++k) {
    const Vec4 corner{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                      (k & 4) ? box.max.z : box.min.z, 1.0f};
    const Vec4 clip = transform(view_proj, corner);
    // A corner at or behind the eye plane: the box's image is unbounded.
    if (!(clip[3] > 1e-6f * std::fabs(clip[2]) && clip[3] > 0.0f)) return std::nullopt;
    const double x = (static_cast<double>(clip[0]) / clip[3] * 0.5 + 0.5) * width;
    const double y = (0.5 - static_cast<double>(clip[1]) / clip[3] * 0.5) * height;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    lo_x = std::min(lo_x, x);
    lo_y = std::min(lo_y, y);
    hi_x = std::max(hi_x, x);
    hi_y = std::max(hi_y, y);
  }
  // Half a pixel of jitter either way, and a pixel for the rounding of the
  // matrices on the device.
  constexpr double kSlack = 2.0;
  const auto pixel = [](double v, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(size)));
  };
  ScreenRect rect;
  rect.width = width;
  rect.height = height;
  rect.x0 = pixel(std::floor(lo_x - kSlack), width);
  rect.y0 = pixel(std::floor(lo_y - kSlack), height);
  rect.x1 = pixel(std::ceil(hi_x + kSlack), width);
  rect.y1 = pixel(std::ceil(hi_y + kSlack), height);
  return rect;
}

bool backdrop_has_no_edges(const std::array<Vec4, 6>& atmosphere, std::uint32_t height) {
  // The backdrop is a vertical blend of two colours by a smoothstep of the
  // image's v (slope at most 1.5) plus a pool of light whose square falls
  // off with the distance from its centre, in units of the image height,
  // with slope at most 2.085 (the largest of 2 (1 - s) s' for the
  // smoothstep s over 0.95). The edge test compares pixels two apart, 2 /
  // height in both units, after each was rounded to a half float.
  constexpr std::array<float, 3> kLuma{0.2126f, 0.7152f, 0.0722f};
  constexpr float kBlendSlope = 1.5f;
  constexpr float kPoolSlope = 2.1f;
  constexpr float kEdgeThreshold = 0.025f;
  float blend = 0.0f;
  float pool = 0.0f;
  float largest = 0.0f;
  for (int c = 0; c < 3; ++c) {
    blend += kLuma[c] * std::fabs(atmosphere[1][c] - atmosphere[0][c]);
    pool += kLuma[c] * std::fabs(atmosphere[2][c] * atmosphere[0][3]);
    largest = std::max(largest, std::fabs(atmosphere[0][c]) + std::fabs(atmosphere[1][c]) +
                                    std::fabs(atmosphere[2][c] * atmosphere[0][3]));
  }
  const float step = 2.0f / static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float slope = step * (kBlendSlope * blend + kPoolSlope * pool);
  // Two roundings to half floats of values up to `largest`, each within
  // 2^-11 of it.
  const float rounding = largest * 0x1p-10f;
  const float bound = slope + rounding;
  // A tenth of the threshold left for the f32 arithmetic of the backdrop.
  return std::isfinite(bound) && bound < 0.9f * kEdgeThreshold;
}

std::optional<AtomCentres> atom_centres(const core::Scene& scene) {
  const auto structures = structure_atoms(scene);
  if (!structures) return std::nullopt;
  AtomCentres centres;
  for (const StructureAtoms& s : *structures) {
    if (!s.finite) centres.every_position_finite = false;
    if (s.local.is_empty()) continue;
    const Aabb placed_box = s.placement->transform_box(s.local);
    centres.box.widen(placed_box.min);
    centres.box.widen(placed_box.max);
    // The placement of the box [-m, m]^3 reaches |t| + sum |M| m on each
    // axis, which bounds every term the device sums to place an atom.
    const float m = largest_magnitude(s.local);
    centres.scale = std::max(
        centres.scale,
        largest_magnitude(s.placement->transform_box(Aabb{Vec3{-m, -m, -m}, Vec3{m, m, m}})));
  }
  if (!centres.box.is_empty() &&
      (!math::is_finite(centres.box.min) || !math::is_finite(centres.box.max) ||
       !std::isfinite(centres.scale))) {
    return std::nullopt;
  }
  centres.scale = std::max(centres.scale, largest_magnitude(centres.box));
  return centres;
}

bool culling_ignores_jitter(const AtomCentres& centres, const math::Camera& camera,
                            std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || !centres.every_position_finite || centres.box.is_empty()) {
    return false;
  }
  const std::optional<math::Mat4> proj = unjittered_projection(camera);
  if (!proj) return false;
  const math::Mat4 view_proj = multiply(*proj, look_at(camera.eye, camera.target, camera.up));
  // A sample's jitter adds at most half a pixel, 1 / size of w, to clip x
  // and y; it leaves z and w alone.
  const double jitter_x = 1.0 / std::min<std::uint32_t>(width, 65535);
  const double jitter_y = 1.0 / std::min<std::uint32_t>(height, 65535);
  // The device places atoms and projects them in single precision, each
  // result within a few units of 2^-24 of the sum of its terms' sizes; both
  // allowances below are hundreds of times that.
  constexpr double kRounding = 1e-4;
  const double grow = kRounding * std::max(static_cast<double>(centres.scale), 1.0);
  const auto entry = [&](int row, int col) {
    return static_cast<double>(view_proj.c[col * 4 + row]);
  };
  for (int k = 0; k < 8; ++k) {
    const std::array<double, 3> corner{
        (k & 1) ? centres.box.max.x + grow : centres.box.min.x - grow,
        (k & 2) ? centres.box.max.y + grow : centres.box.min.y - grow,
        (k & 4) ? centres.box.max.z + grow : centres.box.min.z - grow};
    std::array<double, 4> value{};
    std::array<double, 4> size{};
    for (int row = 0; row < 4; ++row) {
      value[row] = entry(row, 3);
      size[row] = std::fabs(entry(row, 3));
      for (int col = 0; col < 3; ++col) {
        value[row] += entry(row, col) * corner[col];
        size[row] += std::fabs(entry(row, col) * corner[col]);
      }
    }
    const double w = value[3];
    if (!(w > 0.0) || !std::isfinite(w)) return false;
    // Clip x, y and w are affine in the position, so a box whose corners
    // lie inside |x| <= (1 - margin) w lies inside it whole.
    if (!(std::fabs(value[0]) + jitter_x * w + kRounding * (size[0] + size[3]) < w)) return false;
    if (!(std::fabs(value[1]) + jitter_y * w + kRounding * (size[1] + size[3]) < w)) return false;
  }
  return true;
}

}  // namespace vexora::render
