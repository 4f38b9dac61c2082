/*
 * Splits a tagged value into the index of its variant and the body holding that variant's fields.
 * An array carries the tag as its first element, an object under `shape.tag_key` at any position.
 * Input still in a reader goes through `read_tagged_json` and then `body_of`; a value already held
 * goes through `held_tagged`. Both routes end in a `TaggedBody`, which `held_body_fields` matches
 * against the fields of the chosen variant.
 */
#include "vexora/api/json/tagged.hpp"

#include <iterator>
#include <optional>
#include <string>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// The result is a position in `shape.variants`, so the order of that list decides what each index
// means. Names must match exactly.
JsonResult<std::size_t> variant_of(std::string_view name, const TaggedShape& shape) {
  for (std::size_t i = 0; i < shape.variants.size(); ++i) {
    if (shape.variants[i] == name) return i;
  }
  return err(json_error(text::unknown_variant(name, shape.variants)));
}

// The tag value from text: a string naming a variant.
JsonResult<std::size_t> read_tag(JsonReader& reader, const TaggedShape& shape) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  // Only a string will do here, even when the shape has an `index_text`; numeric tags are accepted
  // by `held_tag` alone.
  if (*c != '"') return err(reader.invalid_type("variant identifier"));
  auto name = reader.read_string();
  if (!name) return err(std::move(name).error());
  auto variant = variant_of(*name, shape);
  if (!variant) return err(reader.located(std::move(variant).error()));
  return *variant;
}

// A number counts as a variant index only if the shape sets `index_text` and the number is
// unsigned. With three variants, 2 is accepted and 3 is an invalid value; an i64 or f64 falls
// through to the type error.
JsonResult<std::size_t> held_tag(const JsonValue& tag, const TaggedShape& shape) {
  if (!shape.index_text.empty() && tag.kind() == JsonValue::Kind::number &&
      tag.as_number().kind == JsonNumber::Kind::u64) {
    // Compared at full width before the cast, so a huge number can't be narrowed into a valid
    // index.
    if (tag.as_number().u >= shape.variants.size()) {
      return err(json_error(text::invalid_value(describe(tag), shape.index_text)));
    }
    return static_cast<std::size_t>(tag.as_number().u);
  }
  if (tag.kind() != JsonValue::Kind::string) {
    return err(json_error(text::invalid_type(describe(tag), "variant identifier")));
  }
  return variant_of(tag.as_string(), shape);
}

}  // namespace

JsonResult<HeldTagged> read_tagged_json(JsonReader& reader, const TaggedShape& shape) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  HeldTagged held;
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
    bool first = true;
    auto more = reader.next_element(first);
    if (!more) return err(std::move(more).error());
    // An empty array has no tag element, so it is reported as a missing tag field and not as a
    // wrong length.
    if (!*more) return err(reader.error(text::missing_field(shape.tag_key)));
    auto variant = read_tag(reader, shape);
    if (!variant) return err(std::move(variant).error());
    held.variant = *variant;
    std::vector<JsonValue> items;
    for (;;) {
      more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      if (!*more) break;
      auto value = reader.read_held();
      if (!value) return err(std::move(value).error());
      items.push_back(std::move(*value));
    }
    held.rest = JsonValue::array(std::move(items));
    return held;
  }
  if (*c != '{') return err(reader.invalid_type(shape.record_type));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  bool seen_tag = false;
  // Other members are kept in input order, unknown and repeated keys included; `held_body_fields`
  // decides about those once the variant's fields are known.
  std::vector<JsonValue::Member> members;
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key_name();
    if (!key) return err(std::move(key).error());
    if (*key == shape.tag_key) {
      // Refused at the key, before the second value is looked at.
      if (seen_tag) return err(reader.error(text::duplicate_field(shape.tag_key)));
      seen_tag = true;
      if (auto r = reader.read_colon(); !r) return err(std::move(r).error());
      auto variant = read_tag(reader, shape);
      if (!variant) return err(std::move(variant).error());
      held.variant = *variant;
      continue;
    }
    if (auto r = reader.read_colon(); !r) return err(std::move(r).error());
    auto value = reader.read_held();
    if (!value) return err(std::move(value).error());
    members.emplace_back(std::move(*key), std::move(*value));
  }
  // The tag may be the last member, so its absence is certain only after the whole object has been
  // read.
  if (!seen_tag) return err(reader.error(text::missing_field(shape.tag_key)));
  held.rest = JsonValue::object(std::move(members));
  return held;
}

// The tag was left out of `held.rest`, so an array body starts at item 0. The result points into
// `held`, which must outlive it and stay in place.
TaggedBody body_of(const HeldTagged& held, const TaggedShape& shape) {
  return TaggedBody{held.variant, &held.rest, 0, shape.tag_key};
}

JsonResult<TaggedBody> held_tagged(const JsonValue& value, const TaggedShape& shape) {
  if (value.kind() == JsonValue::Kind::array) {
    if (value.items().empty()) return err(json_error(text::missing_field(shape.tag_key)));
    auto variant = held_tag(value.items().front(), shape);
    if (!variant) return err(std::move(variant).error());
    // The body is the whole array, tag included, so fields start at item 1. The result points at
    // `value`, which must outlive it.
    return TaggedBody{*variant, &value, 1, shape.tag_key};
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), shape.record_type)));
  }
  // The loop runs to the end even after a match, so a repeated tag is refused before the first one
  // is interpreted.
  std::optional<JsonValue> tag;
  for (const auto& [key, member] : value.members()) {
    if (key != shape.tag_key) continue;
    if (tag) return err(json_error(text::duplicate_field(shape.tag_key)));
    tag = member;
  }
  if (!tag) return err(json_error(text::missing_field(shape.tag_key)));
  auto variant = held_tag(*tag, shape);
  if (!variant) return err(std::move(variant).error());
  return TaggedBody{*variant, &value, 0, shape.tag_key};
}

// Slot i of the result belongs to `fields[i]`, whichever form the body has. An empty slot means an
// optional field was absent; a member that is present with null still fills its slot.
JsonResult<BodyFields> held_body_fields(const TaggedBody& body, std::span<const BodyField> fields,
                                        std::string_view variant_text) {
  BodyFields found;
  found.values.resize(fields.size());
  if (body.body->kind() == JsonValue::Kind::array) {
    // The iterator below points into this view, so the view needs a name that lives through the
    // loop.
    const auto items = body.body->items();
    // For `["a",1,2]` with `first_item` 1 this gives 2, the number of fields without the tag.
    const std::size_t found_count = items.size() - body.first_item;
    // An array must supply every field, optional ones too, since position is all that identifies
    // them.
    if (auto r = held_struct_length(found_count, fields.size(), variant_text); !r) {
      return err(std::move(r).error());
    }
    auto item = std::next(items.begin(), static_cast<std::ptrdiff_t>(body.first_item));
    for (std::size_t i = 0; i < fields.size(); ++i, ++item) found.values[i] = *item;
    return found;
  }
  for (const auto& [key, member] : body.body->members()) {
    // Needed for bodies from `held_tagged`, which still contain the tag member.
    if (key == body.tag_key) continue;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      if (found.values[i]) return err(json_error(text::duplicate_field(key)));
      found.values[i] = member;
      break;
    }
  }
  // With several fields missing, the error names the first in `fields` order.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!found.values[i] && !fields[i].optional) {
      return err(json_error(text::missing_field(fields[i].name)));
    }
  }
  return found;
}

}  // namespace vexora::api
