// Module "visual program evaluator": the Uniform and Entity instructions of a
// representation's program once per entity, packed into result lanes.
// Fragment instructions are skipped here and recomputed per fragment.
#include "scene/atom_record.wgsl"
#include "visual/entity_lanes.wgsl"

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
  visual_evaluate_lanes(inputs, row, allowed);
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
