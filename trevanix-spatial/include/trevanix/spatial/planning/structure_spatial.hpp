// StructureSpatial: the spatial resolver of one selection evaluation over
// one structure. It answers every geometric request of the selection
// language from the structure's coordinates, optionally in a periodic box,
// under a search policy, and caches the indexes it builds until it is
// dropped with the evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/query/execution/spatial_resolver.hpp"
#include "trevanix/spatial/model/positions.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"
#include "trevanix/spatial/planning/index_cache.hpp"
#include "trevanix/spatial/planning/spatial_policy.hpp"

namespace trevanix::spatial {

// The shape of a radial selection around a centre.
struct RadialShape {
  enum class Tag : std::uint32_t { Sphere = 0, Cylinder = 1 };
  Tag tag = Tag::Sphere;
  float z_min = 0.0F;  // cylinder only: z offsets from the centre
  float z_max = 0.0F;

  static RadialShape sphere() { return {}; }
  static RadialShape cylinder(float z_min, float z_max) { return {Tag::Cylinder, z_min, z_max}; }
};

using SelectionResult = core::Result<core::AtomSelection, core::Diagnostic>;

class StructureSpatial final : public query::SpatialResolver {
 public:
  // Borrows the structure and the context for the resolver's whole life.
  StructureSpatial(const core::Structure& structure, core::ExecutionContext& context,
                   std::optional<PeriodicBox> periodic_box, SpatialPolicy policy = {});
  StructureSpatial(const StructureSpatial&) = delete;
  StructureSpatial& operator=(const StructureSpatial&) = delete;

  SelectionResult resolve(const query::SpatialRequest& request) const override;

  // The domain atoms in the target or with a target atom at most `radius`
  // away.
  SelectionResult within(const core::AtomSelection& domain, const core::AtomSelection& target,
                         float radius) const;
  // The domain atoms whose distance to the nearest target atom lies in
  // [inner, outer]; a target atom's own distance is 0. Expects a checked
  // interval.
  SelectionResult iso_layer(const core::AtomSelection& domain, const core::AtomSelection& target,
                            float inner, float outer) const;
  // The domain atoms in the shell [inner, outer] of the shape around
  // `centre`.
  SelectionResult radial(const core::AtomSelection& domain, const Point& centre,
                         const RadialShape& shape, float inner, float outer) const;
  // radial around the centroid of the target's finite positions.
  SelectionResult radial_from_target(const core::AtomSelection& domain,
                                     const core::AtomSelection& target, const RadialShape& shape,
                                     float inner, float outer) const;

  // The index for `key`, from the cache or built outside any lock (and
  // stored while fewer than 64 are held). `backend` 1 builds a cell list of
  // edge `cutoff`, anything else a kd-tree.
  core::Result<std::shared_ptr<const CachedIndex>, core::Diagnostic> cached_index(
      IndexKey key, std::uint8_t backend, float cutoff) const;

  // How many indexes the cache holds.
  std::size_t cached_count() const;

  // The structure's positions as searches read them: empty for a ragged
  // ensemble.
  Positions positions() const;
  const SpatialPolicy& policy() const { return policy_; }
  const std::optional<PeriodicBox>& periodic_box() const { return periodic_box_; }

 private:
  // What `within_as` keeps of the domain: the atoms within (target atoms
  // included), around (within minus the target) or beyond (the rest).
  enum class WithinForm : std::uint8_t { Within, Around, Beyond };
  SelectionResult within_as(const core::AtomSelection& domain, const core::AtomSelection& target,
                            float radius, WithinForm form) const;

  using Cache = std::unordered_map<IndexKey, std::shared_ptr<const CachedIndex>, IndexKeyHash>;

  mutable std::shared_mutex cache_lock_;
  mutable Cache cache_;
  SpatialPolicy policy_;
  const core::Structure& structure_;
  core::ExecutionContext& context_;
  std::optional<PeriodicBox> periodic_box_;
};

// E4002 "geometry" = "invalid radius interval" unless inner is finite and
// not negative (-0.0 passes), outer finite and outer >= inner.
core::Result<void, core::Diagnostic> check_radius_interval(float inner, float outer);

// The finding `resolve` draws from a geometric form's numbers whatever the
// structure, domain and target: a search radius that is not finite or is
// negative (E4002), or an invalid radius interval (E4002 "geometry"). None
// when the numbers pass. Lets a selection be refused where it is written.
std::optional<core::Diagnostic> geometry_number_finding(const query::Geometry& geometry);

}  // namespace trevanix::spatial
