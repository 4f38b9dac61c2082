// The bounded interpreter of one visual-program instruction.
//
// WGSL leaves arithmetic on NaN and infinities indeterminate and refuses NaN
// constant expressions, so every rule that must hold for non-finite values
// (truth, finite-or, the NaN rules of min, max, clamp, step and smoothstep)
// tests bits and chooses with `select`; NaN results are made at run time from
// a payload. The host's reference evaluator follows the same rules.
//
// The including shader provides `visual_parameter(index) -> vec4<f32>`, and
// declares `visual_config` and `visual_properties` (array<u32>, storage).
#include "visual/program_types.wgsl"

// The missing value: the quiet NaN with an empty payload.
fn visual_missing_value() -> f32 {
  // Masking a uniform word keeps the value out of constant evaluation.
  return visual_nan(bitcast<f32>(visual_config.counts.x & 0u));
}

// Not 0, not NaN, not infinite.
fn visual_truth(value: vec4<f32>) -> bool {
  let magnitude = bitcast<u32>(value.x) & 0x7fffffffu;
  return magnitude != 0u && magnitude <= VISUAL_MAX_FINITE_BITS;
}

fn visual_finite_or(value: vec4<f32>, fallback: vec4<f32>) -> vec4<f32> {
  let magnitude = bitcast<vec4<u32>>(value) & vec4<u32>(0x7fffffffu);
  return select(fallback, value, magnitude <= vec4<u32>(VISUAL_MAX_FINITE_BITS));
}

fn visual_scalar_or(value: f32, fallback: f32) -> f32 {
  return select(fallback, value, visual_is_finite(value));
}

fn visual_bool(value: bool) -> vec4<f32> {
  return vec4<f32>(select(0.0, 1.0, value), 0.0, 0.0, 0.0);
}

fn visual_less(a: f32, b: f32) -> bool {
  return !visual_is_nan(a) && !visual_is_nan(b) && a < b;
}

fn visual_greater(a: f32, b: f32) -> bool {
  return !visual_is_nan(a) && !visual_is_nan(b) && a > b;
}

// The register named by an operand byte (0 a, 1 b, 2 c) of an instruction.
fn visual_operand(instruction: VisualInstruction, which: u32,
                  registers: ptr<function, array<vec4<f32>, 64>>) -> vec4<f32> {
  return (*registers)[min((instruction.control.z >> (8u * which)) & 0xffu, 63u)];
}

fn visual_input(slot: u32, inputs: VisualEvaluationInputs) -> vec4<f32> {
  switch slot {
    case 0u: { return inputs.base_color; }
    case 1u: { return vec4<f32>(visual_config.material.x, 0.0, 0.0, 0.0); }
    case 2u: { return vec4<f32>(visual_config.presentation.x, 0.0, 0.0, 0.0); }
    case 3u: { return inputs.local_position; }
    case 4u: { return inputs.world_position; }
    case 5u: { return inputs.normal; }
    case 6u: { return inputs.view_direction; }
    case 7u: { return vec4<f32>(inputs.camera_distance, 0.0, 0.0, 0.0); }
    case 8u: { return vec4<f32>(f32(inputs.entity), 0.0, 0.0, 0.0); }
    case 9u: { return vec4<f32>(visual_config.material.y, 0.0, 0.0, 0.0); }
    case 10u: { return vec4<f32>(visual_config.material.z, 0.0, 0.0, 0.0); }
    case 11u: { return vec4<f32>(visual_config.material.w, 0.0, 0.0, 0.0); }
    default: { return vec4<f32>(0.0); }
  }
}

fn visual_property_word(at: u32) -> f32 {
  return bitcast<f32>(visual_properties[at]);
}

// start x (1 - alpha) + end x alpha, exact at alpha 0 and 1 so that a column
// that does not move keeps its infinities.
fn visual_interpolate(start: f32, end: f32, alpha: f32) -> f32 {
  let mixed = start * (1.0 - alpha) + end * alpha;
  return select(select(mixed, end, alpha == 1.0), start, alpha == 0.0);
}

