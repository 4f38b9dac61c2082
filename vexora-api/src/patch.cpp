/*
 * Turns scene patches into JSON and back, with the index of an operation's variant as the thread
 * between its JSON name, its field list and its reader. Reading goes from the patch object to its
 * operations array and then to single operations, whose tagged body is held first and taken apart
 * once the variant is known. Writing visits the variant and appends its members to one shared
 * output string. The name tables, the field table and the switch in read_body must keep the order
 * of the variant's alternatives, or a tag picks the wrong type.
 */
#include "vexora/api/patch.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "vexora/api/camera_json.hpp"
#include "vexora/api/id_map.hpp"
#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"
#include "vexora/api/json/tagged.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/science/anchor_json.hpp"
#include "vexora/api/science/record_json.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;
using Op = PatchOperation;

// Sizes both name tables. A name too many fails to compile, but a name too few leaves an empty
// entry at the end, so a new alternative needs its names added by hand.
constexpr std::size_t kVariantCount = std::variant_size_v<Op::Variant>;

// Indexed by tag when writing and matched through kShape when reading, so the position is the
// meaning: entry 13 is replace_representation, which is case 13 in fields_of and read_body.
constexpr std::array<std::string_view, kVariantCount> kJsonNames = {
    "add_structure",
    "add_representation",
    "add_volume",
    "remove_volume",
    "add_annotation",
    "remove_annotation",
    "add_measurement",
    "remove_measurement",
    "add_scientific_interaction",
    "remove_scientific_interaction",
    "add_trajectory",
    "remove_trajectory",
    "remove_representation",
    "replace_representation",
    "set_visibility",
    "set_opacity",
    "set_visual",
    "set_parameter",
    "set_focus",
    "set_interaction",
    "set_camera"};

// Same order as kJsonNames, but used for error text: variant 15 is reported as "struct variant
// PatchOperation::SetOpacity".
constexpr std::array<std::string_view, kVariantCount> kVariantNames = {
    "AddStructure",
    "AddRepresentation",
    "AddVolume",
    "RemoveVolume",
    "AddAnnotation",
    "RemoveAnnotation",
    "AddMeasurement",
    "RemoveMeasurement",
    "AddScientificInteraction",
    "RemoveScientificInteraction",
    "AddTrajectory",
    "RemoveTrajectory",
    "RemoveRepresentation",
    "ReplaceRepresentation",
    "SetVisibility",
    "SetOpacity",
    "SetVisual",
    "SetParameter",
    "SetFocus",
    "SetInteraction",
    "SetCamera"};

constexpr TaggedShape kShape{"op", "internally tagged enum PatchOperation", kJsonNames};
// The position here is the field number that read_scene_patch_json gets in its callback: 0 is
// base_revision, 1 is operations.
constexpr std::array<std::string_view, 2> kPatchFields = {"base_revision", "operations"};
constexpr StructShape kPatchShape{"struct ScenePatch", kPatchFields, 2};

// The fields of each variant in declaration order; optional ones become
// absent when their member is missing.
struct VariantFields {
  // Three slots because set_parameter, the longest, has three fields; count keeps the unused ones
  // from being looked up.
  std::array<BodyField, 3> fields;
  std::size_t count;
};

// The order of the entries fixes what f[0], f[1] and f[2] mean in read_body, so both switches have
// to change together. An entry marked true is optional and reaches its reader as a pointer that
// may be null.
constexpr VariantFields fields_of(std::size_t tag) {
  switch (tag) {
    case 0:
      return {{{{"id"}, {"source"}}}, 2};
    case 1:
    case 13:
      return {{{{"id"}, {"representation"}}}, 2};
    case 2:
      return {{{{"id"}, {"volume"}}}, 2};
    case 4:
      return {{{{"id"}, {"annotation"}}}, 2};
    case 6:
      return {{{{"id"}, {"measurement"}}}, 2};
    case 8:
      return {{{{"id"}, {"interaction"}}}, 2};
    case 10:
      return {{{{"id"}, {"trajectory"}}}, 2};
    case 14:
      return {{{{"id"}, {"visible"}}}, 2};
    case 15:
      return {{{{"id"}, {"opacity"}}}, 2};
    case 16:
      return {{{{"id"}, {"visual", true}}}, 2};
    case 17:
      return {{{{"id"}, {"name"}, {"value", true}}}, 3};
    case 18:
      return {{{{"selection", true}}}, 1};
    case 19:
      return {{{{"channel"}, {"selection", true}}}, 2};
    case 20:
      return {{{{"camera", true}}}, 1};
    // Tags 3, 5, 7, 9, 11 and 12. A new alternative without its own case would land here too and
    // be read as a bare id.
    default:  // the six removals
      return {{{{"id"}}}, 1};
  }
}

