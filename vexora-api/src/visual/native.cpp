#include "vexora/api/visual/native.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "vexora/api/renderer_inputs.hpp"

namespace vexora::api::visual::native {

using trevanix::core::err;
namespace cv = core::visual;

namespace {

constexpr std::size_t kBuiltinChannels = 5;
constexpr std::size_t kCustomChannels = 27;  // state bits 5..31

Error core_error(const cv::VisualError& e) { return Error(cv::to_core_error(e)); }

template <class T>
LowerResult<T> lifted(cv::VisualResult<T> r) {
  if (!r) return err(core_error(r.error()));
  return std::move(r).value();
}

Error incompatible(std::string_view name) {
  return Error::invalid_spec("visual parameter '" + std::string(name) +
                             "' is used with incompatible types");
}

cv::ValueKind kind_of(ParameterValue::Kind kind) {
  switch (kind) {
    case ParameterValue::Kind::scalar:
      return cv::ValueKind::Scalar;
    case ParameterValue::Kind::color:
      return cv::ValueKind::Color;
    case ParameterValue::Kind::vector:
      return cv::ValueKind::Vector;
  }
  return cv::ValueKind::Scalar;
}

cv::ParameterValue4 words_of(const ParameterValue& value) {
  if (const float* s = std::get_if<float>(&value.value())) return {*s, 0.0f, 0.0f, 0.0f};
  if (const Color* c = std::get_if<Color>(&value.value())) return c->to_linear_f32();
  const Vec3& v = std::get<Vec3>(value.value());
  return {v[0], v[1], v[2], 0.0f};
}

cv::VisualProgramBuilder::Rgba8 rgba8(const Color& c) { return {c.r, c.g, c.b, c.a}; }

std::string channel_list(const std::vector<std::string>& custom) {
  std::string out = "selected, hovered, focused, muted, hidden";
  for (const std::string& name : custom) {
    out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

void Compiler::declare(const std::string& name, ParameterValue::Kind kind,
                       std::uint8_t register_index) {
  switch (kind) {
    case ParameterValue::Kind::scalar:
      scalar_parameters_[name] = register_index;
      break;
    case ParameterValue::Kind::color:
      color_parameters_[name] = register_index;
      break;
    case ParameterValue::Kind::vector:
      vector_parameters_[name] = register_index;
      break;
  }
}

bool Compiler::enter() { return ++depth_ <= core::visual::kMaxInstructions; }

template <class Handle, class Node>
LowerResult<Handle> Compiler::memoised(const Node& node,
                                       std::unordered_map<std::uint64_t, Handle>& memo,
                                       std::uint64_t key) {
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  if (!enter()) {
    --depth_;
    return err(core_error(cv::VisualError(cv::VisualError::Tag::InstructionLimit)));
  }
  LowerResult<Handle> result = [&]() -> LowerResult<Handle> {
    if constexpr (std::is_same_v<Node, ScalarExpr>) {
      return scalar_node(node);
    } else if constexpr (std::is_same_v<Node, VectorExpr>) {
      return vector_node(node);
    } else if constexpr (std::is_same_v<Node, BoolExpr>) {
      return boolean_node(node);
    } else {
      return color_node(node);
    }
  }();
  --depth_;
  // A parameter resolves to its declaration anyway; it is not stored.
  bool parameter = false;
  if constexpr (!std::is_same_v<Node, BoolExpr>) parameter = node.kind() == Node::Kind::parameter;
  if (result.ok() && !parameter) memo.emplace(key, result.value());
  return result;
}

LowerResult<cv::types::ColorExpr> Compiler::color(const ColorExpr& node) {
  return memoised(node, colors_, interner_.color_child(node));
}
LowerResult<cv::types::ScalarExpr> Compiler::scalar(const ScalarExpr& node) {
  return memoised(node, scalars_, interner_.scalar_child(node));
}
LowerResult<cv::types::BoolExpr> Compiler::boolean(const BoolExpr& node) {
  return memoised(node, booleans_, interner_.boolean_child(node));
}
LowerResult<cv::types::VectorExpr> Compiler::vector(const VectorExpr& node) {
  return memoised(node, vectors_, interner_.vector_child(node));
}

LowerResult<cv::types::ColorExpr> Compiler::color_node(const ColorExpr& node) {
  if (const auto* constant = node.get<ColorExpr::Constant>()) {
    std::array<float, 4> c = constant->value.to_linear_f32();
    return lifted(builder_.color(c[0], c[1], c[2], c[3]));
  }
  if (const auto* parameter = node.get<Parameter<Color>>()) {
    auto it = color_parameters_.find(parameter->name);
    if (it == color_parameters_.end()) return err(incompatible(parameter->name));
    return builder_.handle_at<cv::ValueKind::Color>(it->second);
  }
  if (const auto* select = node.get<ColorExpr::Select>()) {
    auto condition = boolean(*select->condition);
    if (!condition) return err(condition.error());
    auto yes = color(*select->yes);
    if (!yes) return err(yes.error());
    auto no = color(*select->no);
    if (!no) return err(no.error());
    return lifted(builder_.select_color(condition.value(), yes.value(), no.value()));
  }
  const auto& ramp = std::get<ColorExpr::Ramp>(node.node());
  auto value = scalar(*ramp.value);
  if (!value) return err(value.error());
  auto stops = palette(ramp.palette);
  if (!stops) return err(stops.error());
  const float low = ramp.domain[0];
  const float high = ramp.domain[1];
  const auto middle =
      static_cast<float>((static_cast<double>(low) + static_cast<double>(high)) / 2.0);
  // Ends too close to separate round the middle onto one of them.
  if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(middle) || !(low < middle) ||
      !(middle < high)) {
    return err(Error(core::CoreError::invalid_density_volume(
        "scalar ramp values must be finite and strictly increasing")));
  }
  const std::array<Color, 3>& colors = stops.value();
  return lifted(builder_.ramp(value.value(), {low, middle, high},
                              {rgba8(colors[0]), rgba8(colors[1]), rgba8(colors[2])},
                              rgba8(ramp.missing)));
}

LowerResult<cv::types::ScalarExpr> Compiler::scalar_node(const ScalarExpr& node) {
  switch (node.kind()) {
    case ScalarExpr::Kind::constant:
      return lifted(builder_.scalar(node.get<ScalarExpr::Constant>()->value));
    case ScalarExpr::Kind::property: {
      const ScalarProperty& property = node.get<ScalarExpr::Property>()->property;
      if (property.structure != structure_) {
        return err(Error::invalid_spec("property '" + property.name +
                                       "' belongs to another structure"));
      }
      auto bound = bindings_.properties.find(property.name);
      if (bound == bindings_.properties.end()) {
        return err(Error::invalid_spec("property '" + property.name + "' is not bound"));
      }
      return lifted(builder_.property(bound->second));
    }
    case ScalarExpr::Kind::input: {
      auto input = ScalarInput::parse(node.get<ScalarExpr::Input>()->name);
      if (!input) return err(input.error());
      switch (input.value().kind) {
        case ScalarInput::Kind::time:
          return lifted(builder_.time());
        case ScalarInput::Kind::camera_distance:
          return lifted(builder_.camera_distance());
        case ScalarInput::Kind::entity_index:
          return lifted(builder_.entity_index());
        case ScalarInput::Kind::base_opacity:
          return lifted(builder_.base_opacity());
        case ScalarInput::Kind::roughness:
          return lifted(builder_.base_roughness());
        case ScalarInput::Kind::specular:
          return lifted(builder_.base_specular());
        case ScalarInput::Kind::material_strength:
          return lifted(builder_.base_material_strength());
      }
      return lifted(builder_.time());
    }
    case ScalarExpr::Kind::parameter: {
      const auto& name = node.get<Parameter<float>>()->name;
      auto it = scalar_parameters_.find(name);
      if (it == scalar_parameters_.end()) return err(incompatible(name));
      return builder_.handle_at<cv::ValueKind::Scalar>(it->second);
    }
    case ScalarExpr::Kind::add:
    case ScalarExpr::Kind::multiply: {
      const bool is_add = node.kind() == ScalarExpr::Kind::add;
      const ScalarExpr& left = is_add ? *node.get<ScalarExpr::Add>()->left
                                      : *node.get<ScalarExpr::Multiply>()->left;
      const ScalarExpr& right = is_add ? *node.get<ScalarExpr::Add>()->right
                                       : *node.get<ScalarExpr::Multiply>()->right;
      auto a = scalar(left);
      if (!a) return err(a.error());
      auto b = scalar(right);
      if (!b) return err(b.error());
      return lifted(is_add ? builder_.add(a.value(), b.value())
                           : builder_.multiply(a.value(), b.value()));
    }
    case ScalarExpr::Kind::clamp: {
      const auto& clamp = *node.get<ScalarExpr::Clamp>();
      auto value = scalar(*clamp.value);
      if (!value) return err(value.error());
      // Bounds go through `scalar` so equal bounds share one constant;
      // minimum above maximum is left to the GPU (NaN, then the fallback).
      // The bound nodes are temporaries: their keys come from the
      // interner's top-node form, which remembers no address.
      const ScalarExpr minimum(ScalarExpr::Constant{clamp.minimum});
      auto low = memoised(minimum, scalars_, interner_.scalar(minimum));
      if (!low) return err(low.error());
      const ScalarExpr maximum(ScalarExpr::Constant{clamp.maximum});
      auto high = memoised(maximum, scalars_, interner_.scalar(maximum));
      if (!high) return err(high.error());
      return lifted(builder_.clamp(value.value(), low.value(), high.value()));
    }
    case ScalarExpr::Kind::vector_dot: {
      const auto& dot = *node.get<ScalarExpr::VectorDot>();
      auto a = vector(*dot.left);
      if (!a) return err(a.error());
      auto b = vector(*dot.right);
      if (!b) return err(b.error());
      return lifted(builder_.dot(a.value(), b.value()));
    }
  }
  return err(core_error(cv::VisualError(cv::VisualError::Tag::MalformedStream)));
}

LowerResult<cv::types::BoolExpr> Compiler::boolean_node(const BoolExpr& node) {
  if (const auto* constant = node.get<BoolExpr::Constant>()) {
    return lifted(builder_.bool_constant(constant->value));
  }
  if (const auto* state = node.get<BoolExpr::State>()) {
    static constexpr std::array<std::string_view, kBuiltinChannels> kBuiltins = {
        "selected", "hovered", "focused", "muted", "hidden"};
    for (std::size_t bit = 0; bit < kBuiltins.size(); ++bit) {
      if (state->name == kBuiltins[bit]) return lifted(builder_.state_test(1u << bit));
    }
    const std::vector<std::string>& custom = bindings_.channels;
    for (std::size_t p = 0; p < custom.size(); ++p) {
      if (custom[p] != state->name) continue;
      if (p > std::numeric_limits<std::uint32_t>::max()) {
        return err(Error::invalid_spec("too many interaction channels"));
      }
      if (p >= kCustomChannels) {
        return err(Error::invalid_spec("custom interaction channel " + std::to_string(p) +
                                       " exceeds the state word"));
      }
      return lifted(builder_.state_test(1u << (kBuiltinChannels + p)));
    }
    return err(Error::invalid_spec("unknown interaction channel '" + state->name +
                                   "'; the renderer exposes " + channel_list(custom)));
  }
  if (const auto* less = node.get<BoolExpr::Less>()) {
    auto a = scalar(*less->left);
    if (!a) return err(a.error());
    auto b = scalar(*less->right);
    if (!b) return err(b.error());
    return lifted(builder_.less(a.value(), b.value()));
  }
  if (const auto* negated = node.get<BoolExpr::Not>()) {
    auto a = boolean(*negated->operand);
    if (!a) return err(a.error());
    return lifted(builder_.not_(a.value()));
  }
  const bool is_and = node.kind() == BoolExpr::Kind::and_;
  const BoolExpr& left =
      is_and ? *node.get<BoolExpr::And>()->left : *node.get<BoolExpr::Or>()->left;
  const BoolExpr& right =
      is_and ? *node.get<BoolExpr::And>()->right : *node.get<BoolExpr::Or>()->right;
  auto a = boolean(left);
  if (!a) return err(a.error());
  auto b = boolean(right);
  if (!b) return err(b.error());
  return lifted(is_and ? builder_.and_(a.value(), b.value()) : builder_.or_(a.value(), b.value()));
}

LowerResult<cv::types::VectorExpr> Compiler::vector_node(const VectorExpr& node) {
  if (const auto* constant = node.get<VectorExpr::Constant>()) {
    return lifted(builder_.vector_constant(constant->value[0], constant->value[1],
                                           constant->value[2]));
  }
  if (const auto* property = node.get<VectorExpr::Property>()) {
    auto input = VectorInput::parse(property->name);
    if (!input) return err(input.error());
    switch (input.value().kind) {
      case VectorInput::Kind::local_position:
        return lifted(builder_.local_position());
      case VectorInput::Kind::world_position:
        return lifted(builder_.world_position());
      case VectorInput::Kind::normal:
        return lifted(builder_.normal());
      case VectorInput::Kind::view_direction:
        return lifted(builder_.view_direction());
    }
    return lifted(builder_.local_position());
  }
  if (const auto* parameter = node.get<Parameter<Vec3>>()) {
    auto it = vector_parameters_.find(parameter->name);
    if (it == vector_parameters_.end()) return err(incompatible(parameter->name));
    return builder_.handle_at<cv::ValueKind::Vector>(it->second);
  }
  if (const auto* add = node.get<VectorExpr::Add>()) {
    auto a = vector(*add->left);
    if (!a) return err(a.error());
    auto b = vector(*add->right);
    if (!b) return err(b.error());
    return lifted(builder_.add_vector(a.value(), b.value()));
  }
  if (const auto* scale = node.get<VectorExpr::Scale>()) {
    auto v = vector(*scale->vector);
    if (!v) return err(v.error());
    auto s = scalar(*scale->scalar);
    if (!s) return err(s.error());
    return lifted(builder_.scale_vector(v.value(), s.value()));
  }
  auto a = vector(*std::get<VectorExpr::Normalize>(node.node()).operand);
  if (!a) return err(a.error());
  return lifted(builder_.normalize(a.value()));
}

LowerResult<cv::program::VisualStyle> lower(
    const VisualStyle& style, const std::vector<std::pair<std::string, ParameterValue>>& parameters,
    const std::map<std::string, ParameterValue, std::less<>>& overrides, const Bindings& bindings,
    StructureId structure) {
  cv::VisualProgramBuilder builder;
  Compiler compiler(builder, bindings, structure);
  std::size_t used_overrides = 0;
  std::vector<std::pair<std::size_t, ParameterValue>> pending;

  for (std::size_t slot = 0; slot < parameters.size(); ++slot) {
    const auto& [name, value] = parameters[slot];
    auto declared = builder.declare_parameter(kind_of(value.kind()), words_of(value));
    if (!declared) return err(core_error(declared.error()));
    compiler.declare(name, value.kind(), declared.value());
    auto it = overrides.find(name);
    if (it == overrides.end()) continue;
    if (it->second.kind() != value.kind()) return err(incompatible(name));
    ++used_overrides;
    pending.emplace_back(slot, it->second);
  }

  auto color = compiler.color(style.color);
  if (!color) return err(color.error());
  auto opacity = compiler.scalar(style.opacity);
  if (!opacity) return err(opacity.error());
  auto visible = compiler.boolean(style.visible);
  if (!visible) return err(visible.error());

  if (auto r = builder.set_output(cv::VisualOutput::BaseColor, color.value()); !r) {
    return err(core_error(r.error()));
  }
  if (auto r = builder.set_output(cv::VisualOutput::Opacity, opacity.value()); !r) {
    return err(core_error(r.error()));
  }
  if (auto r = builder.set_output(cv::VisualOutput::Visibility, visible.value()); !r) {
    return err(core_error(r.error()));
  }
  auto program = std::move(builder).finish();
  if (!program) return err(core_error(program.error()));
  if (used_overrides != overrides.size()) {
    return err(Error::invalid_spec("visual parameter override names an undeclared parameter"));
  }

  cv::program::VisualStyle lowered(std::move(program).value());
  for (const auto& [slot, value] : pending) {
    std::span<const cv::ValueKind> kinds = lowered.program().parameter_kinds();
    if (slot >= kinds.size() || kinds[slot] != kind_of(value.kind())) {
      return err(Error::invalid_spec("visual parameter slot " + std::to_string(slot) +
                                     " has an incompatible type"));
    }
    auto saturated = static_cast<std::uint8_t>(std::min<std::size_t>(slot, 255));
    auto set = lowered.set_parameter(lowered.program().owner(), saturated, kind_of(value.kind()),
                                     words_of(value));
    if (!set) return err(core_error(set.error()));
  }
  return lowered;
}

}  // namespace vexora::api::visual::native
