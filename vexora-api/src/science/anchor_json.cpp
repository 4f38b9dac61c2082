/*
 * Reads and writes anchors, measurements and scientific interactions as JSON whose variant is
 * chosen by a tag member. Each type can be read from a JsonReader or from an already held
 * JsonValue; both ways end in the same body function, so they accept the same content, and only
 * the first adds a position to errors found in the body. A body function takes its fields by index
 * from fields_of, converts them in order and calls finish last. Measurements and interactions read
 * their anchors through the buffered anchor reader, and writing nests in the same way.
 */
#include "vexora/api/science/anchor_json.hpp"

#include <span>
#include <utility>
#include <vector>

#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/tagged.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// The position of a name is the variant number, which anchor_body casts to Anchor::Kind, so the
// order must follow that enum.
constexpr std::array<std::string_view, 2> kAnchorNames = {"world", "selection"};
// Used in both directions: reading casts the index to MeasurementSpec::Kind, and writing looks the
// name up by the index of the held variant. Enum, variant and table must share one order.
constexpr std::array<std::string_view, 3> kMeasurementNames = {"distance", "angle", "dihedral"};
constexpr std::array<std::string_view, 1> kModeNames = {"explicit"};
// Indexed directly by InteractionKind, and a found index is cast back to it, so entries have to
// stay in enum order.
constexpr std::array<std::string_view, kInteractionKindCount> kInteractionNames = {
    "hydrogen_bond", "salt_bridge",        "pi_stacking", "cation_pi",
    "hydrophobic",   "metal_coordination", "contact"};

// Besides the tag's key and the names, a shape carries the texts used for errors; the number in
// the index text has to match the size of the name table.
constexpr TaggedShape kAnchorShape{"kind", "internally tagged enum Anchor", kAnchorNames,
                                   "variant index 0 <= i < 2"};
constexpr TaggedShape kMeasurementShape{"kind", "internally tagged enum MeasurementSpec",
                                        kMeasurementNames, "variant index 0 <= i < 3"};
constexpr TaggedShape kInteractionShape{"mode", "internally tagged enum ScientificInteractionSpec",
                                        kModeNames, "variant index 0 <= i < 1"};

// The body functions pick fields by position in these lists, for example structure as 0 and
// selection as 1. The same order applies to bodies given as arrays.
constexpr std::array<BodyField, 1> kWorldFields = {{{"position"}}};
constexpr std::array<BodyField, 2> kSelectionFields = {{{"structure"}, {"selection"}}};
constexpr std::array<BodyField, 1> kMeasurementFields = {{{"anchors"}}};
// The member "kind" is the interaction kind here, not the tag; the tag of this type is "mode".
constexpr std::array<BodyField, 2> kExplicitFields = {{{"kind"}, {"endpoints"}}};

void write_position(std::string& out, const std::array<float, 3>& p) {
  out += '[';
  write_f32(out, p[0]);
  out += ',';
  write_f32(out, p[1]);
  out += ',';
  write_f32(out, p[2]);
  out += ']';
}

template <std::size_t N>
void write_anchor_array(std::string& out, const std::array<Anchor, N>& anchors) {
  out += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) out += ',';
    write_anchor_json(anchors[i], out);
  }
  out += ']';
}

std::string array_text(std::size_t n) { return "an array of length " + std::to_string(n); }

// Three numbers, each the nearest f32 (beyond the range: an infinity).
JsonResult<std::array<float, 3>> read_position(const JsonValue& value) {
  // Refusals come in a fixed order: wrong type, too few items, a bad number, and surplus items
  // last. With four items of which the second is bad, the bad number is reported, not the length
  // of 4.
  if (value.kind() != JsonValue::Kind::array) {
    return err(json_error(text::invalid_type(describe(value), array_text(3))));
  }
  const auto& items = value.items();
  if (items.size() < 3) return err(json_error(text::invalid_length(items.size(), array_text(3))));
  std::array<float, 3> position{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto x = held_f32(items[i], F32Overflow::infinity);
    if (!x) return err(std::move(x).error());
    position[i] = *x;
  }
  if (items.size() > 3) {
    return err(json_error(text::invalid_length(items.size(), text::in_sequence(3))));
  }
  return position;
}

