// Visual programs on the GPU: the records the host writes, the constants, and
// the readers of per-entity results and uniform outputs.
//
// The including shader declares `visual_config` (VisualConfig, uniform) and
// `visual_results` (array<u32>, storage).

struct VisualInstruction {
  // opcode, value kind, operands a | b << 8 | c << 16, stage
  control: vec4<u32>,
  // raw payload; a StateTest mask is read through bitcast<u32>
  data: vec4<f32>,
}

struct VisualConfig {
  counts: vec4<u32>,
  outputs0: vec4<u32>,
  outputs1: vec4<u32>,
  outputs2: vec4<u32>,
  base_color: vec4<f32>,
  material: vec4<f32>,
  uniform_emission: vec4<f32>,
  uniform_geometry: vec4<f32>,
  uniform_offset: vec4<f32>,
  presentation: vec4<f32>,
  property_offsets: vec4<u32>,
  attribute_layouts: vec4<u32>,
  property_end_offsets: vec4<u32>,
  property_alphas: vec4<f32>,
  arena_offsets: vec4<u32>,
  result_layout: vec4<u32>,
}

struct VisualEvaluationInputs {
  base_color: vec4<f32>,
  local_position: vec4<f32>,
  world_position: vec4<f32>,
  normal: vec4<f32>,
  view_direction: vec4<f32>,
  camera_distance: f32,
  entity: u32,
}

// Both false unless a pipeline sets them: the visual paths of a pipeline
// compiled without programs cost nothing.
override VISUAL_PROGRAM_ENABLED: bool = false;
override VISUAL_FRAGMENT_ENABLED: bool = false;

const VISUAL_MISSING: u32 = 0xffffffffu;
const VISUAL_ENTITY_MASK: u32 = 0x1fffffffu;
const VISUAL_REGISTER_COUNT: u32 = 64u;

const VISUAL_RESULT_COLOR: u32 = 1u;
const VISUAL_RESULT_EMISSION: u32 = 2u;
const VISUAL_RESULT_RESPONSE: u32 = 4u;
const VISUAL_RESULT_GEOMETRY: u32 = 8u;
const VISUAL_RESULT_OFFSET: u32 = 16u;

const VISUAL_OUTPUT_BASE_COLOR: u32 = 0u;
const VISUAL_OUTPUT_OPACITY: u32 = 1u;
const VISUAL_OUTPUT_EMISSION: u32 = 2u;
const VISUAL_OUTPUT_ROUGHNESS: u32 = 3u;
const VISUAL_OUTPUT_SPECULAR: u32 = 4u;
const VISUAL_OUTPUT_MATERIAL_STRENGTH: u32 = 5u;
const VISUAL_OUTPUT_VISIBILITY: u32 = 6u;
const VISUAL_OUTPUT_SOFTNESS: u32 = 7u;
const VISUAL_OUTPUT_RADIUS: u32 = 8u;
const VISUAL_OUTPUT_WIDTH: u32 = 9u;
const VISUAL_OUTPUT_POSITION_OFFSET: u32 = 10u;

const VISUAL_STAGE_UNIFORM: u32 = 0u;
const VISUAL_STAGE_ENTITY: u32 = 1u;
const VISUAL_STAGE_FRAGMENT: u32 = 2u;

// Float classes by bits: WGSL leaves arithmetic and comparison on NaN and
// infinities indeterminate.
const VISUAL_MAX_FINITE_BITS: u32 = 0x7f7fffffu;
const VISUAL_EXPONENT_BITS: u32 = 0x7f800000u;

fn visual_nan(payload: f32) -> f32 {
  return bitcast<f32>(bitcast<u32>(payload) | 0x7fc00000u);
}

fn visual_is_nan(value: f32) -> bool {
  return (bitcast<u32>(value) & 0x7fffffffu) > VISUAL_EXPONENT_BITS;
}

fn visual_is_finite(value: f32) -> bool {
  return (bitcast<u32>(value) & 0x7fffffffu) <= VISUAL_MAX_FINITE_BITS;
}

// The register of an output, VISUAL_MISSING when the program does not write it.
fn visual_output_register(output: u32) -> u32 {
  switch output / 4u {
    case 0u: { return visual_config.outputs0[output % 4u]; }
    case 1u: { return visual_config.outputs1[output % 4u]; }
    case 2u: { return visual_config.outputs2[output % 4u]; }
    default: { return VISUAL_MISSING; }
  }
}

fn visual_output_is_uniform(output: u32) -> bool {
  return (visual_config.result_layout.y & (1u << output)) != 0u;
}

// A colour with the uniform BaseColor and Opacity outputs folded in.
fn visual_uniform_base_color(value: vec4<f32>) -> vec4<f32> {
  var color = value;
  if visual_output_is_uniform(VISUAL_OUTPUT_BASE_COLOR) {
    color = vec4<f32>(visual_config.base_color.rgb, color.a);
  }
  if visual_output_is_uniform(VISUAL_OUTPUT_OPACITY) {
    color.a = visual_config.base_color.a;
  }
  return color;
}

// The lane word of a source row; lanes are rows of `result_layout.w` words in
// lane-bit order, absent lanes taking no room.
fn visual_result_word(source: u32, lane: u32, fallback: u32) -> u32 {
  let lanes = visual_config.result_layout.x;
  if (lanes & lane) == 0u {
    return fallback;
  }
  return visual_results[countOneBits(lanes & (lane - 1u)) * visual_config.result_layout.w + source];
}

fn visual_result_offset(source: u32) -> vec3<f32> {
  if (visual_config.result_layout.x & VISUAL_RESULT_OFFSET) == 0u {
    if visual_output_is_uniform(VISUAL_OUTPUT_POSITION_OFFSET) {
      return visual_config.uniform_offset.xyz;
    }
    return vec3<f32>(0.0);
  }
  let at = visual_config.result_layout.z + 3u * source;
  return vec3<f32>(bitcast<f32>(visual_results[at]), bitcast<f32>(visual_results[at + 1u]),
                   bitcast<f32>(visual_results[at + 2u]));
}
