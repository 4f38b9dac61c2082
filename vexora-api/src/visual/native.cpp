/*
 * Compiles a style's colour, opacity and visibility expressions into a program through the core's
 * builder. Parameters are declared first, so that expressions can refer to their registers. Each
 * tree is then walked with operands before parents, and nodes with equal interner keys share one
 * register, even across the three outputs. After that the outputs are set, the builder is finished
 * and parameter overrides are applied to the finished program. The first failure ends the work and
 * is returned as an error. A trial run over the same path, with bindings made up from the names a
 * compiled style lists, tells whether that style can be lowered.
 */
#include "vexora/api/visual/native.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "vexora/api/renderer_inputs.hpp"
#include "visual/operands.hpp"

namespace vexora::api::visual::native {

using trevanix::core::err;
namespace cv = core::visual;

namespace {

// Built-in channels take bits 0 to 4 of the state word and custom ones the rest: 5 + 27 = 32 bits.
// The order of the names in boolean_node fixes which built-in has which bit.
constexpr std::size_t kBuiltinChannels = 5;
constexpr std::size_t kCustomChannels = 27;  // state bits 5..31

Error core_error(const cv::VisualError& e) { return Error(cv::to_core_error(e)); }

// Serves two cases: an expression that finds no parameter of its own type under the name, and an
// override whose kind differs from the declared one.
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

// Packs any kind into four words: a scalar 0.5 becomes {0.5, 0, 0, 0}, and a vector fills the
// first three. A colour is converted to linear floats just as color_node converts a constant, so
// both forms of the same colour agree.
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

Error unknown_channel(std::string_view name, const std::vector<std::string>& custom) {
  return Error::invalid_spec("unknown interaction channel '" + std::string(name) +
                             "'; the renderer exposes " + channel_list(custom));
}

// Keeping one table per kind is how type mismatches are found: a name declared as a scalar is
// absent from the colour table, so color_node reports it as incompatible. Declaring a name again
// with the same kind replaces its register.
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

namespace {

using detail::NodeRef;
using detail::Overloaded;

// Puts a type back on an untyped owner and register pair. Nothing is checked here, so the caller
// must know from the node kind what the register holds.
template <class Handle>
Handle typed(const auto& lowered) {
  return Handle{lowered.owner, lowered.register_index};
}

}  // namespace

// Lowers one tree with explicit stacks, so a deep tree does not use up the call stack. The frames
// are the path from the root to the current node. For add(x, y), the frame of the add requests x,
// then y, then replaces their two values with its own. The memo goes by key and not by address, so
// an equal subtree built elsewhere in the style reuses the first one's register.
template <class Handle, class Node>
LowerResult<Handle> Compiler::lower_tree(const Node& root, std::uint64_t key) {
  struct Frame {
    NodeRef node;
    // Kept in the frame because the result can be stored under it only after the operands are
    // done.
    std::uint64_t key;
    std::size_t lowered;  // operands lowered so far
  };
  std::vector<Frame> frames;
  // The values of the operands of the open frames, in order.
  std::vector<Lowered> values;

  // A node met before gives its stored value; any other opens a frame. A
  // path deeper than the instruction limit can never lower, so it is
  // refused with the limit's error before it goes deeper.
  const auto request = [&](NodeRef node, std::uint64_t node_key) -> bool {
    // The table is chosen by node type, as each holds handles of one type. The lookup comes before
    // the depth check, so a stored subtree can still be used at the deepest level.
    const bool stored = std::visit(
        [&](const auto* n) {
          using N = std::decay_t<decltype(*n)>;
          const auto& memo = [&]() -> const auto& {
            if constexpr (std::is_same_v<N, ScalarExpr>) {
              return scalars_;
            } else if constexpr (std::is_same_v<N, VectorExpr>) {
              return vectors_;
            } else if constexpr (std::is_same_v<N, BoolExpr>) {
              return booleans_;
            } else {
              return colors_;
            }
          }();
          const auto it = memo.find(node_key);
          if (it == memo.end()) return false;
          values.push_back(Lowered{it->second.owner, it->second.register_index});
          return true;
        },
        node);
    if (stored) return true;
    if (frames.size() >= cv::kMaxInstructions) return false;
    frames.push_back(Frame{node, node_key, 0});
    return true;
  };
  const auto limit = [] {
    return err(core_error(cv::VisualError(cv::VisualError::Tag::InstructionLimit)));
  };

  if (!request(&root, key)) return limit();
  while (!frames.empty()) {
    Frame& top = frames.back();
    // Three is enough for the widest node, a colour select. A node kind with more operands would
    // write past this array.
    std::array<NodeRef, 3> operands{};
    std::size_t count = 0;
    detail::for_each_operand(top.node, [&](NodeRef operand) { operands[count++] = operand; });
    if (top.lowered < count) {
      // The counter moves and next is copied before request is called, because request may grow
      // frames and leave top dangling. The continue below then takes a fresh reference.
      const NodeRef next = operands[top.lowered++];
      const std::uint64_t next_key = std::visit(
          Overloaded{
              [&](const ScalarExpr* n) { return interner_.scalar_child(*n); },
              [&](const VectorExpr* n) { return interner_.vector_child(*n); },
              [&](const BoolExpr* n) { return interner_.boolean_child(*n); },
              [&](const ColorExpr* n) { return interner_.color_child(*n); },
          },
          next);
      if (!request(next, next_key)) return limit();
      continue;
    }
    // The last count values belong to the top frame, in operand order: with five values and a
    // select on top, they are the ones at 2, 3 and 4. This is a view into values, which must not
    // change until the node function has returned.
    const Operands lowered(values.data() + (values.size() - count), count);
    // The root has depth 1. Only scalar_node takes the depth, because a clamp adds constants that
    // have no frame of their own.
    const std::size_t depth = frames.size();
    LowerResult<Lowered> value = std::visit(
        Overloaded{
            [&](const ScalarExpr* n) { return scalar_node(*n, lowered, depth); },
            [&](const VectorExpr* n) { return vector_node(*n, lowered); },
            [&](const BoolExpr* n) { return boolean_node(*n, lowered); },
            [&](const ColorExpr* n) { return color_node(*n, lowered); },
        },
        top.node);
    if (!value) return err(std::move(value).error());
    // The operands are removed before the result is pushed, so the parent finds exactly one value
    // for each of its operands.
    values.resize(values.size() - count);
    // A parameter resolves to its declaration anyway; it is not stored.
    std::visit(
        Overloaded{
            [&](const ScalarExpr* n) {
              if (n->kind() != ScalarExpr::Kind::parameter) {
                scalars_.emplace(top.key, typed<cv::types::ScalarExpr>(*value));
              }
            },
            [&](const VectorExpr* n) {
              if (n->kind() != VectorExpr::Kind::parameter) {
                vectors_.emplace(top.key, typed<cv::types::VectorExpr>(*value));
              }
            },
            [&](const BoolExpr*) {
              // A boolean expression has no parameter form, so no kind has to be left out here.
              booleans_.emplace(top.key, typed<cv::types::BoolExpr>(*value));
            },
            [&](const ColorExpr* n) {
              if (n->kind() != ColorExpr::Kind::parameter) {
                colors_.emplace(top.key, typed<cv::types::ColorExpr>(*value));
              }
            },
        },
        top.node);
    frames.pop_back();
    values.push_back(*value);
  }
  // One value is left: the result of the root's frame, or the stored value if the first request
  // found the root in the memo and opened no frame.
  return typed<Handle>(values.back());
}

// The child form of the key remembers the node's address, so the tree must stay alive while the
// compiler is in use. The four entry points share the memo tables, so a scalar subtree used by
// both colour and opacity is emitted once.
LowerResult<cv::types::ColorExpr> Compiler::color(const ColorExpr& node) {
  return lower_tree<cv::types::ColorExpr>(node, interner_.color_child(node));
}
LowerResult<cv::types::ScalarExpr> Compiler::scalar(const ScalarExpr& node) {
  return lower_tree<cv::types::ScalarExpr>(node, interner_.scalar_child(node));
}
LowerResult<cv::types::BoolExpr> Compiler::boolean(const BoolExpr& node) {
  return lower_tree<cv::types::BoolExpr>(node, interner_.boolean_child(node));
}
LowerResult<cv::types::VectorExpr> Compiler::vector(const VectorExpr& node) {
  return lower_tree<cv::types::VectorExpr>(node, interner_.vector_child(node));
}

// Drops the handle's type so that results of all expression types fit on one value stack, and
// turns a core error into an API error.
template <class T>
LowerResult<Compiler::Lowered> Compiler::value_of(cv::VisualResult<T> r) {
  if (!r) return err(core_error(r.error()));
  return Lowered{r.value().owner, r.value().register_index};
}

LowerResult<Compiler::Lowered> Compiler::color_node(const ColorExpr& node, Operands operands) {
  if (const auto* constant = node.get<ColorExpr::Constant>()) {
    std::array<float, 4> c = constant->value.to_linear_f32();
    return value_of(builder_.color(c[0], c[1], c[2], c[3]));
  }
  if (const auto* parameter = node.get<Parameter<Color>>()) {
    auto it = color_parameters_.find(parameter->name);
    if (it == color_parameters_.end()) return err(incompatible(parameter->name));
    const auto handle = builder_.handle_at<cv::ValueKind::Color>(it->second);
    return Lowered{handle.owner, handle.register_index};
  }
  // The operands arrive as condition, yes, no. This relies on the order in which for_each_operand
  // visits them.
  if (node.get<ColorExpr::Select>() != nullptr) {
    return value_of(builder_.select_color(typed<cv::types::BoolExpr>(operands[0]),
                                          typed<cv::types::ColorExpr>(operands[1]),
                                          typed<cv::types::ColorExpr>(operands[2])));
  }
  const auto& ramp = std::get<ColorExpr::Ramp>(node.node());
  auto stops = palette(ramp.palette);
  if (!stops) return err(stops.error());
  const float low = ramp.domain[0];
  const float high = ramp.domain[1];
  // The sum is taken in double because it can overflow a float: 3e38 + 3.2e38 is above the largest
  // float, about 3.4e38, though the middle itself fits.
  const auto middle =
      static_cast<float>((static_cast<double>(low) + static_cast<double>(high)) / 2.0);
  // Ends too close to separate round the middle onto one of them.
  if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(middle) || !(low < middle) ||
      !(middle < high)) {
    // Equal, reversed and NaN ends land here as well. For a domain of 2 to 2 the middle is 2, so
    // low < middle fails; with NaN each comparison is false, which is why the tests are written as
    // negations.
    return err(Error(core::CoreError::invalid_density_volume(
        "scalar ramp values must be finite and strictly increasing")));
  }
  const std::array<Color, 3>& colors = stops.value();
  // A domain of 0 to 10 puts the three palette colours at 0, 5 and 10. They are passed as 8-bit
  // values, without the linear conversion used for constants.
  return value_of(builder_.ramp(typed<cv::types::ScalarExpr>(operands[0]), {low, middle, high},
                                {rgba8(colors[0]), rgba8(colors[1]), rgba8(colors[2])},
                                rgba8(ramp.missing)));
}

// Finds or emits the constant for one clamp bound. clamp(x, 0, 1) and clamp(y, 0, 1) need two
// constants between them, and a plain constant 0 lowered earlier serves as the lower bound too,
// since its key is the same.
LowerResult<cv::types::ScalarExpr> Compiler::bound(float value, std::size_t depth) {
  // The bound node is a temporary: its key comes from the interner's
  // top-node form, which remembers no address.
  const ScalarExpr constant(ScalarExpr::Constant{value});
  const std::uint64_t key = interner_.scalar(constant);
  if (auto it = scalars_.find(key); it != scalars_.end()) return it->second;
  // Matches the limit in request: a frame may sit at depth kMaxInstructions but no deeper, and
  // depth here is that of the bound itself.
  if (depth > cv::kMaxInstructions) {
    return err(core_error(cv::VisualError(cv::VisualError::Tag::InstructionLimit)));
  }
  auto handle = builder_.scalar(value);
  if (!handle) return err(core_error(handle.error()));
  scalars_.emplace(key, handle.value());
  return handle.value();
}

// Emits the instruction for one scalar node whose operands are already in registers. Apart from
// the bounds of a clamp it lowers no other node.
LowerResult<Compiler::Lowered> Compiler::scalar_node(const ScalarExpr& node, Operands operands,
                                                     std::size_t depth) {
  const auto operand = [&](std::size_t i) { return typed<cv::types::ScalarExpr>(operands[i]); };
  switch (node.kind()) {
    case ScalarExpr::Kind::constant:
      return value_of(builder_.scalar(node.get<ScalarExpr::Constant>()->value));
    case ScalarExpr::Kind::property: {
      const ScalarProperty& property = node.get<ScalarExpr::Property>()->property;
      // The structure is compared before the name is looked up, because another structure's
      // property may have the same name as a bound one and would otherwise be read in its place.
      if (property.structure != structure_) {
        return err(Error::invalid_spec("property '" + property.name +
                                       "' belongs to another structure"));
      }
      auto bound_property = bindings_.properties.find(property.name);
      if (bound_property == bindings_.properties.end()) {
        return err(Error::invalid_spec("property '" + property.name + "' is not bound"));
      }
      return value_of(builder_.property(bound_property->second));
    }
    case ScalarExpr::Kind::input: {
      // The expression holds the input as plain text, so a name that does not parse is reported
      // here, during lowering.
      auto input = ScalarInput::parse(node.get<ScalarExpr::Input>()->name);
      if (!input) return err(input.error());
      switch (input.value().kind) {
        case ScalarInput::Kind::time:
          return value_of(builder_.time());
        case ScalarInput::Kind::camera_distance:
          return value_of(builder_.camera_distance());
        case ScalarInput::Kind::entity_index:
          return value_of(builder_.entity_index());
        case ScalarInput::Kind::base_opacity:
          return value_of(builder_.base_opacity());
        case ScalarInput::Kind::roughness:
          return value_of(builder_.base_roughness());
        case ScalarInput::Kind::specular:
          return value_of(builder_.base_specular());
        case ScalarInput::Kind::material_strength:
          return value_of(builder_.base_material_strength());
      }
      return value_of(builder_.time());
    }
    case ScalarExpr::Kind::parameter: {
      const auto& name = node.get<Parameter<float>>()->name;
      auto it = scalar_parameters_.find(name);
      if (it == scalar_parameters_.end()) return err(incompatible(name));
      const auto handle = builder_.handle_at<cv::ValueKind::Scalar>(it->second);
      return Lowered{handle.owner, handle.register_index};
    }
    case ScalarExpr::Kind::add:
      return value_of(builder_.add(operand(0), operand(1)));
    case ScalarExpr::Kind::multiply:
      return value_of(builder_.multiply(operand(0), operand(1)));
    case ScalarExpr::Kind::clamp: {
      const auto& clamp = *node.get<ScalarExpr::Clamp>();
      // Bounds go through the memo table so equal bounds share one
      // constant; minimum above maximum is left to the GPU (NaN, then the
      // fallback). Each counts one level below the clamp.
      auto low = bound(clamp.minimum, depth + 1);
      if (!low) return err(low.error());
      auto high = bound(clamp.maximum, depth + 1);
      if (!high) return err(high.error());
      return value_of(builder_.clamp(operand(0), low.value(), high.value()));
    }
    case ScalarExpr::Kind::vector_dot:
      return value_of(builder_.dot(typed<cv::types::VectorExpr>(operands[0]),
                                   typed<cv::types::VectorExpr>(operands[1])));
  }
  // Reached only by a kind that has no case above.
  return err(core_error(cv::VisualError(cv::VisualError::Tag::MalformedStream)));
}

// Turns a state name into a test of a single bit. Built-in names are tried first, so a custom
// channel with the same name as a built-in is not reached. A custom channel gets its bit from its
// position in the bindings, so reordering that list changes the masks.
LowerResult<Compiler::Lowered> Compiler::boolean_node(const BoolExpr& node, Operands operands) {
  const auto operand = [&](std::size_t i) { return typed<cv::types::BoolExpr>(operands[i]); };
  if (const auto* constant = node.get<BoolExpr::Constant>()) {
    return value_of(builder_.bool_constant(constant->value));
  }
  if (const auto* state = node.get<BoolExpr::State>()) {
    static constexpr std::array<std::string_view, kBuiltinChannels> kBuiltins = {
        "selected", "hovered", "focused", "muted", "hidden"};
    for (std::size_t bit = 0; bit < kBuiltins.size(); ++bit) {
      // The masks run 1 for selected, 2 for hovered, 4 for focused, 8 for muted and 16 for hidden.
      if (state->name == kBuiltins[bit]) return value_of(builder_.state_test(1u << bit));
    }
    const std::vector<std::string>& custom = bindings_.channels;
    for (std::size_t p = 0; p < custom.size(); ++p) {
      // The first match decides, so a repeated custom name uses its lowest position.
      if (custom[p] != state->name) continue;
      if (p > std::numeric_limits<std::uint32_t>::max()) {
        return err(Error::invalid_spec("too many interaction channels"));
      }
      // Position 26 uses bit 31, the last one; position 27 would shift a 32-bit value by 32, which
      // is undefined. Only a channel that the style names is checked, so a longer list is not
      // refused by itself.
      if (p >= kCustomChannels) {
        return err(Error::invalid_spec("custom interaction channel " + std::to_string(p) +
                                       " exceeds the state word"));
      }
      // Custom channel 0 becomes 1 << 5 = 32, the first bit above the built-ins.
      return value_of(builder_.state_test(1u << (kBuiltinChannels + p)));
    }
    return err(unknown_channel(state->name, custom));
  }
  if (node.get<BoolExpr::Less>() != nullptr) {
    // Less is the one boolean node with scalar operands, so it cannot use the operand helper,
    // which gives boolean handles.
    return value_of(builder_.less(typed<cv::types::ScalarExpr>(operands[0]),
                                  typed<cv::types::ScalarExpr>(operands[1])));
  }
  if (node.get<BoolExpr::Not>() != nullptr) return value_of(builder_.not_(operand(0)));
  if (node.kind() == BoolExpr::Kind::and_) return value_of(builder_.and_(operand(0), operand(1)));
  // Only Or is left at this point. A new boolean kind needs its own branch above, or it would be
  // lowered as an Or.
  return value_of(builder_.or_(operand(0), operand(1)));
}

// Emits the instruction for one vector node, with its operands already lowered.
LowerResult<Compiler::Lowered> Compiler::vector_node(const VectorExpr& node, Operands operands) {
  const auto operand = [&](std::size_t i) { return typed<cv::types::VectorExpr>(operands[i]); };
  if (const auto* constant = node.get<VectorExpr::Constant>()) {
    return value_of(builder_.vector_constant(constant->value[0], constant->value[1],
                                             constant->value[2]));
  }
  if (const auto* property = node.get<VectorExpr::Property>()) {
    auto input = VectorInput::parse(property->name);
    if (!input) return err(input.error());
    switch (input.value().kind) {
      case VectorInput::Kind::local_position:
        return value_of(builder_.local_position());
      case VectorInput::Kind::world_position:
        return value_of(builder_.world_position());
      case VectorInput::Kind::normal:
        return value_of(builder_.normal());
      case VectorInput::Kind::view_direction:
        return value_of(builder_.view_direction());
    }
    return value_of(builder_.local_position());
  }
  if (const auto* parameter = node.get<Parameter<Vec3>>()) {
    auto it = vector_parameters_.find(parameter->name);
    if (it == vector_parameters_.end()) return err(incompatible(parameter->name));
    const auto handle = builder_.handle_at<cv::ValueKind::Vector>(it->second);
    return Lowered{handle.owner, handle.register_index};
  }
  if (node.get<VectorExpr::Add>() != nullptr) {
    return value_of(builder_.add_vector(operand(0), operand(1)));
  }
  if (node.get<VectorExpr::Scale>() != nullptr) {
    // Scale mixes types: operand 0 is the vector and operand 1 the scalar factor, in the order
    // used by the interner's message.
    return value_of(
        builder_.scale_vector(operand(0), typed<cv::types::ScalarExpr>(operands[1])));
  }
  // Normalize is what remains after the tests above, so another vector kind must be handled before
  // this line.
  return value_of(builder_.normalize(operand(0)));
}

// Builds the whole program for one style. The position of an entry in parameters is its slot, and
// the same slot later receives the override.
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
    // The declared value goes into the program as the default. Declaration has to come before any
    // expression is lowered, because the node functions look up the registers by name.
    auto declared = builder.declare_parameter(kind_of(value.kind()), words_of(value));
    if (!declared) return err(core_error(declared.error()));
    compiler.declare(name, value.kind(), declared.value());
    auto it = overrides.find(name);
    if (it == overrides.end()) continue;
    if (it->second.kind() != value.kind()) return err(incompatible(name));
    ++used_overrides;
    // Overrides wait here because values are set on the finished program, which does not exist
    // yet.
    pending.emplace_back(slot, it->second);
  }

  auto color = compiler.color(style.color);
  if (!color) return err(color.error());
  // A program that declares Opacity is drawn as translucent, so an opacity
  // that folds to a constant of 1 or more (the clamp takes it to 1) is left
  // out: the representation's own opacity then decides, and an opaque
  // styled representation keeps the opaque passes (shadows, occlusion,
  // picks, specialised pipelines) like the same colour given without a
  // style. Non-finite constants are lowered as written and refused there.
  const ScalarExpr folded_opacity = ScalarExpr::canonical(style.opacity);
  const auto* constant_opacity = folded_opacity.get<ScalarExpr::Constant>();
  // A parameter does not count as constant even when its value is 1, since folding sees only the
  // expression. So a constant 1.5 is left out, while a constant 0.99 or any parameter that remains
  // after folding gets an Opacity output.
  const bool opaque = constant_opacity != nullptr && std::isfinite(constant_opacity->value) &&
                      constant_opacity->value >= 1.0f;
  std::optional<cv::types::ScalarExpr> opacity;
  if (!opaque) {
    // The expression is lowered as written, not in its folded form; folding only decides whether
    // the output is needed.
    auto lowered = compiler.scalar(style.opacity);
    if (!lowered) return err(lowered.error());
    opacity = lowered.value();
  }
  auto visible = compiler.boolean(style.visible);
  if (!visible) return err(visible.error());

  if (auto r = builder.set_output(cv::VisualOutput::BaseColor, color.value()); !r) {
    return err(core_error(r.error()));
  }
  if (opacity) {
    if (auto r = builder.set_output(cv::VisualOutput::Opacity, *opacity); !r) {
      return err(core_error(r.error()));
    }
  }
  // Colour and visibility are set for every program, even when visibility is the constant true.
  // Opacity alone may be absent.
  if (auto r = builder.set_output(cv::VisualOutput::Visibility, visible.value()); !r) {
    return err(core_error(r.error()));
  }
  // Finishing consumes the builder that the compiler also works on, so all expressions must be
  // lowered and all outputs set by now.
  auto program = std::move(builder).finish();
  if (!program) return err(core_error(program.error()));
  // With distinct parameter names, the counts agree only if each override met a declaration: two
  // overrides, one of them with an unknown name, give 1 against 2. As this comes after lowering, a
  // fault in an expression is reported first.
  if (used_overrides != overrides.size()) {
    return err(Error::invalid_spec("visual parameter override names an undeclared parameter"));
  }

  cv::program::VisualStyle lowered(std::move(program).value());
  for (const auto& [slot, value] : pending) {
    // Slot and kind are compared with what the finished program itself reports before a value is
    // written to it.
    std::span<const cv::ValueKind> kinds = lowered.program().parameter_kinds();
    if (slot >= kinds.size() || kinds[slot] != kind_of(value.kind())) {
      return err(Error::invalid_spec("visual parameter slot " + std::to_string(slot) +
                                     " has an incompatible type"));
    }
    // A plain cast would wrap slot 256 round to 0 and address the first parameter; the minimum
    // holds it at 255.
    auto saturated = static_cast<std::uint8_t>(std::min<std::size_t>(slot, 255));
    auto set = lowered.set_parameter(lowered.program().owner(), saturated, kind_of(value.kind()),
                                     words_of(value));
    if (!set) return err(core_error(set.error()));
  }
  return lowered;
}

