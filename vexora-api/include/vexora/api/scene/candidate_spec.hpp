// The document a whole patch yields, built aside from any live scene: the
// first step of a structural patch on a live scene and all of patching a
// document that is not live.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/id_map.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/math/camera.hpp"

namespace vexora::api {

// A copy of `spec` with every operation applied in order, then checked
// against the final copy (representations must name a structure it holds,
// every operation's own selection must compile, the camera must be
// usable, the custom channels must fit and cover what styles test, and a
// structural patch must leave a representation id to give out next), with
// the revision raised by one. No operations: an unchanged copy, revision
// included; otherwise a revision that cannot advance is refused first. The
// first error ends the call; `spec` is never changed. Because the checks
// come after all operations, a representation may precede the structure it
// targets within one patch.
trevanix::core::Result<SceneSpec, Error> candidate_spec(const SceneSpec& spec,
                                                        std::span<const PatchOperation> operations);

// The check of a settings operation within its patch: a selection of
// `set_focus` or `set_interaction` must compile, even when a later
// operation replaces it; `set_camera` checks `camera_after`, the camera the
// whole patch leaves. Every other operation passes.
trevanix::core::Result<void, Error> check_setting(const PatchOperation& operation,
                                                  const std::optional<math::Camera>& camera_after);

// The largest revision cannot advance: "revision {} cannot advance".
trevanix::core::Result<void, Error> check_revision_advances(std::uint64_t revision);

// Inserts or replaces the source under `id`; a taken id fails with
// `InvalidState` "structure ID already exists" after the replacement.
trevanix::core::Result<void, Error> insert_unique(IdMap<StructureId, StructureSource>& structures,
                                                  StructureId id, StructureSource source);

}  // namespace vexora::api