fn visual_property(slot: u32, entity: u32) -> vec4<f32> {
  if slot >= 4u {
    return vec4<f32>(0.0);
  }
  let p = slot;
  let offset = visual_config.property_offsets[p];
  let column_layout = visual_config.attribute_layouts[p];
  let kind = (column_layout >> 8u) & 0xffu;
  if offset == 0u {
    // A column that is not there: missing for every entity, temporal or
    // not, without touching the arena (offset - 1 would underflow).
    let missing = visual_missing_value();
    switch kind {
      case 2u: { return vec4<f32>(missing, missing, missing, 0.0); }
      case 3u: { return vec4<f32>(missing); }
      default: { return vec4<f32>(missing, 0.0, 0.0, 0.0); }
    }
  }
  let stride = max(column_layout & 0xffu, 1u);
  let base = offset + entity * stride;
  var alpha = 0.0;
  var end = base;
  if (column_layout & 0x10000u) != 0u {
    alpha = visual_property_word(offset - 1u);
    end = visual_properties[offset - 2u] + entity * stride;
  } else if (column_layout & 0x20000u) != 0u {
    alpha = visual_config.property_alphas[p];
    end = visual_config.property_end_offsets[p] + entity * stride;
  }
  switch kind {
    case 1u: { return vec4<f32>(f32(visual_properties[base]), 0.0, 0.0, 0.0); }
    case 2u: {
      var value = vec4<f32>(0.0);
      for (var k = 0u; k < 3u; k += 1u) {
        value[k] = visual_interpolate(visual_property_word(base + k),
                                      visual_property_word(end + k), alpha);
      }
      return value;
    }
    case 3u: { return unpack4x8unorm(visual_properties[base]); }
    default: {
      let value = visual_interpolate(visual_property_word(base), visual_property_word(end), alpha);
      return vec4<f32>(value, 0.0, 0.0, 0.0);
    }
  }
}

fn visual_component_count(kind: u32) -> u32 {
  switch kind {
    case 1u: { return 4u; }
    case 3u: { return 3u; }
    default: { return 1u; }
  }
}

fn visual_keep_components(value: vec4<f32>, kind: u32) -> vec4<f32> {
  let n = visual_component_count(kind);
  return select(vec4<f32>(0.0), value, vec4<u32>(0u, 1u, 2u, 3u) < vec4<u32>(n));
}

fn visual_divide(l: f32, r: f32) -> f32 {
  if visual_is_nan(l) {
    return visual_nan(l);
  }
  if visual_is_nan(r) {
    return visual_nan(r);
  }
  if abs(r) <= 1e-8 {
    return 0.0;
  }
  if !visual_is_finite(l) && !visual_is_finite(r) {
    return visual_nan(l);
  }
  if !visual_is_finite(r) {
    return 0.0;
  }
  return l / r;
}

// Ties and signed zeros go to the left operand, so the result never depends
// on how the device orders -0 and +0.
fn visual_min(l: f32, r: f32) -> f32 {
  if visual_is_nan(l) || visual_is_nan(r) {
    return visual_nan(l);
  }
  return select(r, l, l <= r);
}

fn visual_max(l: f32, r: f32) -> f32 {
  if visual_is_nan(l) || visual_is_nan(r) {
    return visual_nan(l);
  }
  return select(r, l, l >= r);
}

fn visual_clamp(value: f32, low: f32, high: f32) -> f32 {
  if !(visual_is_finite(value) && visual_is_finite(low) && visual_is_finite(high)) || low > high {
    return visual_nan(value);
  }
  return select(select(value, high, value > high), low, value < low);
}

fn visual_step(edge: f32, value: f32) -> f32 {
  return select(0.0, 1.0, visual_is_finite(edge) && visual_is_finite(value) && value >= edge);
}

// Edges with a NaN, or not increasing: 0. A NaN value gives NaN (its
// payload); values at or beyond an edge, infinities included, give 0 or 1.
// Between the edges an infinite edge makes the ratio its limit: 1 below a
// -inf edge 0, 0 under a +inf edge 1, 0.5 between both.
fn visual_smoothstep(edge0: f32, edge1: f32, value: f32) -> f32 {
  if visual_is_nan(edge0) || visual_is_nan(edge1) || !(edge0 < edge1) {
    return 0.0;
  }
  if visual_is_nan(value) {
    return visual_nan(value);
  }
  if value <= edge0 {
    return 0.0;
  }
  if value >= edge1 {
    return 1.0;
  }
  let low_infinite = !visual_is_finite(edge0);
  let high_infinite = !visual_is_finite(edge1);
  var t = 0.0;
  if low_infinite && high_infinite {
    t = 0.5;
  } else if low_infinite {
    t = 1.0;
  } else if high_infinite {
    t = 0.0;
  } else {
    t = clamp((value - edge0) / (edge1 - edge0), 0.0, 1.0);
  }
  return t * t * (3.0 - 2.0 * t);
}

fn visual_sin(value: f32) -> f32 {
  if !visual_is_finite(value) {
    return visual_nan(value);
  }
  return sin(value);
}

fn visual_normalize(value: vec4<f32>) -> vec4<f32> {
  let v = value.xyz;
  let squared = dot(v, v);
  if visual_is_nan(squared) || !visual_is_finite(squared) || squared <= 1e-16 {
    return vec4<f32>(0.0);
  }
  return vec4<f32>(v * inverseSqrt(squared), 0.0);
}

