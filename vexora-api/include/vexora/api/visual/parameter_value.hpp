// The typed value a representation gives a named parameter of its visual
// style: a scalar, a colour or a vector.
#pragma once

#include <cstdint>
#include <variant>

#include "vexora/api/color.hpp"
#include "vexora/api/visual/expr.hpp"

namespace vexora::api::visual {

class ParameterValue {
 public:
  enum class Kind : std::uint8_t { scalar, color, vector };
  using Value = std::variant<float, Color, Vec3>;

  ParameterValue() = default;
  static ParameterValue scalar(float value) { return ParameterValue(Value(value)); }
  static ParameterValue color(Color value) { return ParameterValue(Value(value)); }
  static ParameterValue vector(Vec3 value) { return ParameterValue(Value(value)); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }

  // Same variant and equal payloads; floats compare as numbers, so a NaN
  // equals nothing.
  friend bool operator==(const ParameterValue&, const ParameterValue&) = default;

 private:
  explicit ParameterValue(Value value) : value_(value) {}
  Value value_;
};

}  // namespace vexora::api::visual
