/*
 * Applies patch operations that change settings, not structure, in two steps: build a full plan
 * without touching the scene, then write it in. Preparation gathers edits in copies of the
 * affected representations, checks them, and builds ready-made store entries from them. The commit
 * moves those entries into the store and the copies into the spec, and raises the revisions. It
 * has no way to report failure, so anything that can be refused must be refused earlier. Callers
 * run prepare, then check_handles, then commit, against the same spec and store.
 */
#include "vexora/api/patch/plan.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <variant>

#include "vexora/api/scene/candidate_spec.hpp"
#include "vexora/api/scene/channel_readers.hpp"
#include "vexora/api/scene/representations.hpp"
#include "vexora/api/spec_operations.hpp"
#include "vexora/api/validation.hpp"

namespace vexora::api::plan {
namespace {

using trevanix::core::err;
using Op = PatchOperation;
using core::visual::ValueKind;

// Two levels of absence: a change that is not set leaves the field alone, while one that is set to
// an empty value clears it.
void write(const Change<Selection>& change, std::optional<Selection>& field) {
  if (change.set) field = change.value;
}

// Hidden is what remains after the switch, and a custom kind would land there as well. Callers
// must deal with custom channels first, as record does.
Change<Selection>& channel_field(InteractionUpdates& updates, InteractionChannel::Kind kind) {
  using K = InteractionChannel::Kind;
  switch (kind) {
    case K::selected:
      return updates.selected;
    case K::hovered:
      return updates.hovered;
    case K::focused:
      return updates.focus;
    case K::muted:
      return updates.muted;
    case K::hidden:
    case K::custom:
      break;
  }
  return updates.hidden;
}

ValueKind value_kind(const ParameterValue& value) {
  switch (value.kind()) {
    case ParameterValue::Kind::scalar:
      return ValueKind::Scalar;
    case ParameterValue::Kind::color:
      return ValueKind::Color;
    case ParameterValue::Kind::vector:
      break;
  }
  return ValueKind::Vector;
}

// Colours go to the program in linear light, alpha as it is.
core::visual::ParameterValue4 four_floats(const ParameterValue& value) {
  // Unused places are zero: a scalar 0.5 becomes {0.5, 0, 0, 0}, and a vector leaves the fourth at
  // 0.
  if (const auto* scalar = std::get_if<float>(&value.value())) return {*scalar, 0, 0, 0};
  if (const auto* color = std::get_if<Color>(&value.value())) return color->to_linear_f32();
  const auto& v = std::get<visual::Vec3>(value.value());
  return {v[0], v[1], v[2], 0};
}

// Folds one operation into the plan. Operations on the same representation share one copy, so each
// sees the edits before it. An error may leave the plan half changed, which is fine because
// prepare then discards it.
Result<void> record(LocalPatchPlan& plan, const SceneSpec& spec, const PatchOperation& operation) {
  return std::visit(
      [&](const auto& op) -> Result<void> {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, Op::SetVisibility>) {
          auto copy = LocalPatchPlan::representation(plan, spec, op.id);
          if (!copy) return err(std::move(copy).error());
          (*copy)->common.visible = op.visible;
        } else if constexpr (std::is_same_v<T, Op::SetOpacity>) {
          // Checked before the id is looked up, so a bad value is reported
          // even for an id that does not exist.
          if (!std::isfinite(op.opacity) || op.opacity < 0.0f || op.opacity > 1.0f) {
            // The finite test is needed for NaN, which passes both comparisons because they are
            // false for it.
            return err(Error(
                PatchError::invalid_state("opacity must be finite and between zero and one")));
          }
          auto copy = LocalPatchPlan::representation(plan, spec, op.id);
          if (!copy) return err(std::move(copy).error());
          (*copy)->common.opacity = op.opacity;
        } else if constexpr (std::is_same_v<T, Op::SetVisual>) {
          // A new style drops the old overrides, so order within a patch counts: visual then
          // parameter keeps the parameter, parameter then visual loses it.
          auto copy = LocalPatchPlan::representation(plan, spec, op.id);
          if (!copy) return err(std::move(copy).error());
          (*copy)->common.visual = op.visual;
          (*copy)->common.parameters.clear();
          plan.visual_changed.insert(op.id);
          // The checks a document makes of the same operation, so that a
          // patch gets one answer live and offline.
          if (auto r = check_representation(**copy); !r) return r;
        } else if constexpr (std::is_same_v<T, Op::SetParameter>) {
          auto copy = LocalPatchPlan::representation(plan, spec, op.id);
          if (!copy) return err(std::move(copy).error());
          // Without a value the override is removed, and the declared default applies again.
          if (op.value) {
            (*copy)->common.parameters.insert_or_assign(op.name, *op.value);
          } else {
            (*copy)->common.parameters.erase(op.name);
          }
          // Noted for a removal too, since write_parameters must then put the default back into
          // the program's slot. A set makes repeated changes to one name a single write of the
          // final value.
          plan.parameter_changes[op.id].insert(op.name);
          if (auto r = check_representation(**copy); !r) return r;
        } else if constexpr (std::is_same_v<T, Op::SetFocus>) {
          plan.interactions.focus.assign(op.selection);
        } else if constexpr (std::is_same_v<T, Op::SetInteraction>) {
          if (op.channel.kind == InteractionChannel::Kind::custom) {
            // An empty selection stays in the map as an entry; that is how clone_into_spec learns
            // to erase the name. A later operation on the same name replaces the earlier one.
            plan.interactions.custom.insert_or_assign(op.channel.name, op.selection);
          } else {
            channel_field(plan.interactions, op.channel.kind).assign(op.selection);
          }
        } else if constexpr (std::is_same_v<T, Op::SetCamera>) {
          plan.camera.assign(op.camera);
        } else {
          // Reached by the add, remove and replace operations, which have no branch above.
          return err(Error::invalid_spec("structural operation reached the local patch planner"));
        }
        return {};
      },
      operation.op);
}

// The parameters a patch changed, written straight into the program's
// slots: the override when the representation has one, else the default.
Result<void> write_parameters(const RepresentationSpec& representation,
                              const std::map<RepresentationId, visual::PreparedVisual>& resolved,
                              RepresentationId id, const std::set<std::string>& names,
                              core::Representation& target) {
  // Slots belong to a program, so there is nothing to write to without a style.
  if (!representation.common.visual) {
    return err(Error::invalid_spec("visual parameters require a visual style"));
  }
  const auto kept = resolved.find(id);
  // Slot numbers come from the kept metadata. If its key differs from that of the current style,
  // the numbers may belong to another program, so the write is refused.
  if (kept == resolved.end() ||
      VisualStyle::structural_key(*representation.common.visual) != kept->second.structural_key) {
    return err(Error::invalid_spec("resolved visual metadata does not match its source"));
  }
  if (!target.visual_style) {
    return err(Error::invalid_spec("resolved representation has no visual style"));
  }
  // Refers into target, which prepare passes as its own copy of the stored entry, so these writes
  // are part of the plan.
  core::visual::program::VisualStyle& style = *target.visual_style;
  const std::span<const ValueKind> kinds = style.program().parameter_kinds();
  for (const std::string& name : names) {
    const auto declared = kept->second.parameters.find(name);
    if (declared == kept->second.parameters.end()) {
      return err(Error::invalid_spec("visual parameter '" + name + "' is not declared"));
    }
    const auto given = representation.common.parameters.find(name);
    const ParameterValue& value = given != representation.common.parameters.end()
                                      ? given->second
                                      : declared->second.default_value;
    const std::size_t slot = declared->second.index;
    // The bound is tested first because kinds[slot] is read right after it: with three kinds, slot
    // 3 is refused without being looked up. A scalar given for a colour slot fails the second
    // test.
    if (slot >= kinds.size() || kinds[slot] != value_kind(value)) {
      return err(Error::invalid_spec("visual parameter slot " + std::to_string(slot) +
                                     " has the wrong type"));
    }
    auto written = style.set_parameter(style.program().owner(), static_cast<std::uint8_t>(slot),
                                       value_kind(value), four_floats(value));
    if (!written) {
      return err(Error(core::CoreError::invalid_visual_program(written.error().text())));
    }
  }
  return {};
}

}  // namespace

