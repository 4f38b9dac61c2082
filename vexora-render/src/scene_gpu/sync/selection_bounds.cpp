/*
 * Computes the box around a representation's selected atoms and caches the last result.
 * SelectionBoundsSource::of gathers what a placed structure offers. SelectionBoundsCache::resolve
 * reduces source and request to a key, returns the stored box on a match, and otherwise grows a
 * new one atom by atom. When that leaves the box empty, it falls back to the asset's bounds, then
 * to the root of its BVH.
 */
#include "vexora/render/scene_gpu/sync/selection_bounds.hpp"

#include <bit>
#include <cmath>

#include "vexora/render/selected_atoms.hpp"
#include "vexora/render/structure_revision.hpp"

namespace vexora::render {
namespace {

using trevanix::core::err;
using math::Aabb;
using math::Vec3;

constexpr std::uint32_t kCentresOnlyMode = 3;

void grow_by_sphere(Aabb& box, Vec3 p, float r) {
  // One NaN or infinite value could spoil the whole box, so such an atom is left out.
  if (!math::is_finite(p) || !std::isfinite(r)) return;
  box.widen(Vec3{p.x - r, p.y - r, p.z - r});
  box.widen(Vec3{p.x + r, p.y + r, p.z + r});
}

void grow_from(Aabb& box, std::uint32_t i, std::span<const Vec3> positions, float r) {
  if (i < positions.size()) grow_by_sphere(box, positions[i], r);
}

std::span<const Vec3> positions_of(const core::TrajectoryFrame& frame) {
  if (!frame.positions) return {};
  return *frame.positions;
}

// Undoes the type erasure of HierarchySource: owner must be the address of a StructureAsset, as
// SelectionBoundsSource::of pairs them.
const math::BvhResult& asset_hierarchy(const void* owner) {
  return static_cast<const core::StructureAsset*>(owner)->spatial_bvh();
}

}  // namespace

SelectionBoundsSource SelectionBoundsSource::of(const core::PlacedStructure& placed) {
  // The source holds raw pointers into placed, so placed must outlive it.
  SelectionBoundsSource source;
  source.radii = placed.atoms->radius.values;
  source.atom_count = placed.atom_count();
  source.provider = placed.provider.get();
  if (placed.trajectory_segment) source.trajectory = &*placed.trajectory_segment;
  source.structure_revision = render::structure_revision(placed);
  if (!placed.asset.bounds().is_empty()) source.precomputed = placed.asset.bounds();
  source.hierarchy = HierarchySource{&placed.asset, &asset_hierarchy};
  return source;
}

bool SelectionBoundsKey::hits(const SelectionBoundsKey& other) const {
  // The radius factor matters only for surfaces; resolve uses mode -1 for the other kinds.
  const bool same_surface =
      surface_mode == other.surface_mode &&
      (surface_mode == -1 || radius_factor == other.radius_factor);
  return same_surface && coordinate_revision == other.coordinate_revision &&
         structure_revision == other.structure_revision && margin == other.margin &&
         target == other.target;
}

void selected_atom_bounds(Aabb& box, std::uint32_t i, std::span<const float> radii, float factor,
                          const core::TrajectorySegment* trajectory,
                          std::span<const Vec3> coordinates) {
  if (i >= radii.size()) return;
  const float r = radii[i] * factor;
  // On a trajectory both end frames count, so the box holds the atom at either end. A radius of
  // 1.5 with factor 2 at x = 10 covers 7 to 13 in x.
  if (trajectory != nullptr) {
    grow_from(box, i, positions_of(trajectory->start()), r);
    grow_from(box, i, positions_of(trajectory->end()), r);
  } else {
    grow_from(box, i, coordinates, r);
  }
}

RenderResult<Aabb> SelectionBoundsCache::resolve(const SelectionBoundsSource& source,
                                                 const SelectionBoundsRequest& request,
                                                 const core::AtomSelection& selection) {
  std::int32_t mode = -1;
  float factor = 0.0f;
  if (request.kind == core::RepresentationKind::Surface) {
    mode = static_cast<std::int32_t>(request.surface_mode);
    // A NaN factor counts as 0, like a negative one.
    factor = request.surface_mode == kCentresOnlyMode || !(request.radius_factor > 0.0f)
                 ? 0.0f
                 : request.radius_factor;
  }
  const float margin = request.has_margin ? request.margin : 0.0f;

  SelectionBoundsKey next;
  next.coordinate_revision = source.provider != nullptr ? source.provider->coordinate_revision() : 0;
  next.structure_revision = source.structure_revision;
  next.surface_mode = mode;
  // Bit patterns make the comparison exact and let a NaN margin match itself instead of missing on
  // each call.
  next.radius_factor = std::bit_cast<std::uint32_t>(factor);
  next.margin = std::bit_cast<std::uint32_t>(margin);
  next.target = request.target;
  if (key && key->hits(next)) return bounds;

  Aabb box;
  // Kinds other than Surface skip the atoms and leave the box empty for the fallback below.
  if (mode != -1) {
    std::span<const Vec3> coordinates;
    if (source.trajectory == nullptr && source.provider != nullptr) {
      coordinates = source.provider->coordinates();
    }
    for_each_selected_below(selection, source.atom_count, [&](std::uint32_t i) {
      selected_atom_bounds(box, i, source.radii, factor, source.trajectory, coordinates);
    });
  }
  // A surface gets here too when nothing is selected or no selected atom has usable coordinates.
  if (box.is_empty()) {
    if (source.precomputed) {
      box = *source.precomputed;
    } else if (source.hierarchy.build != nullptr) {
      const math::BvhResult& built = source.hierarchy.build(source.hierarchy.owner);
      // A failed build returns before key and bounds are written, so the previous entry stays and
      // the failure is not cached.
      if (!built.ok()) {
        const math::BvhBuildError failure =
            built.error ? *built.error : math::BvhBuildError{"BVH build", 0, 0};
        return err(RenderError::gpu_limit(failure.what, failure.index, failure.limit));
      }
      box = built.bvh->nodes.empty() ? Aabb::empty() : built.bvh->nodes.front().box();
    }
  }
  // A zero, negative or NaN margin fails this test and adds nothing; an empty box stays empty.
  if (margin > 0.0f && !box.is_empty()) {
    box.min = Vec3{box.min.x - margin, box.min.y - margin, box.min.z - margin};
    box.max = Vec3{box.max.x + margin, box.max.y + margin, box.max.z + margin};
  }
  key = next;
  bounds = box;
  return box;
}

}  // namespace vexora::render
