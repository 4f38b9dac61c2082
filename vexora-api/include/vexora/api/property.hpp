// Per-atom scalar properties of a scene: `PropertySpec` declares one in the
// document (structure, data source, value domain, units), `ScalarProperty`
// refers to a declared one by structure and name, `ScalarPropertyBinding`
// joins a spec to its values.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/source_record.hpp"

namespace vexora::api {

// The name is not a field: it is the key of the document's `properties` map.
struct PropertySpec {
  StructureId structure;
  DataSource source;
  std::array<float, 2> domain{};  // lower, upper
  std::optional<std::string> units;

  friend bool operator==(const PropertySpec&, const PropertySpec&) = default;
};

inline PropertySpec clone(const PropertySpec& spec) { return spec; }

// {"structure":..,"source":{..},"domain":[lo,hi],"units":..}; a non-finite
// bound is written as null.
void write_property_spec_json(std::string& out, const PropertySpec& spec);
// Object or array of the four fields. Domain bounds are f32 and a number
// whose nearest f32 is infinite is refused, so every written spec reads back.
JsonResult<PropertySpec> read_property_spec_json(JsonReader& reader);

struct ScalarProperty {
  StructureId structure;
  std::string name;

  friend bool operator==(const ScalarProperty&, const ScalarProperty&) = default;
};

// One member `key:{"structure":..,"name":..}` of an enclosing object.
void write_scalar_property_field_json(ObjectWriter& object, std::string_view key,
                                      const ScalarProperty& property);
JsonResult<ScalarProperty> read_scalar_property_buffered(const JsonValue& value);

// Copies share one immutable values array; NaN marks an atom without a value.
struct ScalarPropertyBinding {
  std::string name;
  PropertySpec spec;
  std::shared_ptr<const std::vector<float>> values;

  // Success, or `InvalidSpec` with one fixed message for every failed rule.
  static trevanix::core::Result<void, Error> validate(const ScalarPropertyBinding& binding,
                                                      std::size_t atom_count);
};

inline ScalarPropertyBinding clone(const ScalarPropertyBinding& binding) { return binding; }

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vexora::api