// Exactly N anchors; surplus elements are refused after the N were read and
// are not examined.
template <std::size_t N>
JsonResult<std::array<Anchor, N>> read_anchor_array(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::array) {
    return err(json_error(text::invalid_type(describe(value), array_text(N))));
  }
  const auto& items = value.items();
  // Too short a list is refused before any anchor is read, which also keeps the indexing below
  // within bounds.
  if (items.size() < N) return err(json_error(text::invalid_length(items.size(), array_text(N))));
  std::array<Anchor, N> anchors;
  for (std::size_t i = 0; i < N; ++i) {
    auto anchor = read_anchor_buffered(items[i]);
    if (!anchor) return err(std::move(anchor).error());
    anchors[i] = std::move(*anchor);
  }
  if (items.size() > N) {
    return err(json_error(text::invalid_length(items.size(), text::in_sequence(N))));
  }
  return anchors;
}

// A variant's field values. An over-long positional list is refused only
// after its fields were read, so a bad field is reported first: the caller
// reads the fields, then calls `finish`.
struct Fields {
  std::vector<JsonValue> values;  // every field of these variants is required
  // Zero can mark the normal case because an over-long list has more items than the variant has
  // fields, and every variant here has at least one.
  std::size_t length = 0;         // of an over-long list, else 0

  const JsonValue& operator[](std::size_t i) const { return values[i]; }
  JsonResult<void> finish() const {
    if (length == 0) return {};
    return err(json_error(text::invalid_length(length, text::in_sequence(values.size()))));
  }
};

// Collects the field values of a variant in the order of `fields`. An over-long array is cut to
// the known fields and its length remembered for finish; objects, and arrays that are not too
// long, go through held_body_fields.
JsonResult<Fields> fields_of(const TaggedBody& body, std::span<const BodyField> fields,
                             std::string_view variant_text) {
  Fields out;
  if (body.body->kind() == JsonValue::Kind::array) {
    const auto items = body.body->items();
    // Items before first_item are not part of the body, and first_item must not exceed the item
    // count, as the subtraction is unsigned. With four items, first_item 1 and two known fields,
    // found is 3: items 1 and 2 are kept and length becomes 3.
    const std::size_t found = items.size() - body.first_item;
    if (found > fields.size()) {
      auto item = std::next(items.begin(), static_cast<std::ptrdiff_t>(body.first_item));
      for (std::size_t i = 0; i < fields.size(); ++i, ++item) out.values.push_back(*item);
      out.length = found;
      return out;
    }
  }
  auto values = held_body_fields(body, fields, variant_text);
  if (!values) return err(std::move(values).error());
  // Each entry is dereferenced without a test, which holds only while the fields in the lists
  // above are required ones. An optional field would need its own handling here.
  for (auto& value : values->values) out.values.push_back(std::move(*value));
  return out;
}

JsonResult<Anchor> anchor_body(const TaggedBody& body) {
  // There are only two anchor names, so whatever is not world is read as a selection below.
  if (static_cast<Anchor::Kind>(body.variant) == Anchor::Kind::world) {
    auto fields = fields_of(body, kWorldFields, "struct variant Anchor::World");
    if (!fields) return err(std::move(fields).error());
    auto position = read_position((*fields)[0]);
    if (!position) return err(std::move(position).error());
    // Comes after the position was converted, so that a bad position is reported ahead of surplus
    // items.
    if (auto r = fields->finish(); !r) return err(std::move(r).error());
    return Anchor{Anchor::World{*position}};
  }
  auto fields = fields_of(body, kSelectionFields, "struct variant Anchor::Selection");
  if (!fields) return err(std::move(fields).error());
  auto structure = held_u64((*fields)[0]);
  if (!structure) return err(std::move(structure).error());
  auto selection = read_selection_buffered((*fields)[1]);
  if (!selection) return err(std::move(selection).error());
  if (auto r = fields->finish(); !r) return err(std::move(r).error());
  return Anchor{Anchor::Selection{StructureId{*structure}, std::move(*selection)}};
}

