/*
 * Reads representation specs from JSON text or from an already parsed value, and writes them back
 * as JSON. Both readers accept an object with named fields or a positional array and share the
 * field tables, so a table's order is also the array order. The common part is read straight from
 * the text, while a form is first held as a parsed value because its tag decides which fields it
 * has; from there both paths run through form_body. Unknown object keys are skipped, duplicate or
 * missing required fields are errors, and the first error ends the read.
 */
#include "vexora/api/representation/spec_json.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vexora/api/id_map.hpp"
#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"
#include "vexora/api/json/tagged.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/visual/expr_json.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;
using Form = RepresentationFormSpec;

// The index in this table is the field number that both field readers, the seen flags and
// common_required use. Moving an entry also changes the positional array form.
constexpr std::array<std::string_view, 7> kCommonFields = {
    "structure", "target", "color", "opacity", "visual", "parameters", "visible"};
constexpr std::string_view kCommonType = "struct RepresentationCommonSpec";
constexpr std::array<std::string_view, 2> kSpecParts = {"common", "form"};
constexpr std::string_view kSpecType = "struct RepresentationSpec";

// Fields that may be absent: "structure", "visual" and "parameters".
constexpr bool common_required(std::size_t field) { return field != 0 && field != 4 && field != 5; }

// Text never gives a form tag as an index; a parsed value may.
constexpr TaggedShape kFormFromText{"kind", "internally tagged enum RepresentationFormSpec",
                                    Form::kJsonNames};
// The limit of 11 matches the variants 0 to 10 in form_of_variant and has to change together with
// it.
constexpr TaggedShape kFormFromValue{"kind", "internally tagged enum RepresentationFormSpec",
                                     Form::kJsonNames, "variant index 0 <= i < 11"};

// Stores a successful read and drops its value type, so that readers of different types can share
// one result type in a switch. On error the target keeps its old value.
template <class T>
JsonResult<void> take(T& into, JsonResult<T> read) {
  if (!read) return err(std::move(read).error());
  into = std::move(*read);
  return {};
}

// --- The common part ---------------------------------------------------------

JsonResult<void> read_common_field_text(JsonReader& reader, std::size_t field,
                                        RepresentationCommonSpec& common) {
  // The case numbers follow kCommonFields, and the default stands for index 6, "visible". Callers
  // filter out unknown keys first, so no larger index arrives. A change here needs the same change
  // in read_common_field_held, or text and parsed input would accept different specs.
  switch (field) {
    case 0:
      return take(common.structure, read_optional_structure_id_json(reader));
    case 1:
      return take(common.target, read_selection_json(reader));
    case 2:
      return take(common.color, read_color_spec_json(reader));
    case 3:
      // An overflow stays infinite for the value checks to refuse.
      return take(common.opacity, reader.read_f32(F32Overflow::infinity));
    case 4:
      return take(common.visual, visual::read_optional_visual_json(reader));
    case 5:
      return take(common.parameters, visual::read_parameters_json(reader));
    default:
      return take(common.visible, reader.read_bool());
  }
}

JsonResult<void> read_common_field_held(const JsonValue& value, std::size_t field,
                                        RepresentationCommonSpec& common) {
  switch (field) {
    case 0: {
      // A null is read as having no target and passes here; prepare_appearance is what refuses a
      // spec without a structure.
      if (value.is_null()) {
        common.structure.reset();
        return {};
      }
      auto id = held_id<StructureId>(value);
      if (!id) return err(std::move(id).error());
      common.structure = *id;
      return {};
    }
    case 1:
      return take(common.target, read_selection_buffered(value));
    case 2:
      return take(common.color, read_color_spec_buffered(value));
    case 3:
      return take(common.opacity, held_f32(value, F32Overflow::infinity));
    case 4:
      return take(common.visual, visual::read_optional_visual_buffered(&value));
    case 5:
      return take(common.parameters, visual::read_parameters_buffered(value));
    default:
      return take(common.visible, held_bool(value));
  }
}

// The positional form ends early: "visual" and "parameters" take their
// defaults, but "visible" stays required, so arrays of four to six
// elements all report the length 6.
std::string short_common(std::size_t ended_at) {
  std::size_t length = ended_at;
  // An array that ends after five elements reports 6, while one that ends after two reports 2.
  if (ended_at >= 4) length = 6;
  return text::invalid_length(length, struct_with_elements(kCommonType, kCommonFields.size()));
}