// Camera distance and the unit direction toward the camera (zero when the
// camera is at the point) of the inputs' world position.
fn visual_camera_inputs(inputs: ptr<function, VisualEvaluationInputs>, camera: vec3<f32>) {
  let delta = camera - (*inputs).world_position.xyz;
  let dist = length(delta);
  (*inputs).camera_distance = dist;
  if visual_is_nan(dist) || dist <= 1e-8 {
    (*inputs).view_direction = vec4<f32>(0.0);
  } else {
    (*inputs).view_direction = vec4<f32>(delta / dist, 0.0);
  }
}

// The inputs of one fragment: its entity, colour and positions, with the
// camera inputs seen from `camera`.
fn visual_fragment_inputs(entity_id: u32, color: vec4<f32>, local_position: vec3<f32>,
                          world_position: vec3<f32>, world_normal: vec3<f32>,
                          camera: vec3<f32>) -> VisualEvaluationInputs {
  var inputs: VisualEvaluationInputs;
  inputs.base_color = color;
  inputs.local_position = vec4<f32>(local_position, 0.0);
  inputs.world_position = vec4<f32>(world_position, 0.0);
  inputs.normal = vec4<f32>(world_normal, 0.0);
  inputs.entity = entity_id & VISUAL_ENTITY_MASK;
  visual_camera_inputs(&inputs, camera);
  return inputs;
}

// A consumer without interaction-state words passes offset 0xFFFFFFFF: its
// entities have no state bit set, and nothing is read.
fn visual_state_word(entity: u32) -> u32 {
  let offset = visual_config.arena_offsets.z;
  if offset == 0xffffffffu {
    return 0u;
  }
  return visual_properties[offset + entity];
}

fn visual_evaluate_instruction(instruction: VisualInstruction, inputs: VisualEvaluationInputs,
                               registers: ptr<function, array<vec4<f32>, 64>>) -> vec4<f32> {
  let l = visual_operand(instruction, 0u, registers);
  let r = visual_operand(instruction, 1u, registers);
  let t = visual_operand(instruction, 2u, registers);
  let kind = instruction.control.y;
  switch instruction.control.x {
    case 0u: { return instruction.data; }
    case 1u: { return visual_input(u32(instruction.data.x), inputs); }
    case 2u: { return visual_property(u32(instruction.data.x), inputs.entity); }
    case 3u: { return visual_parameter(u32(instruction.data.x)); }
    case 4u: { return visual_keep_components(l + r, kind); }
    case 5u: { return visual_keep_components(l - r, kind); }
    case 6u: {
      if kind == 3u {
        return vec4<f32>(l.xyz * r.x, 0.0);
      }
      return visual_keep_components(l * r, kind);
    }
    case 7u: { return vec4<f32>(visual_divide(l.x, r.x), 0.0, 0.0, 0.0); }
    case 8u: { return vec4<f32>(bitcast<f32>(bitcast<u32>(l.x) & 0x7fffffffu), 0.0, 0.0, 0.0); }
    case 9u: { return vec4<f32>(visual_min(l.x, r.x), 0.0, 0.0, 0.0); }
    case 10u: { return vec4<f32>(visual_max(l.x, r.x), 0.0, 0.0, 0.0); }
    case 11u: { return vec4<f32>(visual_clamp(l.x, r.x, t.x), 0.0, 0.0, 0.0); }
    case 12u: { return vec4<f32>(visual_step(l.x, r.x), 0.0, 0.0, 0.0); }
    case 13u: { return vec4<f32>(visual_smoothstep(l.x, r.x, t.x), 0.0, 0.0, 0.0); }
    case 14u: { return vec4<f32>(visual_sin(l.x), 0.0, 0.0, 0.0); }
    case 15u: { return l * (1.0 - t.x) + r * t.x; }
    case 16u: { return visual_bool(visual_less(l.x, r.x)); }
    case 17u: { return visual_bool(visual_greater(l.x, r.x)); }
    case 18u: { return visual_bool(visual_truth(l) && visual_truth(r)); }
    case 19u: { return visual_bool(visual_truth(l) || visual_truth(r)); }
    case 20u: { return visual_bool(!visual_truth(l)); }
    case 21u: { return select(t, r, visual_truth(l)); }
    case 22u: { return vec4<f32>(dot(l.xyz, r.xyz), 0.0, 0.0, 0.0); }
    case 23u: { return visual_normalize(l); }
    case 24u: {
      // The mask's raw bits: as a float most masks are subnormal or -0.0.
      let hit = (visual_state_word(inputs.entity) & bitcast<u32>(instruction.data.x)) != 0u;
      return vec4<f32>(select(0.0, 1.0, hit));
    }
    default: { return vec4<f32>(0.0); }
  }
}
