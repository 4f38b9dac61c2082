/*
 * Tries settings operations one after another on a staged document and keeps those that pass,
 * leaving the scene itself unchanged. Each call to stage saves what the operation may touch,
 * applies it, then checks the resulting settings, the channel readers and, for a style or
 * parameter change, whether the representation can still be prepared for drawing. A refusal at any
 * of these steps restores the saved parts, so the document and the operation list stay in step.
 * Later operations are judged against the document that earlier accepted ones produced.
 */
#include "vexora/api/scene/staged_patch.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vexora/api/scene/candidate_spec.hpp"
#include "vexora/api/scene/channel_readers.hpp"
#include "vexora/api/scene/representations.hpp"
#include "vexora/api/spec_operations.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Op = PatchOperation;

// What one settings operation may change of the document, kept so that a
// refused operation leaves it as it was.
struct Saved {
  // Empty when the operation carries no representation id, or when the id has no entry in the
  // document.
  std::optional<std::pair<RepresentationId, RepresentationSpec>> representation;
  std::optional<Selection> focus, selected, hovered, muted, hidden;
  // The outer optional tells whether a custom channel is touched at all, the inner one whether
  // that channel held a selection before.
  std::optional<std::pair<std::string, std::optional<Selection>>> custom;
  std::optional<math::Camera> camera;
};

Saved save(const SceneSpec& document, const PatchOperation& operation) {
  // The five built-in selections and the camera are copied for every operation, so only map
  // entries need the per-operation visit below.
  Saved saved{std::nullopt,       document.focus,  document.selected, document.hovered,
              document.muted,     document.hidden, std::nullopt,      document.camera};
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (requires { op.id; }) {
          // Operations may carry ids of other types; comparing the type keeps those out of the
          // representation lookup.
          if constexpr (std::is_same_v<std::decay_t<decltype(op.id)>, RepresentationId>) {
            if (auto it = document.representations.find(op.id);
                it != document.representations.end()) {
              saved.representation.emplace(op.id, it->second);
            }
          }
        } else if constexpr (std::is_same_v<T, Op::SetInteraction>) {
          if (op.channel.kind == InteractionChannel::Kind::custom) {
            const Selection* current = interaction(document, op.channel);
            saved.custom.emplace(op.channel.name, current ? std::optional<Selection>(*current)
                                                          : std::nullopt);
          }
        }
      },
      operation.op);
  return saved;
}

// Consumes the saved state. Map entries that were not recorded are left as they stand, while the
// built-in selections and the camera are overwritten even if the operation never changed them.
void restore(SceneSpec& document, Saved saved) {
  if (saved.representation) {
    document.representations.insert_or_assign(saved.representation->first,
                                              std::move(saved.representation->second));
  }
  document.focus = std::move(saved.focus);
  document.selected = std::move(saved.selected);
  document.hovered = std::move(saved.hovered);
  document.muted = std::move(saved.muted);
  document.hidden = std::move(saved.hidden);
  if (saved.custom) {
    // A channel that was unset before must be erased, not set to some empty selection: with "a"
    // absent at save time the inner optional is empty and "a" is removed again.
    if (saved.custom->second) {
      document.custom_interactions.insert_or_assign(saved.custom->first,
                                                    std::move(*saved.custom->second));
    } else {
      document.custom_interactions.erase(saved.custom->first);
    }
  }
  document.camera = std::move(saved.camera);
}

// The representation whose style or parameters the operation sets, if any.
std::optional<RepresentationId> styled(const PatchOperation& operation) {
  if (const auto* visual = std::get_if<Op::SetVisual>(&operation.op)) return visual->id;
  if (const auto* parameter = std::get_if<Op::SetParameter>(&operation.op)) return parameter->id;
  return std::nullopt;
}

// The representation prepared for drawing as a local patch would prepare
// it: its style lowered with the channels and properties at hand, and a
// program its kind can draw.
SceneResult<void> prepare(const Scene& scene, const SceneSpec& document, RepresentationId id) {
  // The id must be in the document, since at() throws otherwise; stage calls this only after the
  // operation has been applied successfully.
  const RepresentationSpec& representation = document.representations.at(id);
  // The id is resolved in two steps, id to handle and handle to stored representation; a miss in
  // either one ends as the same unknown_id error.
  const auto handle = scene.representation_handles.find(id);
  const core::StoredRepresentation* stored = handle == scene.representation_handles.end()
                                                 ? nullptr
                                                 : scene.store.representations.get(handle->second);
  if (stored == nullptr) return err(Error::unknown_id());
  visual::native::Bindings bindings;
  // Properties come from the scene, but channel names come from the staged document, so a channel
  // set by an earlier staged operation is already visible here.
  bindings.properties.insert(scene.property_handles.begin(), scene.property_handles.end());
  bindings.channels = channel_readers::names(document);
  auto prepared = RepresentationSpec::prepare_appearance(representation, bindings);
  if (!prepared) return err(std::move(prepared).error());
  if (prepared->visual) {
    // The drawing kind is taken from the stored representation, while the program comes from the
    // staged style. Without a lowered visual there is no program to check.
    return check_outputs(stored->representation.kind, prepared->visual->style.program());
  }
  return {};
}

}  // namespace

SceneResult<void> StagedPatch::stage(const Scene& scene, PatchOperation operation) {
  // The check looks at the scene's revision, not the staged document's, and runs before anything
  // is changed, so no restore is needed on this path.
  if (auto r = check_revision_advances(scene.spec.revision); !r) return err(std::move(r).error());
  // Relies on the declaration order of Op::Variant: every alternative before SetVisibility counts
  // as structural. Moving or inserting alternatives there shifts this boundary.
  if (operation.tag() < Op::Variant(std::in_place_type<Op::SetVisibility>).index()) {
    return err(Error::invalid_spec("structural operation reached the local patch planner"));
  }
  // Names and saved state must be taken before apply_operation, which changes document_ in place.
  const std::vector<std::string> before = channel_readers::names(document_);
  Saved saved = save(document_, operation);
  const std::optional<RepresentationId> restyled = styled(operation);
  // Running the checks in a lambda called on the spot gives its early returns one common exit,
  // where a failure is followed by the restore.
  auto judged = [&]() -> SceneResult<void> {
    if (auto r = apply_operation(document_, operation); !r) return r;
    if (auto r = check_setting(operation, document_.camera); !r) return r;
    // Stays empty for operations that set neither a visual nor a parameter.
    std::set<RepresentationId> ids;
    if (restyled) ids.insert(*restyled);
    if (auto r = channel_readers::check(before, channel_readers::names(document_),
                                        document_.representations, {}, ids);
        !r) {
      return r;
    }
    if (restyled) return prepare(scene, document_, *restyled);
    return {};
  }();
  if (!judged) {
    restore(document_, std::move(saved));
    return judged;
  }
  // Moved only now, because the apply and check steps above still read the operation.
  operations_.push_back(std::move(operation));
  return {};
}

}  // namespace vexora::api
