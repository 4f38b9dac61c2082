/*
 * Resolves a focus target to a distance from the eye along the view direction. A fixed distance or
 * the camera's own target is clamped to a shortest value, while a point or a selection is
 * projected by focus_depth and refused unless it lies in front of the camera. For a selection, the
 * tracker averages the selected atoms of each structure and caches those centroids between calls.
 * Trajectory blending happens after the cache, so a change of alpha alone does not sum the atoms
 * again.
 */
#include "vexora/render/engine/focus_target.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "vexora/render/selected_atoms.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;
using math::Vec3;

// Floor for the distance and default modes only; point and selection depths may be smaller as long
// as they are positive.
constexpr float kShortestFocus = 0.001f;

float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

bool accepted(float depth) { return std::isfinite(depth) && depth > 0.0f; }

// Compensated sum: the running error of each addition is carried into the
// next one, so a long selection of similar coordinates keeps its low bits.
struct KahanSum {
  float sum = 0.0f;
  // The excess that rounding put into sum at the last addition; the next add subtracts it from its
  // value.
  float carry = 0.0f;

  void add(float value) {
    const float y = value - carry;
    const float t = sum + y;
    // Algebraically this is zero, so the file must not be built with floating-point reassociation,
    // which would remove the compensation.
    carry = (t - sum) - y;
    sum = t;
  }
};

struct KahanVec {
  KahanSum x, y, z;

  void add(Vec3 p) {
    x.add(p.x);
    y.add(p.y);
    z.add(p.z);
  }
  // n must not be zero; resolve returns an error before it would divide by an empty count.
  Vec3 mean(float n) const { return {x.sum / n, y.sum / n, z.sum / n}; }
};

Vec3 mix(Vec3 a, Vec3 b, float t) {
  return {a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t, a.z * (1.0f - t) + b.z * t};
}

// Treats p as a point with w = 1 and ignores the bottom row, so the matrix has to be affine.
Vec3 to_world(const std::array<float, 16>& m, Vec3 p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
          m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  return a > max - b ? max : a + b;
}

bool same_entry(const StructureFocus& entry, const std::array<float, 16>& model,
                core::StructureHandle structure, std::uint64_t coordinate_revision,
                std::uint64_t revision) {
  // Byte-wise: a NaN entry matches itself, and -0 differs from +0, so any
  // written change of the placement counts.
  return std::memcmp(entry.model_to_world.data(), model.data(), sizeof(model)) == 0 &&
         entry.structure == structure && entry.coordinate_revision == coordinate_revision &&
         entry.structure_revision == revision;
}

}  // namespace

// Signed depth along the axis from eye to target, negative behind the eye. With the eye at the
// origin and the target at (0, 0, -5), the point (3, 0, -4) has depth 4, although it is 5 away.
// Without a usable direction the result is 0, which accepted refuses.
float focus_depth(const math::Camera& camera, Vec3 p) {
  const Vec3 v{camera.target.x - camera.eye.x, camera.target.y - camera.eye.y,
               camera.target.z - camera.eye.z};
  const float n = length(v);
  if (!(std::isfinite(n) && n > 0.0f)) return 0.0f;
  const Vec3 d{v.x / n, v.y / n, v.z / n};
  return (p.x - camera.eye.x) * d.x + (p.y - camera.eye.y) * d.y + (p.z - camera.eye.z) * d.z;
}

