// The external data reference of the scene document: a content hash with an
// optional URI and format. `StructureSource` (what a structure id stands for)
// and `DataSource` (where a property's, volume's or trajectory's data came
// from) share this record and its JSON form: {"content_hash":..,"uri":..,
// "format":..}, absent options written as null, or an array of the three.
// Nothing here interprets the URI or the format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"

namespace vexora::api {

struct SourceRecord {
  std::string content_hash;
  std::optional<std::string> uri;
  std::optional<std::string> format;

  friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};

struct StructureSource : SourceRecord {};
struct DataSource : SourceRecord {};

// 0 for exactly "content_hash", 1 "uri", 2 "format", 3 for any other key
// (skip its value); bytes compared exactly.
int structure_source_field_key(std::string_view key);

void write_source_record_json(std::string& out, const SourceRecord& record);

// `record_name` fills the refusals: "struct {name}", "struct {name} with 3
// elements". An over-long array form is "trailing characters" from text and
// "invalid length {n}, expected 3 elements in sequence" from a parsed value.
JsonResult<SourceRecord> read_source_record_json(JsonReader& reader, std::string_view record_name);
JsonResult<SourceRecord> read_source_record_buffered(const JsonValue& value,
                                                     std::string_view record_name);

JsonResult<StructureSource> read_structure_source_json(JsonReader& reader);
JsonResult<StructureSource> read_structure_source_buffered(const JsonValue& value);
JsonResult<DataSource> read_data_source_json(JsonReader& reader);
JsonResult<DataSource> read_data_source_buffered(const JsonValue& value);

}  // namespace vexora::api
