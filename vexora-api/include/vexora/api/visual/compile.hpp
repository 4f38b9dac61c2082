// Compiling a visual style: the validator of styles and their WGSL text.
// Every name, number, palette, range and parameter declaration of the three
// trees is checked in a fixed order, and the first fault is the one
// reported. The text describes the style in WGSL syntax for callers; it is
// never compiled as a shader (styles are drawn through their lowered
// program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/color.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/visual/expr.hpp"
#include "vexora/api/visual/parameter_value.hpp"

namespace vexora::api::visual {

struct VisualStyle;

namespace compile {

// Deepest nesting that compiles, counted across the four expression types.
inline constexpr std::uint32_t kMaxDepth = 128;
// Most nodes a style may have, a shared node counted once per use: its
// WGSL and JSON texts repeat shared subtrees, so a few doubling steps
// would otherwise make them astronomically long.
inline constexpr std::uint64_t kMaxExpandedNodes = 65536;

enum class VisualStage : std::uint8_t {
  Uniform = 0,   // reads nothing per entity
  Entity = 1,    // reads a property, a renderer input or an interaction state
  Fragment = 2,  // contains a colour ramp
};
std::string_view debug_name(VisualStage stage);

using Check = trevanix::core::Result<void, Error>;

// What one compilation gathers across the three trees.
struct Inputs {
  std::uint32_t depth = 0;
  std::set<std::string> properties;
  // The structures of the properties read, and the interaction states read.
  std::set<std::uint64_t> property_structures;
  std::set<std::string> states;
  std::map<std::string, ParameterValue> parameters;
  bool entity = false;
  bool ramp = false;

  // Records a parameter node; a name declared again must carry the same
  // kind and default (the first declaration stays).
  static Check parameter(Inputs& inputs, std::string_view name, const ParameterValue& value);
};

// The emitters append the WGSL text of one node to `out`, checking it and
// its operands on the way.
Check scalar_wgsl(const ScalarExpr& node, Inputs& inputs, std::string& out);
Check vector_wgsl(const VectorExpr& node, Inputs& inputs, std::string& out);
Check bool_wgsl(const BoolExpr& node, Inputs& inputs, std::string& out);
Check color_wgsl(const ColorExpr& node, Inputs& inputs, std::string& out);

// Whether a property, parameter or state name is a WGSL identifier
// (ASCII letter or "_", then letters, digits, "_").
Check identifier(std::string_view name);
// Appends the number text of x, or refuses a NaN or an infinity.
Check finite(float x, std::string& out);
// "vec4<f32>(r, g, b, a)" with linear red, green and blue.
void color_literal(const Color& color, std::string& out);

// The nodes of the style's three trees, a shared node once per use,
// saturating just above `kMaxExpandedNodes`; linear in the distinct nodes.
std::uint64_t expanded_size(const VisualStyle& style);

}  // namespace compile

struct CompiledVisual {
  std::string hash;                     // the style's stable hash
  std::vector<std::string> properties;  // property names read, each once, ascending
  std::vector<StructureId> property_structures;  // their structures, ascending
  std::vector<std::string> states;               // interaction states read, ascending
  std::vector<std::string> parameter_names;                     // ascending
  std::vector<std::pair<std::string, ParameterValue>> parameters;  // same order
  std::string wgsl;
  compile::VisualStage stage = compile::VisualStage::Uniform;

  friend bool operator==(const CompiledVisual&, const CompiledVisual&) = default;
};

}  // namespace vexora::api::visual
