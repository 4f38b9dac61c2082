// The document a whole patch yields, built aside from any live scene: the
// first step of a structural patch on a live scene and all of patching a
// document that is not live.
#pragma once

#include <span>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/id_map.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"

namespace vexora::api {

// A copy of `spec` with every operation applied in order, then checked
// against the final copy (representations must name a structure it holds,
// selections must compile, the camera must be usable), with the revision
// raised by one. No operations: an unchanged copy, revision included. The
// first error ends the call; `spec` is never changed. Because the checks
// come after all operations, a representation may precede the structure it
// targets within one patch.
trevanix::core::Result<SceneSpec, Error> candidate_spec(const SceneSpec& spec,
                                                        std::span<const PatchOperation> operations);

// Inserts or replaces the source under `id`; a taken id fails with
// `InvalidState` "structure ID already exists" after the replacement.
trevanix::core::Result<void, Error> insert_unique(IdMap<StructureId, StructureSource>& structures,
                                                  StructureId id, StructureSource source);

}  // namespace vexora::api
