#include "vexora/render/engine/screen_reach.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>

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

// What the scene draws, before the atoms become one box: the ribbon
// representations' own boxes, and how far beyond the atom centres the other
// representations draw, when any does. `ribbons` may be empty (no ribbon
// boxes known). None where drawn_world_boxes gives none.
struct DrawnParts {
  std::vector<Aabb> boxes;
  bool atoms_bound = false;
  float reach = 0.0f;
};

std::optional<DrawnParts> drawn_parts(const core::Scene& scene, const RibbonBoxes* ribbons) {
  if (draws_unbounded_objects(scene)) return std::nullopt;
  const std::optional<float> largest_radius = largest_atom_radius(scene);
  if (!largest_radius) return std::nullopt;
  bool drawn = false;
  DrawnParts parts;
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
          if (!b.is_empty()) parts.boxes.push_back(b);
        }
        continue;
      }
    }
    parts.reach = std::max(parts.reach, *beyond);
    parts.atoms_bound = true;
  }
  if (!drawn) return std::nullopt;
  // Atoms this box cannot see (a structure drawn from resident chunks) give
  // the whole image even when only ribbons are drawn.
  const std::optional<Aabb> world = atom_world_box(scene, parts.reach);
  if (!world) return std::nullopt;
  if (parts.atoms_bound) {
    if (world->is_empty()) return std::nullopt;
  } else if (parts.boxes.empty()) {
    return std::nullopt;
  }
  return parts;
}

// The boxes of drawn_world_boxes.
std::optional<std::vector<Aabb>> drawn_boxes(const core::Scene& scene, const RibbonBoxes* ribbons) {
  std::optional<DrawnParts> parts = drawn_parts(scene, ribbons);
  if (!parts) return std::nullopt;
  if (parts->atoms_bound) parts->boxes.push_back(*atom_world_box(scene, parts->reach));
  return std::move(parts->boxes);
}

// Image coordinates (pixels, y down) a projection reaches, before the slack
// and the rounding out to whole pixels.
struct PixelSpan {
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;

  void widen(double x, double y) {
    lo_x = std::min(lo_x, x);
    lo_y = std::min(lo_y, y);
    hi_x = std::max(hi_x, x);
    hi_y = std::max(hi_y, y);
  }
  // Side by side, so that an empty span (infinite bounds the wrong way
  // round) leaves the other as it was.
  void widen(const PixelSpan& other) {
    lo_x = std::min(lo_x, other.lo_x);
    lo_y = std::min(lo_y, other.lo_y);
    hi_x = std::max(hi_x, other.hi_x);
    hi_y = std::max(hi_y, other.hi_y);
  }
};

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