std::optional<Error> unlowerable(const VisualStyle& style, const CompiledVisual& compiled) {
  Bindings bindings;
  std::uint32_t slot = 0;
  for (const std::string& name : compiled.properties) {
    // Each name gets its own index as a handle, which is enough for the property lookup in
    // scalar_node to succeed.
    bindings.properties.emplace(name, core::AtomPropertyHandle{core::RawHandle{slot++, 0}});
  }
  static constexpr std::array<std::string_view, 5> kBuiltins = {"selected", "hovered", "focused",
                                                                 "muted", "hidden"};
  for (const std::string& name : compiled.states) {
    if (std::find(kBuiltins.begin(), kBuiltins.end(), name) == kBuiltins.end()) {
      // Built-in names are left out because they have fixed bits. The others are numbered in
      // listed order, so a style that tests the 28th custom name is reported as unlowerable.
      bindings.channels.push_back(name);
    }
  }
  // Only one structure can be passed, so a style that reads properties of two structures fails the
  // structure check in scalar_node.
  const StructureId structure =
      compiled.property_structures.empty() ? StructureId{1} : compiled.property_structures.front();
  // No overrides are given, so the parameters keep their compiled values and no override error can
  // arise.
  auto lowered = lower(style, compiled.parameters, {}, bindings, structure);
  if (lowered) return std::nullopt;
  const Error& error = lowered.error();
  // Any failure is rewrapped as an invalid spec, with the spec text where the error has one and
  // its general text otherwise, so callers see one kind of error.
  return Error::invalid_spec(error.spec_text() != nullptr ? *error.spec_text() : error.text());
}

}  // namespace vexora::api::visual::native
