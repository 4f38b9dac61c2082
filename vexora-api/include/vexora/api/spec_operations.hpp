// Operations on a scene document by patch operations, without a live scene:
// `apply_operation` changes a document in place with the value checks the
// live scene makes; `candidate_spec` gives the checked document a whole
// patch yields; `interaction` reads the selection of a channel;
// `inverse_source_of_structure` is the only inverse an added structure has.
#pragma once

#include <span>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/interaction_channel.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/selection.hpp"

namespace vexora::api {

// Applies one operation. An add whose id is taken fails with the patch error
// `InvalidState` "{kind} ID already exists" (the new record has then
// replaced the old one); a removal or change of an absent object with
// `MissingObject`. On failure the document may be partly changed, so callers
// work on a copy and drop it.
trevanix::core::Result<void, Error> apply_operation(SceneSpec& spec,
                                                    const PatchOperation& operation);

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

// A list holding just `operation`.
std::vector<PatchOperation> single_operation_list(PatchOperation operation);

// The selection a channel has in the document, or nullptr: focused names
// `focus`, a custom channel the entry of exactly its name.
const Selection* interaction(const SceneSpec& spec, const InteractionChannel& channel);

// One `add_structure` with a copy of the stored source, or `MissingObject`
// when the structures do not hold the id.
trevanix::core::Result<std::vector<PatchOperation>, Error> inverse_source_of_structure(
    const IdMap<StructureId, StructureSource>& structures, StructureId id);

}  // namespace vexora::api
