// How the scene document names colours: `Color` (sRGB, straight alpha),
// `ColorSpec` (the rule a representation colours its atoms by), the named
// ramps of `palette`, and the `Legend` of a property colouring.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/json/reader.hpp"
#include "vexora/api/json/value.hpp"
#include "vexora/api/json/writer.hpp"
#include "vexora/api/property.hpp"

namespace vexora::api {

// Four 8-bit sRGB channels, straight alpha. JSON: [r,g,b,a].
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  // Red in the lowest byte, alpha in the highest.
  std::uint32_t packed() const {
    return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8) |
           (static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
  }
  // Linear red, green, blue through the sRGB transfer curve (f32
  // arithmetic); alpha / 255 unchanged.
  std::array<float, 4> to_linear_f32() const;

  friend bool operator==(const Color&, const Color&) = default;
};

class ColorSpec {
 public:
  struct Element {
    friend bool operator==(const Element&, const Element&) = default;
  };
  struct Chain {
    friend bool operator==(const Chain&, const Chain&) = default;
  };
  struct Residue {
    friend bool operator==(const Residue&, const Residue&) = default;
  };
  struct SecondaryStructure {
    friend bool operator==(const SecondaryStructure&, const SecondaryStructure&) = default;
  };
  struct Uniform {
    Color color;
    friend bool operator==(const Uniform&, const Uniform&) = default;
  };
  struct Property {
    ScalarProperty property;
    std::string ramp;               // a palette name
    std::array<float, 2> domain{};  // low, high
    std::optional<std::string> units;
    Color missing;  // for atoms without a value
    friend bool operator==(const Property&, const Property&) = default;
  };
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    element = 0,
    chain = 1,
    residue = 2,
    secondary_structure = 3,
    uniform = 4,
    property = 5,
  };
  using Rule = std::variant<Element, Chain, Residue, SecondaryStructure, Uniform, Property>;

  ColorSpec() = default;
  // Any rule alternative converts, so `ColorSpec spec = ColorSpec::Chain{}`.
  template <class R>
    requires std::is_constructible_v<Rule, R&&>
  ColorSpec(R&& rule) : rule_(std::forward<R>(rule)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(rule_.index()); }
  const Rule& rule() const { return rule_; }
  const Uniform* uniform() const { return std::get_if<Uniform>(&rule_); }
  const Property* property() const { return std::get_if<Property>(&rule_); }

  // Only the property rule is checked: non-blank property and ramp names, a
  // finite increasing domain ("property colors require names and a finite
  // increasing domain"), then a known ramp (`palette`'s error).
  static trevanix::core::Result<void, Error> validate(const ColorSpec& spec);

  friend bool operator==(const ColorSpec&, const ColorSpec&) = default;

 private:
  Rule rule_;
};

// The ramp's low, middle and high colours; `InvalidSpec` "unknown color ramp
// '{}'; known ramps are viridis, plasma, coolwarm" for any other name (bytes
// compared exactly).
trevanix::core::Result<std::array<Color, 3>, Error> palette(std::string_view name);

struct LegendStop {
  float value = 0;
  Color color;
  friend bool operator==(const LegendStop&, const LegendStop&) = default;
};

struct Legend {
  std::string title;
  std::optional<std::string> units;
  std::array<LegendStop, 3> stops{};
  Color missing;
  friend bool operator==(const Legend&, const Legend&) = default;
};

// Only a property rule has a legend. An unknown ramp does not fail: the stops
// take the viridis colours.
std::optional<Legend> legend(const ColorSpec& spec);
void write_legend_json(std::string& out, const Legend& legend);

void write_color_json(std::string& out, const Color& color);
// One member `key:[r,g,b,a]` of an enclosing object.
void write_color_field_json(ObjectWriter& object, std::string_view key, const Color& color);
JsonResult<Color> read_color_json(JsonReader& reader);
JsonResult<Color> read_color_buffered(const JsonValue& value);

// {"kind":..} first, then the rule's fields.
void write_color_spec_json(std::string& out, const ColorSpec& spec);
// "kind" may stand anywhere in the object; an array form starts with it.
JsonResult<ColorSpec> read_color_spec_json(JsonReader& reader);
JsonResult<ColorSpec> read_color_spec_buffered(const JsonValue& value);

}  // namespace vexora::api
