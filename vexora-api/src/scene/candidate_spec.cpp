#include "vexora/api/scene/candidate_spec.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "vexora/api/spec_operations.hpp"
#include "vexora/api/validation.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;
using Checked = trevanix::core::Result<void, Error>;

Checked check_representation_target(const SceneSpec& candidate,
                                    const RepresentationSpec& representation) {
  const std::optional<StructureId>& structure = representation.common.structure;
  if (!structure) return err(Error::invalid_spec("every representation must target a structure"));
  if (!candidate.structures.contains(*structure)) {
    return err(Error::invalid_spec("representation targets an unknown structure"));
  }
  if (auto r = representation.common.target.fingerprint(); !r) return err(std::move(r).error());
  return {};
}

// What only the whole candidate can show: targets exist once every
// operation has run, and selections and the camera are usable.
Checked check_against_candidate(const SceneSpec& candidate, const PatchOperation& operation) {
  if (const auto* add = std::get_if<Op::AddRepresentation>(&operation.op)) {
    return check_representation_target(candidate, add->representation);
  }
  if (const auto* replace = std::get_if<Op::ReplaceRepresentation>(&operation.op)) {
    return check_representation_target(candidate, replace->representation);
  }
  const std::optional<Selection>* selection = nullptr;
  if (const auto* focus = std::get_if<Op::SetFocus>(&operation.op)) {
    selection = &focus->selection;
  } else if (const auto* channel = std::get_if<Op::SetInteraction>(&operation.op)) {
    selection = &channel->selection;
  } else if (std::holds_alternative<Op::SetCamera>(operation.op)) {
    // The camera the patch leaves, not the one this operation carries.
    return validate_camera(candidate.camera);
  }
  if (selection != nullptr && *selection) {
    if (auto r = (*selection)->fingerprint(); !r) return err(std::move(r).error());
  }
  return {};
}

}  // namespace

trevanix::core::Result<SceneSpec, Error> candidate_spec(
    const SceneSpec& spec, std::span<const PatchOperation> operations) {
  SceneSpec candidate = clone(spec);
  if (operations.empty()) return candidate;
  for (const PatchOperation& operation : operations) {
    if (auto r = apply_operation(candidate, operation); !r) return err(std::move(r).error());
  }
  for (const PatchOperation& operation : operations) {
    if (auto r = check_against_candidate(candidate, operation); !r) {
      return err(std::move(r).error());
    }
  }
  ++candidate.revision;
  return candidate;
}

trevanix::core::Result<void, Error> insert_unique(IdMap<StructureId, StructureSource>& structures,
                                                  StructureId id, StructureSource source) {
  // The new source replaces the old one even when refused; the caller's
  // copy of the document is dropped then.
  if (structures.insert_or_assign(id, std::move(source)).second) return {};
  return err(Error(PatchError::invalid_state("structure ID already exists")));
}

}  // namespace vexora::api
