#include "vexora/api/scene/candidate_spec.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexora/api/scene/channel_readers.hpp"
#include "vexora/api/spec_operations.hpp"
#include "vexora/api/validation.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;
using Checked = trevanix::core::Result<void, Error>;

constexpr std::uint64_t kLargestId = std::numeric_limits<std::uint64_t>::max();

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
  return check_setting(operation, candidate.camera);
}

// The representations whose style or parameters an operation set.
std::set<RepresentationId> styled_by(std::span<const PatchOperation> operations) {
  std::set<RepresentationId> ids;
  for (const PatchOperation& operation : operations) {
    std::visit(
        [&](const auto& op) {
          using T = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<T, Op::AddRepresentation> ||
                        std::is_same_v<T, Op::ReplaceRepresentation> ||
                        std::is_same_v<T, Op::SetVisual> || std::is_same_v<T, Op::SetParameter>) {
            ids.insert(op.id);
          }
        },
        operation.op);
  }
  return ids;
}

bool changes_structure(const PatchOperation& operation) {
  return operation.tag() < PatchOperation::Variant(std::in_place_type<Op::SetVisibility>).index();
}

}  // namespace

Checked check_setting(const PatchOperation& operation,
                      const std::optional<math::Camera>& camera_after) {
  const std::optional<Selection>* selection = nullptr;
  if (const auto* focus = std::get_if<Op::SetFocus>(&operation.op)) {
    selection = &focus->selection;
  } else if (const auto* channel = std::get_if<Op::SetInteraction>(&operation.op)) {
    selection = &channel->selection;
  } else if (std::holds_alternative<Op::SetCamera>(operation.op)) {
    // The camera the patch leaves, not the one this operation carries.
    return validate_camera(camera_after);
  }
  // Each operation's own selection, even one a later operation replaces:
  // a replica replaying the patch step by step meets every one of them.
  if (selection != nullptr && *selection) {
    if (auto r = (*selection)->fingerprint(); !r) return err(std::move(r).error());
  }
  return {};
}

Checked check_revision_advances(std::uint64_t revision) {
  // Wrapping to 0 would let a patch written for the scene's first state
  // apply again.
  if (revision == kLargestId) {
    return err(Error::invalid_spec("revision " + std::to_string(revision) + " cannot advance"));
  }
  return {};
}

trevanix::core::Result<SceneSpec, Error> candidate_spec(
    const SceneSpec& spec, std::span<const PatchOperation> operations) {
  if (operations.empty()) return clone(spec);
  if (auto r = check_revision_advances(spec.revision); !r) return err(std::move(r).error());
  SceneSpec candidate = clone(spec);
  for (const PatchOperation& operation : operations) {
    if (auto r = apply_operation(candidate, operation); !r) return err(std::move(r).error());
  }
  for (const PatchOperation& operation : operations) {
    if (auto r = check_against_candidate(candidate, operation); !r) {
      return err(std::move(r).error());
    }
  }
  if (auto r = channel_readers::check(channel_readers::names(spec),
                                      channel_readers::names(candidate), candidate.representations,
                                      {}, styled_by(operations));
      !r) {
    return err(std::move(r).error());
  }
  // A live scene gives out the id after the largest one, so the largest
  // possible id would leave none to give out.
  const IdMap<RepresentationId, RepresentationSpec>& representations = candidate.representations;
  if (std::any_of(operations.begin(), operations.end(), changes_structure) &&
      !representations.empty() && representations.rbegin()->first.value == kLargestId) {
    return err(Error::invalid_spec("representation identity space is exhausted"));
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
