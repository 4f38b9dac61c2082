/*
 * Reads, writes and checks descriptions of scalar values attached to atoms. A PropertySpec is
 * decoded straight from the reader, with read_struct_json passing field numbers back to
 * read_spec_field, while a ScalarProperty is decoded from a JsonValue that is already parsed.
 * Decoding does not look at whether the domain increases or the units are blank;
 * ScalarPropertyBinding::validate does that. Its blank tests rest on the Unicode trimming defined
 * here.
 */
#include "vexora/api/property.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "vexora/api/id_map.hpp"
#include "vexora/api/json/fixed_array.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/struct_form.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

// The position of a name is the field number that read_spec_field switches on, so the list and the
// cases must change together.
constexpr std::array<std::string_view, 4> kSpecFields = {"structure", "source", "domain", "units"};
// "units" may be absent in the object form.
constexpr StructShape kSpecShape{"struct PropertySpec", kSpecFields, 3};
constexpr std::string_view kDomainExpected = "an array of length 2";
constexpr std::string_view kBindingMessage =
    "property binding requires a name, source, matching atom rows, finite values or NaN missing "
    "values, a finite increasing domain, and non-empty units";

JsonResult<std::array<float, 2>> read_domain(JsonReader& reader) {
  return read_fixed_array_json<float, 2>(reader, kDomainExpected,
                                         [&] { return reader.read_f32(F32Overflow::refuse); });
}

JsonResult<void> read_spec_field(JsonReader& reader, int field, PropertySpec& spec) {
  switch (field) {
    case 0: {
      auto id = read_id_json<StructureId>(reader);
      if (!id) return err(std::move(id).error());
      spec.structure = *id;
      return {};
    }
    case 1: {
      auto source = read_data_source_json(reader);
      if (!source) return err(std::move(source).error());
      spec.source = std::move(*source);
      return {};
    }
    case 2: {
      auto domain = read_domain(reader);
      if (!domain) return err(std::move(domain).error());
      spec.domain = *domain;
      return {};
    }
    // Field 3, the units. As the default case it also gives every path through the switch a
    // return.
    default: {
      auto units = reader.read_optional_string();
      if (!units) return err(std::move(units).error());
      spec.units = std::move(*units);
      return {};
    }
  }
}

// Decodes the code point starting at `i`; malformed bytes count as one
// non-space unit of length 1.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  length = 1;
  if (b < 0x80) return b;
  // The lead byte tells the length: 0xC2 starts two bytes, 0xE2 three. A continuation byte, 0x80
  // to 0xBF, cannot start a sequence and gives 0.
  std::size_t n = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 0;
  // Also covers a sequence cut off by the end of the text. U+FFFD is not a space, so trimming
  // stops at malformed bytes and keeps them.
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // The shifted mask drops the length bits of the lead byte. For E2 80 83, 0x7F >> 3 is 0x0F and
  // leaves 2; the next two bytes give 0x80 and then 0x2003, which is a space.
  std::uint32_t cp = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Set after every continuation byte has passed, so the early returns above leave the length at
  // 1.
  length = n;
  return cp;
}

// Zero-width characters such as U+200B lie outside these ranges, so text made of them does not
// count as blank.
bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Start of the UTF-8 sequence that ends just before `end`.
std::size_t sequence_start(std::string_view s, std::size_t end) {
  // Needs `end` above 0, or the subtraction wraps. The loop steps back over at most three
  // continuation bytes, the longest tail a UTF-8 sequence has.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool blank(std::string_view s) { return trim_unicode_space(s).empty(); }

}  // namespace

