// Data bound to the live scene outside the document's patches: per-atom
// properties, resident trajectory frames and the presentation time.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "vexora/api/scene/properties.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/api/science/density_check.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;

// Over the finite values: their range, a unit interval around a single
// value, or (0, 1) with none.
std::array<float, 2> domain_of(const std::vector<float>& values) {
  // Starting from opposite infinities lets the first finite value set both ends. For example, {2,
  // NaN, 5} gives (2, 5), and {3, 3} gives (2.5, 3.5), so that the interval has some width.
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  bool any = false;
  for (const float v : values) {
    if (!std::isfinite(v)) continue;
    any = true;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (!any) return {0.0f, 1.0f};
  if (low < high) return {low, high};
  return {low - 0.5f, low + 0.5f};
}

// Missing positions fail before they are dereferenced. An empty list passes, so bind_trajectory
// tests for that itself.
bool finite_frame(const TrajectoryFrame& frame) {
  if (!std::isfinite(frame.time) || !frame.positions) return false;
  return std::all_of(frame.positions->begin(), frame.positions->end(), [](const math::Vec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  });
}

Error segment_error(std::string_view reason) {
  return Error(core::CoreError::invalid_trajectory_segment(reason));
}

}  // namespace

// Finds the handle by position: the nth entry of the store is taken to belong to the nth provider,
// so both must keep the same order. With providers 3, 7 and 9, id 7 yields the second stored
// handle. An id without a provider, or without a stored structure at its position, yields nothing.
std::optional<core::StructureHandle> Scene::structure_slot(StructureId structure) const {
  auto id = providers.begin();
  for (auto entry : store.structures) {
    if (id == providers.end()) break;
    if (id->first == structure) return entry.handle;
    ++id;
  }
  return std::nullopt;
}

// Each check, and the one store call that can fail, comes before the spec and the binding maps are
// touched, so a refused property leaves them and the revision as they were.
SceneResult<ScalarProperty> Scene::bind_property(StructureId structure, std::string name,
                                                 std::string source_hash,
                                                 std::shared_ptr<const std::vector<float>> values,
                                                 std::optional<std::string> units,
                                                 std::optional<std::array<float, 2>> domain) {
  // Null values become an empty list, because domain_of and the checks that follow need a vector
  // to look at.
  if (!values) values = std::make_shared<const std::vector<float>>();
  ScalarPropertyBinding binding;
  binding.name = std::move(name);
  binding.spec.source.content_hash = std::move(source_hash);
  binding.spec.structure = structure;
  binding.spec.units = std::move(units);
  binding.spec.domain = domain ? *domain : domain_of(*values);
  binding.values = std::move(values);
  if (auto r = check_revision_advances(spec.revision); !r) return err(std::move(r).error());
  // Properties are keyed by name alone, so a name bound for one structure cannot be used again for
  // another.
  if (property_bindings.contains(binding.name)) {
    return err(Error::invalid_spec("property '" + binding.name + "' is already bound"));
  }
  const auto provider = providers.find(structure);
  if (provider == providers.end() || !provider->second) {
    return err(Error::invalid_spec("property owner is not bound"));
  }
  // The owner's coordinate count is the atom count the values are validated against.
  const std::size_t atoms = provider->second->coordinates().size();
  if (auto valid = ScalarPropertyBinding::validate(binding, atoms); !valid) {
    return err(std::move(valid).error());
  }
  const std::optional<core::StructureHandle> slot = structure_slot(structure);
  if (!slot) return err(Error::invalid_spec("property owner is unresolved"));
  auto property = native_property(*slot, binding);
  if (!property) return err(std::move(property).error());
  auto handle = store.add_atom_property(std::move(property).value());
  if (!handle) return err(Error(std::move(handle).error()));
  // The name is copied here because the binding is moved away below. The spec and handle entries
  // are likewise stored while the binding is still whole.
  ScalarProperty made{structure, binding.name};
  spec.properties.insert_or_assign(binding.name, binding.spec);
  property_handles.insert_or_assign(binding.name, handle.value());
  property_bindings.insert_or_assign(binding.name, std::move(binding));
  ++spec.revision;
  return made;
}

SceneResult<void> Scene::bind_trajectory(std::string source_hash, TrajectoryFrame start,
                                         TrajectoryFrame end, float sample_time) {
  // The order matters: both position pointers are tested before anything reads through them. Equal
  // times or equal indices are refused as well as decreasing ones.
  const bool fits = !trim_unicode_space(source_hash).empty() && start.positions &&
                    !start.positions->empty() && end.positions &&
                    start.positions->size() == end.positions->size() && finite_frame(start) &&
                    finite_frame(end) && start.time < end.time && start.index < end.index &&
                    std::isfinite(sample_time);
  if (!fits) {
    return err(Error::invalid_spec(
        "trajectory binding requires a content hash, two equal-length finite frames with "
        "increasing indices and times, and a finite sample time"));
  }
  if (auto r = check_revision_advances(spec.revision); !r) return err(std::move(r).error());
  // The hash is the key exactly as given; trimming above only serves to refuse a blank one. A
  // source that is already bound is refused, not replaced.
  if (science_bindings.trajectory_bindings.contains(source_hash)) {
    return err(Error::invalid_spec("trajectory source '" + source_hash + "' is already bound"));
  }
  TrajectoryBinding binding;
  binding.source.content_hash = source_hash;
  binding.start = std::move(start);
  binding.end = std::move(end);
  binding.sample_time = sample_time;
  // The binding and the new revision go in before resolution, which takes both the spec and the
  // bindings as input. If it fails, the two are undone below and nothing is installed.
  science_bindings.trajectory_bindings.emplace(source_hash, std::move(binding));
  ++spec.revision;
  // No earlier assets: the segment is installed on structures built anew,
  // never on the ones the installed store shares.
  auto resolution = resolve_reusing(spec, providers, property_bindings, science_bindings, nullptr);
  if (!resolution) {
    science_bindings.trajectory_bindings.erase(source_hash);
    --spec.revision;
    return err(std::move(resolution).error());
  }
  install_resolution(std::move(resolution).value());
  return {};
}

