/*
 * Builds the operations that undo a patch. inverse_operations walks the patch forward over its own
 * copy of the base document and asks inverse_of for the undo of each operation while the copy
 * still shows the state before it. It then applies the operation to the copy, so the next one sees
 * the right state. The undo lists are joined last to first. An error at any step is returned in
 * place of a result, and the caller's document is not changed.
 */
#include "vexora/api/patch_inversion.hpp"

#include <type_traits>
#include <utility>
#include <vector>

#include "vexora/api/spec_operations.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;
using Inverse = trevanix::core::Result<std::vector<PatchOperation>, Error>;

Error missing() { return Error(PatchError::missing_object()); }

std::vector<PatchOperation> one(PatchOperation::Variant op) {
  return single_operation_list(PatchOperation{std::move(op)});
}

// The stored record under `id`, copied into the add operation `Add`.
template <class Add, class Map, class Id>
Inverse restore(const Map& map, Id id) {
  // The record has to be present, because its stored value is the sole source for the add that
  // brings it back.
  auto it = map.find(id);
  if (it == map.end()) return err(missing());
  return one(Add{id, it->second});
}

// Null when the id is absent. The pointer aims into the map of `spec`, so inverse_of copies what
// it needs before the operation is applied to that document.
const RepresentationSpec* representation(const SceneSpec& spec, RepresentationId id) {
  auto it = spec.representations.find(id);
  return it == spec.representations.end() ? nullptr : &it->second;
}

// The operations that undo `operation`, read from the document just before it.
Inverse inverse_of(const SceneSpec& spec, const PatchOperation& operation) {
  return std::visit(
      [&](const auto& op) -> Inverse {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Op::AddStructure>) {
          return inverse_source_of_structure(spec.structures, op.id);
        } else if constexpr (std::is_same_v<T, Op::AddRepresentation>) {
          // Undoing an add needs just the id. Whether the add itself is valid is not checked here:
          // inverse_operations applies it next, and a failure there discards this inverse.
          return one(Op::RemoveRepresentation{op.id});
        } else if constexpr (std::is_same_v<T, Op::AddVolume>) {
          return one(Op::RemoveVolume{op.id});
        } else if constexpr (std::is_same_v<T, Op::AddAnnotation>) {
          return one(Op::RemoveAnnotation{op.id});
        } else if constexpr (std::is_same_v<T, Op::AddMeasurement>) {
          return one(Op::RemoveMeasurement{op.id});
        } else if constexpr (std::is_same_v<T, Op::AddScientificInteraction>) {
          return one(Op::RemoveScientificInteraction{op.id});
        } else if constexpr (std::is_same_v<T, Op::AddTrajectory>) {
          return one(Op::RemoveTrajectory{op.id});
        } else if constexpr (std::is_same_v<T, Op::RemoveVolume>) {
          return restore<Op::AddVolume>(spec.volumes, op.id);
        } else if constexpr (std::is_same_v<T, Op::RemoveAnnotation>) {
          return restore<Op::AddAnnotation>(spec.annotations, op.id);
        } else if constexpr (std::is_same_v<T, Op::RemoveMeasurement>) {
          return restore<Op::AddMeasurement>(spec.measurements, op.id);
        } else if constexpr (std::is_same_v<T, Op::RemoveScientificInteraction>) {
          return restore<Op::AddScientificInteraction>(spec.scientific_interactions, op.id);
        } else if constexpr (std::is_same_v<T, Op::RemoveTrajectory>) {
          return restore<Op::AddTrajectory>(spec.trajectories, op.id);
        } else if constexpr (std::is_same_v<T, Op::SetFocus>) {
          // The setters are undone by the same operation carrying the value that the document
          // holds now.
          return one(Op::SetFocus{spec.focus});
        } else if constexpr (std::is_same_v<T, Op::SetInteraction>) {
          const Selection* current = interaction(spec, op.channel);
          // A null selection becomes nullopt, so a channel that had none goes back to having none.
          return one(Op::SetInteraction{
              op.channel, current ? std::optional<Selection>(*current) : std::nullopt});
        } else if constexpr (std::is_same_v<T, Op::SetCamera>) {
          return one(Op::SetCamera{spec.camera});
        } else {
          // The rest change one representation, which must exist.
          const RepresentationSpec* rep = representation(spec, op.id);
          if (rep == nullptr) return err(missing());
          const RepresentationCommonSpec& common = rep->common;
          if constexpr (std::is_same_v<T, Op::RemoveRepresentation>) {
            // The whole record goes into the add, cloned because `spec` is const and still needs
            // its own copy when the removal is applied.
            return one(Op::AddRepresentation{op.id, clone(*rep)});
          } else if constexpr (std::is_same_v<T, Op::ReplaceRepresentation>) {
            return one(Op::ReplaceRepresentation{op.id, clone(*rep)});
          } else if constexpr (std::is_same_v<T, Op::SetVisibility>) {
            return one(Op::SetVisibility{op.id, common.visible});
          } else if constexpr (std::is_same_v<T, Op::SetOpacity>) {
            return one(Op::SetOpacity{op.id, common.opacity});
          } else if constexpr (std::is_same_v<T, Op::SetVisual>) {
            // Setting a style drops every parameter, so each comes back
            // after the old style, in name order.
            std::vector<PatchOperation> ops;
            // One operation for the style and one for each parameter: a style with two parameters
            // gives three operations.
            ops.reserve(1 + common.parameters.size());
            ops.push_back(PatchOperation{Op::SetVisual{op.id, common.visual}});
            for (const auto& [name, value] : common.parameters) {
              ops.push_back(PatchOperation{Op::SetParameter{op.id, name, value}});
            }
            return ops;
          } else {
            // A new operation type with an id that has no branch above stops the build here
            // instead of being handled as a parameter change.
            static_assert(std::is_same_v<T, Op::SetParameter>);
            auto it = common.parameters.find(op.name);
            // A parameter that was not set before comes back as nullopt, which keeps "unset"
            // distinct from a stored value.
            return one(Op::SetParameter{
                op.id, op.name,
                it == common.parameters.end() ? std::nullopt
                                              : std::optional<ParameterValue>(it->second)});
          }
        }
      },
      operation.op);
}

}  // namespace