// Custom entries count even when they only clear a channel.
bool InteractionUpdates::any() const {
  return focus.set || selected.set || hovered.set || muted.set || hidden.set || !custom.empty();
}

void InteractionUpdates::clone_into_spec(SceneSpec& spec) const {
  write(focus, spec.focus);
  write(selected, spec.selected);
  write(hovered, spec.hovered);
  write(muted, spec.muted);
  write(hidden, spec.hidden);
  // Erasing on an empty selection keeps the spec's custom map to channels that have one; erasing
  // an unknown name does nothing.
  for (const auto& [name, selection] : custom) {
    if (selection) {
      spec.custom_interactions.insert_or_assign(name, *selection);
    } else {
      spec.custom_interactions.erase(name);
    }
  }
}

// Works out the custom channels as they will be after the patch, without changing the spec. With a
// and c in the spec, a cleared and b set, the result is b, c. The two loops never yield the same
// name, as the second skips those the spec already has.
std::vector<std::string> InteractionUpdates::channel_names(const SceneSpec& spec) const {
  std::vector<std::string> names;
  for (const auto& [name, selection] : spec.custom_interactions) {
    const auto change = custom.find(name);
    if (change != custom.end() && !change->second) continue;
    names.push_back(name);
  }
  for (const auto& [name, selection] : custom) {
    if (!selection || spec.custom_interactions.contains(name)) continue;
    names.push_back(name);
  }
  // The place in this list is what programs are bound to, so names from both loops must end up in
  // one order.
  std::sort(names.begin(), names.end());
  return names;
}

