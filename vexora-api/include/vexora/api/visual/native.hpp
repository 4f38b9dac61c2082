// Lowering of a visual style into a finished visual program with its current
// parameter values. Structurally equal subtrees share one instruction, named
// properties, renderer inputs, parameters and interaction channels are
// resolved, and sRGB colours become linear floats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/ids.hpp"
#include "vexora/api/visual/compile.hpp"
#include "vexora/api/visual/intern.hpp"
#include "vexora/api/visual/parameter_value.hpp"
#include "vexora/api/visual/style.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/core/storage/handle.hpp"

namespace vexora::api::visual::native {

// What the live scene has bound: stored atom properties by name, and the
// custom interaction channels in order (position p has state bit 5 + p).
struct Bindings {
  std::map<std::string, core::AtomPropertyHandle, std::less<>> properties;
  std::vector<std::string> channels;
};

// The error of a state test naming no channel: the name and the channels
// the renderer exposes, built-in ones first, then `custom` in order.
Error unknown_channel(std::string_view name, const std::vector<std::string>& custom);

template <class T>
using LowerResult = trevanix::core::Result<T, Error>;

// `parameters`: the style's declared parameters with their defaults, in the
// compiled style's order; `overrides`: the representation's values by name.
LowerResult<core::visual::program::VisualStyle> lower(
    const VisualStyle& style, const std::vector<std::pair<std::string, ParameterValue>>& parameters,
    const std::map<std::string, ParameterValue, std::less<>>& overrides, const Bindings& bindings,
    StructureId structure);

// Why no scene can lower `style` (compiled as `compiled`), or nothing: the
// style lowered with every property it reads bound and every custom state it
// reads declared, on the structure of its properties, so only its own size
// (instructions, registers, properties, parameters) can fail it. The
// refusal is the invalid-specification error with the lowering's text, so
// that the style is refused where it is written, never first when a scene
// lowers it.
std::optional<Error> unlowerable(const VisualStyle& style, const CompiledVisual& compiled);

// Compiles one node of each kind onto the builder, through the memo tables.
// One per call of `lower`.
class Compiler {
 public:
  Compiler(core::visual::VisualProgramBuilder& builder, const Bindings& bindings,
           StructureId structure)
      : builder_(builder), bindings_(bindings), structure_(structure) {}

  LowerResult<core::visual::types::ColorExpr> color(const ColorExpr& node);
  LowerResult<core::visual::types::ScalarExpr> scalar(const ScalarExpr& node);
  LowerResult<core::visual::types::BoolExpr> boolean(const BoolExpr& node);
  LowerResult<core::visual::types::VectorExpr> vector(const VectorExpr& node);

  // Records a declared parameter's handle under its name in its kind's table.
  void declare(const std::string& name, ParameterValue::Kind kind, std::uint8_t register_index);

 private:
  // A lowered value, whatever its kind: the handle's owner and register.
  struct Lowered {
    std::uint64_t owner = 0;
    std::uint8_t register_index = 0;
  };
  using Operands = std::span<const Lowered>;

  // Lowers `root` and every operand below it that no memo table holds,
  // operands first, with a work list: the stack does not grow with depth.
  template <class Handle, class Node>
  LowerResult<Handle> lower_tree(const Node& root, std::uint64_t key);

  // A node's own instruction, once its operands (in the order they are
  // lowered) are; `depth` is the node's nesting level.
  LowerResult<Lowered> color_node(const ColorExpr& node, Operands operands);
  LowerResult<Lowered> scalar_node(const ScalarExpr& node, Operands operands, std::size_t depth);
  LowerResult<Lowered> boolean_node(const BoolExpr& node, Operands operands);
  LowerResult<Lowered> vector_node(const VectorExpr& node, Operands operands);
  // A builder result as a lowered value, its error as the core error.
  template <class T>
  static LowerResult<Lowered> value_of(core::visual::VisualResult<T> r);
  // A clamp bound, shared through the scalar memo table like any constant.
  LowerResult<core::visual::types::ScalarExpr> bound(float value, std::size_t depth);

  core::visual::VisualProgramBuilder& builder_;
  const Bindings& bindings_;
  StructureId structure_;
  intern::Interner interner_;
  std::map<std::string, std::uint8_t, std::less<>> scalar_parameters_;
  std::map<std::string, std::uint8_t, std::less<>> vector_parameters_;
  std::map<std::string, std::uint8_t, std::less<>> color_parameters_;
  std::unordered_map<std::uint64_t, core::visual::types::ScalarExpr> scalars_;
  std::unordered_map<std::uint64_t, core::visual::types::VectorExpr> vectors_;
  std::unordered_map<std::uint64_t, core::visual::types::BoolExpr> booleans_;
  std::unordered_map<std::uint64_t, core::visual::types::ColorExpr> colors_;
};

}  // namespace vexora::api::visual::native