// N has to be the size of the anchors array in Variant, which is initialized straight from the
// array read here.
template <class Variant, std::size_t N>
JsonResult<MeasurementSpec> measurement_of(const TaggedBody& body, std::string_view variant_text) {
  auto fields = fields_of(body, kMeasurementFields, variant_text);
  if (!fields) return err(std::move(fields).error());
  auto anchors = read_anchor_array<N>((*fields)[0]);
  if (!anchors) return err(std::move(anchors).error());
  if (auto r = fields->finish(); !r) return err(std::move(r).error());
  return MeasurementSpec{Variant{std::move(*anchors)}};
}

JsonResult<MeasurementSpec> measurement_body(const TaggedBody& body) {
  switch (static_cast<MeasurementSpec::Kind>(body.variant)) {
    case MeasurementSpec::Kind::distance:
      return measurement_of<MeasurementSpec::Distance, 2>(
          body, "struct variant MeasurementSpec::Distance");
    case MeasurementSpec::Kind::angle:
      return measurement_of<MeasurementSpec::Angle, 3>(body,
                                                       "struct variant MeasurementSpec::Angle");
    case MeasurementSpec::Kind::dihedral:
      // Dihedral leaves the switch for the return below, so the function has a return value on
      // every path without a default case.
      break;
  }
  return measurement_of<MeasurementSpec::Dihedral, 4>(body,
                                                      "struct variant MeasurementSpec::Dihedral");
}

JsonResult<ScientificInteractionSpec> interaction_body(const TaggedBody& body) {
  auto fields =
      fields_of(body, kExplicitFields, "struct variant ScientificInteractionSpec::Explicit");
  if (!fields) return err(std::move(fields).error());
  // The kind is converted before the endpoints, so when both are bad the error is about the kind.
  auto kind = read_interaction_kind_buffered((*fields)[0]);
  if (!kind) return err(std::move(kind).error());
  auto endpoints = read_anchor_array<2>((*fields)[1]);
  if (!endpoints) return err(std::move(endpoints).error());
  if (auto r = fields->finish(); !r) return err(std::move(r).error());
  return ScientificInteractionSpec{*kind, std::move(*endpoints)};
}

// Matches the name exactly against the table and casts its index; an unknown name is refused with
// the table as the list of choices.
JsonResult<InteractionKind> interaction_named(std::string_view name) {
  for (std::size_t i = 0; i < kInteractionNames.size(); ++i) {
    if (kInteractionNames[i] == name) return static_cast<InteractionKind>(i);
  }
  return err(json_error(text::unknown_variant(name, kInteractionNames)));
}

// Text: the tag and the held members, then the body read from them; a
// refusal from the held members takes the reader's position.
template <class T, class Body>
JsonResult<T> read_text(JsonReader& reader, const TaggedShape& shape, Body&& body) {
  // Errors from this call are passed on as they are; only those from the body, which works on held
  // values without knowing where they stood in the text, get the reader's position.
  auto held = read_tagged_json(reader, shape);
  if (!held) return err(std::move(held).error());
  auto value = body(body_of(*held, shape));
  if (!value) return err(reader.located(std::move(value).error()));
  return value;
}

// Counterpart of read_text for values already in memory. No position is added to errors, as there
// is no reader here to supply one.
template <class T, class Body>
JsonResult<T> read_held(const JsonValue& value, const TaggedShape& shape, Body&& body) {
  auto tagged = held_tagged(value, shape);
  if (!tagged) return err(std::move(tagged).error());
  return body(*tagged);
}

}  // namespace

std::string_view interaction_kind_name(InteractionKind kind) {
  // Not range-checked: the kind must be one of the enumerators covered by the table.
  return kInteractionNames[static_cast<std::size_t>(kind)];
}

