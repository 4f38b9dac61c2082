/*
 * Reads and writes visual styles and parameter values as held JSON objects. The readers check that
 * the value is an object and do not look at its members; the writers put the held JSON back out.
 * The text path peeks at the first character before holding the value, while the buffered paths
 * share one kind check on a value already held.
 */
#include "vexora/api/visual_style.hpp"

#include <utility>

#include "vexora/api/json/messages.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// Gives back a value of its own, so callers can move it into their result while the argument stays
// as it was. `type` is used just for the refusal's wording.
JsonResult<JsonValue> held_object(const JsonValue& value, std::string_view type) {
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), type)));
  }
  return value;
}

}  // namespace

trevanix::core::Result<void, Error> VisualStyle::compile(const VisualStyle&) { return {}; }

JsonResult<std::optional<VisualStyle>> read_optional_visual_json(JsonReader& reader) {
  // Two answers in one: a failed result is a read error, while a good result holding false means
  // another value follows.
  auto none = reader.take_null();
  if (!none) return err(std::move(none).error());
  if (*none) return std::optional<VisualStyle>();
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // Refusing on the first character means a long array or string is not held just to be rejected.
  if (*c != '{') return err(reader.invalid_type("struct VisualStyle"));
  auto held = reader.read_held();
  if (!held) return err(std::move(held).error());
  return std::optional<VisualStyle>(VisualStyle{std::move(*held)});
}

JsonResult<std::optional<VisualStyle>> read_optional_visual_buffered(const JsonValue* value) {
  // An absent member (null pointer) and an explicit JSON null both mean no style. The pointer test
  // has to come first, before the dereference.
  if (value == nullptr || value->is_null()) return std::optional<VisualStyle>();
  auto held = held_object(*value, "struct VisualStyle");
  if (!held) return err(std::move(held).error());
  return std::optional<VisualStyle>(VisualStyle{std::move(*held)});
}

void write_visual_field_json(ObjectWriter& object, const std::optional<VisualStyle>& visual) {
  // The key is written before the branch, so a missing style still gives `"visual":null`. One
  // value must follow it in `out`.
  std::string& out = object.member("visual");
  if (visual) {
    write_json_value(out, visual->json);
  } else {
    out += "null";
  }
}

JsonResult<ParameterValue> read_parameter_value_buffered(const JsonValue& value) {
  auto held = held_object(value, "struct ParameterValue");
  if (!held) return err(std::move(held).error());
  return ParameterValue{std::move(*held)};
}

JsonResult<std::optional<ParameterValue>> read_optional_parameter_value_buffered(
    const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<ParameterValue>();
  // Goes through the required reader, so both forms refuse a non-object with the same message.
  auto held = read_parameter_value_buffered(*value);
  if (!held) return err(std::move(held).error());
  return std::optional<ParameterValue>(std::move(*held));
}

void write_parameter_value_json(std::string& out, const ParameterValue& value) {
  write_json_value(out, value.json);
}

}  // namespace vexora::api