// Copies the representation from the spec at its first use and returns that same copy afterwards.
// The pointer leads into the plan, so edits through it do not reach the spec before commit.
Result<RepresentationSpec*> LocalPatchPlan::representation(LocalPatchPlan& plan,
                                                           const SceneSpec& spec,
                                                           RepresentationId id) {
  if (auto it = plan.touched_representations.find(id); it != plan.touched_representations.end()) {
    return &it->second;
  }
  const auto source = spec.representations.find(id);
  if (source == spec.representations.end()) return err(Error(PatchError::missing_object()));
  return &plan.touched_representations.emplace(id, source->second).first->second;
}

// Runs in three stages: record the operations, check the result as a whole, then build the store
// entries. The scene, spec and maps passed in are only read, and the first error drops the entire
// plan.
Result<LocalPatchPlan> LocalPatchPlan::prepare(
    const SceneSpec& spec, const core::Scene& store,
    const std::map<RepresentationId, core::RepresentationHandle>& representation_handles,
    const std::map<RepresentationId, visual::PreparedVisual>& resolved_visuals,
    const std::map<std::string, core::AtomPropertyHandle>& property_handles,
    std::span<const PatchOperation> operations) {
  LocalPatchPlan plan;
  // The checks and their order are those of a document's candidate: the
  // revision, every operation, each operation's own selection and the
  // camera, then the custom channels against the styles testing them.
  if (!operations.empty()) {
    // Skipped for an empty patch, because commit then leaves the revision as it is.
    if (auto r = check_revision_advances(spec.revision); !r) return err(std::move(r).error());
  }
  for (const PatchOperation& operation : operations) {
    if (auto r = record(plan, spec, operation); !r) return err(std::move(r).error());
  }
  // The camera as it will stand after the patch, which may be none if an operation cleared it. An
  // operation is checked against this final camera even when the camera change comes later in the
  // list.
  const std::optional<math::Camera>& camera_after = plan.camera.set ? plan.camera.value
                                                                     : spec.camera;
  for (const PatchOperation& operation : operations) {
    if (auto r = check_setting(operation, camera_after); !r) return err(std::move(r).error());
  }
  const InteractionUpdates& updates = plan.interactions;
  const std::vector<std::string> channels_before = channel_readers::names(spec);
  std::vector<std::string> channels_after = updates.channel_names(spec);
  // Representations whose style or parameters the patch touches; ids in both groups count once.
  std::set<RepresentationId> styled = plan.visual_changed;
  for (const auto& entry : plan.parameter_changes) styled.insert(entry.first);
  if (auto r = channel_readers::check(channels_before, channels_after, spec.representations,
                                      plan.touched_representations, styled);
      !r) {
    return err(std::move(r).error());
  }
  // A program tests a custom channel by its place in name order, which
  // any added or removed name may move: every style testing one is
  // lowered again, or it would go on testing the bit it was lowered with.
  if (channels_before != channels_after) {
    // With channels a and c, adding b moves c from place 1 to place 2, so a style testing c needs
    // new bindings although no operation named it.
    for (const auto& entry : resolved_visuals) {
      const RepresentationId id = entry.first;
      // Already due to be lowered below, with the new channel list.
      if (plan.visual_changed.contains(id)) continue;
      const auto touched = plan.touched_representations.find(id);
      const auto kept = spec.representations.find(id);
      // The patched copy goes before the spec's version, so the test sees the representation as it
      // will be.
      const RepresentationSpec* current = touched != plan.touched_representations.end()
                                              ? &touched->second
                                          : kept != spec.representations.end() ? &kept->second
                                                                               : nullptr;
      if (current == nullptr || !channel_readers::reads_channels(*current)) continue;
      // Brings the representation into the plan even if no operation did, since the loop below
      // visits touched representations only.
      if (auto copy = LocalPatchPlan::representation(plan, spec, id); !copy) {
        return err(std::move(copy).error());
      }
      plan.renumbered.insert(id);
    }
  }

  visual::native::Bindings bindings;
  bindings.properties.insert(property_handles.begin(), property_handles.end());
  // Moves the list out, so the comparison with channels_before has to come before this line.
  bindings.channels = std::move(channels_after);
  for (const auto& [id, representation] : plan.touched_representations) {
    const auto handle = representation_handles.find(id);
    // Null for an id without a handle and for a handle the store no longer resolves; both end as
    // an unknown id.
    const core::StoredRepresentation* stored = handle == representation_handles.end()
                                                   ? nullptr
                                                   : store.representations.get(handle->second);
    if (stored == nullptr) return err(Error::unknown_id());
    // Copying shares the large parts (program lists, parameter values).
    core::StoredRepresentation copy = *stored;
    core::Representation& target = copy.representation;
    // A new style or moved channels need the program prepared again. That starts from the patched
    // representation with its overrides, so parameter changes to the same id need no separate slot
    // writes.
    if (plan.visual_changed.contains(id) || plan.renumbered.contains(id)) {
      auto prepared = RepresentationSpec::prepare_appearance(representation, bindings);
      if (!prepared) return err(std::move(prepared).error());
      target.color_scheme = std::move(prepared->color_scheme);
      target.opacity = prepared->opacity;
      if (prepared->visual) {
        // The store only ever holds programs its kind can draw.
        if (auto r = check_outputs(target.kind, prepared->visual->style.program()); !r) {
          return err(std::move(r).error());
        }
        // Copied, not moved, because prepared->visual is still needed whole for the plan's
        // resolved visuals. The shared program is then made from this copy, so the two agree.
        target.visual_style = prepared->visual->style;
        copy.visual_program =
            std::make_shared<const core::visual::VisualProgram>(target.visual_style->program());
      } else {
        // Style and program are dropped together, or the entry would keep a program without its
        // style.
        target.visual_style.reset();
        copy.visual_program.reset();
      }
      // Moved last, after the reads above. An empty visual is recorded too, and tells commit to
      // erase the old resolved entry.
      plan.resolved_visuals.insert_or_assign(id, std::move(prepared->visual));
    } else {
      // The program stays as it is here: opacity is copied over and changed parameters go into
      // their slots.
      target.opacity = representation.common.opacity;
      if (const auto names = plan.parameter_changes.find(id);
          names != plan.parameter_changes.end()) {
        if (auto r = write_parameters(representation, resolved_visuals, id, names->second, target);
            !r) {
          return err(std::move(r).error());
        }
      }
    }
    copy.visible = representation.common.visible;
    plan.core_updates.emplace_back(handle->second, std::move(copy));
  }
  plan.has_operations = !operations.empty();
  return plan;
}

