// Per-entity evaluation of a visual program into its result lanes, shared
// by every compute program that evaluates one: the Uniform and Entity
// instructions run, Fragment ones are left to the fragment stage.
//
// The including shader provides `visual_instruction(index)` and
// `visual_parameter(index)`, and declares `visual_config`,
// `visual_properties` and `visual_results` (read-write).
#include "visual/evaluator.wgsl"
#include "visual/entity_output.wgsl"

fn visual_lane_at(lane: u32, row: u32) -> u32 {
  let lanes = visual_config.result_layout.x;
  return countOneBits(lanes & (lane - 1u)) * visual_config.result_layout.w + row;
}

// Zero for a bound of 0 or less and for any non-finite component; longer
// offsets are scaled to the bound.
fn visual_bounded_offset(value: vec3<f32>) -> vec3<f32> {
  let bound = visual_config.presentation.y;
  let finite = visual_is_finite(value.x) && visual_is_finite(value.y) && visual_is_finite(value.z);
  if visual_is_nan(bound) || bound <= 0.0 || !finite {
    return vec3<f32>(0.0);
  }
  let squared = dot(value, value);
  if !visual_is_finite(squared) || squared > bound * bound {
    // Shrink before measuring, so that a square that overflows still
    // keeps the direction.
    let largest = max(max(abs(value.x), abs(value.y)), abs(value.z));
    let unit = value / largest;
    return unit * (bound / length(unit));
  }
  return value;
}

// Evaluates the program for one entity and writes the allowed lanes of
// result row `row`.
fn visual_evaluate_lanes(inputs: VisualEvaluationInputs, row: u32, allowed: u32) {
  var registers: array<vec4<f32>, 64>;
  let count = min(visual_config.counts.x, VISUAL_REGISTER_COUNT);
  for (var index = 0u; index < count; index += 1u) {
    let instruction = visual_instruction(index);
    if instruction.control.w != VISUAL_STAGE_FRAGMENT {
      registers[index] = visual_evaluate_instruction(instruction, inputs, &registers);
    }
  }

  let lanes = visual_config.result_layout.x & allowed;
  let material = visual_config.material;
  if (lanes & VISUAL_RESULT_COLOR) != 0u {
    let color = visual_entity_output(VISUAL_OUTPUT_BASE_COLOR, &registers, inputs.base_color);
    let opacity = visual_entity_output(VISUAL_OUTPUT_OPACITY, &registers, vec4<f32>(material.x));
    let rgb = clamp(visual_finite_or(color, inputs.base_color), vec4<f32>(0.0), vec4<f32>(1.0)).rgb;
    let alpha = clamp(visual_scalar_or(opacity.x, material.x), 0.0, 1.0);
    visual_results[visual_lane_at(VISUAL_RESULT_COLOR, row)] = pack4x8unorm(vec4<f32>(rgb, alpha));
  }
  if (lanes & VISUAL_RESULT_EMISSION) != 0u {
    let emission = visual_entity_output(VISUAL_OUTPUT_EMISSION, &registers, vec4<f32>(0.0));
    let zero = vec4<f32>(0.0);
    let bounded = clamp(visual_finite_or(emission, zero), zero, vec4<f32>(64.0));
    // The fourth byte is 0: emission carries no alpha.
    visual_results[visual_lane_at(VISUAL_RESULT_EMISSION, row)] =
        pack4x8unorm(vec4<f32>(bounded.rgb / 64.0, 0.0));
  }
  if (lanes & VISUAL_RESULT_RESPONSE) != 0u {
    let roughness =
        visual_entity_output(VISUAL_OUTPUT_ROUGHNESS, &registers, vec4<f32>(material.y)).x;
    let specular =
        visual_entity_output(VISUAL_OUTPUT_SPECULAR, &registers, vec4<f32>(material.z)).x;
    let strength =
        visual_entity_output(VISUAL_OUTPUT_MATERIAL_STRENGTH, &registers, vec4<f32>(material.w)).x;
    visual_results[visual_lane_at(VISUAL_RESULT_RESPONSE, row)] = pack4x8unorm(vec4<f32>(
        clamp(visual_scalar_or(roughness, material.y), 0.05, 0.92),
        clamp(visual_scalar_or(specular, material.z), 0.0, 1.0),
        clamp(visual_scalar_or(strength, material.w), 0.0, 1.0), 0.0));
  }
  if (lanes & VISUAL_RESULT_GEOMETRY) != 0u {
    let visible = visual_entity_output(VISUAL_OUTPUT_VISIBILITY, &registers, vec4<f32>(1.0));
    let softness = visual_entity_output(VISUAL_OUTPUT_SOFTNESS, &registers, vec4<f32>(0.0)).x;
    let radius = visual_entity_output(VISUAL_OUTPUT_RADIUS, &registers, vec4<f32>(1.0)).x;
    let width = visual_entity_output(VISUAL_OUTPUT_WIDTH, &registers, vec4<f32>(1.0)).x;
    visual_results[visual_lane_at(VISUAL_RESULT_GEOMETRY, row)] = pack4x8unorm(vec4<f32>(
        select(0.0, 1.0, visual_truth(visible)),
        clamp(visual_scalar_or(softness, 0.0) / 8.0, 0.0, 1.0),
        clamp(visual_scalar_or(radius, 1.0) / 4.0, 0.0, 1.0),
        clamp(visual_scalar_or(width, 1.0) / 4.0, 0.0, 1.0)));
  }
  if (lanes & VISUAL_RESULT_OFFSET) != 0u {
    let offset = visual_bounded_offset(
        visual_entity_output(VISUAL_OUTPUT_POSITION_OFFSET, &registers, vec4<f32>(0.0)).xyz);
    let at = visual_config.result_layout.z + 3u * row;
    visual_results[at] = bitcast<u32>(offset.x);
    visual_results[at + 1u] = bitcast<u32>(offset.y);
    visual_results[at + 2u] = bitcast<u32>(offset.z);
  }
}