// Moves a finished read into its target, or hands on the error and leaves the target as it was.
// The read is an argument, so it has already run when take starts; callers must test the previous
// result before they call, or a later field is read after an earlier one failed.
template <class T, class Read>
JsonResult<void> take(T& target, Read read) {
  if (!read) return err(std::move(read).error());
  target = std::move(*read);
  return {};
}

// Serves the different id types alike, as long as they keep their number in a member called value.
JsonResult<void> take_id(auto& id, const JsonValue& value) {
  auto number = held_u64(value);
  if (!number) return err(std::move(number).error());
  id.value = *number;
  return {};
}

// A missing member and an explicit null both give an empty selection, which counts as success; a
// malformed selection is an error.
JsonResult<std::optional<Selection>> optional_selection(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<Selection>();
  auto selection = read_selection_buffered(*value);
  if (!selection) return err(std::move(selection).error());
  return std::optional<Selection>(std::move(*selection));
}

// The variant's fields from the held body, each with its own reader.
JsonResult<Op> read_body(const TaggedBody& body) {
  const VariantFields shape = fields_of(body.variant);
  const std::string variant_text =
      "struct variant PatchOperation::" + std::string(kVariantNames[body.variant]);
  // Gives one entry per field in the order of fields_of. The cases below dereference the required
  // entries directly and pass the optional ones on as pointers.
  auto found = held_body_fields(
      body, std::span<const BodyField>(shape.fields.data(), shape.count), variant_text);
  if (!found) return err(std::move(found).error());
  const auto& f = *found;
  // Starts out as success. The cases store their variant in op even when a field failed, so op
  // means nothing until r is tested after the switch.
  JsonResult<void> r;
  Op op;
  switch (body.variant) {
    case 0: {
      Op::AddStructure v;
      if (r = take_id(v.id, *f[0]); r) r = take(v.source, read_structure_source_buffered(*f[1]));
      op.op = std::move(v);
      break;
    }
    // Both operations have the same two fields, so they share the reading and part ways only at
    // the type that is stored.
    case 1:
    case 13: {
      RepresentationId id;
      RepresentationSpec spec;
      if (r = take_id(id, *f[0]); r) r = take(spec, read_representation_spec_buffered(*f[1]));
      if (body.variant == 1) {
        op.op = Op::AddRepresentation{id, std::move(spec)};
      } else {
        op.op = Op::ReplaceRepresentation{id, std::move(spec)};
      }
      break;
    }
    case 2: {
      Op::AddVolume v;
      if (r = take_id(v.id, *f[0]); r) r = take(v.volume, read_volume_spec_buffered(*f[1]));
      op.op = std::move(v);
      break;
    }
    case 4: {
      Op::AddAnnotation v;
      if (r = take_id(v.id, *f[0]); r) {
        r = take(v.annotation, read_annotation_spec_buffered(*f[1]));
      }
      op.op = std::move(v);
      break;
    }
    case 6: {
      Op::AddMeasurement v;
      if (r = take_id(v.id, *f[0]); r) {
        r = take(v.measurement, read_measurement_spec_buffered(*f[1]));
      }
      op.op = std::move(v);
      break;
    }
    case 8: {
      Op::AddScientificInteraction v;
      if (r = take_id(v.id, *f[0]); r) {
        r = take(v.interaction, read_scientific_interaction_buffered(*f[1]));
      }
      op.op = std::move(v);
      break;
    }
    case 10: {
      Op::AddTrajectory v;
      if (r = take_id(v.id, *f[0]); r) {
        r = take(v.trajectory, read_trajectory_spec_buffered(*f[1]));
      }
      op.op = std::move(v);
      break;
    }
    // The removals set the alternative first and fill in its id afterwards, so std::get names the
    // alternative just stored and cannot throw.
    case 3:
      op.op = Op::RemoveVolume{};
      r = take_id(std::get<Op::RemoveVolume>(op.op).id, *f[0]);
      break;
    case 5:
      op.op = Op::RemoveAnnotation{};
      r = take_id(std::get<Op::RemoveAnnotation>(op.op).id, *f[0]);
      break;
    case 7:
      op.op = Op::RemoveMeasurement{};
      r = take_id(std::get<Op::RemoveMeasurement>(op.op).id, *f[0]);
      break;
    case 9:
      op.op = Op::RemoveScientificInteraction{};
      r = take_id(std::get<Op::RemoveScientificInteraction>(op.op).id, *f[0]);
      break;
    case 11:
      op.op = Op::RemoveTrajectory{};
      r = take_id(std::get<Op::RemoveTrajectory>(op.op).id, *f[0]);
      break;
    case 12:
      op.op = Op::RemoveRepresentation{};
      r = take_id(std::get<Op::RemoveRepresentation>(op.op).id, *f[0]);
      break;
    case 14: {
      Op::SetVisibility v;
      if (r = take_id(v.id, *f[0]); r) r = take(v.visible, held_bool(*f[1]));
      op.op = v;
      break;
    }
    case 15: {
      Op::SetOpacity v;
      // A number too large for a float is refused here. The range from zero to one is not tested
      // at this point; the local patch planner does that in record.
      if (r = take_id(v.id, *f[0]); r) r = take(v.opacity, held_f32(*f[1], F32Overflow::refuse));
      op.op = v;
      break;
    }
    case 16: {
      Op::SetVisual v;
      // f[1] goes in as a pointer, since visual may be missing from the body.
      if (r = take_id(v.id, *f[0]); r) r = take(v.visual, visual::read_optional_visual_buffered(f[1]));
      op.op = std::move(v);
      break;
    }
    case 17: {
      Op::SetParameter v;
      // Id, name and value are read in that order and the first failure stops the chain, so its
      // error is the one reported.
      if (r = take_id(v.id, *f[0]); r) r = take(v.name, held_string(*f[1]));
      if (r) r = take(v.value, visual::read_optional_parameter_value_buffered(f[2]));
      op.op = std::move(v);
      break;
    }
    case 18: {
      Op::SetFocus v;
      r = take(v.selection, optional_selection(f[0]));
      op.op = std::move(v);
      break;
    }
    case 19: {
      Op::SetInteraction v;
      // No id here: the channel takes the first place, and its error wins over one in the
      // selection.
      if (r = take(v.channel, read_interaction_channel_buffered(*f[0])); r) {
        r = take(v.selection, optional_selection(f[1]));
      }
      op.op = std::move(v);
      break;
    }
    // Tag 20, set_camera, the one index without a case of its own.
    default: {
      Op::SetCamera v;
      r = take(v.camera, read_camera_content(f[0]));
      op.op = v;
      break;
    }
  }
  // The single exit for field errors; a half-filled op is dropped here.
  if (!r) return err(std::move(r).error());
  return op;
}