RenderResult<float> FocusTracker::resolve(const FocusTarget& target, const core::Scene& scene,
                                          const math::Camera& camera) {
  switch (target.mode) {
    case FocusTarget::Distance:
      // std::max keeps its first argument when the value is NaN.
      return std::max(kShortestFocus, target.a);
    case FocusTarget::Point: {
      const float depth = focus_depth(camera, Vec3{target.a, target.b, target.c});
      if (!accepted(depth)) return err(RenderError::invalid_focus_target(kFocusBehindCamera));
      return depth;
    }
    case FocusTarget::Selection:
      break;
    default: {
      const Vec3 gap{camera.eye.x - camera.target.x, camera.eye.y - camera.target.y,
                     camera.eye.z - camera.target.z};
      return std::max(length(gap), kShortestFocus);
    }
  }

  const core::SelectionHandle handle = target.selection_handle();
  // Cache entries do not record which selection they were summed for, so a new handle has to drop
  // them all.
  if (selection_key != handle) {
    selection_key = handle;
    centroids.clear();
  }

  // Counts only structures with selected atoms, so it indexes centroids, not the scene. When one
  // drops out, later structures move up a slot, fail same_entry by handle and are summed again.
  std::size_t position = 0;
  std::uint32_t total = 0;
  Vec3 centre;
  for (const auto entry : scene.structures) {
    const core::PlacedStructure& placed = entry.value;
    const core::AtomSelection* selection = scene.selection_for(handle, entry.handle);
    if (selection == nullptr) continue;
    const std::uint32_t atom_count = placed.atom_count();
    if (selection->count(atom_count) == 0) continue;

    const std::array<float, 16>& model = placed.placement.c;
    const std::uint64_t coordinate_revision = placed.provider->coordinate_revision();
    const std::uint64_t revision = structure_revision(placed);
    const core::TrajectorySegment* trajectory =
        placed.trajectory_segment ? &*placed.trajectory_segment : nullptr;
    const float alpha = trajectory != nullptr ? trajectory->alpha() : 0.0f;

    if (position >= centroids.size() ||
        !same_entry(centroids[position], model, entry.handle, coordinate_revision, revision)) {
      std::span<const Vec3> first;
      std::span<const Vec3> second;
      if (trajectory != nullptr) {
        if (trajectory->start().positions) first = *trajectory->start().positions;
        if (trajectory->end().positions) second = *trajectory->end().positions;
      } else {
        first = placed.provider->coordinates();
        second = first;
      }
      // Bounds the atom index by both coordinate arrays, so first[i] and second[i] stay in range.
      // A trajectory end without positions leaves its span empty and makes this 0.
      const auto usable = static_cast<std::uint32_t>(
          std::min<std::size_t>({std::size_t{atom_count}, first.size(), second.size()}));
      KahanVec sum_a;
      KahanVec sum_b;
      std::uint32_t summed = 0;
      for_each_selected_below(*selection, usable, [&](std::uint32_t i) {
        sum_a.add(first[i]);
        sum_b.add(second[i]);
        summed = saturating_add(summed, 1);
      });
      // Atoms are selected but none has coordinates. Returning here also keeps the means below
      // from dividing by zero.
      if (summed == 0) return err(RenderError::invalid_focus_target(kFocusSelectionEmpty));

      StructureFocus fresh;
      fresh.model_to_world = model;
      fresh.structure = entry.handle;
      fresh.coordinate_revision = coordinate_revision;
      fresh.structure_revision = revision;
      fresh.count = summed;
      // An affine map keeps averages, so transforming the mean once equals transforming every
      // atom.
      fresh.centroid = to_world(model, sum_a.mean(static_cast<float>(summed)));
      fresh.trajectory_centroid = to_world(model, sum_b.mean(static_cast<float>(summed)));
      fresh.atom_count = atom_count;
      if (position < centroids.size()) {
        centroids[position] = fresh;
      } else {
        centroids.push_back(fresh);
      }
    }

    const StructureFocus& focus = centroids[position];
    ++position;
    const Vec3 structure_centre = mix(focus.centroid, focus.trajectory_centroid, alpha);
    total = saturating_add(total, focus.count);
    // Running weighted mean: with counts 30 and then 10, the first weight is 30 / 30 = 1 and takes
    // that centre whole, the second is 10 / 40 = 0.25. The count is at least 1, so total is not
    // zero.
    const float w = static_cast<float>(focus.count) / static_cast<float>(total);
    centre = mix(centre, structure_centre, w);
  }
  // Removes entries left from an earlier call that had more selected structures.
  centroids.resize(position);

  if (total == 0) return err(RenderError::invalid_focus_target(kFocusSelectionStale));
  const float depth = focus_depth(camera, centre);
  if (!accepted(depth)) return err(RenderError::invalid_focus_target(kFocusBehindCamera));
  return depth;
}

}  // namespace vexora::render
