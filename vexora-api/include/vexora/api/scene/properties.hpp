// Per-atom scalar properties of a live scene: values bound from outside the
// document, checked against their descriptors in the document and stored in
// the core store, where representations colour by them.
#pragma once

#include <map>
#include <string>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/property.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/core/scene/state.hpp"
#include "vexora/core/storage/handle.hpp"
#include "vexora/core/structure/source.hpp"

namespace vexora::api {

// The core property of one binding owned by `owner`: its name and values,
// the range of its finite values and, only when the descriptor has units,
// its semantics (name, units, the source's content hash). Blank semantics
// texts are the "invalid density volume" core error; empty values, a blank
// name, an infinite value or no finite value the "invalid property mapping"
// one.
trevanix::core::Result<core::AtomProperty, Error> native_property(
    core::StructureHandle owner, const ScalarPropertyBinding& binding);

// Every binding, in name order, compared with the document's descriptor of
// its name, validated against its structure's atom count and stored; the
// handles by name. The counts of descriptors and bindings must be equal.
// The first failure is returned; what was stored before it stays stored.
trevanix::core::Result<std::map<std::string, core::AtomPropertyHandle>, Error> resolve_properties(
    core::Scene& store, const SceneSpec& spec,
    const std::map<std::string, ScalarPropertyBinding>& bindings,
    const std::map<StructureId, core::MolecularSource>& providers,
    const std::map<StructureId, core::StructureHandle>& structures);

}  // namespace vexora::api