// Tests that the planned handles still resolve. It must come right before commit, which
// dereferences them without asking.
Result<void> LocalPatchPlan::check_handles(const core::Scene& store) const {
  for (const auto& [handle, update] : core_updates) {
    if (store.representations.get(handle) == nullptr) {
      return err(Error(core::CoreError::stale_handle()));
    }
  }
  return {};
}

// Consumes the plan: entries, representations and visuals are moved out, so it can be committed
// once.
void LocalPatchPlan::commit(core::Scene& store, SceneSpec& spec,
                            std::map<RepresentationId, visual::PreparedVisual>& resolved) && {
  for (auto& [handle, update] : core_updates) {
    core::StoredRepresentation& entry = *store.representations.get(handle);
    // Saved before the entry is overwritten, because the update carries the revision from planning
    // time. An entry planned at 7 and now at 9 becomes 10, not 8.
    const std::uint64_t revision = entry.revision;
    entry = std::move(update);
    entry.revision = revision + 1;
  }
  // A patch of interactions or camera alone has no updates, unless it renumbers channels, and
  // leaves this counter alone.
  if (!core_updates.empty()) store.raise_revision(core::kRepresentationsRevision);
  // A changed style or parameter value reaches the renderer only through
  // this counter.
  if (!visual_changed.empty() || !parameter_changes.empty() || !renumbered.empty()) {
    store.raise_revision(core::kVisualAttributesRevision);
  }
  for (auto& [id, representation] : touched_representations) {
    spec.representations.insert_or_assign(id, std::move(representation));
  }
  for (auto& [id, visual] : resolved_visuals) {
    if (visual) {
      resolved.insert_or_assign(id, std::move(*visual));
    } else {
      resolved.erase(id);
    }
  }
  interactions.clone_into_spec(spec);
  // A set but empty camera clears the one in the spec.
  if (camera.set) spec.camera = camera.value;
  // One step per patch, however many operations it holds: three operations at revision 4 lead to
  // 5.
  if (has_operations) ++spec.revision;
}

}  // namespace vexora::api::plan
