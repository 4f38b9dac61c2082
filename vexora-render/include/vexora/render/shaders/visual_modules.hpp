// The two compute modules of the visual-program library: where their text is
// in the shader tree, their labels and their entry points with the labels of
// the pipelines made from them.
#pragma once

#include <array>
#include <string_view>

namespace vexora::render::shaders {

struct EntryPoint {
  std::string_view pipeline_label;
  std::string_view name;
};

struct ComputeModule {
  std::string_view label;
  std::string_view path;  // below vexora-render/shaders, for compose_file
};

// Per-entity evaluation into result lanes; binds eight storage buffers and
// two uniforms in group 0.
inline constexpr ComputeModule kVisualEvaluator{"visual program evaluator",
                                                "visual_evaluator.wgsl"};
inline constexpr EntryPoint kEvaluateCullVisuals{"evaluate cull visuals", "evaluate_visual_cull"};
inline constexpr EntryPoint kEvaluateCompactVisuals{"evaluate compact visuals",
                                                    "evaluate_visual_shading"};
inline constexpr EntryPoint kEvaluateAllVisuals{"evaluate all visuals",
                                                "evaluate_visual_shading_all"};

// Relation-batch evaluation and compaction; group 0 is the per-frame block,
// group 1 binds eight storage buffers and two uniforms.
inline constexpr ComputeModule kRelationCulling{"generic relation culling",
                                                "relation_culling.wgsl"};
inline constexpr EntryPoint kResetRelations{"reset generic relations", "reset_relations"};
inline constexpr EntryPoint kCullRelations{"cull generic relations", "cull_relations"};

}  // namespace vexora::render::shaders
