/*
 * Reads and writes structure ids as JSON. On reading, null gives an empty optional and anything
 * else must parse as an id; writing adds the bare number under the given key.
 */
#include "vexora/api/id_map.hpp"

namespace vexora::api {

JsonResult<std::optional<StructureId>> read_optional_structure_id_json(JsonReader& reader) {
  using trevanix::core::err;
  auto none = reader.take_null();
  if (!none) return err(std::move(none).error());
  if (*none) return std::optional<StructureId>();
  auto id = read_id_json<StructureId>(reader);
  if (!id) return err(std::move(id).error());
  return std::optional<StructureId>(*id);
}

void write_structure_id_field_json(ObjectWriter& object, std::string_view key, StructureId id) {
  write_u64(object.member(key), id.value);
}

}  // namespace vexora::api
