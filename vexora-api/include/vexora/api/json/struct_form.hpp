// Plain records (no tag) of a fixed field list and fixed-length arrays, read
// from text or from a held value. A record has two forms: an array holding
// every field in declaration order, or an object whose unknown keys are
// skipped. Every record refuses the same way, so the refusals are written
// once here:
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

// Where a value is read from: the text reader, or a value held already
// parsed. Readers written over either take one of these and hand their
// elements and fields on in the same kind.
struct TextIn {
  JsonReader& reader;
};
struct HeldIn {
  const JsonValue& value;
};

// What a held array longer than expected is refused after: its length alone,
// or its first `count` elements, so that a bad element refuses first (the
// held form then refuses what its text form refuses before the `]`).
enum class LongArray : std::uint8_t { before_elements, after_elements };

struct StructShape {
  std::string_view name;                     // "struct Camera"
  std::span<const std::string_view> fields;  // declaration order
  std::size_t required = 0;                  // the first `required` fields may not be absent
  // Most records refuse a repeated key at the key itself; cameras refuse it
  // after its colon, and their error positions are kept.
  bool repeat_after_colon = false;
  // Struct variants of expressions take only the object form.
  bool array_form = true;
  LongArray long_array = LongArray::before_elements;
};

// "{name} with N elements": what a short array form was expected to be.
std::string struct_with_elements(std::string_view name, std::size_t count);

// Index of `key` among the shape's fields, or the field count for none.
std::size_t struct_field_index(const StructShape& shape, std::string_view key);

// The held array form's length check: exactly `count` elements, where `name`
// is the record's type text ("struct ScalarProperty").
JsonResult<void> held_struct_length(std::size_t found, std::size_t count, std::string_view name);

namespace struct_form_detail {

// The `count` elements of the array just peeked, each read by
// `element(i, TextIn)`; a short array is refused where it ends as
// "invalid length {i}, expected {short_text}", a long one as "trailing
// characters" at its next element.
template <class Element>
JsonResult<void> text_elements(JsonReader& reader, std::size_t count, std::string_view short_text,
                               Element& element) {
  if (auto r = reader.enter_array(); !r) return r;
  bool first = true;
  for (std::size_t i = 0; i < count; ++i) {
    auto more = reader.next_element(first);
    if (!more) return trevanix::core::err(std::move(more).error());
    if (!*more) {
      return trevanix::core::err(
          reader.error(json_text::invalid_length(static_cast<std::uint64_t>(i), short_text)));
    }
    if (auto r = element(i, TextIn{reader}); !r) return r;
  }
  return reader.close_array(first);
}

// The same over a held array: a short one is refused before any element is
// read, a long one as "{count} elements in sequence" when `long_array` says.
template <class Element>
JsonResult<void> held_elements(const JsonValue& array, std::size_t count,
                               std::string_view short_text, LongArray long_array,
                               Element& element) {
  const auto items = array.items();
  const std::size_t found = items.size();
  const auto too_long = [&] {
    return trevanix::core::err(
        json_error(json_text::invalid_length(found, json_text::in_sequence(count))));
  };
  if (found < count) {
    return trevanix::core::err(json_error(json_text::invalid_length(found, short_text)));
  }
  if (found > count && long_array == LongArray::before_elements) return too_long();
  auto item = items.begin();
  for (std::size_t i = 0; i < count; ++i, ++item) {
    const JsonValue held = *item;
    if (auto r = element(i, HeldIn{held}); !r) return r;
  }
  if (found > count) return too_long();
  return {};
}

}  // namespace struct_form_detail

// A fixed-length array of `count` elements read in order by
// `element(std::size_t i, In source)`: not an array is the wrong type
// (`type_text`), a short one the wrong length (`short_text`); a long one is
// "trailing characters" in text and "{count} elements in sequence" held,
// after its elements were read unless `long_array` says before.
template <class Element>
JsonResult<void> read_tuple(TextIn in, std::size_t count, std::string_view type_text,
                            std::string_view short_text, Element&& element) {
  const auto c = in.reader.peek_value();
  if (!c) return trevanix::core::err(c.error());
  if (*c != '[') return trevanix::core::err(in.reader.invalid_type(type_text));
  return struct_form_detail::text_elements(in.reader, count, short_text, element);
}