void write_anchor_json(const Anchor& anchor, std::string& out) {
  ObjectWriter object(out);
  // The tag is written first and the names match kAnchorNames, which is what the readers look up.
  if (const auto* world = std::get_if<Anchor::World>(&anchor.value)) {
    write_json_string(object.member("kind"), "world");
    write_position(object.member("position"), world->position);
  } else {
    const auto& selection = std::get<Anchor::Selection>(anchor.value);
    write_json_string(object.member("kind"), "selection");
    write_u64(object.member("structure"), selection.structure.value);
    write_selection_json(object.member("selection"), selection.selection);
  }
  object.finish();
}

void write_measurement_spec_json(const MeasurementSpec& spec, std::string& out) {
  ObjectWriter object(out);
  write_json_string(object.member("kind"), kMeasurementNames[spec.value.index()]);
  // The number of anchors follows from the variant held: two for a distance, three for an angle,
  // four for a dihedral.
  std::visit([&](const auto& m) { write_anchor_array(object.member("anchors"), m.anchors); },
             spec.value);
  object.finish();
}

// Lets a caller that builds its own object add a pair of anchors under a key of its choice, in the
// array layout that the anchor readers expect.
void write_anchor_pair_field_json(ObjectWriter& object, std::string_view key,
                                  const std::array<Anchor, 2>& anchors) {
  write_anchor_array(object.member(key), anchors);
}

void write_scientific_interaction_json(const ScientificInteractionSpec& spec, std::string& out) {
  ObjectWriter object(out);
  // The tag has this one value, so it is written as a constant rather than looked up.
  write_json_string(object.member("mode"), "explicit");
  write_json_string(object.member("kind"), interaction_kind_name(spec.kind));
  write_anchor_pair_field_json(object, "endpoints", spec.endpoints);
  object.finish();
}

JsonResult<Anchor> read_anchor_json(JsonReader& reader) {
  return read_text<Anchor>(reader, kAnchorShape, anchor_body);
}
JsonResult<MeasurementSpec> read_measurement_spec_json(JsonReader& reader) {
  return read_text<MeasurementSpec>(reader, kMeasurementShape, measurement_body);
}
JsonResult<ScientificInteractionSpec> read_scientific_interaction_json(JsonReader& reader) {
  return read_text<ScientificInteractionSpec>(reader, kInteractionShape, interaction_body);
}

// Also the step by which read_anchor_array reads each nested anchor, so a change here affects
// measurements and interactions too.
JsonResult<Anchor> read_anchor_buffered(const JsonValue& value) {
  return read_held<Anchor>(value, kAnchorShape, anchor_body);
}
JsonResult<MeasurementSpec> read_measurement_spec_buffered(const JsonValue& value) {
  return read_held<MeasurementSpec>(value, kMeasurementShape, measurement_body);
}
JsonResult<ScientificInteractionSpec> read_scientific_interaction_buffered(
    const JsonValue& value) {
  return read_held<ScientificInteractionSpec>(value, kInteractionShape, interaction_body);
}

// A kind may be plain text or an object with one member whose name is the kind: "contact",
// {"contact": null} and {"contact": {}} give the same result.
JsonResult<InteractionKind> read_interaction_kind_buffered(const JsonValue& value) {
  if (value.kind() == JsonValue::Kind::string) return interaction_named(value.as_string());
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), "string or map")));
  }
  // Refuses the empty object as well as several members, so front() below has an element to
  // return.
  if (value.members().size() != 1) {
    return err(json_error(text::invalid_value("map", "map with a single key")));
  }
  const auto& [name, unit] = value.members().front();
  // The name is judged before its value, so an unknown name is reported even when the value would
  // be refused too.
  auto kind = interaction_named(name);
  if (!kind) return kind;
  const bool empty_object = unit.kind() == JsonValue::Kind::object && unit.members().empty();
  if (!unit.is_null() && !empty_object) {
    return err(json_error(text::invalid_type(describe(unit), "unit")));
  }
  return kind;
}

}  // namespace vexora::api
