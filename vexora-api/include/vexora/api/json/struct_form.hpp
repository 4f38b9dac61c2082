// Plain records (no tag) of a fixed field list, read from text or from a held
// value in either of their two forms: an array holding every field in
// declaration order, or an object whose unknown keys are skipped. Every such
// record refuses the same way, so the refusals are written once here:
// a short array "invalid length {i}, expected {name} with N elements", a long
// one "... expected N elements in sequence", a repeated key "duplicate field",
// an absent required field "missing field", any other value "invalid type".
// Fields are read as they are met, so a bad value refuses before a later
// repeated or missing field would.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"

namespace vexora::api {

// Records have a handful of fields; a fixed bound keeps the readers
// allocation-free.
inline constexpr std::size_t kMaxStructFields = 8;

struct StructShape {
  std::string_view name;                     // "struct Camera"
  std::span<const std::string_view> fields;  // declaration order
  std::size_t required = 0;                  // the first `required` fields may not be absent
  // Most records refuse a repeated key at the key itself; cameras refuse it
  // after its colon, and their error positions are kept.
  bool repeat_after_colon = false;
};

// "{name} with N elements": what a short array form was expected to be.
std::string struct_with_elements(std::string_view name, std::size_t count);

// Index of `key` among the shape's fields, or the field count for none.
std::size_t struct_field_index(const StructShape& shape, std::string_view key);

// Reads the record's fields from text; `read_field(std::size_t field)` reads
// one value and returns JsonResult<void>.
template <class ReadField>
JsonResult<void> read_struct_json(JsonReader& reader, const StructShape& shape,
                                  ReadField&& read_field) {
  const auto c = reader.peek_value();
  if (!c) return trevanix::core::err(c.error());
  const std::size_t count = shape.fields.size();
  assert(count <= kMaxStructFields);
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return r;
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      auto more = reader.next_element(first);
      if (!more) return trevanix::core::err(std::move(more).error());
      if (!*more) {
        return trevanix::core::err(reader.error(json_text::invalid_length(
            static_cast<std::uint64_t>(i), struct_with_elements(shape.name, count))));
      }
      if (auto r = read_field(i); !r) return r;
    }
    return reader.close_array(first);
  }
  if (*c != '{') return trevanix::core::err(reader.invalid_type(shape.name));
  if (auto r = reader.enter_object(); !r) return r;
  std::array<bool, kMaxStructFields> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return trevanix::core::err(std::move(more).error());
    if (!*more) break;
    auto key = shape.repeat_after_colon ? reader.read_key() : reader.read_key_name();
    if (!key) return trevanix::core::err(std::move(key).error());
    const std::size_t field = struct_field_index(shape, *key);
    if (field < count && seen[field]) {
      return trevanix::core::err(reader.error(json_text::duplicate_field(*key)));
    }
    if (!shape.repeat_after_colon) {
      if (auto r = reader.read_colon(); !r) return r;
    }
    if (field == count) {
      if (auto r = reader.skip_value(); !r) return r;
      continue;
    }
    seen[field] = true;
    if (auto r = read_field(field); !r) return r;
  }
  for (std::size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) {
      return trevanix::core::err(reader.error(json_text::missing_field(shape.fields[i])));
    }
  }
  return {};
}

// The held array form's length check: exactly `count` elements, where `name`
// is the record's type text ("struct ScalarProperty").
JsonResult<void> held_struct_length(std::size_t found, std::size_t count, std::string_view name);

// Reads the record's fields from a held value; `held_field(std::size_t field,
// const JsonValue& value)` returns JsonResult<void>.
template <class HeldField>
JsonResult<void> held_struct(const JsonValue& value, const StructShape& shape,
                             HeldField&& held_field) {
  const std::size_t count = shape.fields.size();
  assert(count <= kMaxStructFields);
  if (value.kind() == JsonValue::Kind::array) {
    const auto& items = value.items();
    if (auto r = held_struct_length(items.size(), count, shape.name); !r) return r;
    for (std::size_t i = 0; i < count; ++i) {
      if (auto r = held_field(i, items[i]); !r) return r;
    }
    return {};
  }
  if (value.kind() != JsonValue::Kind::object) {
    return trevanix::core::err(json_error(json_text::invalid_type(describe(value), shape.name)));
  }
  std::array<bool, kMaxStructFields> seen{};
  for (const auto& [key, member] : value.members()) {
    const std::size_t field = struct_field_index(shape, key);
    if (field == count) continue;
    if (seen[field]) return trevanix::core::err(json_error(json_text::duplicate_field(key)));
    seen[field] = true;
    if (auto r = held_field(field, member); !r) return r;
  }
  for (std::size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) return trevanix::core::err(json_error(json_text::missing_field(shape.fields[i])));
  }
  return {};
}

}  // namespace vexora::api