SceneResult<void> Scene::bind_density(std::string source_hash,
                                      std::shared_ptr<const std::vector<float>> values,
                                      std::array<std::uint32_t, 3> dimensions,
                                      std::array<float, 3> spacing, std::array<float, 3> origin) {
  // Binding a hash again is allowed here, unlike for trajectories: the new values replace the
  // earlier ones.
  if (trim_unicode_space(source_hash).empty()) {
    return err(Error::invalid_spec("density binding requires a content hash"));
  }
  DensityBinding binding;
  binding.source.content_hash = source_hash;
  binding.values = std::move(values);
  binding.dimensions = dimensions;
  binding.spacing = spacing;
  binding.origin = origin;
  // Every volume naming the source is compared in id order, as resolution
  // would, so a mismatch is reported before the values are read.
  bool named = false;
  for (const auto& [id, volume] : spec.volumes) {
    if (volume.source.content_hash != source_hash) continue;
    named = true;
    if (!matches_descriptor(binding, volume)) {
      return err(Error::invalid_spec("density source '" + source_hash +
                                     "' does not match its descriptor"));
    }
  }
  // The values are checked before any scene state changes, so a failure up to this point needs no
  // undoing.
  auto checked = check_density(binding);
  if (!checked) return err(std::move(checked).error());
  binding.checked = std::make_shared<const CheckedDensity>(std::move(checked).value());

  std::map<std::string, DensityBinding>& bound = science_bindings.density_bindings;
  // The previous binding is moved out, not copied, which leaves a hollow entry that is overwritten
  // at once. It is kept so that a failed resolution can put it back.
  std::optional<DensityBinding> earlier;
  if (auto found = bound.find(source_hash); found != bound.end()) {
    earlier = std::move(found->second);
  }
  bound.insert_or_assign(source_hash, std::move(binding));
  ++spec.revision;
  // No volume uses the source yet, so there is nothing to resolve. The binding stays in place and
  // the revision has still advanced.
  if (!named) return {};
  // Only the volumes change, so the structure assets are reused as they are.
  auto resolution =
      resolve_reusing(spec, providers, property_bindings, science_bindings, &structure_assets);
  if (!resolution) {
    if (earlier) {
      bound.insert_or_assign(source_hash, std::move(*earlier));
    } else {
      bound.erase(source_hash);
    }
    --spec.revision;
    return err(std::move(resolution).error());
  }
  install_resolution(std::move(resolution).value());
  return {};
}

// Changes only the placed structure in the live store; the spec, its revision and the stored
// trajectory binding stay as they are.
SceneResult<void> Scene::set_trajectory_time(StructureId structure, float seconds) {
  const std::optional<core::StructureHandle> slot = structure_slot(structure);
  if (!slot) return err(Error::invalid_spec("trajectory time targets an unbound structure"));
  core::PlacedStructure* placed = store.structure(*slot);
  if (placed == nullptr) return err(Error(core::CoreError::stale_handle()));
  if (!placed->trajectory_segment) {
    return err(segment_error("structure has no active trajectory segment"));
  }
  const core::TrajectorySegment& segment = *placed->trajectory_segment;
  const float start = segment.start().time;
  const float end = segment.end().time;
  // Both frame times are valid samples. NaN needs the finiteness test, since it would pass the two
  // comparisons.
  if (!std::isfinite(seconds) || seconds < start || seconds > end) {
    return err(segment_error("sample time must lie within the resident frame interval"));
  }
  // Comparing bits makes a step from 0.0 to -0.0 count as a change. This must come before the
  // segment is replaced, because `segment` refers to the one in place.
  const bool changed =
      std::bit_cast<std::uint32_t>(seconds) != std::bit_cast<std::uint32_t>(segment.sample_time());
  // The frames are kept, so the swept-sphere hierarchy still fits; only the
  // sample time and its fraction change.
  auto moved = core::TrajectorySegment::make(segment.start(), segment.end(), seconds);
  if (!moved) return err(Error(std::move(moved).error()));
  // The new segment is fully built by now, so destroying the old one is harmless. `segment` must
  // not be used after this line.
  placed->trajectory_segment.emplace(std::move(moved).value());
  // The renderer re-reads interpolated coordinates when this moves.
  if (changed) ++placed->trajectory_revisions[0];
  return {};
}

}  // namespace vexora::api
