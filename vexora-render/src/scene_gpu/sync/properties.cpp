/*
 * Finds the atom properties a representation refers to, one through its colour scheme and one
 * through its appearance, together with their change counters. resolve collects the optional
 * handles, and lookup turns each into a counter and a pointer.
 */
#include "vexora/render/scene_gpu/sync/properties.hpp"

#include <optional>

namespace vexora::render::properties {

namespace {

// The entry's change counter when the handle is live (whatever structure
// owns it), else 0; `owned` is set only when it belongs to `structure`.
std::uint64_t lookup(const core::Scene& scene,
                     const std::optional<core::AtomPropertyHandle>& handle,
                     core::StructureHandle structure, const core::StoredAtomProperty*& owned) {
  owned = nullptr;
  if (!handle) return 0;
  const core::StoredAtomProperty* stored = scene.atom_properties.get(*handle);
  if (stored == nullptr) return 0;
  // A property of another structure still reports its revision while the pointer stays null, so a
  // nonzero counter does not imply a usable property.
  if (stored->property.owner == structure) owned = stored;
  return stored->revision;
}

}  // namespace

ResolvedProperties resolve(const core::Scene& scene,
                           const core::StoredRepresentation& representation,
                           core::StructureHandle structure) {
  const core::Representation& r = representation.representation;
  std::optional<core::AtomPropertyHandle> colour;
  // A scheme not based on a property leaves the handle empty, which lookup reports as revision 0
  // and a null pointer.
  if (const core::ColorScheme::Property* property = r.color_scheme.property()) {
    colour = property->property;
  }
  std::optional<core::AtomPropertyHandle> secondary;
  if (r.appearance) secondary = r.appearance->property;
  ResolvedProperties out;
  out.colour_revision = lookup(scene, colour, structure, out.colour);
  out.secondary_revision = lookup(scene, secondary, structure, out.secondary);
  return out;
}

}  // namespace vexora::render::properties