trevanix::core::Result<ScenePatch, Error> inverse_operations(const ScenePatch& patch,
                                                             const SceneSpec& base) {
  // Old values are read from `base`, so the patch must have been written for exactly that
  // revision.
  if (patch.base_revision != base.revision) {
    return err(Error(PatchError::revision_conflict(patch.base_revision, base.revision)));
  }
  // The inverse is written for the revision after the patch, which the
  // largest revision does not have.
  if (!patch.operations.empty()) {
    if (auto r = check_revision_advances(base.revision); !r) return err(std::move(r).error());
  }
  SceneSpec working = clone(base);
  std::vector<std::vector<PatchOperation>> inverses;
  inverses.reserve(patch.operations.size());
  for (const PatchOperation& operation : patch.operations) {
    // The inverse must be taken before the operation is applied. If a patch sets one opacity from
    // 1.0 to 0.5 and then to 0.2, the inverses hold 1.0 and 0.5; read after applying, they would
    // hold the new values and undo nothing.
    auto inverse = inverse_of(working, operation);
    if (!inverse) return err(std::move(inverse).error());
    inverses.push_back(std::move(*inverse));
    if (auto r = apply_operation(working, operation); !r) return err(std::move(r).error());
  }
  ScenePatch result;
  // Undoing a non-empty patch of revision 7 is itself a patch on revision 8. An empty patch leaves
  // the revision at 7.
  result.base_revision = patch.operations.empty() ? base.revision : base.revision + 1;
  // Just the outer order is reversed. Each inner list keeps its own order, because a restored
  // style has to come before the parameters that belong to it.
  for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
    for (PatchOperation& op : *it) result.operations.push_back(std::move(op));
  }
  return result;
}

}  // namespace vexora::api