void write_optional_selection(std::string& out, const std::optional<Selection>& selection) {
  if (selection) {
    write_selection_json(out, *selection);
  } else {
    out += "null";
  }
}

}  // namespace

std::string_view PatchOperation::json_name() const { return kJsonNames[tag()]; }

// Appends one operation as an object: the op name first, then the id if there is one, then the
// variant's own members in the order fields_of lists them.
void write_patch_operation_json(std::string& out, const PatchOperation& operation) {
  ObjectWriter object(out);
  write_json_string(object.member("op"), operation.json_name());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Decided at compile time by whether the type has an id. A removal matches no branch
        // below, so removing volume 7 gives {"op":"remove_volume","id":7}.
        if constexpr (requires { v.id; }) write_u64(object.member("id"), v.id.value);
        if constexpr (std::is_same_v<T, Op::AddStructure>) {
          write_source_record_json(object.member("source"), v.source);
        } else if constexpr (std::is_same_v<T, Op::AddRepresentation> ||
                             std::is_same_v<T, Op::ReplaceRepresentation>) {
          write_representation_spec_json(object.member("representation"), v.representation);
        } else if constexpr (std::is_same_v<T, Op::AddVolume>) {
          write_volume_spec_json(v.volume, object.member("volume"));
        } else if constexpr (std::is_same_v<T, Op::AddAnnotation>) {
          write_annotation_spec_json(v.annotation, object.member("annotation"));
        } else if constexpr (std::is_same_v<T, Op::AddMeasurement>) {
          write_measurement_spec_json(v.measurement, object.member("measurement"));
        } else if constexpr (std::is_same_v<T, Op::AddScientificInteraction>) {
          write_scientific_interaction_json(v.interaction, object.member("interaction"));
        } else if constexpr (std::is_same_v<T, Op::AddTrajectory>) {
          write_trajectory_spec_json(v.trajectory, object.member("trajectory"));
        } else if constexpr (std::is_same_v<T, Op::SetVisibility>) {
          object.member("visible") += v.visible ? "true" : "false";
        } else if constexpr (std::is_same_v<T, Op::SetOpacity>) {
          write_f32(object.member("opacity"), v.opacity);
        } else if constexpr (std::is_same_v<T, Op::SetVisual>) {
          visual::write_visual_field_json(object, v.visual);
        } else if constexpr (std::is_same_v<T, Op::SetParameter>) {
          write_json_string(object.member("name"), v.name);
          // member writes the key and colon and returns the output string itself, so value is the
          // whole text so far and may only be appended to. The key is already out, which is why an
          // absent value has to be written as null.
          std::string& value = object.member("value");
          if (v.value) {
            visual::write_parameter_value_json(*v.value, value);
          } else {
            value += "null";
          }
        } else if constexpr (std::is_same_v<T, Op::SetFocus>) {
          write_optional_selection(object.member("selection"), v.selection);
        } else if constexpr (std::is_same_v<T, Op::SetInteraction>) {
          write_interaction_channel_json(object.member("channel"), v.channel);
          write_optional_selection(object.member("selection"), v.selection);
        } else if constexpr (std::is_same_v<T, Op::SetCamera>) {
          write_camera_field_json(object, v.camera);
        }
      },
      operation.op);
  object.finish();
}

