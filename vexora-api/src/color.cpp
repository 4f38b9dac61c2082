/*
 * Converts colours and colour rules to and from JSON, checks the rules, and derives a legend from
 * a rule that colours by a property. Rules read from text are first held as a parsed value, so
 * text and buffered input share read_body for their content. Reading checks only shape and types;
 * whether a ramp exists and a domain increases is left to ColorSpec::validate. The ramp table
 * serves both that check and the legend.
 */
#include "vexora/api/color.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "vexora/api/json/float_text.hpp"
#include "vexora/api/json/messages.hpp"
#include "vexora/api/json/tagged.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
namespace text = json_text;

constexpr std::string_view kColorExpected = "an array of length 4";
constexpr std::string_view kDomainExpected = "an array of length 2";

// Runs parallel to kRamps: palette finds a name here and returns the colours at the same index, so
// both tables must grow together and keep one order.
constexpr std::array<std::string_view, 3> kRampNames = {"viridis", "plasma", "coolwarm"};
// Each ramp holds the colours for the low end, the middle and the high end of a domain, in that
// order.
constexpr std::array<std::array<Color, 3>, 3> kRamps = {{
    {{{68, 1, 84, 255}, {33, 145, 140, 255}, {253, 231, 37, 255}}},
    {{{13, 8, 135, 255}, {203, 71, 120, 255}, {240, 249, 33, 255}}},
    {{{59, 76, 192, 255}, {221, 221, 221, 255}, {180, 4, 38, 255}}},
}};

// Ordered like ColorSpec::Kind. read_body casts the matched variant number to a kind and
// write_color_spec_json indexes this table by kind, so a name out of place would read or write the
// wrong rule.
constexpr std::array<std::string_view, 6> kKindNames = {
    "element", "chain", "residue", "secondary_structure", "uniform", "property"};
constexpr TaggedShape kShape{"kind", "internally tagged enum ColorSpec", kKindNames};

constexpr std::array<BodyField, 1> kUniformFields = {{{"color"}}};
// read_body picks the fields by these positions, f[0] to f[4]. Only "units" carries the flag, and
// it is the one entry that read_body tests for a null pointer.
constexpr std::array<BodyField, 5> kPropertyFields = {
    {{"property"}, {"ramp"}, {"domain"}, {"units", true}, {"missing"}}};

// Undoes the sRGB transfer curve for one channel. Values up to 0.04045 lie on the straight part:
// 10 gives 0.0392 and then about 0.0030. From 11 upwards the power part applies, so 128 becomes
// about 0.216.
float linear_channel(std::uint8_t channel) {
  const float c = static_cast<float>(channel) / 255.0f;
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Accepts exactly two numbers and keeps their order. A pair such as [5, 1] passes here and is
// turned down later by ColorSpec::validate.
JsonResult<std::array<float, 2>> held_domain(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::array) {
    return err(json_error(text::invalid_type(describe(value), kDomainExpected)));
  }
  const auto& items = value.items();
  if (items.size() < 2) return err(json_error(text::invalid_length(items.size(), kDomainExpected)));
  if (items.size() > 2) {
    return err(json_error(text::invalid_length(items.size(), text::in_sequence(2))));
  }
  std::array<float, 2> domain{};
  for (std::size_t i = 0; i < 2; ++i) {
    auto bound = held_f32(items[i], F32Overflow::refuse);
    if (!bound) return err(std::move(bound).error());
    domain[i] = *bound;
  }
  return domain;
}

