// Records tagged by one member ("op", "kind"): in the object form the tag may
// stand anywhere, so every other member is held as a parsed value until the
// object ends and the variant is known; in the array form the tag is the
// first element and the fields follow by position. Text and already parsed
// values go through the same body reader, so both accept the same documents.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"

namespace vexora::api {

struct TaggedShape {
  std::string_view tag_key;      // "op", "kind"
  std::string_view record_type;  // "internally tagged enum PatchOperation"
  std::span<const std::string_view> variants;  // tag names in variant order
  // Non-empty when a parsed value may give the tag as the variant's index
  // ("variant index 0 <= i < 3" refuses one past the last); text never may.
  std::string_view index_text{};
};

// The variant named by the tag and a view of the record's other content: the
// held object (members under `tag_key` skipped) or array (from `first_item`).
struct TaggedBody {
  std::size_t variant = 0;
  const JsonValue* body = nullptr;
  std::size_t first_item = 0;
  std::string_view tag_key;
};

// From text: the variant and the held rest, which the caller keeps alive while
// it reads the body through a `TaggedBody` pointing at it.
struct HeldTagged {
  std::size_t variant = 0;
  JsonValue rest;  // object of the other members, or array of the other elements
};
JsonResult<HeldTagged> read_tagged_json(JsonReader& reader, const TaggedShape& shape);
TaggedBody body_of(const HeldTagged& held, const TaggedShape& shape);

// From a parsed value; the body views `value`.
JsonResult<TaggedBody> held_tagged(const JsonValue& value, const TaggedShape& shape);

struct BodyField {
  std::string_view name;
  bool optional = false;  // absent in the object form gives nullptr
};

// The values of a variant's fields in declaration order; `[i]` is nullptr
// for an optional field that is absent.
struct BodyFields {
  std::vector<std::optional<JsonValue>> values;

  const JsonValue* operator[](std::size_t i) const { return values[i] ? &*values[i] : nullptr; }
  std::size_t size() const { return values.size(); }
};

// The values of a variant's fields in declaration order. Object form: a
// repeated field is refused, other keys are dropped unread, the first missing
// required field is refused. Array form: exactly one element per field;
// fewer give "invalid length {found}, expected {variant_text} with N
// elements", more "... expected N elements in sequence".
JsonResult<BodyFields> held_body_fields(const TaggedBody& body, std::span<const BodyField> fields,
                                        std::string_view variant_text);

}  // namespace vexora::api