trevanix::core::Result<std::string, Error> ScenePatch::to_json(const ScenePatch& patch) {
  std::string out;
  out.reserve(128);
  ObjectWriter object(out);
  write_u64(object.member("base_revision"), patch.base_revision);
  // Another name for out, not a separate buffer: the brackets, commas and operations go straight
  // behind the key. Nothing may be added through object until the closing bracket is written.
  std::string& operations = object.member("operations");
  operations += '[';
  for (std::size_t i = 0; i < patch.operations.size(); ++i) {
    // The array has no writer object, so the comma is placed by hand before each operation but the
    // first; an empty patch gives [].
    if (i > 0) operations += ',';
    write_patch_operation_json(operations, patch.operations[i]);
  }
  operations += ']';
  object.finish();
  return out;
}

// The operation is held whole before its fields are read, because the variant decides which fields
// to expect.
JsonResult<PatchOperation> read_patch_operation_json(JsonReader& reader) {
  auto held = read_tagged_json(reader, kShape);
  if (!held) return err(std::move(held).error());
  auto op = read_body(body_of(*held, kShape));
  // Errors from read_body concern held values, so the reader's position is added here; those from
  // read_tagged_json are passed on unchanged.
  if (!op) return err(reader.located(std::move(op).error()));
  return op;
}

// Keeps the operations in the order of the text, which matters because later ones build on earlier
// ones. The first bad element ends the read and drops those already gathered.
JsonResult<std::vector<PatchOperation>> read_patch_operations_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // Looked at before entering the array, so another kind of value is reported as a type error that
  // names what was expected.
  if (*c != '[') return err(reader.invalid_type("a sequence"));
  if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
  std::vector<PatchOperation> operations;
  bool first = true;
  for (;;) {
    auto more = reader.next_element(first);
    if (!more) return err(std::move(more).error());
    if (!*more) return operations;
    auto op = read_patch_operation_json(reader);
    if (!op) return err(std::move(op).error());
    operations.push_back(std::move(*op));
  }
}

JsonResult<ScenePatch> read_scene_patch_json(JsonReader& reader) {
  ScenePatch patch;
  // Any field number other than 0 is taken as operations, so a third entry in kPatchFields needs
  // its own test here.
  auto read_field = [&](std::size_t field) -> JsonResult<void> {
    if (field == 0) return take(patch.base_revision, reader.read_u64());
    return take(patch.operations, read_patch_operations_json(reader));
  };
  if (auto r = read_struct_json(reader, kPatchShape, read_field); !r) {
    return err(std::move(r).error());
  }
  return patch;
}

// Reads a patch that is the entire text. A parse error returns before finish is called, so it is
// the one reported; read_scene_patch_json leaves out that last step and suits a reader with more
// to come.
JsonResult<ScenePatch> read_scene_patch_text(std::string_view text) {
  JsonReader reader(text);
  auto patch = read_scene_patch_json(reader);
  if (!patch) return patch;
  if (auto end = reader.finish(); !end) return err(std::move(end).error());
  return patch;
}

}  // namespace vexora::api
