/*
 * Validates the values of a representation spec and stops at the first one that fails.
 * validate_values takes the common part first, in the order color, visual parameters, opacity, and
 * then hands the form to form_sizes, which picks its checks by the alternative the form holds.
 * Nothing is changed or corrected, so a caller learns of one problem per call.
 */
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vexora/api/representation/spec.hpp"

namespace vexora::api {
namespace {

using trevanix::core::err;
using Check = trevanix::core::Result<void, Error>;
using Form = RepresentationFormSpec;

// Finite and above zero: a positive subnormal passes; zero, negative zero,
// NaN and the infinities fail.
Check positive(float value, std::string_view label) {
  if (std::isfinite(value) && value > 0.0f) return {};
  return err(Error::invalid_spec(std::string(label) + " must be finite and positive"));
}

// A non-finite value would be written back as null, which no reader takes,
// so it is refused before it can enter a document.
bool finite_parameter(const ParameterValue& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
          return std::isfinite(v);
        } else if constexpr (std::is_same_v<T, visual::Vec3>) {
          return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
        } else {
          return true;
        }
      },
      value.value());
}

Check form_sizes(const Form& form) {
  return std::visit(
      [](const auto& v) -> Check {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Form::Points>) {
          return positive(v.size, "point size");
        } else if constexpr (std::is_same_v<T, Form::Surface>) {
          if (auto r = positive(v.probe_radius, "probe radius"); !r) return r;
          // Unlike the sizes, the isolevel may be zero or negative, so it is only required to be
          // finite.
          if (!std::isfinite(v.isolevel)) {
            return err(Error::invalid_spec("isolevel must be finite"));
          }
          return {};
        } else if constexpr (requires { v.width; }) {
          // From here on the choice goes by member, not by type: an alternative with a width has
          // just that checked, and one without must have a radius or this does not compile.
          return positive(v.width, "width");
        } else {
          if (auto r = positive(v.radius, "radius"); !r) return r;
          if constexpr (requires { v.bond_radius; }) return positive(v.bond_radius, "bond radius");
          return {};
        }
      },
      form.form());
}

}  // namespace

trevanix::core::Result<void, Error> RepresentationSpec::validate_values(
    const RepresentationSpec& spec) {
  const RepresentationCommonSpec& common = spec.common;
  if (auto r = ColorSpec::validate(common.color); !r) return r;
  if (!common.parameters.empty() && !common.visual) {
    return err(Error::invalid_spec("visual parameter values require a visual style"));
  }
  for (const auto& [name, value] : common.parameters) {
    if (!finite_parameter(value)) return err(Error::invalid_spec("visual values must be finite"));
  }
  const float opacity = common.opacity;
  // Both ends are allowed. The finiteness test is needed for NaN, which compares false against
  // both bounds and would otherwise pass.
  if (!std::isfinite(opacity) || opacity < 0.0f || opacity > 1.0f) {
    return err(Error::invalid_spec("opacity must be finite and between zero and one"));
  }
  return form_sizes(spec.form);
}

}  // namespace vexora::api
