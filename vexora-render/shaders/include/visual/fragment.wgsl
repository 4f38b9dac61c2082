// Fragment-stage resolution of visual programs on atom-based geometry: the
// per-entity lanes as the fallback, then the program's Fragment instructions
// from the representation's uniform copy.
//
// The including shader declares `visual_config`, `visual_results`,
// `visual_counts` (with `visual_enabled`), `frame` (with `inv_view`),
// `model` (with `world_to_model`), `representation` (with `material`: x
// roughness, y specular, z model, w strength) and provides
// `material_payload(vec4(roughness, specular, model, strength)) -> f32` (the
// material library's). A source
// that resolves fragments carries, in this order, the line
// `// {{visual_program}}`, the include of "visual/ladder.wgsl" and the include
// of "visual/interpreter.wgsl"; a specialised variant replaces the first
// line with its own `visual_resolve` and drops the interpreter.
#include "visual/evaluator.wgsl"

struct VisualFragmentProgram {
  instructions: array<VisualInstruction, 64>,
  parameters: array<vec4<f32>, 16>,
}

@group(2) @binding(17) var<uniform> visual_fragment_program: VisualFragmentProgram;
@group(2) @binding(19) var<storage, read> visual_properties: array<u32>;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_fragment_program.instructions[min(index, 63u)];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_fragment_program.parameters[min(index, 15u)];
}

// The appearance a fragment has from the per-entity results alone.
fn visual_fragment_fallback(entity_id: u32, base_color: vec4<f32>) -> VisualFragmentResult {
  return visual_entity_fallback(entity_id & VISUAL_ENTITY_MASK, base_color);
}

fn visual_fragment(entity_id: u32, base_color: vec4<f32>, local_position: vec3<f32>,
                   world_position: vec3<f32>, world_normal: vec3<f32>) -> VisualFragmentResult {
  if !VISUAL_PROGRAM_ENABLED || visual_counts.visual_enabled == 0u {
    return visual_plain_result(base_color, representation.material);
  }
  let inputs = visual_fragment_inputs(entity_id, base_color, local_position, world_position,
                                      world_normal, frame.inv_view[3].xyz);
  return visual_resolve(inputs, visual_fragment_fallback(entity_id, base_color));
}

fn visual_local_position(world_position: vec3<f32>) -> vec3<f32> {
  return (model.world_to_model * vec4<f32>(world_position, 1.0)).xyz;
}

fn visual_world_normal(view_normal: vec3<f32>) -> vec3<f32> {
  let rotation = mat3x3<f32>(frame.inv_view[0].xyz, frame.inv_view[1].xyz, frame.inv_view[2].xyz);
  return normalize(rotation * view_normal);
}

fn visual_material_payload(result: VisualFragmentResult) -> f32 {
  return material_payload(vec4<f32>(result.roughness, result.specular, representation.material.z,
                                    result.material_strength));
}

fn visual_gbuffer_payload(result: VisualFragmentResult) -> f32 {
  return visual_material_payload(result) + select(0.0, 8.0, result.emission_enabled);
}
