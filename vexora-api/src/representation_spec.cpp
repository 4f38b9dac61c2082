/*
 * Converts a representation spec to and from JSON and checks its common values. Both readers end
 * in read_spec, one after holding the text as a JsonValue, the other on a value it is given;
 * read_spec splits the value into common and form and passes common to read_common, which decodes
 * it field by field. The spec and its common part may each be an object or a positional array. A
 * Source travels down with the value because it affects the wording of one error. The form stays a
 * JsonValue throughout and is written back as such.
 */
#include "vexora/api/representation_spec.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "vexora/api/id_map.hpp"
#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// The order is part of the format: an index here is the position in the array form and the case
// number in read_common_field. The optional positions 4 and 5 and the required list in read_common
// use the same numbers, so all of them must change together.
constexpr std::array<std::string_view, 7> kCommonFields = {
    "structure", "target", "color", "opacity", "visual", "parameters", "visible"};

// Where the value came from decides the over-long array message.
enum class Source : bool { text, value };

// An array read from text is reported as having trailing characters, while one from a held value
// is reported with its actual length and the expected field count.
JsonError too_long(std::size_t size, std::size_t fields, Source source) {
  if (source == Source::text) return json_error(std::string(text::kTrailingCharacters));
  return json_error(text::invalid_length(size, text::in_sequence(fields)));
}

// Decodes one value into the member that `field` selects, an index into kCommonFields; the default
// case is therefore index 6, `visible`. On failure `common` may be partly filled, as when a later
// parameter is bad, and read_common then drops it.
JsonResult<void> read_common_field(const JsonValue& value, std::size_t field,
                                   RepresentationCommonSpec& common) {
  switch (field) {
    case 0: {
      if (value.is_null()) {
        common.structure.reset();
        return {};
      }
      auto id = held_id<StructureId>(value);
      if (!id) return err(std::move(id).error());
      common.structure = *id;
      return {};
    }
    case 1: {
      auto target = read_selection_buffered(value);
      if (!target) return err(std::move(target).error());
      common.target = std::move(*target);
      return {};
    }
    case 2: {
      auto color = read_color_spec_buffered(value);
      if (!color) return err(std::move(color).error());
      common.color = std::move(*color);
      return {};
    }
    case 3: {
      // Representation values keep an overflow as infinity for the value
      // checks to report.
      auto opacity = held_f32(value, F32Overflow::infinity);
      if (!opacity) return err(std::move(opacity).error());
      common.opacity = *opacity;
      return {};
    }
    case 4: {
      auto visual = read_optional_visual_buffered(&value);
      if (!visual) return err(std::move(visual).error());
      common.visual = std::move(*visual);
      return {};
    }
    case 5: {
      if (value.kind() != JsonValue::Kind::object) {
        return err(json_error(text::invalid_type(describe(value), "a map")));
      }
      // The map is rebuilt from this value alone. If a name occurs twice among the members, the
      // later value replaces the earlier one.
      common.parameters.clear();
      for (const auto& [name, member] : value.members()) {
        auto parameter = read_parameter_value_buffered(member);
        if (!parameter) return err(std::move(parameter).error());
        common.parameters.insert_or_assign(name, std::move(*parameter));
      }
      return {};
    }
    default: {
      auto visible = held_bool(value);
      if (!visible) return err(std::move(visible).error());
      common.visible = *visible;
      return {};
    }
  }
}

JsonResult<RepresentationCommonSpec> read_common(const JsonValue& value, Source source) {
  RepresentationCommonSpec common;
  if (value.kind() == JsonValue::Kind::array) {
    const auto& items = value.items();
    if (items.size() > kCommonFields.size()) {
      return err(too_long(items.size(), kCommonFields.size(), source));
    }
    // The loop runs over all seven positions, not over the items, so that a short array is
    // noticed. With four items, positions 4 and 5 are skipped and position 6, `visible`, fails
    // with a reported length of 6.
    for (std::size_t i = 0; i < kCommonFields.size(); ++i) {
      if (i < items.size()) {
        if (auto r = read_common_field(items[i], i, common); !r) return err(std::move(r).error());
        continue;
      }
      // `visual` and `parameters` default when the array ends before them.
      if (i == 4 || i == 5) continue;
      return err(json_error(
          text::invalid_length(i, "struct RepresentationCommonSpec with 7 elements")));
    }
    return common;
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), "struct RepresentationCommonSpec")));
  }
  std::array<bool, 7> seen{};
  for (const auto& [key, member] : value.members()) {
    std::size_t field = 0;
    while (field < kCommonFields.size() && kCommonFields[field] != key) ++field;
    // The search ran off the end of the table, so the key is unknown and its value is ignored
    // without being decoded.
    if (field == kCommonFields.size()) continue;
    if (seen[field]) return err(json_error(text::duplicate_field(key)));
    seen[field] = true;
    if (auto r = read_common_field(member, field, common); !r) return err(std::move(r).error());
  }
  // Only target, color, opacity and visible must be present; structure, visual and parameters keep
  // their defaults. This runs after the members are decoded, so a bad value is reported before a
  // missing field.
  for (const std::size_t required : {1, 2, 3, 6}) {
    if (!seen[required]) return err(json_error(text::missing_field(kCommonFields[required])));
  }
  return common;
}