JsonResult<RepresentationCommonSpec> common_from_held(const JsonValue& value) {
  RepresentationCommonSpec common;
  if (value.kind() == JsonValue::Kind::array) {
    const auto& items = value.items();
    // An array that is too long is refused before any element is read. The text reader cannot know
    // the length ahead, so there a bad element is reported first.
    if (items.size() > kCommonFields.size()) {
      return err(json_error(text::invalid_length(items.size(), text::in_sequence(7))));
    }
    for (std::size_t i = 0; i < kCommonFields.size(); ++i) {
      // A short array fails only when the loop reaches the gap, so a bad element before it takes
      // precedence.
      if (i == items.size()) return err(json_error(short_common(i)));
      if (auto r = read_common_field_held(items[i], i, common); !r) {
        return err(std::move(r).error());
      }
    }
    return common;
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), kCommonType)));
  }
  std::array<bool, 7> seen{};
  for (const auto& [key, member] : value.members()) {
    std::size_t field = 0;
    while (field < kCommonFields.size() && kCommonFields[field] != key) ++field;
    // Unknown keys are ignored, even when repeated, since they never reach the seen flags.
    if (field == kCommonFields.size()) continue;
    if (seen[field]) return err(json_error(text::duplicate_field(key)));
    seen[field] = true;
    if (auto r = read_common_field_held(member, field, common); !r) {
      return err(std::move(r).error());
    }
  }
  // Missing fields are reported in table order, so an empty object names "target", the first
  // required one.
  for (std::size_t field = 0; field < kCommonFields.size(); ++field) {
    if (common_required(field) && !seen[field]) {
      return err(json_error(text::missing_field(kCommonFields[field])));
    }
  }
  return common;
}

// --- The form ----------------------------------------------------------------

template <std::size_t N, class E>
JsonResult<void> read_style(const JsonValue& value, const std::array<std::string_view, N>& names,
                            E& into) {
  // The position of the name is cast to the enum, so the name table must list the enumerators in
  // order of value, starting from zero.
  auto named = [&](const std::string& name) -> JsonResult<void> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) {
        into = static_cast<E>(i);
        return {};
      }
    }
    return err(json_error(text::unknown_variant(name, names)));
  };
  if (value.kind() == JsonValue::Kind::string) return named(value.as_string());
  if (value.kind() == JsonValue::Kind::object) {
    // The object spelling has the style name as its single key and null or an empty object as the
    // value.
    const auto& members = value.members();
    if (members.size() != 1) {
      return err(json_error(text::invalid_value(describe(value), "map with a single key")));
    }
    // The name is checked ahead of the value, so an unknown style is reported even if its value is
    // wrong too. The target may already be set when the value check then fails; form_body discards
    // the whole form in that case.
    if (auto r = named(members[0].first); !r) return r;
    const JsonValue& unit = members[0].second;
    const bool empty_object = unit.kind() == JsonValue::Kind::object && unit.members().empty();
    if (!unit.is_null() && !empty_object) {
      return err(json_error(text::invalid_type(describe(unit), "unit")));
    }
    return {};
  }
  return err(json_error(text::invalid_type(describe(value), "string or map")));
}

JsonResult<void> read_size(const JsonValue& value, float& into) {
  // Sizes too large for an f32 stay infinite for the value checks.
  return take(into, held_f32(value, F32Overflow::infinity));
}

