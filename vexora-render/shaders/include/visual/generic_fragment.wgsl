// Fragment appearance of a row of a generic batch (points, rigid
// instances): the row's result lanes, or the uniform values where a lane is
// absent, as the fallback; then, in the fragment-visual pipelines, the
// program's fragment-stage instructions from the batch's uniform copy.
//
// The including shader declares `frame` (with `inv_view`), `visual_config`,
// `visual_results`, `visual_properties` and the batch's fragment program
// block `visual_fragment_program` (a `VisualFragmentProgram`, declared
// here, bound at the batch group's own binding), and includes the shading
// and transparency code (`shade_molecule`, `oit_occlusion`,
// `weighted_transparency`) before this file.
#include "visual/interpreter.wgsl"

struct VisualFragmentProgram {
  instructions: array<VisualInstruction, 64>,
  parameters: array<vec4<f32>, 16>,
}

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_fragment_program.instructions[min(index, 63u)];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_fragment_program.parameters[min(index, 15u)];
}

// Generic batches have no model transform: the world position stands in
// for the local one.
fn generic_visual_fragment(row: u32, color: vec4<f32>, world_position: vec3<f32>,
                           world_normal: vec3<f32>) -> VisualFragmentResult {
  let fallback = visual_entity_fallback(row, color);
  if !VISUAL_FRAGMENT_ENABLED || visual_config.counts.z == 0u {
    return fallback;
  }
  let inputs = visual_fragment_inputs(row, color, world_position, world_position, world_normal,
                                      frame.inv_view[3].xyz);
  return visual_resolve(inputs, fallback);
}

// A view-space surface point and normal in world space.
fn generic_world_position(view_position: vec3<f32>) -> vec3<f32> {
  return (frame.inv_view * vec4<f32>(view_position, 1.0)).xyz;
}

fn generic_world_normal(view_normal: vec3<f32>) -> vec3<f32> {
  let rotation = mat3x3<f32>(frame.inv_view[0].xyz, frame.inv_view[1].xyz, frame.inv_view[2].xyz);
  return normalize(rotation * view_normal);
}

// The device depth of a view-space point.
fn view_depth(view: vec3<f32>) -> f32 {
  let clip = frame.proj * vec4<f32>(view, 1.0);
  return clip.z / clip.w;
}

// The material payload of a resolved fragment; generic batches have no
// material model (0).
fn generic_material_payload(result: VisualFragmentResult) -> f32 {
  return material_payload(
      vec4<f32>(result.roughness, result.specular, 0.0, result.material_strength));
}

// Emissive fragments are marked unlit in the G-buffer.
fn generic_gbuffer_payload(result: VisualFragmentResult) -> f32 {
  return generic_material_payload(result) + select(0.0, 8.0, result.emission_enabled);
}

// A translucent fragment's weighted sample at a view-space surface point:
// the shaded colour plus the emission, unlit. A disc or an exact hit covers
// the pixel fully, so the opacity is the resolved colour's.
fn generic_transparent_sample(visual: VisualFragmentResult, view_position: vec3<f32>,
                              view_normal: vec3<f32>, fragment: vec4<f32>) -> OitOutput {
  let lit = shade_molecule(visual.color.rgb, view_normal, visual.roughness,
                           generic_material_payload(visual), view_position,
                           oit_occlusion(fragment)) +
            visual.emission;
  return weighted_transparency(lit, visual.color.a, view_depth(view_position));
}