// Checks only that the form is an object or an array and returns it unchanged; its tag and members
// are not looked at here.
JsonResult<JsonValue> read_form(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::object && value.kind() != JsonValue::Kind::array) {
    return err(json_error(
        text::invalid_type(describe(value), "internally tagged enum RepresentationFormSpec")));
  }
  return value;
}

JsonResult<RepresentationSpec> read_spec(const JsonValue& value, Source source) {
  // These point into `value` and copy nothing. A null entry also means "not seen yet", which is
  // how the object branch finds duplicate and missing keys.
  std::array<const JsonValue*, 2> parts{};
  if (value.kind() == JsonValue::Kind::array) {
    const auto& items = value.items();
    if (items.size() < 2) {
      return err(json_error(
          text::invalid_length(items.size(), "struct RepresentationSpec with 2 elements")));
    }
    if (items.size() > 2) return err(too_long(items.size(), 2, source));
    parts = {&items[0], &items[1]};
  } else if (value.kind() == JsonValue::Kind::object) {
    constexpr std::array<std::string_view, 2> kParts = {"common", "form"};
    for (const auto& [key, member] : value.members()) {
      // A key that matches neither name falls through the loop and is ignored.
      for (std::size_t i = 0; i < 2; ++i) {
        if (kParts[i] != key) continue;
        if (parts[i] != nullptr) return err(json_error(text::duplicate_field(key)));
        parts[i] = &member;
      }
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (parts[i] == nullptr) return err(json_error(text::missing_field(kParts[i])));
    }
  } else {
    return err(json_error(text::invalid_type(describe(value), "struct RepresentationSpec")));
  }
  RepresentationSpec spec;
  // The common part is decoded before the form whatever order the keys came in, so when both are
  // bad the error from common is the one returned.
  auto common = read_common(*parts[0], source);
  if (!common) return err(std::move(common).error());
  spec.common = std::move(*common);
  auto form = read_form(*parts[1]);
  if (!form) return err(std::move(form).error());
  spec.form = std::move(*form);
  return spec;
}

}  // namespace

// Reading does not call this, so a spec that was read successfully can still fail here. An opacity
// too large for a float, for example, is read as infinity and refused by the finiteness test
// below.
trevanix::core::Result<void, Error> RepresentationSpec::validate_values(
    const RepresentationSpec& spec) {
  if (auto r = ColorSpec::validate(spec.common.color); !r) return r;
  if (!spec.common.parameters.empty() && !spec.common.visual) {
    return err(Error::invalid_spec("visual parameter values require a visual style"));
  }
  const float opacity = spec.common.opacity;
  if (!std::isfinite(opacity) || opacity < 0.0f || opacity > 1.0f) {
    return err(Error::invalid_spec("opacity must be finite and between zero and one"));
  }
  return {};
}

void write_representation_spec_json(std::string& out, const RepresentationSpec& spec) {
  const RepresentationCommonSpec& c = spec.common;
  // All the writers append to the same string, so nested objects are closed from the inside out:
  // parameters before visible is written, and common before form.
  ObjectWriter object(out);
  ObjectWriter common(object.member("common"));
  std::string& structure = common.member("structure");
  if (c.structure) {
    write_u64(structure, c.structure->value);
  } else {
    structure += "null";
  }
  write_selection_json(common.member("target"), c.target);
  write_color_spec_json(common.member("color"), c.color);
  write_f32(common.member("opacity"), c.opacity);
  write_visual_field_json(common, c.visual);
  // The parameters member is written even when the map is empty.
  ObjectWriter parameters(common.member("parameters"));
  for (const auto& [name, value] : c.parameters) {
    write_parameter_value_json(parameters.member(name), value);
  }
  parameters.finish();
  common.member("visible") += c.visible ? "true" : "false";
  common.finish();
  write_json_value(object.member("form"), spec.form);
  object.finish();
}

JsonResult<RepresentationSpec> read_representation_spec_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // Any other first character is refused before the value is read into memory, so scalars never
  // reach read_spec from here.
  if (*c != '{' && *c != '[') return err(reader.invalid_type("struct RepresentationSpec"));
  auto held = reader.read_held();
  if (!held) return err(std::move(held).error());
  auto spec = read_spec(*held, Source::text);
  // read_spec works on the held value and knows nothing of the reader, so its error goes through
  // the reader here; the buffered variant returns it as it is.
  if (!spec) return err(reader.located(std::move(spec).error()));
  return spec;
}

JsonResult<RepresentationSpec> read_representation_spec_buffered(const JsonValue& value) {
  return read_spec(value, Source::value);
}

}  // namespace vexora::api
