// The representations of a document placed in a new core store: each
// target selection stored once per structure and selection hash, each form
// turned into a core kind with its sizes over the kind's defaults, each
// appearance prepared, and each visual program checked against what the
// kind can draw.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/representation/spec.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/visual/prepared.hpp"
#include "vexora/core/representation/config.hpp"
#include "vexora/core/scene/state.hpp"

namespace vexora::api {

// The core configuration of a kind with nothing set by a form: radius
// scale 1 (BallAndStick 0.25), bond radius 0.18, probe radius 1.4,
// isolevel 1 (Surface 0), ribbon width 1.2 (PaperChain 0), point size 3,
// line width 1.5, tube radius 0.3 (Trace 0.12), a solid solvent-excluded
// surface.
core::RepresentationConfig default_configuration(core::RepresentationKind kind);

// The form's own sizes written over `config`; everything the form does not
// set stays.
void apply_form(const RepresentationFormSpec& form, core::RepresentationConfig& config);

// Nothing, or the "invalid visual program" core error naming the first
// output the program writes that `kind` cannot draw.
trevanix::core::Result<void, Error> check_outputs(core::RepresentationKind kind,
                                                  const core::visual::VisualProgram& program);

// What the representation step adds to a resolution.
struct PlacedRepresentations {
  std::map<RepresentationId, core::RepresentationHandle> handles;
  std::map<RepresentationId, visual::PreparedVisual> visuals;  // only those with a style
};

// Every representation of `spec`, in ascending id order. A target is
// evaluated on every placed structure once per key "{structure id}:{stable
// hash}" (entered in `selections`), and the representation keeps its own
// structure's part as a stored selection of its own. The first failure is
// returned; what was stored before it stays stored.
trevanix::core::Result<PlacedRepresentations, Error> resolve_representations(
    core::Scene& store, const SceneSpec& spec,
    const std::map<StructureId, core::StructureHandle>& structures,
    const visual::native::Bindings& bindings,
    std::map<std::string, core::SelectionHandle>& selections);

// The stored form of a core representation with its program: the program is
// shared by the entry so that the renderer can tell programs apart.
core::StoredRepresentation stored_representation(core::Representation representation, bool visible);

}  // namespace vexora::api
