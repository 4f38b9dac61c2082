// SceneItem: a science item built by the engine module adds itself to a
// live scene through a one-operation patch, under the next identifier of its
// kind, and gets that identifier back. The patch goes through the live
// scene's own apply, so the item is validated, the scene re-resolved and the
// item lowered exactly as if it had arrived in a patch document; the patch
// is not announced to the scene's subscribers.
#pragma once

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/science/specs.hpp"

namespace vexora::api {

// What adding an item needs of the live scene: its current document and the
// application of a patch (all or nothing; delivers nothing to subscribers).
class LiveScene {
 public:
  virtual ~LiveScene() = default;
  virtual const SceneSpec& current_spec() const = 0;
  virtual trevanix::core::Result<void, Error> apply(const ScenePatch& patch) = 0;
};

struct SceneItem {
  // Each takes the item by value (it travels inside the patch and is dropped
  // with it), picks one above the largest identifier of its kind (1 for an
  // empty map), refuses "{kind} identity space is exhausted" when that
  // largest one is 2^64 - 1 without touching the scene, and otherwise
  // returns the apply's error unchanged.
  static trevanix::core::Result<VolumeId, Error> add_to(Volume item, LiveScene& scene);
  static trevanix::core::Result<AnnotationId, Error> add_to(Label item, LiveScene& scene);
  static trevanix::core::Result<MeasurementId, Error> add_to(MeasurementSpec item,
                                                             LiveScene& scene);
  static trevanix::core::Result<ScientificInteractionId, Error> add_to(
      ScientificInteractionSpec item, LiveScene& scene);
  static trevanix::core::Result<TrajectoryId, Error> add_to(TrajectorySpec item,
                                                            LiveScene& scene);
};

}  // namespace vexora::api