// Turns a body whose variant is already matched into a rule. Fields are converted in table order
// and the first failure is returned, so a rule with several faults reports the earliest.
JsonResult<ColorSpec> read_body(const TaggedBody& body) {
  const auto kind = static_cast<ColorSpec::Kind>(body.variant);
  switch (kind) {
    case ColorSpec::Kind::element:
    case ColorSpec::Kind::chain:
    case ColorSpec::Kind::residue:
    case ColorSpec::Kind::secondary_structure: {
      // Members of a field-less rule are ignored; extra array elements are not.
      if (body.body->kind() == JsonValue::Kind::array) {
        auto fields = held_body_fields(body, {}, "");
        if (!fields) return err(std::move(fields).error());
      }
      if (kind == ColorSpec::Kind::element) return ColorSpec(ColorSpec::Element{});
      if (kind == ColorSpec::Kind::chain) return ColorSpec(ColorSpec::Chain{});
      if (kind == ColorSpec::Kind::residue) return ColorSpec(ColorSpec::Residue{});
      return ColorSpec(ColorSpec::SecondaryStructure{});
    }
    case ColorSpec::Kind::uniform: {
      auto fields = held_body_fields(body, kUniformFields, "struct variant ColorSpec::Uniform");
      if (!fields) return err(std::move(fields).error());
      // The field list holds pointers to values, hence the double dereference. "color" is not
      // flagged in kUniformFields, so its entry is used without a null test.
      auto color = read_color_buffered(*(*fields)[0]);
      if (!color) return err(std::move(color).error());
      return ColorSpec(ColorSpec::Uniform{*color});
    }
    // Leaves the switch so that the longer property case can continue below it; the other kinds
    // have all returned by then.
    case ColorSpec::Kind::property:
      break;
  }
  auto fields = held_body_fields(body, kPropertyFields, "struct variant ColorSpec::Property");
  if (!fields) return err(std::move(fields).error());
  const auto& f = *fields;
  ColorSpec::Property rule;
  auto property = read_scalar_property_buffered(*f[0]);
  if (!property) return err(std::move(property).error());
  rule.property = std::move(*property);
  auto ramp = held_string(*f[1]);
  if (!ramp) return err(std::move(ramp).error());
  rule.ramp = std::move(*ramp);
  auto domain = held_domain(*f[2]);
  if (!domain) return err(std::move(domain).error());
  rule.domain = *domain;
  // A null pointer means the member was absent, and rule.units then keeps its initial state.
  if (f[3] != nullptr) {
    auto units = held_optional_string(*f[3]);
    if (!units) return err(std::move(units).error());
    rule.units = std::move(*units);
  }
  auto missing = read_color_buffered(*f[4]);
  if (!missing) return err(std::move(missing).error());
  rule.missing = *missing;
  return ColorSpec(std::move(rule));
}

}  // namespace

// Only the three colour channels go through the sRGB curve. Alpha is a plain fraction, so 128
// gives about 0.502 there.
std::array<float, 4> Color::to_linear_f32() const {
  return {linear_channel(r), linear_channel(g), linear_channel(b),
          static_cast<float>(a) / 255.0f};
}

// Names must match exactly, including case. The error lists the known ramps: "jet" gives "unknown
// color ramp 'jet'; known ramps are viridis, plasma, coolwarm".
trevanix::core::Result<std::array<Color, 3>, Error> palette(std::string_view name) {
  for (std::size_t i = 0; i < kRampNames.size(); ++i) {
    if (kRampNames[i] == name) return kRamps[i];
  }
  std::string message = "unknown color ramp '" + std::string(name) + "'; known ramps are ";
  for (std::size_t i = 0; i < kRampNames.size(); ++i) {
    if (i > 0) message += ", ";
    message += kRampNames[i];
  }
  return err(Error::invalid_spec(std::move(message)));
}

trevanix::core::Result<void, Error> ColorSpec::validate(const ColorSpec& spec) {
  const Property* rule = spec.property();
  // Rules other than property ones have nothing to check and pass.
  if (rule == nullptr) return {};
  const auto [low, high] = rule->domain;
  // Trimming serves only the test for blank names. The ramp is looked up untrimmed afterwards, so
  // " viridis " gets past this line and fails in palette. An equal pair such as 3 and 3 is refused
  // too, as the domain must strictly increase.
  if (trim_unicode_space(rule->property.name).empty() || trim_unicode_space(rule->ramp).empty() ||
      !std::isfinite(low) || !std::isfinite(high) || !(low < high)) {
    return err(Error::invalid_spec("property colors require names and a finite increasing domain"));
  }
  auto ramp = palette(rule->ramp);
  if (!ramp) return err(std::move(ramp).error());
  return {};
}

std::optional<Legend> legend(const ColorSpec& spec) {
  const ColorSpec::Property* rule = spec.property();
  if (rule == nullptr) return std::nullopt;
  auto ramp = palette(rule->ramp);
  // An unknown ramp does not fail here but falls back to the first one, viridis, so a legend can
  // be built even for a rule that was not validated.
  const std::array<Color, 3> colors = ramp ? *ramp : kRamps[0];
  const float low = rule->domain[0];
  const float high = rule->domain[1];
  Legend out;
  out.title = rule->property.name;
  out.units = rule->units;
  // Places the three ramp colours at the low bound, the midpoint and the high bound: a domain of
  // 10 to 30 gives stops at 10, 20 and 30.
  out.stops = {{{low, colors[0]}, {low + (high - low) * 0.5f, colors[1]}, {high, colors[2]}}};
  out.missing = rule->missing;
  return out;
}

