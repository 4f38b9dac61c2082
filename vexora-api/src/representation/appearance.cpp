/*
 * Turns a representation spec and its bindings into a prepared appearance: an optional lowered
 * visual, a core colour scheme and an opacity. The spec is validated first, then the visual is
 * compiled and lowered, and last the colour and opacity are picked, where constants in the visual
 * style win over the common settings. The first failing step returns its error and no partial
 * result. The helpers rely on the structure target having been checked, since it is dereferenced
 * without a further test.
 */
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "vexora/api/representation/spec.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Prepared = trevanix::core::Result<PreparedAppearance, Error>;

core::Rgba8 rgba8(const Color& c) { return core::Rgba8{c.r, c.g, c.b, c.a}; }

trevanix::core::Result<visual::PreparedVisual, Error> prepare_visual(
    const VisualStyle& style, const RepresentationCommonSpec& common,
    const visual::native::Bindings& bindings) {
  auto compiled = VisualStyle::compile(style);
  if (!compiled) return err(std::move(compiled).error());
  // Only the parameter list of the compile result is kept; the WGSL text
  // goes with it at the end of this scope.
  const auto& declared = compiled->parameters;
  const std::map<std::string, ParameterValue, std::less<>> overrides(common.parameters.begin(),
                                                                     common.parameters.end());
  // The declared list refers into the compile result, which must therefore stay alive and unmoved
  // until the parameter loop below is done.
  auto lowered = visual::native::lower(style, declared, overrides, bindings, *common.structure);
  if (!lowered) return err(std::move(lowered).error());
  std::map<std::string, visual::ResolvedParameter> parameters;
  // Each parameter records its position in the compiled list, because the map sorts by name and
  // would lose it: declared as b, a, the map iterates a, b but holds 1 and 0.
  for (std::size_t i = 0; i < declared.size(); ++i) {
    // The compiled list holds each name once; a repeat would keep the later.
    parameters.insert_or_assign(declared[i].first,
                                visual::ResolvedParameter{declared[i].second, i});
  }
  return visual::PreparedVisual{std::move(*lowered), VisualStyle::structural_key(style),
                                std::move(parameters)};
}

trevanix::core::Result<core::ColorScheme, Error> property_scheme(
    const ColorSpec::Property& rule, StructureId structure,
    const visual::native::Bindings& bindings) {
  if (rule.property.structure != structure) {
    return err(Error::invalid_spec("property color belongs to another structure"));
  }
  const auto bound = bindings.properties.find(rule.property.name);
  if (bound == bindings.properties.end()) {
    return err(Error::invalid_spec("property '" + rule.property.name + "' is not bound"));
  }
  auto stops = palette(rule.ramp);
  if (!stops) return err(std::move(stops).error());
  const float low = rule.domain[0];
  const float high = rule.domain[1];
  // The midpoint in double, rounded once: ends a few ulps apart round it
  // onto one of them, which the colour rule's own check cannot see.
  const auto middle =
      static_cast<float>((static_cast<double>(low) + static_cast<double>(high)) * 0.5);
  // A domain of 0 to 10 gives the stops 0, 5 and 10. Equal or reversed ends fail the ordering
  // tests, NaN and infinite ends the finite ones. Adding in double also keeps ends such as 2e38
  // and 3e38 from overflowing to infinity in the sum.
  if (!std::isfinite(low) || !std::isfinite(middle) || !std::isfinite(high) || !(low < middle) ||
      !(middle < high)) {
    return err(Error(core::CoreError::invalid_density_volume(
        "scalar ramp values must be finite and strictly increasing")));
  }
  const std::array<Color, 3>& colors = *stops;
  return core::ColorScheme(core::ColorScheme::Property{
      bound->second,
      core::ScalarRamp{{low, middle, high}, {rgba8(colors[0]), rgba8(colors[1]), rgba8(colors[2])}},
      rgba8(rule.missing)});
}

trevanix::core::Result<core::ColorScheme, Error> rule_scheme(
    const ColorSpec& color, StructureId structure, const visual::native::Bindings& bindings) {
  using S = core::ColorScheme;
  if (auto r = ColorSpec::validate(color); !r) return err(std::move(r).error());
  // Property leaves the switch because it is the one kind that can still fail after validation: it
  // has to be looked up in the bindings.
  switch (color.kind()) {
    case ColorSpec::Kind::element:
      return S(S::Element{});
    case ColorSpec::Kind::chain:
      return S(S::Chain{});
    case ColorSpec::Kind::residue:
      return S(S::Residue{});
    case ColorSpec::Kind::secondary_structure:
      return S(S::SecondaryStructure{});
    case ColorSpec::Kind::uniform:
      return S(S::Uniform{rgba8(color.uniform()->color)});
    case ColorSpec::Kind::property:
      break;
  }
  return property_scheme(*color.property(), structure, bindings);
}

}  // namespace

trevanix::core::Result<PreparedAppearance, Error> RepresentationSpec::prepare_appearance(
    const RepresentationSpec& spec, const visual::native::Bindings& bindings) {
  if (auto r = validate_values(spec); !r) return err(std::move(r).error());
  const RepresentationCommonSpec& common = spec.common;
  // Must come before the visual and colour steps, which both dereference the structure.
  if (!common.structure) return err(Error::invalid_spec("representation has no structure target"));
  PreparedAppearance prepared;
  if (common.visual) {
    auto visual = prepare_visual(*common.visual, common, bindings);
    if (!visual) return err(std::move(visual).error());
    prepared.visual.emplace(std::move(*visual));
  }
  // A constant style colour decides alone: the colour rule is not consulted,
  // so a property rule in it need not be bound.
  const auto* constant_color =
      common.visual ? common.visual->color.get<visual::ColorExpr::Constant>() : nullptr;
  if (constant_color != nullptr) {
    prepared.color_scheme = core::ColorScheme::Uniform{rgba8(constant_color->value)};
  } else {
    auto scheme = rule_scheme(common.color, *common.structure, bindings);
    if (!scheme) return err(std::move(scheme).error());
    prepared.color_scheme = std::move(*scheme);
  }
  const auto* constant_opacity =
      common.visual ? common.visual->opacity.get<visual::ScalarExpr::Constant>() : nullptr;
  // A style constant of 0.3 replaces a common opacity of 0.8; without a visual, or with an opacity
  // expression that is not constant, the common value stays.
  prepared.opacity = constant_opacity != nullptr ? constant_opacity->value : common.opacity;
  return prepared;
}

}  // namespace vexora::api