// The fields of the form in declaration order: `visit(name, read)` is called
// per field, where `read(value)` reads that field into the form.
template <class Visit>
void for_each_field(Form& form, Visit&& visit) {
  // The read callbacks hold references into the form, so they are valid only while it lives and
  // keeps the same alternative. Surface calls visit four times, the largest number, which sets the
  // size of the arrays in form_body. A member outside the names tried here would be neither read
  // nor required.
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Form::Cartoon>) {
          visit("width", [&v](const JsonValue& x) { return read_size(x, v.width); });
          visit("style",
                [&v](const JsonValue& x) { return read_style(x, kCartoonStyleNames, v.style); });
        } else if constexpr (std::is_same_v<T, Form::Surface>) {
          visit("surface",
                [&v](const JsonValue& x) { return read_style(x, kSurfaceKindNames, v.surface); });
          visit("style",
                [&v](const JsonValue& x) { return read_style(x, kSurfaceStyleNames, v.style); });
          visit("probe_radius", [&v](const JsonValue& x) { return read_size(x, v.probe_radius); });
          visit("isolevel", [&v](const JsonValue& x) { return read_size(x, v.isolevel); });
        } else if constexpr (std::is_same_v<T, Form::Points>) {
          visit("size", [&v](const JsonValue& x) { return read_size(x, v.size); });
        } else {
          if constexpr (requires { v.width; }) {
            visit("width", [&v](const JsonValue& x) { return read_size(x, v.width); });
          }
          if constexpr (requires { v.radius; }) {
            visit("radius", [&v](const JsonValue& x) { return read_size(x, v.radius); });
          }
          if constexpr (requires { v.bond_radius; }) {
            visit("bond_radius", [&v](const JsonValue& x) { return read_size(x, v.bond_radius); });
          }
        }
      },
      form.form());
}

// Builds the form with its default values so that for_each_field has an alternative to visit. The
// cases must follow the order of Form::kJsonNames, which the tag shapes use; the default takes 10
// and any larger number as well.
Form form_of_variant(std::size_t variant) {
  switch (variant) {
    case 0:
      return Form::Cartoon{};
    case 1:
      return Form::BallAndStick{};
    case 2:
      return Form::Spacefill{};
    case 3:
      return Form::Licorice{};
    case 4:
      return Form::Lines{};
    case 5:
      return Form::Points{};
    case 6:
      return Form::Surface{};
    case 7:
      return Form::NucleicAcid{};
    case 8:
      return Form::Bases{};
    case 9:
      return Form::BasePairs{};
    default:
      return Form::Glycan{};
  }
}

// Reads the field at `field` of the form's declaration order.
JsonResult<void> read_form_field(Form& form, std::size_t field, const JsonValue& value) {
  // The callbacks differ in type, so they cannot simply be put in an array and indexed; instead
  // the walk is repeated and the counter picks the one wanted. For a Surface, field 2 is
  // "probe_radius". An index past the last field would read nothing and leave the default result,
  // so callers keep it below the count.
  std::size_t i = 0;
  JsonResult<void> result;
  for_each_field(form, [&](std::string_view, auto&& read) {
    if (i++ == field) result = read(value);
  });
  return result;
}

// The named form's fields from the held rest of the object or array.
JsonResult<Form> form_body(const TaggedBody& body) {
  Form form = form_of_variant(body.variant);
  std::array<std::string_view, 4> names{};
  std::size_t count = 0;
  // A first walk only collects the names; their count then bounds both the array and the object
  // branch.
  for_each_field(form, [&](std::string_view name, auto&&) { names[count++] = name; });
  const JsonValue& rest = *body.body;
  if (rest.kind() == JsonValue::Kind::array) {
    const std::string variant_text =
        "struct variant RepresentationFormSpec::" + std::string(Form::kVariantNames[body.variant]);
    const auto& items = rest.items();
    // Elements before first_item are not form fields. With first_item at 1, a Cartoon array of
    // three elements leaves two, its width and style. This check has to pass before the loop,
    // which indexes without testing the size.
    if (auto r = held_struct_length(items.size() - body.first_item, count, variant_text); !r) {
      return err(std::move(r).error());
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (auto r = read_form_field(form, i, items[body.first_item + i]); !r) {
        return err(std::move(r).error());
      }
    }
    return form;
  }
  std::array<bool, 4> seen{};
  for (const auto& [key, member] : rest.members()) {
    // The tag has already chosen the variant, so it is not matched against the field names.
    if (key == body.tag_key) continue;
    std::size_t field = 0;
    while (field < count && names[field] != key) ++field;
    if (field == count) continue;
    if (seen[field]) return err(json_error(text::duplicate_field(key)));
    seen[field] = true;
    if (auto r = read_form_field(form, field, member); !r) return err(std::move(r).error());
  }
  // Every listed field is required, so no default that form_of_variant gave one of them survives a
  // successful read.
  for (std::size_t field = 0; field < count; ++field) {
    if (!seen[field]) return err(json_error(text::missing_field(names[field])));
  }
  return form;
}

// --- A representation from a parsed value ---------------------------------------

