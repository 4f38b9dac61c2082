// Operations on a scene document by patch operations, without a live scene:
// `apply_operation` changes a document in place with the value checks the
// live scene makes; `interaction` reads the selection of a channel;
// `inverse_source_of_structure` is the only inverse an added structure has.
// The candidate document of a whole patch and the one-operation list come
// with it for the callers that patch documents.
#pragma once

#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/interaction_channel.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/patch/operation_list.hpp"
#include "vexora/api/scene/candidate_spec.hpp"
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

// The values of a representation (`validate_values`), its style compiled,
// and every parameter override naming a parameter the style declares, of
// the declared kind: "visual parameter '{}' is not declared", "visual
// parameter '{}' is used with incompatible types".
trevanix::core::Result<void, Error> check_representation(const RepresentationSpec& spec);

// The selection a channel has in the document, or nullptr: focused names
// `focus`, a custom channel the entry of exactly its name.
const Selection* interaction(const SceneSpec& spec, const InteractionChannel& channel);

// One `add_structure` with a copy of the stored source, or `MissingObject`
// when the structures do not hold the id.
trevanix::core::Result<std::vector<PatchOperation>, Error> inverse_source_of_structure(
    const IdMap<StructureId, StructureSource>& structures, StructureId id);

}  // namespace vexora::api
