// The output ladder: a register file (interpreted or specialised) becomes the
// fragment's appearance, each output clamped and falling back when the
// program does not compute it per fragment.
//
// The including shader provides `visual_instruction(index)`.
#include "visual/evaluator.wgsl"

struct VisualFragmentResult {
  color: vec4<f32>,
  emission: vec3<f32>,
  emission_enabled: bool,
  roughness: f32,
  specular: f32,
  material_strength: f32,
  visible: bool,
  softness_pixels: f32,
}

// Whether an output's register holds a value computed at the fragment stage.
fn visual_fragment_output(output: u32) -> bool {
  let index = visual_output_register(output);
  if index == VISUAL_MISSING || index >= min(visual_config.counts.x, VISUAL_REGISTER_COUNT) {
    return false;
  }
  return visual_instruction(index).control.w == VISUAL_STAGE_FRAGMENT;
}

fn visual_fragment_value(output: u32, registers: ptr<function, array<vec4<f32>, 64>>,
                         fallback: vec4<f32>) -> vec4<f32> {
  if visual_fragment_output(output) {
    return (*registers)[visual_output_register(output)];
  }
  return fallback;
}

fn visual_resolve_registers(registers: ptr<function, array<vec4<f32>, 64>>,
                            fallback: VisualFragmentResult) -> VisualFragmentResult {
  var result: VisualFragmentResult;
  let color = visual_fragment_value(VISUAL_OUTPUT_BASE_COLOR, registers, fallback.color);
  let opacity = visual_fragment_value(VISUAL_OUTPUT_OPACITY, registers, vec4<f32>(fallback.color.a));
  result.color = vec4<f32>(clamp(visual_finite_or(color, fallback.color), vec4<f32>(0.0), vec4<f32>(1.0)).rgb,
                           clamp(visual_scalar_or(opacity.x, fallback.color.a), 0.0, 1.0));
  let emission_fallback = vec4<f32>(fallback.emission, 0.0);
  let emission = visual_fragment_value(VISUAL_OUTPUT_EMISSION, registers, emission_fallback);
  result.emission = clamp(visual_finite_or(emission, emission_fallback).rgb, vec3<f32>(0.0), vec3<f32>(64.0));
  result.emission_enabled = visual_config.outputs0.z != VISUAL_MISSING;
  let roughness = visual_fragment_value(VISUAL_OUTPUT_ROUGHNESS, registers, vec4<f32>(fallback.roughness));
  result.roughness = clamp(visual_scalar_or(roughness.x, fallback.roughness), 0.05, 0.92);
  let specular = visual_fragment_value(VISUAL_OUTPUT_SPECULAR, registers, vec4<f32>(fallback.specular));
  result.specular = clamp(visual_scalar_or(specular.x, fallback.specular), 0.0, 1.0);
  let strength = visual_fragment_value(VISUAL_OUTPUT_MATERIAL_STRENGTH, registers,
                                       vec4<f32>(fallback.material_strength));
  result.material_strength = clamp(visual_scalar_or(strength.x, fallback.material_strength), 0.0, 1.0);
  let visible = visual_fragment_value(VISUAL_OUTPUT_VISIBILITY, registers,
                                      vec4<f32>(select(0.0, 1.0, fallback.visible)));
  result.visible = visual_truth(visible);
  let softness = visual_fragment_value(VISUAL_OUTPUT_SOFTNESS, registers, vec4<f32>(fallback.softness_pixels));
  result.softness_pixels = clamp(visual_scalar_or(softness.x, fallback.softness_pixels), 0.0, 8.0);
  return result;
}
