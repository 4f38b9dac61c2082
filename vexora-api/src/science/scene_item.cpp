/*
 * Adds one scientific object to a live scene by picking the next identifier of its kind and
 * applying a patch with a single add operation. Each add_to overload supplies the map to number
 * from and a lambda that moves the item into its operation; the shared add template does the rest.
 * The patch carries the scene's current revision as its base, and a failure in numbering or
 * applying comes back as the error.
 */
#include "vexora/api/science/scene_item.hpp"

#include <limits>
#include <string>
#include <utility>

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;

// Takes the last key as the largest, so the map must iterate in ascending identifier order. Gaps
// are not reused: keys 2 and 5 give 6, and an empty map gives 1.
template <class Id, class Value>
trevanix::core::Result<Id, Error> next_id(const IdMap<Id, Value>& map, const char* kind) {
  if (map.empty()) return Id{1};
  const std::uint64_t largest = map.rbegin()->first.value;
  // Without this test the unsigned increment below would wrap round to 0.
  if (largest == std::numeric_limits<std::uint64_t>::max()) {
    return err(Error::invalid_spec(std::string(kind) + " identity space is exhausted"));
  }
  return Id{largest + 1};
}

// `make` builds the one operation from the new identifier.
template <class Id, class Value, class Make>
trevanix::core::Result<Id, Error> add(LiveScene& scene, const IdMap<Id, Value>& map,
                                      const char* kind, Make&& make) {
  auto id = next_id(map, kind);
  if (!id) return id;
  ScenePatch patch;
  patch.base_revision = scene.current_spec().revision;
  // The lambda moves the item out of the caller's parameter, so make must run only once.
  patch.operations.push_back(PatchOperation{make(id.value())});
  if (auto applied = scene.apply(patch); !applied) return err(std::move(applied).error());
  return id.value();
}

}  // namespace

trevanix::core::Result<VolumeId, Error> SceneItem::add_to(Volume item, LiveScene& scene) {
  return add(scene, scene.current_spec().volumes, "volume", [&](VolumeId id) {
    return Op::AddVolume{id, std::move(item.spec)};
  });
}

trevanix::core::Result<AnnotationId, Error> SceneItem::add_to(Label item, LiveScene& scene) {
  return add(scene, scene.current_spec().annotations, "annotation", [&](AnnotationId id) {
    return Op::AddAnnotation{id, std::move(item.spec)};
  });
}

trevanix::core::Result<MeasurementId, Error> SceneItem::add_to(MeasurementSpec item,
                                                               LiveScene& scene) {
  return add(scene, scene.current_spec().measurements, "measurement", [&](MeasurementId id) {
    return Op::AddMeasurement{id, std::move(item)};
  });
}

trevanix::core::Result<ScientificInteractionId, Error> SceneItem::add_to(
    ScientificInteractionSpec item, LiveScene& scene) {
  return add(scene, scene.current_spec().scientific_interactions, "scientific interaction",
             [&](ScientificInteractionId id) {
               return Op::AddScientificInteraction{id, std::move(item)};
             });
}

trevanix::core::Result<TrajectoryId, Error> SceneItem::add_to(TrajectorySpec item,
                                                              LiveScene& scene) {
  return add(scene, scene.current_spec().trajectories, "trajectory", [&](TrajectoryId id) {
    return Op::AddTrajectory{id, std::move(item)};
  });
}

}  // namespace vexora::api
