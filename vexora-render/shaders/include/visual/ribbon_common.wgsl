// What the ribbon colour and shadow paths share: the cartoon group's visual
// bindings, arena accessors and the ribbon resolution.
//
// The including shader declares `frame` (with `inv_view`) and
// `ribbon_uniforms` (with `material`: x roughness, y specular, z model, w
// strength; and `presentation`: x opacity factor), and carries the
// `// {{visual_program}}` line with the ladder and interpreter includes.
#include "visual/evaluator.wgsl"

@group(2) @binding(8) var<storage, read> visual_results: array<u32>;
@group(2) @binding(9) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(2) @binding(10) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(2) @binding(11) var<storage, read> visual_properties: array<u32>;
@group(2) @binding(12) var<uniform> visual_config: VisualConfig;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_instructions[visual_config.arena_offsets.x + index];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_parameters[visual_config.arena_offsets.y + index];
}

fn ribbon_visual_offset(entity_id: u32) -> vec3<f32> {
  if !VISUAL_PROGRAM_ENABLED {
    return vec3<f32>(0.0);
  }
  return visual_result_offset(entity_id & VISUAL_ENTITY_MASK);
}

// The per-entity appearance of a ribbon entity: the presented colour with the
// uniform outputs folded in, the rest from the result lanes.
fn ribbon_visual_fallback(entity_id: u32, presented: vec4<f32>) -> VisualFragmentResult {
  let color = visual_uniform_base_color(presented);
  return visual_entity_fallback(entity_id & VISUAL_ENTITY_MASK, color);
}

fn ribbon_visual(entity_id: u32, base_color: vec4<f32>, local_position: vec3<f32>,
                 world_position: vec3<f32>, world_normal: vec3<f32>) -> VisualFragmentResult {
  let presented = vec4<f32>(base_color.rgb, base_color.a * ribbon_uniforms.presentation.x);
  if !VISUAL_PROGRAM_ENABLED {
    return visual_plain_result(presented, ribbon_uniforms.material);
  }
  let inputs = visual_fragment_inputs(entity_id, presented, local_position, world_position,
                                      world_normal, frame.inv_view[3].xyz);
  return visual_resolve(inputs, ribbon_visual_fallback(entity_id, presented));
}
