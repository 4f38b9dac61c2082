// JSON forms of typed ids and the reader and writer of id-keyed maps.
// Value form: the id's digits as a JSON number. Key form: the same digits in
// quotes as an object key. Maps are ordered by the integer, so id 2 comes
// before id 10, and a repeated key keeps its later value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vexora/api/ids.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {

template <class Id, class Value>
using IdMap = std::map<Id, Value>;

// An id in value form: an integer from 0 to 2^64 - 1.
template <class Id>
JsonResult<Id> read_id_json(JsonReader& reader) {
  auto value = reader.read_u64();
  if (!value) return trevanix::core::err(std::move(value).error());
  return Id{*value};
}

template <class Id>
JsonResult<Id> held_id(const JsonValue& value) {
  auto number = held_u64(value);
  if (!number) return trevanix::core::err(std::move(number).error());
  return Id{*number};
}

// `null` as none, else an id in value form.
JsonResult<std::optional<StructureId>> read_optional_structure_id_json(JsonReader& reader);

// One member `"key":digits`, with the object writer's separator.
void write_structure_id_field_json(ObjectWriter& object, std::string_view key, StructureId id);

// Reads one JSON object whose keys are ids in key form, each value with
// `read_value(reader) -> JsonResult<Value>`. Anything but an object (null
// included) is refused with "invalid type: {}, expected a map"; the object
// takes one unit of the nesting budget. A refusal anywhere discards the map.
template <class Id, class Value, class ReadValue>
JsonResult<IdMap<Id, Value>> read_id_map_json(JsonReader& reader, ReadValue&& read_value) {
  using trevanix::core::err;
  const auto start = reader.peek_value();
  if (!start) return err(start.error());
  if (*start != '{') return err(reader.invalid_type("a map"));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  IdMap<Id, Value> map;
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) return map;
    auto key = reader.read_u64_key();
    if (!key) return err(std::move(key).error());
    auto value = read_value(reader);
    if (!value) return err(std::move(value).error());
    map.insert_or_assign(Id{*key}, std::move(*value));
  }
}

// `{`, the entries in ascending id order as `"digits":value`, `}`; each value
// with `write_value(out, value)`.
template <class Id, class Value, class WriteValue>
void write_id_map_json(std::string& out, const IdMap<Id, Value>& map, WriteValue&& write_value) {
  out += '{';
  bool first = true;
  for (const auto& [id, value] : map) {
    if (!first) out += ',';
    first = false;
    out += '"';
    write_u64(out, id.value);
    out += "\":";
    write_value(out, value);
  }
  out += '}';
}

}  // namespace vexora::api