// The span of a box's eight corners; none when a corner is at or behind
// the eye plane (the box's image is unbounded) or lands nowhere finite.
std::optional<PixelSpan> box_span(const Aabb& box, const math::Mat4& view_proj, std::uint32_t width,
                                  std::uint32_t height) {
  PixelSpan span;
  for (int k = 0; k < 8; ++k) {
    const Vec4 corner{(k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                      (k & 4) ? box.max.z : box.min.z, 1.0f};
    const Vec4 clip = transform(view_proj, corner);
    if (!(clip[3] > 1e-6f * std::fabs(clip[2]) && clip[3] > 0.0f)) return std::nullopt;
    const double x = (static_cast<double>(clip[0]) / clip[3] * 0.5 + 0.5) * width;
    const double y = (0.5 - static_cast<double>(clip[1]) / clip[3] * 0.5) * height;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    span.widen(x, y);
  }
  return span;
}

// Atoms projected per task of the reach walk: split down to runs this
// long, and every split joined, so that even a small protein is walked
// in more than one run whose spans are merged.
constexpr std::size_t kAtomsPerRun = 256;

// The extreme slopes x / d of the lines through the eye that touch a circle
// of radius r at lateral offset a and distance d > r in front of it.
std::pair<double, double> tangent_slopes(double a, double d, double r) {
  const double den = d * d - r * r;
  const double root = r * std::sqrt(a * a + den);
  return {(a * d - root) / den, (a * d + root) / den};
}

// The span of every atom of the scene's structures, in both frames of a
// trajectory, drawn as a sphere of radius `reach` about its centre: each
// sphere's silhouette exactly, so that a molecule is not charged for the
// empty corners of its box. Positions that are not finite are left out, as
// the box leaves them out. None when a sphere reaches the eye plane.
std::optional<PixelSpan> atom_sphere_span(const core::Scene& scene, float reach,
                                          const math::Camera& camera, const math::Mat4& proj,
                                          std::uint32_t width, std::uint32_t height) {
  const bool perspective = camera.projection.perspective() != nullptr;
  const math::Mat4 view = look_at(camera.eye, camera.target, camera.up);
  const double r = reach;
  const double scale_x = proj.c[0], scale_y = proj.c[5];
  const double shift_x = perspective ? 0.0 : proj.c[12], shift_y = perspective ? 0.0 : proj.c[13];
  const auto to_x = [&](double ndc) { return (ndc * 0.5 + 0.5) * width; };
  const auto to_y = [&](double ndc) { return (0.5 - ndc * 0.5) * height; };
  // A span and whether every sphere in it stayed in front of the eye
  // plane: what one run of atoms gives, merged in any order (minima and
  // maxima of finite values do not depend on it).
  struct Reached {
    PixelSpan span;
    bool bounded = true;
  };
  Reached all;
  PixelSpan& span = all.span;
  bool& bounded = all.bounded;
  const auto add = [&](const std::array<double, 3>& v, Reached& into) {
    double x0, x1, y0, y1;
    if (perspective) {
      const double d = -v[2];
      if (!(d > r && d * d - r * r > 1e-12 * d * d)) {
        into.bounded = false;
        return;
      }
      const auto [sx0, sx1] = tangent_slopes(v[0], d, r);
      const auto [sy0, sy1] = tangent_slopes(v[1], d, r);
      x0 = sx0, x1 = sx1, y0 = sy0, y1 = sy1;
    } else {
      x0 = v[0] - r, x1 = v[0] + r, y0 = v[1] - r, y1 = v[1] + r;
    }
    into.span.widen(to_x(scale_x * x0 + shift_x), to_y(scale_y * y1 + shift_y));
    into.span.widen(to_x(scale_x * x1 + shift_x), to_y(scale_y * y0 + shift_y));
  };
  for (auto entry : scene.structures) {
    const core::PlacedStructure& placed = entry.value;
    // View after placement, in double: the device's own single-precision
    // sums differ from it by far less than the slack.
    std::array<double, 16> m{};
    for (int col = 0; col < 4; ++col) {
      for (int row = 0; row < 4; ++row) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
          sum += static_cast<double>(view.c[k * 4 + row]) * placed.placement.c[col * 4 + k];
        }
        m[col * 4 + row] = sum;
      }
    }
    // A million atoms take tens of milliseconds on one thread, once per
    // image: runs of them are projected side by side.
    const auto visit = [&](std::span<const Vec3> positions) {
      const Reached reached = tbb::parallel_deterministic_reduce(
          tbb::blocked_range<std::size_t>(0, positions.size(), kAtomsPerRun), Reached{},
          [&](const tbb::blocked_range<std::size_t>& run, Reached into) {
            for (std::size_t i = run.begin(); i < run.end() && into.bounded; ++i) {
              const Vec3& p = positions[i];
              if (!math::is_finite(p)) continue;
              std::array<double, 3> v{};
              for (int row = 0; row < 3; ++row) {
                v[row] = m[row] * p.x + m[4 + row] * p.y + m[8 + row] * p.z + m[12 + row];
              }
              add(v, into);
            }
            return into;
          },
          [](Reached a, const Reached& b) {
            a.span.widen(b.span);
            a.bounded = a.bounded && b.bounded;
            return a;
          },
          tbb::simple_partitioner());
      span.widen(reached.span);
      bounded = bounded && reached.bounded;
    };
    if (placed.trajectory_segment) {
      for (const core::TrajectoryFrame* frame :
           {&placed.trajectory_segment->start(), &placed.trajectory_segment->end()}) {
        if (frame->positions) visit(*frame->positions);
      }
    }
    visit(placed.provider->coordinates());
    if (!bounded) return std::nullopt;
  }
  if (!std::isfinite(span.lo_x) || !std::isfinite(span.hi_x) || !std::isfinite(span.lo_y) ||
      !std::isfinite(span.hi_y)) {
    return std::nullopt;
  }
  return span;
}

// The pixels of a span, grown by the slack and rounded out, in the image.
ScreenRect rect_of(const PixelSpan& span, std::uint32_t width, std::uint32_t height) {
  // Half a pixel of jitter either way, and a pixel for the rounding of the
  // matrices on the device.
  constexpr double kSlack = 2.0;
  const auto pixel = [](double v, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(size)));
  };
  ScreenRect rect;
  rect.width = width;
  rect.height = height;
  rect.x0 = pixel(std::floor(span.lo_x - kSlack), width);
  rect.y0 = pixel(std::floor(span.lo_y - kSlack), height);
  rect.x1 = pixel(std::ceil(span.hi_x + kSlack), width);
  rect.y1 = pixel(std::ceil(span.hi_y + kSlack), height);
  return rect;
}

float largest_magnitude(const Aabb& box) {
  return std::max({std::fabs(box.min.x), std::fabs(box.min.y), std::fabs(box.min.z),
                   std::fabs(box.max.x), std::fabs(box.max.y), std::fabs(box.max.z)});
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

std::optional<ScreenRect> project_to_screen(std::span<const Aabb> boxes, const math::Camera& camera,
                                            std::uint32_t width, std::uint32_t height) {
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
  const std::optional<math::Mat4> proj = unjittered_projection(camera);
  if (!proj) return std::nullopt;
  const math::Mat4 view_proj = multiply(*proj, look_at(camera.eye, camera.target, camera.up));
  const std::optional<PixelSpan> span = box_span(box, view_proj, width, height);
  if (!span) return std::nullopt;
  return rect_of(*span, width, height);
}

std::optional<ScreenRect> drawn_screen_rect(const core::Scene& scene, const RibbonBoxes& ribbons,
                                            const math::Camera& camera, std::uint32_t width,
                                            std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::optional<DrawnParts> parts = drawn_parts(scene, &ribbons);
  if (!parts) return std::nullopt;
  const std::optional<math::Mat4> proj = unjittered_projection(camera);
  if (!proj) return std::nullopt;
  const math::Mat4 view_proj = multiply(*proj, look_at(camera.eye, camera.target, camera.up));
  PixelSpan all;
  for (const Aabb& box : parts->boxes) {
    const std::optional<PixelSpan> span = box_span(box, view_proj, width, height);
    if (!span) return std::nullopt;
    all.widen(*span);
  }
  if (parts->atoms_bound) {
    const std::optional<PixelSpan> span =
        atom_sphere_span(scene, parts->reach, camera, *proj, width, height);
    if (!span) return std::nullopt;
    all.widen(*span);
  }
  return rect_of(all, width, height);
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
