/*
 * Turns bound per-atom scalar values into atom properties of the store. Each binding is matched
 * against its descriptor in the document, tied to a placed structure, validated against the atom
 * count, converted and added, which yields a handle by property name. The first failure ends the
 * whole run.
 */
#include "vexora/api/scene/properties.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace vexora::api {
namespace {

using trevanix::core::err;

template <class T>
using PropertyResult = trevanix::core::Result<T, Error>;

std::shared_ptr<const std::string> shared_text(const std::string& text) {
  return std::make_shared<const std::string>(text);
}

// Text made up only of white space counts as blank, not just the empty string.
bool blank(const std::string& text) { return trim_unicode_space(text).empty(); }

Error mapping_error(std::string_view reason) {
  return Error(core::CoreError::invalid_property_mapping(reason));
}

// Both absent, or both present and equal.
template <class T>
bool same_optional(const std::optional<T>& a, const std::optional<T>& b) {
  // The dereferences are reached only when both sides are present, because the presence test comes
  // first.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Compared as numbers, so a NaN bound never matches, not even itself.
bool matches(const std::string& key, const ScalarPropertyBinding& binding,
             const PropertySpec& descriptor) {
  const PropertySpec& bound = binding.spec;
  return bound.structure == descriptor.structure &&
         bound.source.content_hash == descriptor.source.content_hash &&
         same_optional(bound.source.uri, descriptor.source.uri) &&
         same_optional(bound.source.format, descriptor.source.format) &&
         bound.domain[0] == descriptor.domain[0] && bound.domain[1] == descriptor.domain[1] &&
         same_optional(bound.units, descriptor.units) && binding.name == key;
}

}  // namespace

// Builds the store's form of one binding and computes its value range on the way. NaN marks a
// missing value and is kept in the column but left out of the range; an infinite value is refused.
PropertyResult<core::AtomProperty> native_property(core::StructureHandle owner,
                                                   const ScalarPropertyBinding& binding) {
  // Stays empty when the binding has no units, so such a property carries no quantity or
  // provenance either.
  std::optional<core::ScalarFieldSemantics> semantics;
  if (binding.spec.units) {
    core::ScalarFieldSemantics made{shared_text(binding.name), shared_text(*binding.spec.units),
                                    shared_text(binding.spec.source.content_hash)};
    // This runs before the name and value checks, so a blank name reports the semantics error if
    // units are given and the mapping error otherwise.
    if (blank(*made.quantity) || blank(*made.units) || blank(*made.provenance)) {
      return err(Error(core::CoreError::invalid_density_volume(
          "scalar quantity, units and provenance must be non-empty")));
    }
    semantics = std::move(made);
  }
  if (!binding.values || binding.values->empty() || blank(binding.name)) {
    return err(mapping_error("property name and values must be non-empty"));
  }
  const std::vector<float>& values = *binding.values;
  // The bounds start inverted so that the first finite value replaces both. Values NaN, 2, -1 give
  // the range -1 to 2.
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  bool any_finite = false;
  for (const float v : values) {
    if (std::isinf(v)) {
      return err(mapping_error("property values may be finite or missing NaN, never infinite"));
    }
    if (std::isnan(v)) continue;
    any_finite = true;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // Without this, a column of nothing but NaN would keep the inverted infinite bounds as its
  // range.
  if (!any_finite) return err(mapping_error("property must contain at least one finite value"));
  core::AtomProperty property;
  property.owner = owner;
  // The store keeps an owned column, which the renderer reads directly.
  property.scalars = values;
  property.name = shared_text(binding.name);
  property.semantics = std::move(semantics);
  property.range = {low, high};
  return property;
}

// Properties are added to `store` as the loop goes, so an error part-way leaves the earlier ones
// in it. resolve_reusing passes the store of a resolution it drops on error.
PropertyResult<std::map<std::string, core::AtomPropertyHandle>> resolve_properties(
    core::Scene& store, const SceneSpec& spec,
    const std::map<std::string, ScalarPropertyBinding>& bindings,
    const std::map<StructureId, core::MolecularSource>& providers,
    const std::map<StructureId, core::StructureHandle>& structures) {
  std::map<std::string, core::AtomPropertyHandle> handles;
  // Equal counts, together with the lookup of each binding by name below, also prove that no
  // descriptor lacks a binding; the loop alone would miss that.
  if (spec.properties.size() != bindings.size()) {
    return err(Error::invalid_spec("property bindings must exactly match SceneSpec descriptors"));
  }
  for (const auto& [name, binding] : bindings) {
    const auto descriptor = spec.properties.find(name);
    if (descriptor == spec.properties.end()) {
      return err(Error::invalid_spec("property binding '" + name + "' has no descriptor"));
    }
    if (!matches(name, binding, descriptor->second)) {
      return err(
          Error::invalid_spec("property binding '" + name + "' does not match its descriptor"));
    }
    // The id must be known in both maps: the provider supplies the atom count, the placed handle
    // becomes the property's owner.
    const auto provider = providers.find(descriptor->second.structure);
    const auto placed = structures.find(descriptor->second.structure);
    if (provider == providers.end() || placed == structures.end()) {
      return err(Error::invalid_spec("property '" + name + "' owns an unknown structure"));
    }
    const std::size_t atom_count = provider->second->coordinates().size();
    if (auto r = ScalarPropertyBinding::validate(binding, atom_count); !r) {
      return err(std::move(r).error());
    }
    auto property = native_property(placed->second, binding);
    if (!property) return err(std::move(property).error());
    auto handle = store.add_atom_property(std::move(property).value());
    if (!handle) return err(Error(std::move(handle).error()));
    handles.emplace(name, handle.value());
  }
  return handles;
}

}  // namespace vexora::api
