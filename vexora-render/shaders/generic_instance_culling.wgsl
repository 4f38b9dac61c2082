// Module "generic instance culling": lists the visible instances of one
// rigid instance batch and turns their count into the instance counts of
// the batch's two indirect draws, one over every sphere part and one over
// every capsule part of the visible instances. An instance is culled whole
// by its bounding sphere. A batch's visual program is evaluated here too:
// geometry and offset for every instance before culling, appearance for the
// listed instances after it.
#include "frame.wgsl"
#include "visual/entity_lanes.wgsl"

struct GenericInstanceConfig {
  // instances, template spheres, template capsules, parts per instance
  counts: vec4<u32>,
  // page token, RGBA8 colour, first transform, first start-frame record
  picking_style: vec4<u32>,
  // bound radius, frame factor, 1 when the frames are blended here, first
  // end-frame record (bits)
  bounds: vec4<f32>,
}

struct RigidInstance {
  translation_scale: vec4<f32>,
  orientation: vec4<f32>,
}

struct InstanceDrawArgs {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

struct InstanceCullOutput {
  spheres: InstanceDrawArgs,
  capsules: InstanceDrawArgs,
  visible: array<u32>,
}

@group(1) @binding(0) var<storage, read> transforms: array<RigidInstance>;
@group(1) @binding(1) var<storage, read_write> cull_output: InstanceCullOutput;
@group(1) @binding(3) var<uniform> instance_config: GenericInstanceConfig;
@group(1) @binding(4) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(1) @binding(5) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(1) @binding(6) var<storage, read> visual_properties: array<u32>;
@group(1) @binding(7) var<storage, read_write> visual_results: array<u32>;
@group(1) @binding(8) var<uniform> visual_config: VisualConfig;
@group(1) @binding(9) var<storage, read> frame_start: array<RigidInstance>;
@group(1) @binding(10) var<storage, read> frame_end: array<RigidInstance>;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_instructions[visual_config.arena_offsets.x + index];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_parameters[visual_config.arena_offsets.y + index];
}

var<workgroup> kept_in_group: atomic<u32>;
var<workgroup> group_base: u32;

fn linear_index(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.x + id.y * groups.x * 64u;
}

// The instance's translation and scale; rotation does not move its
// bounding sphere.
fn sampled_translation_scale(row: u32) -> vec4<f32> {
  if instance_config.bounds.z < 0.5 {
    return transforms[instance_config.picking_style.z + row].translation_scale;
  }
  let start = frame_start[instance_config.picking_style.w + row].translation_scale;
  let end = frame_end[bitcast<u32>(instance_config.bounds.w) + row].translation_scale;
  return mix(start, end, instance_config.bounds.y);
}

// A sphere lies at least partly inside the six clip planes.
fn sphere_in_view(centre: vec3<f32>, radius: f32) -> bool {
  let m = transpose(frame.view_proj);
  let rows = array<vec4<f32>, 6>(m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[2],
                                 m[3] - m[2]);
  for (var i = 0u; i < 6u; i++) {
    let plane = rows[i];
    let scale = length(plane.xyz);
    if scale > 0.0 && dot(plane.xyz, centre) + plane.w < -radius * scale {
      return false;
    }
  }
  return true;
}

fn instance_visible(row: u32) -> bool {
  if row >= instance_config.counts.x {
    return false;
  }
  let geometry = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_GEOMETRY,
                                                   pack4x8unorm(visual_config.uniform_geometry)));
  if geometry.x <= 0.5 {
    return false;
  }
  let placed = sampled_translation_scale(row);
  return sphere_in_view(placed.xyz + visual_result_offset(row),
                        instance_config.bounds.x * abs(placed.w) * geometry.z * 4.0);
}

@compute @workgroup_size(1)
fn reset_generic_instances() {
  atomicStore(&cull_output.spheres.instance_count, 0u);
  atomicStore(&cull_output.capsules.instance_count, 0u);
}

@compute @workgroup_size(64)
fn cull_generic_instances(@builtin(global_invocation_id) id: vec3<u32>,
                          @builtin(local_invocation_index) local: u32,
                          @builtin(num_workgroups) groups: vec3<u32>) {
  let row = linear_index(id, groups);
  let spheres = instance_config.counts.y;
  let capsules = instance_config.counts.z;
  // A template of no parts draws nothing and lists nothing.
  let keep = instance_visible(row) && (spheres != 0u || capsules != 0u);
  if local == 0u {
    atomicStore(&kept_in_group, 0u);
  }
  workgroupBarrier();
  var place = 0u;
  if keep {
    place = atomicAdd(&kept_in_group, 1u);
  }
  workgroupBarrier();
  if local == 0u {
    // Each draw counts parts: visible x S spheres and visible x C capsules;
    // the list position comes back from whichever count advances.
    let kept = atomicLoad(&kept_in_group);
    var base = 0u;
    if spheres != 0u {
      base = atomicAdd(&cull_output.spheres.instance_count, kept * spheres) / spheres;
      if capsules != 0u {
        atomicAdd(&cull_output.capsules.instance_count, kept * capsules);
      }
    } else if capsules != 0u {
      base = atomicAdd(&cull_output.capsules.instance_count, kept * capsules) / capsules;
    }
    group_base = base;
  }
  let first = workgroupUniformLoad(&group_base);
  if keep {
    cull_output.visible[first + place] = row;
  }
}

// The program's lanes of one instance, from its sampled translation;
// nothing for a program of no instructions.
fn evaluate_generic_instance(row: u32, allowed: u32) {
  if row >= instance_config.counts.x || row >= visual_config.counts.y ||
     visual_config.counts.x == 0u {
    return;
  }
  let position = vec4<f32>(sampled_translation_scale(row).xyz, 0.0);
  var inputs: VisualEvaluationInputs;
  inputs.base_color = unpack4x8unorm(instance_config.picking_style.y);
  inputs.local_position = position;
  inputs.world_position = position;
  inputs.entity = row;
  visual_evaluate_lanes(inputs, row, allowed);
}

@compute @workgroup_size(64)
fn evaluate_generic_instance_visual_cull(@builtin(global_invocation_id) id: vec3<u32>,
                                         @builtin(num_workgroups) groups: vec3<u32>) {
  evaluate_generic_instance(linear_index(id, groups),
                            VISUAL_RESULT_GEOMETRY | VISUAL_RESULT_OFFSET);
}

@compute @workgroup_size(64)
fn evaluate_generic_instance_visual_shading(@builtin(global_invocation_id) id: vec3<u32>,
                                            @builtin(num_workgroups) groups: vec3<u32>) {
  let index = linear_index(id, groups);
  // The draws count parts: the listed instances are the sphere count over
  // the spheres per instance, or else the capsule count over the capsules.
  let spheres = instance_config.counts.y;
  var listed = atomicLoad(&cull_output.capsules.instance_count) / max(instance_config.counts.z, 1u);
  if spheres != 0u {
    listed = atomicLoad(&cull_output.spheres.instance_count) / spheres;
  }
  if index >= listed {
    return;
  }
  evaluate_generic_instance(cull_output.visible[index],
                            VISUAL_RESULT_COLOR | VISUAL_RESULT_EMISSION | VISUAL_RESULT_RESPONSE);
}