template <class Element>
JsonResult<void> read_tuple(HeldIn in, std::size_t count, std::string_view type_text,
                            std::string_view short_text, Element&& element,
                            LongArray long_array = LongArray::after_elements) {
  if (in.value.kind() != JsonValue::Kind::array) {
    return trevanix::core::err(json_error(json_text::invalid_type(describe(in.value), type_text)));
  }
  return struct_form_detail::held_elements(in.value, count, short_text, long_array, element);
}

// Reads the record's fields from text; `field(std::size_t i, TextIn source)`
// reads one value and returns JsonResult<void>.
template <class Field>
JsonResult<void> read_struct(TextIn in, const StructShape& shape, Field&& field) {
  JsonReader& reader = in.reader;
  const auto c = reader.peek_value();
  if (!c) return trevanix::core::err(c.error());
  const std::size_t count = shape.fields.size();
  assert(count <= kMaxStructFields);
  if (*c == '[' && shape.array_form) {
    return struct_form_detail::text_elements(reader, count, struct_with_elements(shape.name, count),
                                             field);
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
    const std::size_t index = struct_field_index(shape, *key);
    if (index < count && seen[index]) {
      return trevanix::core::err(reader.error(json_text::duplicate_field(*key)));
    }
    if (!shape.repeat_after_colon) {
      if (auto r = reader.read_colon(); !r) return r;
    }
    if (index == count) {
      if (auto r = reader.skip_value(); !r) return r;
      continue;
    }
    seen[index] = true;
    if (auto r = field(index, TextIn{reader}); !r) return r;
  }
  for (std::size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) {
      return trevanix::core::err(reader.error(json_text::missing_field(shape.fields[i])));
    }
  }
  return {};
}

// Reads the record's fields from a held value; `field(std::size_t i, HeldIn
// source)` returns JsonResult<void>.
template <class Field>
JsonResult<void> read_struct(HeldIn in, const StructShape& shape, Field&& field) {
  const JsonValue& value = in.value;
  const std::size_t count = shape.fields.size();
  assert(count <= kMaxStructFields);
  if (value.kind() == JsonValue::Kind::array && shape.array_form) {
    return struct_form_detail::held_elements(value, count, struct_with_elements(shape.name, count),
                                             shape.long_array, field);
  }
  if (value.kind() != JsonValue::Kind::object) {
    return trevanix::core::err(json_error(json_text::invalid_type(describe(value), shape.name)));
  }
  std::array<bool, kMaxStructFields> seen{};
  for (const auto& [key, member] : value.members()) {
    const std::size_t index = struct_field_index(shape, key);
    if (index == count) continue;
    if (seen[index]) return trevanix::core::err(json_error(json_text::duplicate_field(key)));
    seen[index] = true;
    if (auto r = field(index, HeldIn{member}); !r) return r;
  }
  for (std::size_t i = 0; i < shape.required; ++i) {
    if (!seen[i]) return trevanix::core::err(json_error(json_text::missing_field(shape.fields[i])));
  }
  return {};
}

// Readers that read a field straight from the reader they hold.
// `read_field(std::size_t field)` returns JsonResult<void>.
template <class ReadField>
JsonResult<void> read_struct_json(JsonReader& reader, const StructShape& shape,
                                  ReadField&& read_field) {
  return read_struct(TextIn{reader}, shape,
                     [&](std::size_t field, TextIn) { return read_field(field); });
}

// `held_field(std::size_t field, const JsonValue& value)` returns
// JsonResult<void>.
template <class HeldField>
JsonResult<void> held_struct(const JsonValue& value, const StructShape& shape,
                             HeldField&& held_field) {
  return read_struct(HeldIn{value}, shape, [&](std::size_t field, HeldIn source) {
    return held_field(field, source.value);
  });
}

}  // namespace vexora::api
