#include "vexora/api/source_record.hpp"

#include <array>
#include <utility>

#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/writer.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

constexpr std::array<std::string_view, 3> kFields = {"content_hash", "uri", "format"};

std::string struct_text(std::string_view name) { return "struct " + std::string(name); }

std::string with_three(std::string_view name) {
  return struct_text(name) + " with 3 elements";
}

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
  static_cast<SourceRecord&>(record) = std::move(*read);
  return record;
}

}  // namespace

int structure_source_field_key(std::string_view key) {
  for (int i = 0; i < 3; ++i) {
    if (kFields[static_cast<std::size_t>(i)] == key) return i;
  }
  return 3;
}

void write_source_record_json(std::string& out, const SourceRecord& record) {
  ObjectWriter object(out);
  write_json_string(object.member("content_hash"), record.content_hash);
  const std::optional<std::string>* optional[2] = {&record.uri, &record.format};
  for (int i = 0; i < 2; ++i) {
    std::string& value = object.member(kFields[static_cast<std::size_t>(i + 1)]);
    if (*optional[i]) {
      write_json_string(value, **optional[i]);
    } else {
      value += "null";
    }
  }
  object.finish();
}

JsonResult<SourceRecord> read_source_record_json(JsonReader& reader,
                                                 std::string_view record_name) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  SourceRecord record;
  if (*c == '[') {
    if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
    bool first = true;
    for (int i = 0; i < 3; ++i) {
      auto more = reader.next_element(first);
      if (!more) return err(std::move(more).error());
      if (!*more) {
        return err(reader.error(
            text::invalid_length(static_cast<std::uint64_t>(i), with_three(record_name))));
      }
      if (auto r = read_field_json(reader, i, record); !r) return err(std::move(r).error());
    }
    if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
    return record;
  }
  if (*c != '{') return err(reader.invalid_type(struct_text(record_name)));
  if (auto r = reader.enter_object(); !r) return err(std::move(r).error());
  std::array<bool, 3> seen{};
  bool first = true;
  for (;;) {
    auto more = reader.next_member(first);
    if (!more) return err(std::move(more).error());
    if (!*more) break;
    auto key = reader.read_key_name();
    if (!key) return err(std::move(key).error());
    const int field = structure_source_field_key(*key);
    if (field < 3 && seen[static_cast<std::size_t>(field)]) {
      return err(reader.error(text::duplicate_field(*key)));
    }
    if (auto r = reader.read_colon(); !r) return err(std::move(r).error());
    if (field == 3) {
      if (auto r = reader.skip_value(); !r) return err(std::move(r).error());
      continue;
    }
    seen[static_cast<std::size_t>(field)] = true;
    if (auto r = read_field_json(reader, field, record); !r) return err(std::move(r).error());
  }
  if (!seen[0]) return err(reader.error(text::missing_field(kFields[0])));
  return record;
}

JsonResult<SourceRecord> read_source_record_buffered(const JsonValue& value,
                                                     std::string_view record_name) {
  SourceRecord record;
  if (value.kind() == JsonValue::Kind::array) {
    const auto& items = value.items();
    if (items.size() < 3) {
      return err(json_error(text::invalid_length(items.size(), with_three(record_name))));
    }
    if (items.size() > 3) {
      return err(json_error(text::invalid_length(items.size(), text::in_sequence(3))));
    }
    for (int i = 0; i < 3; ++i) {
      if (auto r = held_field(items[static_cast<std::size_t>(i)], i, record); !r) {
        return err(std::move(r).error());
      }
    }
    return record;
  }
  if (value.kind() != JsonValue::Kind::object) {
    return err(json_error(text::invalid_type(describe(value), struct_text(record_name))));
  }
  std::array<bool, 3> seen{};
  for (const auto& [key, member] : value.members()) {
    const int field = structure_source_field_key(key);
    if (field == 3) continue;
    if (seen[static_cast<std::size_t>(field)]) return err(json_error(text::duplicate_field(key)));
    seen[static_cast<std::size_t>(field)] = true;
    if (auto r = held_field(member, field, record); !r) return err(std::move(r).error());
  }
  if (!seen[0]) return err(json_error(text::missing_field(kFields[0])));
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