// The result is a view into the caller's characters, so it lives no longer than they do. Text made
// up of spaces gives an empty view, since `begin` reaches the end and the second loop does not
// run.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = sequence_start(text, end);
    std::size_t length = 0;
    const std::uint32_t cp = decode_at(text, start, length);
    // The decoded sequence must end exactly at `end`. For the bytes 41 20 80, the step back lands
    // on the space, whose length 1 stops short of the stray 80; without this test both bytes would
    // be cut.
    if (start + length != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void write_property_spec_json(std::string& out, const PropertySpec& spec) {
  ObjectWriter object(out);
  write_u64(object.member("structure"), spec.structure.value);
  write_source_record_json(object.member("source"), spec.source);
  write_f32_array(object.member("domain"), spec.domain);
  write_optional_json_string(object.member("units"), spec.units);
  object.finish();
}

JsonResult<PropertySpec> read_property_spec_json(JsonReader& reader) {
  PropertySpec spec;
  auto read_field = [&](std::size_t field) {
    return read_spec_field(reader, static_cast<int>(field), spec);
  };
  if (auto r = read_struct_json(reader, kSpecShape, read_field); !r) {
    return err(std::move(r).error());
  }
  return spec;
}

void write_scalar_property_field_json(ObjectWriter& object, std::string_view key,
                                      const ScalarProperty& property) {
  ObjectWriter inner(object.member(key));
  write_u64(inner.member("structure"), property.structure.value);
  write_json_string(inner.member("name"), property.name);
  inner.finish();
}

JsonResult<ScalarProperty> read_scalar_property_buffered(const JsonValue& value) {
  // An empty slot means the field has not been seen, which is how both duplicates and missing
  // fields are found.
  std::array<std::optional<JsonValue>, 2> fields{};
  if (value.kind() == JsonValue::Kind::array) {
    const auto items = value.items();
    // The length must be settled before the two items are indexed below.
    if (auto r = held_struct_length(items.size(), 2, "struct ScalarProperty"); !r) {
      return err(std::move(r).error());
    }
    fields = {items[0], items[1]};
  } else if (value.kind() == JsonValue::Kind::object) {
    constexpr std::array<std::string_view, 2> kNames = {"structure", "name"};
    for (const auto& [key, member] : value.members()) {
      for (std::size_t i = 0; i < 2; ++i) {
        // A key that matches neither name is passed over without an error.
        if (kNames[i] != key) continue;
        if (fields[i]) return err(json_error(text::duplicate_field(key)));
        fields[i] = member;
      }
    }
    // Checked in name order, so an empty object reports "structure" as missing.
    for (std::size_t i = 0; i < 2; ++i) {
      if (!fields[i]) return err(json_error(text::missing_field(kNames[i])));
    }
  } else {
    return err(json_error(text::invalid_type(describe(value), "struct ScalarProperty")));
  }
  auto structure = held_id<StructureId>(*fields[0]);
  if (!structure) return err(std::move(structure).error());
  auto name = held_string(*fields[1]);
  if (!name) return err(std::move(name).error());
  return ScalarProperty{*structure, std::move(*name)};
}

trevanix::core::Result<void, Error> ScalarPropertyBinding::validate(
    const ScalarPropertyBinding& binding, std::size_t atom_count) {
  auto fail = [] { return err(Error::invalid_spec(std::string(kBindingMessage))); };
  if (blank(binding.name) || blank(binding.spec.source.content_hash)) return fail();
  // Absent values count as zero values, not as an error of their own.
  const std::size_t count = binding.values ? binding.values->size() : 0;
  if (count != atom_count) return fail();
  bool any_finite = false;
  if (binding.values) {
    for (const float v : *binding.values) {
      // NaN marks an atom without a value and passes; an infinity of either sign fails the whole
      // binding.
      if (std::isinf(v)) return fail();
      any_finite = any_finite || std::isfinite(v);
    }
  }
  // At least one real number is required. This also rejects a binding for zero atoms, even though
  // its count matches.
  if (!any_finite) return fail();
  const auto [low, high] = binding.spec.domain;
  // The negated comparison rejects equal ends too, such as a domain from 2 to 2.
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return fail();
  // Units may be left out, but if given they must hold more than whitespace.
  if (binding.spec.units && blank(*binding.spec.units)) return fail();
  return {};
}

}  // namespace vexora::api
