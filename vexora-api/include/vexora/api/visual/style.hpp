// A visual style: per drawn entity, its colour, its opacity and whether it
// is drawn. A plain value of three node references; copies share operands.
#pragma once

#include <string>
#include <vector>

#include "trevanix/core/result.hpp"
#include "vexora/api/error.hpp"
#include "vexora/api/visual/compile.hpp"
#include "vexora/api/visual/expr.hpp"
#include "vexora/api/visual/intern.hpp"

namespace vexora::api::visual {

struct VisualStyle {
  ColorExpr color;
  ScalarExpr opacity;
  BoolExpr visible;

  // Checks the style and describes it as WGSL; the first fault is an
  // invalid-specification error. A style of more than
  // `compile::kMaxExpandedNodes` nodes is refused before anything else.
  static trevanix::core::Result<CompiledVisual, Error> compile(const VisualStyle& style);

  // SHA-256 of the canonical JSON with the top opacity and visible nodes
  // folded, as 64 lower-case hexadecimal digits. Writes shared subtrees
  // once per use: call it on styles that compile.
  static std::string stable_hash(const VisualStyle& style);

  // The structural hashes of the three trees, unfolded; parameter defaults
  // are not part of them. Accepts any tree.
  static StructuralKey structural_key(const VisualStyle& style);

  // The custom interaction channels the style tests, each once, ascending
  // by bytes: every state name but the five built-in ones, which shadow a
  // custom channel of the same name. Visits each distinct node once.
  static std::vector<std::string> channels_read(const VisualStyle& style);

  friend bool operator==(const VisualStyle&, const VisualStyle&) = default;
};

}  // namespace vexora::api::visual
