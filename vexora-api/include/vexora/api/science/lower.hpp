// Lowering of the science items of a scene document into the core store
// being built by one resolution: anchors become world positions, measured
// values and their labels are computed, and what validation could not check
// without placed structures and bound data is checked here. The runtime
// calls the five item operations in the order volumes, annotations,
// measurements, interactions, trajectories, each map in identifier order;
// the first error ends the resolution.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/science/bindings.hpp"
#include "vexora/api/science/specs.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/core/structure/source.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::api::lower {

template <class T>
using Result = trevanix::core::Result<T, Error>;

// What one resolution passes to every operation. `selections` maps
// "{structure id}:{selection stable hash}" to a stored selection; the
// representation targets fill it first, so anchors share their selections.
struct Context {
  core::Scene& store;
  const SceneSpec& document;
  const ScienceBindings& bindings;
  const std::map<StructureId, core::MolecularSource>& providers;
  const std::map<StructureId, core::StructureHandle>& placed;
  std::map<std::string, core::SelectionHandle>& selections;
};

// The key under which a structure's selection is stored and shared.
Result<std::string> selection_key(StructureId structure, const Selection& selection);

// One world position per anchor, in order. May store selections and enter
// their keys. The first error discards the positions computed so far.
Result<std::vector<math::Vec3>> positions(Context& context, std::span<const Anchor> anchors);

// The first selection anchor's placed structure, else the first live
// structure of the store. `anchors` holds at least one anchor.
Result<core::StructureHandle> owner_of(const Context& context, std::span<const Anchor> anchors);

// Each returns nothing when the item is skipped (no bound data), else the
// pair the runtime records for it.
Result<std::optional<std::pair<VolumeId, core::VolumeHandle>>> volume(Context& context,
                                                                      VolumeId id,
                                                                      const VolumeSpec& item);
Result<std::pair<AnnotationId, core::RawHandle>> annotation(Context& context, AnnotationId id,
                                                            const AnnotationSpec& item);
Result<std::pair<MeasurementId, core::RawHandle>> measurement(Context& context, MeasurementId id,
                                                              const MeasurementSpec& item);
Result<std::pair<ScientificInteractionId, core::RawHandle>> interaction(
    Context& context, ScientificInteractionId id, const ScientificInteractionSpec& item);
Result<std::optional<std::pair<TrajectoryId, core::StructureHandle>>> trajectory(
    Context& context, TrajectoryId id, const TrajectorySpec& item);

// Style code of an interaction kind as the interaction renderer reads it.
std::uint32_t style_code(InteractionKind kind);

// What a whole lowering pass records, per item kind in lowering order.
struct Lowered {
  std::vector<std::pair<VolumeId, core::VolumeHandle>> volumes;
  std::vector<std::pair<AnnotationId, core::RawHandle>> annotations;
  std::vector<std::pair<MeasurementId, core::RawHandle>> measurements;
  std::vector<std::pair<ScientificInteractionId, core::RawHandle>> interactions;
  std::vector<std::pair<TrajectoryId, core::StructureHandle>> trajectories;
};

// Every science item of the context's document, in the runtime's order.
Result<Lowered> all(Context& context);

}  // namespace vexora::api::lower