JsonResult<RepresentationSpec> spec_from_held(const JsonValue& value) {
  RepresentationSpec spec;
  auto read_part = [&spec](std::size_t part, const JsonValue& member) {
    return part == 0 ? take(spec.common, common_from_held(member))
                     : take(spec.form, read_representation_form_buffered(member));
  };
  if (value.kind() == JsonValue::Kind::array) {
    // Element by element, as from text: a bad common part is refused before
    // a missing form.
    const auto& items = value.items();
    if (items.size() > 2) {
      return err(json_error(text::invalid_length(items.size(), text::in_sequence(2))));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // With a single element the common part is read first, and only then is the length reported
      // as 1.
      if (i == items.size()) {
        return err(json_error(text::invalid_length(i, struct_with_elements(kSpecType, 2))));
      }
      if (auto r = read_part(i, items[i]); !r) return err(std::move(r).error());
    }
    return spec;
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), kSpecType)));
  }
  std::array<bool, 2> seen{};
  for (const auto& [key, member] : value.members()) {
    std::size_t part = 0;
    while (part < 2 && kSpecParts[part] != key) ++part;
    if (part == 2) continue;
    // A repeat is refused before its value is read, so it cannot overwrite the part already
    // stored.
    if (seen[part]) return err(json_error(text::duplicate_field(key)));
    seen[part] = true;
    if (auto r = read_part(part, member); !r) return err(std::move(r).error());
  }
  for (std::size_t part = 0; part < 2; ++part) {
    if (!seen[part]) return err(json_error(text::missing_field(kSpecParts[part])));
  }
  return spec;
}

// --- Writing -------------------------------------------------------------------

void write_form(std::string& out, const Form& form) {
  // Writes the same member names that for_each_field reads, so a form field added to one must be
  // added to the other. The enum values index the name tables directly and therefore have to be
  // valid enumerators.
  ObjectWriter object(out);
  write_json_string(object.member("kind"), Form::kJsonNames[static_cast<std::size_t>(form.kind())]);
  auto size = [&](std::string_view key, float value) { write_f32(object.member(key), value); };
  auto name = [&](std::string_view key, std::string_view value) {
    write_json_string(object.member(key), value);
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Form::Cartoon>) {
          size("width", v.width);
          name("style", kCartoonStyleNames[static_cast<std::size_t>(v.style)]);
        } else if constexpr (std::is_same_v<T, Form::Surface>) {
          name("surface", kSurfaceKindNames[static_cast<std::size_t>(v.surface)]);
          name("style", kSurfaceStyleNames[static_cast<std::size_t>(v.style)]);
          size("probe_radius", v.probe_radius);
          size("isolevel", v.isolevel);
        } else if constexpr (std::is_same_v<T, Form::Points>) {
          size("size", v.size);
        } else {
          if constexpr (requires { v.width; }) size("width", v.width);
          if constexpr (requires { v.radius; }) size("radius", v.radius);
          if constexpr (requires { v.bond_radius; }) size("bond_radius", v.bond_radius);
        }
      },
      form.form());
  object.finish();
}

}  // namespace

void write_representation_spec_json(std::string& out, const RepresentationSpec& spec) {
  const RepresentationCommonSpec& c = spec.common;
  ObjectWriter object(out);
  // The inner writer must be finished before the outer one opens "form", since both append to the
  // same output.
  ObjectWriter common(object.member("common"));
  std::string& structure = common.member("structure");
  if (c.structure) {
    write_u64(structure, c.structure->value);
  } else {
    // An absent target is written as an explicit null, which reads back as absent.
    structure += "null";
  }
  write_selection_json(common.member("target"), c.target);
  write_color_spec_json(common.member("color"), c.color);
  write_f32(common.member("opacity"), c.opacity);
  visual::write_visual_field_json(common, c.visual);
  visual::write_parameters_json(c.parameters, common.member("parameters"));
  common.member("visible") += c.visible ? "true" : "false";
  common.finish();
  write_form(object.member("form"), spec.form);
  object.finish();
}

