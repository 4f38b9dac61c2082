// StagedPatch: the settings edits of an open transaction, held back until
// the transaction ends and then applied as one patch. Each edit is judged
// when it is staged, against the document as the edits before it leave it,
// so an edit the patch could not carry is refused where it is written
// rather than when the transaction ends.
#pragma once

#include <vector>

#include "vexora/api/patch.hpp"
#include "vexora/api/scene/runtime.hpp"
#include "vexora/api/scene_spec.hpp"

namespace vexora::api {

class StagedPatch {
 public:
  // Staging starts from the scene's document as it is now.
  explicit StagedPatch(const SceneSpec& spec) : document_(clone(spec)) {}

  // Stages `operation` when the staged operations followed by it make a
  // patch `scene` would accept: the document's checks of that operation,
  // the custom channels against the styles testing them, and a changed
  // style or parameter prepared for drawing as the scene would prepare it.
  // Channel selections are compiled, not placed on the structures. A
  // refused operation is not staged and leaves the staging as it was;
  // only settings operations can be staged.
  SceneResult<void> stage(const Scene& scene, PatchOperation operation);

  const std::vector<PatchOperation>& operations() const { return operations_; }
  std::vector<PatchOperation> take() && { return std::move(operations_); }

 private:
  // The scene's document with the staged operations applied.
  SceneSpec document_;
  std::vector<PatchOperation> operations_;
};

}  // namespace vexora::api
