// SelectionBoundsCache: the box that a representation's selected atoms
// occupy in the structure's frame, grown by the representation's margin, as
// surface fields and representation slots size their grids by it. One cache
// per representation remembers the last box, so an unchanged representation
// on unchanged coordinates costs one key comparison per frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/target.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/math/bounds/aabb.hpp"
#include "vexora/math/bounds/bvh.hpp"
#include "vexora/render/error.hpp"
#include "vexora/render/scene_gpu/grow_buffer.hpp"

namespace vexora::render {

// What the box depends on of the representation. The surface Parts own the
// meaning of the surface modes; here mode 3 only means "atom centres".
struct SelectionBoundsRequest {
  core::RepresentationKind kind = core::RepresentationKind::Spacefill;
  std::uint32_t surface_mode = 0;  // read for kind Surface only
  float radius_factor = 0.0f;      // read for kind Surface only
  bool has_margin = false;
  float margin = 0.0f;  // read only when has_margin
  core::RepresentationTarget target;
};

// The structure's hierarchy, built on first use by whoever owns it; `build`
// is called only on a miss that needs it.
struct HierarchySource {
  const void* owner = nullptr;
  const math::BvhResult& (*build)(const void* owner) = nullptr;
};

// What the box depends on of the structure.
struct SelectionBoundsSource {
  std::span<const float> radii;
  std::uint32_t atom_count = 0;
  const core::MolecularProvider* provider = nullptr;
  // Both frames are bounded, so the box holds while positions interpolate.
  const core::TrajectorySegment* trajectory = nullptr;
  std::uint64_t structure_revision = 0;
  std::optional<math::Aabb> precomputed;
  HierarchySource hierarchy;

  // A placed structure's: its asset's bounds serve as the precomputed ones
  // whenever they hold a sphere; the asset's hierarchy otherwise.
  static SelectionBoundsSource of(const core::PlacedStructure& placed);
};

struct SelectionBoundsKey {
  std::uint64_t coordinate_revision = 0;
  std::uint64_t structure_revision = 0;
  std::int32_t surface_mode = -1;  // -1: not a surface
  std::uint32_t radius_factor = 0;  // f32 bits
  std::uint32_t margin = 0;         // f32 bits
  core::RepresentationTarget target;

  // Two keys of mode -1 match whatever their factors.
  bool hits(const SelectionBoundsKey& other) const;
};

struct SelectionBoundsCache {
  std::optional<SelectionBoundsKey> key;  // absent: empty cache
  math::Aabb bounds;

  // The box, from the cache when the key matches; a failed hierarchy build
  // leaves the cache as it was. Allocates nothing beyond a first hierarchy
  // build.
  RenderResult<math::Aabb> resolve(const SelectionBoundsSource& source,
                                   const SelectionBoundsRequest& request,
                                   const core::AtomSelection& selection);
};

// Grows `box` by the spheres of atom i (radius x factor) at its positions:
// both trajectory frames when there is a trajectory, else `coordinates`.
// Non-finite positions and radii are skipped; i past the radii does nothing.
void selected_atom_bounds(math::Aabb& box, std::uint32_t i, std::span<const float> radii,
                          float factor, const core::TrajectorySegment* trajectory,
                          std::span<const math::Vec3> coordinates);

}  // namespace vexora::render