JsonResult<RepresentationCommonSpec> read_representation_common_json(JsonReader& reader) {
  // The first character picks the layout: a bracket for the positional array, a brace for named
  // fields. Anything else is a type error.
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  RepresentationCommonSpec common;
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
    bool first = true;
    for (std::size_t i = 0; i < kCommonFields.size(); ++i) {
      auto more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      if (!*more) return err(reader.error(short_common(i)));
      if (auto r = read_common_field_text(reader, i, common); !r) return err(std::move(r).error());
    }
    if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
    return common;
  }
  if (*c != '{') return err(reader.invalid_type(kCommonType));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  std::array<bool, 7> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key_name();
    if (!key) return err(std::move(key).error());
    std::size_t field = 0;
    while (field < kCommonFields.size() && kCommonFields[field] != *key) ++field;
    // The bounds test guards the seen array, as an unknown key has index 7. A duplicate is raised
    // before its colon and value are consumed.
    if (field < kCommonFields.size() && seen[field]) {
      return err(reader.error(text::duplicate_field(*key)));
    }
    if (auto r = reader.read_colon(); !r) return err(std::move(r).error());
    if (field == kCommonFields.size()) {
      // The value still has to be consumed, or next_member would start in the middle of this
      // member.
      if (auto r = reader.skip_value(); !r) return err(std::move(r).error());
      continue;
    }
    seen[field] = true;
    if (auto r = read_common_field_text(reader, field, common); !r) {
      return err(std::move(r).error());
    }
  }
  for (std::size_t field = 0; field < kCommonFields.size(); ++field) {
    if (common_required(field) && !seen[field]) {
      return err(reader.error(text::missing_field(kCommonFields[field])));
    }
  }
  return common;
}

JsonResult<RepresentationFormSpec> read_representation_form_json(JsonReader& reader) {
  // The tag may follow the fields it governs, so the form cannot be decoded field by field as the
  // text arrives; it is held whole and decoded afterwards.
  auto held = read_tagged_json(reader, kFormFromText);
  if (!held) return err(std::move(held).error());
  auto form = form_body(body_of(*held, kFormFromText));
  // form_body works without the reader, so its errors are passed through located() here before
  // they leave.
  if (!form) return err(reader.located(std::move(form).error()));
  return form;
}

JsonResult<RepresentationSpec> read_representation_spec_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  RepresentationSpec spec;
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
    bool first = true;
    for (std::size_t i = 0; i < 2; ++i) {
      auto more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      // As with a parsed value, a missing form is noticed only after the common part was read, so
      // a bad common part is reported first.
      if (!*more) {
        return err(reader.error(text::invalid_length(i, struct_with_elements(kSpecType, 2))));
      }
      auto r = i == 0 ? take(spec.common, read_representation_common_json(reader))
                      : take(spec.form, read_representation_form_json(reader));
      if (!r) return err(std::move(r).error());
    }
    if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
    return spec;
  }
  if (*c != '{') return err(reader.invalid_type(kSpecType));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  std::array<bool, 2> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key_name();
    if (!key) return err(std::move(key).error());
    std::size_t part = 0;
    while (part < 2 && kSpecParts[part] != *key) ++part;
    if (part < 2 && seen[part]) return err(reader.error(text::duplicate_field(*key)));
    if (auto r = reader.read_colon(); !r) return err(std::move(r).error());
    if (part == 2) {
      if (auto r = reader.skip_value(); !r) return err(std::move(r).error());
      continue;
    }
    seen[part] = true;
    auto r = part == 0 ? take(spec.common, read_representation_common_json(reader))
                       : take(spec.form, read_representation_form_json(reader));
    if (!r) return err(std::move(r).error());
  }
  // The two parts may come in either order; if both are missing, "common" is the one reported.
  for (std::size_t part = 0; part < 2; ++part) {
    if (!seen[part]) return err(reader.error(text::missing_field(kSpecParts[part])));
  }
  return spec;
}

JsonResult<RepresentationSpec> read_representation_spec_buffered(const JsonValue& value) {
  return spec_from_held(value);
}

JsonResult<RepresentationCommonSpec> read_representation_common_buffered(const JsonValue& value) {
  return common_from_held(value);
}

JsonResult<RepresentationFormSpec> read_representation_form_buffered(const JsonValue& value) {
  // Uses the shape that also takes a variant index as the tag, which the text path does not offer.
  // Errors go back as they are, since there is no reader to locate them with.
  auto body = held_tagged(value, kFormFromValue);
  if (!body) return err(std::move(body).error());
  return form_body(*body);
}

}  // namespace vexora::api