void write_legend_json(std::string& out, const Legend& legend) {
  ObjectWriter object(out);
  write_json_string(object.member("title"), legend.title);
  std::string& units = object.member("units");
  if (legend.units) {
    write_json_string(units, *legend.units);
  } else {
    units += "null";
  }
  std::string& stops = object.member("stops");
  stops += '[';
  for (std::size_t i = 0; i < legend.stops.size(); ++i) {
    if (i > 0) stops += ',';
    // Each stop is an object of its own and must be finished before the next comma goes into the
    // same string.
    ObjectWriter stop(stops);
    write_f32(stop.member("value"), legend.stops[i].value);
    write_color_field_json(stop, "color", legend.stops[i].color);
    stop.finish();
  }
  stops += ']';
  write_color_field_json(object, "missing", legend.missing);
  object.finish();
}

void write_color_json(std::string& out, const Color& color) {
  out += '[';
  write_u64(out, color.r);
  out += ',';
  write_u64(out, color.g);
  out += ',';
  write_u64(out, color.b);
  out += ',';
  write_u64(out, color.a);
  out += ']';
}

void write_color_field_json(ObjectWriter& object, std::string_view key, const Color& color) {
  write_color_json(object.member(key), color);
}

// Reads exactly four integers from 0 to 255 in the order red, green, blue, alpha. Alpha has no
// default: [255,0,0] is refused with a length of 3.
JsonResult<Color> read_color_json(JsonReader& reader) {
  const auto c = reader.peek_value();
  if (!c) return err(c.error());
  if (*c != '[') return err(reader.invalid_type(kColorExpected));
  if (auto r = reader.enter_array(); !r) return err(std::move(r).error());
  std::array<std::uint8_t, 4> channels{};
  bool first = true;
  for (std::size_t i = 0; i < 4; ++i) {
    auto more = reader.next_element(first);
    if (!more) return err(std::move(more).error());
    if (!*more) return err(reader.error(text::invalid_length(i, kColorExpected)));
    auto channel = reader.read_u8();
    if (!channel) return err(std::move(channel).error());
    channels[i] = *channel;
  }
  if (auto r = reader.close_array(first); !r) return err(std::move(r).error());
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

JsonResult<Color> read_color_buffered(const JsonValue& value) {
  if (value.kind() != JsonValue::Kind::array) {
    return err(json_error(text::invalid_type(describe(value), kColorExpected)));
  }
  const auto& items = value.items();
  // The length is settled before any channel is converted, so a wrong count is reported ahead of a
  // bad channel value.
  if (items.size() < 4) return err(json_error(text::invalid_length(items.size(), kColorExpected)));
  if (items.size() > 4) {
    return err(json_error(text::invalid_length(items.size(), text::in_sequence(4))));
  }
  std::array<std::uint8_t, 4> channels{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto channel = held_u8(items[i]);
    if (!channel) return err(std::move(channel).error());
    channels[i] = *channel;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

// Writes "kind" first and then the fields of that rule; rules without fields end up with "kind"
// alone. Missing units are written as null instead of being left out.
void write_color_spec_json(std::string& out, const ColorSpec& spec) {
  ObjectWriter object(out);
  write_json_string(object.member("kind"), kKindNames[static_cast<std::size_t>(spec.kind())]);
  if (const auto* uniform = spec.uniform()) write_color_field_json(object, "color", uniform->color);
  if (const auto* rule = spec.property()) {
    write_scalar_property_field_json(object, "property", rule->property);
    write_json_string(object.member("ramp"), rule->ramp);
    std::string& domain = object.member("domain");
    domain += '[';
    write_f32(domain, rule->domain[0]);
    domain += ',';
    write_f32(domain, rule->domain[1]);
    domain += ']';
    std::string& units = object.member("units");
    if (rule->units) {
      write_json_string(units, *rule->units);
    } else {
      units += "null";
    }
    write_color_field_json(object, "missing", rule->missing);
  }
  object.finish();
}

JsonResult<ColorSpec> read_color_spec_json(JsonReader& reader) {
  auto held = read_tagged_json(reader, kShape);
  if (!held) return err(std::move(held).error());
  // The body is taken from the held value, which stays alive in this function until read_body has
  // built the rule.
  auto spec = read_body(body_of(*held, kShape));
  // By now the text has been consumed and read_body knows nothing of the reader, so its error is
  // passed through the reader to be located.
  if (!spec) return err(reader.located(std::move(spec).error()));
  return spec;
}

JsonResult<ColorSpec> read_color_spec_buffered(const JsonValue& value) {
  auto body = held_tagged(value, kShape);
  if (!body) return err(std::move(body).error());
  return read_body(*body);
}

}  // namespace vexora::api
