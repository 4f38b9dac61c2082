/*
 * Reads and writes the three-field source record that StructureSource and DataSource have in
 * common. Both the text reader and the buffered reader fill a plain SourceRecord through a
 * callback that receives a field's index in kSourceFields, and as_record then moves it into the
 * requested type. The record name passed along goes into the shape as "struct" plus the name.
 */
#include "vexora/api/source_record.hpp"

#include <array>
#include <utility>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// The order is fixed by the code below: index 0 fills content_hash, 1 fills uri and 2 fills
// format. The required field has to stay first, since the shape gives just a count of 1.
constexpr std::array<std::string_view, 3> kSourceFields = {"content_hash", "uri", "format"};

std::string struct_text(std::string_view name) { return "struct " + std::string(name); }

// Only "content_hash" is required in the object form.
StructShape shape_of(std::string_view name) { return StructShape{name, kSourceFields, 1}; }

// The hash must be a string, whereas the other two fields go through the optional read and may end
// up unset.
JsonResult<void> read_field_json(JsonReader& reader, int field, SourceRecord& record) {
  if (field == 0) {
    auto hash = reader.read_string();
    if (!hash) return err(std::move(hash).error());
    record.content_hash = std::move(*hash);
    return {};
  }
  auto text = reader.read_optional_string();
  if (!text) return err(std::move(text).error());
  (field == 1 ? record.uri : record.format) = std::move(*text);
  return {};
}

// The buffered twin of read_field_json; both must map the same index to the same member.
JsonResult<void> held_field(const JsonValue& value, int field, SourceRecord& record) {
  if (field == 0) {
    auto hash = held_string(value);
    if (!hash) return err(std::move(hash).error());
    record.content_hash = std::move(*hash);
    return {};
  }
  auto text = held_optional_string(value);
  if (!text) return err(std::move(text).error());
  (field == 1 ? record.uri : record.format) = std::move(*text);
  return {};
}

template <class Record>
JsonResult<Record> as_record(JsonResult<SourceRecord> read) {
  if (!read) return err(std::move(read).error());
  Record record;
  // Assigns only the base part, so members that Record adds itself keep their default values.
  static_cast<SourceRecord&>(record) = std::move(*read);
  return record;
}

}  // namespace

// Returns the index in kSourceFields, or 3 for an unknown key. The match is exact: "uri" gives 1,
// "URI" gives 3.
int structure_source_field_key(std::string_view key) {
  for (int i = 0; i < 3; ++i) {
    if (kSourceFields[static_cast<std::size_t>(i)] == key) return i;
  }
  return 3;
}

void write_source_record_json(std::string& out, const SourceRecord& record) {
  ObjectWriter object(out);
  write_json_string(object.member("content_hash"), record.content_hash);
  // Both optional members are opened even when unset, leaving it to write_optional_json_string to
  // put a value after the key.
  write_optional_json_string(object.member(kSourceFields[1]), record.uri);
  write_optional_json_string(object.member(kSourceFields[2]), record.format);
  object.finish();
}

JsonResult<SourceRecord> read_source_record_json(JsonReader& reader,
                                                 std::string_view record_name) {
  // Kept as a named local because shape_of receives just a view of it, which has to stay valid
  // until the read is done.
  const std::string name = struct_text(record_name);
  SourceRecord record;
  auto read_field = [&](std::size_t field) {
    return read_field_json(reader, static_cast<int>(field), record);
  };
  // On failure some fields may already be set, but the partly filled record is dropped and the
  // caller sees just the error.
  if (auto r = read_struct_json(reader, shape_of(name), read_field); !r) {
    return err(std::move(r).error());
  }
  return record;
}

JsonResult<SourceRecord> read_source_record_buffered(const JsonValue& value,
                                                     std::string_view record_name) {
  const std::string name = struct_text(record_name);
  SourceRecord record;
  auto held = [&](std::size_t field, const JsonValue& member) {
    return held_field(member, static_cast<int>(field), record);
  };
  if (auto r = held_struct(value, shape_of(name), held); !r) return err(std::move(r).error());
  return record;
}

JsonResult<StructureSource> read_structure_source_json(JsonReader& reader) {
  return as_record<StructureSource>(read_source_record_json(reader, "StructureSource"));
}

JsonResult<StructureSource> read_structure_source_buffered(const JsonValue& value) {
  return as_record<StructureSource>(read_source_record_buffered(value, "StructureSource"));
}

JsonResult<DataSource> read_data_source_json(JsonReader& reader) {
  return as_record<DataSource>(read_source_record_json(reader, "DataSource"));
}

JsonResult<DataSource> read_data_source_buffered(const JsonValue& value) {
  return as_record<DataSource>(read_source_record_buffered(value, "DataSource"));
}

}  // namespace vexora::api
