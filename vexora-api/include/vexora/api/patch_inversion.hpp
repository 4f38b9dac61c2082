// Patch inversion: the patch that undoes a patch, computed against the
// document the patch was made for.
#pragma once

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"

namespace vexora::api {

// Applied to the document `patch` produces from `base`, the result puts back
// what each operation changed; its base revision is the revision after the
// patch. Fails with `RevisionConflict` when the revisions differ, with
// `MissingObject` for a change of something absent (and for every
// `AddStructure`, which has no inverse), and with any error of
// `apply_operation`. `base` is never changed.
trevanix::core::Result<ScenePatch, Error> inverse_operations(const ScenePatch& patch,
                                                             const SceneSpec& base);

}  // namespace vexora::api
