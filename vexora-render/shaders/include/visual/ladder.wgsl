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

// The appearance when no program runs: `color` with the given material
// (roughness x, specular y, strength w), visible, without emission or
// softness.
fn visual_plain_result(color: vec4<f32>, material: vec4<f32>) -> VisualFragmentResult {
  var plain: VisualFragmentResult;
  plain.color = color;
  plain.emission = vec3<f32>(0.0);
  plain.emission_enabled = false;
  plain.roughness = material.x;
  plain.specular = material.y;
  plain.material_strength = material.w;
  plain.visible = true;
  plain.softness_pixels = 0.0;
  return plain;
}

// The appearance an entity has from its result lanes alone (uniform values
// where a lane is absent), with `color` as its colour.
fn visual_entity_fallback(source: u32, color: vec4<f32>) -> VisualFragmentResult {
  let material = visual_config.material;
  let response = unpack4x8unorm(visual_result_word(source, VISUAL_RESULT_RESPONSE,
                                                   pack4x8unorm(vec4<f32>(material.yzw, 0.0))));
  let geometry = unpack4x8unorm(visual_result_word(source, VISUAL_RESULT_GEOMETRY,
                                                   pack4x8unorm(visual_config.uniform_geometry)));
  let uniform_emission = pack4x8unorm(visual_config.uniform_emission / 64.0);
  let emission =
      unpack4x8unorm(visual_result_word(source, VISUAL_RESULT_EMISSION, uniform_emission));
  var result: VisualFragmentResult;
  result.color = color;
  result.emission = emission.rgb * 64.0;
  result.emission_enabled = visual_config.outputs0.z != VISUAL_MISSING;
  result.roughness = response.x;
  result.specular = response.y;
  result.material_strength = response.z;
  result.visible = geometry.x > 0.5;
  result.softness_pixels = geometry.y * 8.0;
  return result;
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
  let zero = vec4<f32>(0.0);
  let color = visual_fragment_value(VISUAL_OUTPUT_BASE_COLOR, registers, fallback.color);
  let opacity = visual_fragment_value(VISUAL_OUTPUT_OPACITY, registers,
                                      vec4<f32>(fallback.color.a)).x;
  let rgb = clamp(visual_finite_or(color, fallback.color), zero, vec4<f32>(1.0)).rgb;
  result.color = vec4<f32>(rgb, clamp(visual_scalar_or(opacity, fallback.color.a), 0.0, 1.0));

  let emission_fallback = vec4<f32>(fallback.emission, 0.0);
  let emission = visual_fragment_value(VISUAL_OUTPUT_EMISSION, registers, emission_fallback);
  result.emission = clamp(visual_finite_or(emission, emission_fallback), zero, vec4<f32>(64.0)).rgb;
  result.emission_enabled = visual_config.outputs0.z != VISUAL_MISSING;

  let roughness = visual_fragment_value(VISUAL_OUTPUT_ROUGHNESS, registers,
                                        vec4<f32>(fallback.roughness)).x;
  result.roughness = clamp(visual_scalar_or(roughness, fallback.roughness), 0.05, 0.92);
  let specular = visual_fragment_value(VISUAL_OUTPUT_SPECULAR, registers,
                                       vec4<f32>(fallback.specular)).x;
  result.specular = clamp(visual_scalar_or(specular, fallback.specular), 0.0, 1.0);
  let strength = visual_fragment_value(VISUAL_OUTPUT_MATERIAL_STRENGTH, registers,
                                       vec4<f32>(fallback.material_strength)).x;
  result.material_strength =
      clamp(visual_scalar_or(strength, fallback.material_strength), 0.0, 1.0);

  let visible = visual_fragment_value(VISUAL_OUTPUT_VISIBILITY, registers,
                                      vec4<f32>(select(0.0, 1.0, fallback.visible)));
  result.visible = visual_truth(visible);
  let softness = visual_fragment_value(VISUAL_OUTPUT_SOFTNESS, registers,
                                       vec4<f32>(fallback.softness_pixels)).x;
  result.softness_pixels = clamp(visual_scalar_or(softness, fallback.softness_pixels), 0.0, 8.0);
  return result;
}
