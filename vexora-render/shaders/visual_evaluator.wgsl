// Module "visual program evaluator": the Uniform and Entity instructions of a
// representation's program once per entity, packed into result lanes.
// Fragment instructions are skipped here and recomputed per fragment.
#include "scene/atom_record.wgsl"
#include "visual/evaluator.wgsl"

struct VisualDrawArgs {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

@group(0) @binding(0) var<storage, read> input_atoms: array<AtomRecord>;
@group(0) @binding(2) var<storage, read_write> visible_atoms: array<u32>;
@group(0) @binding(4) var<storage, read_write> atom_args: VisualDrawArgs;
@group(0) @binding(8) var<uniform> visual_model_to_world: mat4x4<f32>;
@group(0) @binding(9) var<storage, read> visual_coordinates: array<f32>;
@group(0) @binding(11) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(0) @binding(12) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(0) @binding(13) var<storage, read> visual_properties: array<u32>;
@group(0) @binding(14) var<storage, read_write> visual_results: array<u32>;
@group(0) @binding(15) var<uniform> visual_config: VisualConfig;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_instructions[visual_config.arena_offsets.x + index];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_parameters[visual_config.arena_offsets.y + index];
}

// The register of an output when the program computes it per entity.
fn visual_entity_output(output: u32, registers: ptr<function, array<vec4<f32>, 64>>,
                        fallback: vec4<f32>) -> vec4<f32> {
  let index = visual_output_register(output);
  if index == VISUAL_MISSING || index >= min(visual_config.counts.x, VISUAL_REGISTER_COUNT) {
    return fallback;
  }
  if visual_instruction(index).control.w != VISUAL_STAGE_ENTITY {
    return fallback;
  }
  return (*registers)[index];
}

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

fn evaluate_visual_entity(entity: u32, allowed: u32) {
  if entity >= visual_config.counts.y {
    return;
  }
  let atom = input_atoms[entity];
  let row = atom.entity_id & VISUAL_ENTITY_MASK;
  let local = vec3<f32>(visual_coordinates[3u * row], visual_coordinates[3u * row + 1u],
                        visual_coordinates[3u * row + 2u]);
  let world = visual_model_to_world[0].xyz * local.x + visual_model_to_world[1].xyz * local.y +
              visual_model_to_world[2].xyz * local.z + visual_model_to_world[3].xyz;
  var inputs: VisualEvaluationInputs;
  inputs.base_color = unpack4x8unorm(atom.color);
  inputs.local_position = vec4<f32>(local, 0.0);
  inputs.world_position = vec4<f32>(world, 0.0);
  inputs.entity = row;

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

// The invocation index of the two-dimensional dispatch over many entities.
fn visual_invocation(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.x + id.y * groups.x * 64u;
}

@compute @workgroup_size(64)
fn evaluate_visual_cull(@builtin(global_invocation_id) id: vec3<u32>,
                        @builtin(num_workgroups) groups: vec3<u32>) {
  evaluate_visual_entity(visual_invocation(id, groups),
                         VISUAL_RESULT_GEOMETRY | VISUAL_RESULT_OFFSET);
}

@compute @workgroup_size(64)
fn evaluate_visual_shading(@builtin(global_invocation_id) id: vec3<u32>,
                           @builtin(num_workgroups) groups: vec3<u32>) {
  let index = visual_invocation(id, groups);
  if index >= atomicLoad(&atom_args.instance_count) {
    return;
  }
  evaluate_visual_entity(visible_atoms[index],
                         VISUAL_RESULT_COLOR | VISUAL_RESULT_EMISSION | VISUAL_RESULT_RESPONSE);
}

@compute @workgroup_size(64)
fn evaluate_visual_shading_all(@builtin(global_invocation_id) id: vec3<u32>,
                               @builtin(num_workgroups) groups: vec3<u32>) {
  evaluate_visual_entity(visual_invocation(id, groups),
                         VISUAL_RESULT_COLOR | VISUAL_RESULT_EMISSION | VISUAL_RESULT_RESPONSE);
}
