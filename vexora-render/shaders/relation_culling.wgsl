// Module "generic relation culling": evaluates a relation batch's visual
// program per relation (Uniform and Entity instructions), writes the styled
// relation and lists the ones to draw. Kept relations of a workgroup take
// places from a workgroup counter and reserve them with one atomic add on
// the draw's instance count, so the listed set is fixed but not its order.
#include "frame.wgsl"
#include "visual/evaluator.wgsl"
#include "visual/entity_output.wgsl"
#include "scene/interaction_row.wgsl"

struct RelationDrawArgs {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

struct RelationCullConfig {
  // first row of the batch, row count
  counts: vec4<u32>,
}

@group(1) @binding(0) var<storage, read> base_relations: array<InteractionGpu>;
@group(1) @binding(1) var<storage, read_write> relations: array<InteractionGpu>;
@group(1) @binding(2) var<storage, read_write> visible_relations: array<u32>;
@group(1) @binding(3) var<storage, read_write> relation_args: RelationDrawArgs;
@group(1) @binding(4) var<uniform> relation_config: RelationCullConfig;
@group(1) @binding(5) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(1) @binding(6) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(1) @binding(7) var<storage, read> visual_properties: array<u32>;
@group(1) @binding(8) var<storage, read> visual_results: array<u32>;
@group(1) @binding(9) var<uniform> visual_config: VisualConfig;

var<workgroup> kept_in_group: atomic<u32>;
var<workgroup> group_base: u32;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_instructions[visual_config.arena_offsets.x + index];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_parameters[visual_config.arena_offsets.y + index];
}

// Both ends beyond the same clip plane, or both behind the eye.
fn relation_clipped(a: vec4<f32>, b: vec4<f32>) -> bool {
  return (a.x > a.w && b.x > b.w) || (a.x < -a.w && b.x < -b.w) || (a.y > a.w && b.y > b.w) ||
         (a.y < -a.w && b.y < -b.w) || (a.z < 0.0 && b.z < 0.0) || (a.z > a.w && b.z > b.w) ||
         (a.w <= 0.0 && b.w <= 0.0);
}

// Styles one relation; true when it is to be drawn.
fn cull_relation(logical_row: u32) -> bool {
  let index = relation_config.counts.x + logical_row;
  // Styles come from the base record; the points from the working record,
  // where the dynamic relation resolver writes them (the base keeps zeros
  // for a dynamic endpoint).
  var base = base_relations[index];
  let placed = relations[index];
  base.start_width = vec4<f32>(placed.start_width.xyz, base.start_width.w);
  base.end_period = vec4<f32>(placed.end_period.xyz, base.end_period.w);
  let middle = (base.start_width.xyz + base.end_period.xyz) * 0.5;

  var inputs: VisualEvaluationInputs;
  inputs.base_color = base.color;
  inputs.local_position = vec4<f32>(middle, 0.0);
  inputs.world_position = vec4<f32>(middle, 0.0);
  inputs.entity = logical_row;
  visual_camera_inputs(&inputs, frame.inv_view[3].xyz);

  var registers: array<vec4<f32>, 64>;
  let count = min(visual_config.counts.x, VISUAL_REGISTER_COUNT);
  for (var i = 0u; i < count; i += 1u) {
    let instruction = visual_instruction(i);
    if instruction.control.w != VISUAL_STAGE_FRAGMENT {
      registers[i] = visual_evaluate_instruction(instruction, inputs, &registers);
    }
  }

  var styled = base;
  let visible =
      visual_truth(visual_entity_output(VISUAL_OUTPUT_VISIBILITY, &registers, vec4<f32>(1.0)));
  let width = visual_entity_output(VISUAL_OUTPUT_WIDTH, &registers, vec4<f32>(1.0)).x;
  let factor = clamp(visual_scalar_or(width, 1.0), 0.0, 4.0);
  styled.start_width.w = base.start_width.w * factor;
  if !visible || !(styled.start_width.w > 0.0) || !(base.style.x > 0.0) {
    styled.style.x = 0.0;
    relations[index] = styled;
    return false;
  }
  let clip_start = frame.view_proj * vec4<f32>(base.start_width.xyz, 1.0);
  let clip_end = frame.view_proj * vec4<f32>(base.end_period.xyz, 1.0);
  if relation_clipped(clip_start, clip_end) {
    return false;
  }
  let zero = vec4<f32>(0.0);
  let color_value = visual_entity_output(VISUAL_OUTPUT_BASE_COLOR, &registers, base.color);
  let color = clamp(visual_finite_or(color_value, base.color), zero, vec4<f32>(1.0));
  let opacity_value =
      visual_entity_output(VISUAL_OUTPUT_OPACITY, &registers, vec4<f32>(base.style.x)).x;
  let opacity = clamp(visual_scalar_or(opacity_value, base.style.x), 0.0, 1.0);
  let emission_value = visual_entity_output(VISUAL_OUTPUT_EMISSION, &registers, zero);
  let emission = clamp(visual_finite_or(emission_value, zero), zero, vec4<f32>(64.0));
  styled.color = vec4<f32>(color.rgb + emission.rgb, color.a);
  styled.style.x = opacity;
  relations[index] = styled;
  return opacity > 0.0 && color.a > 0.0;
}

@compute @workgroup_size(64)
fn reset_relations(@builtin(global_invocation_id) id: vec3<u32>) {
  if id.x == 0u && id.y == 0u && id.z == 0u {
    atomicStore(&relation_args.instance_count, 0u);
  }
}

@compute @workgroup_size(64)
fn cull_relations(@builtin(global_invocation_id) id: vec3<u32>,
                  @builtin(local_invocation_index) local: u32,
                  @builtin(num_workgroups) groups: vec3<u32>) {
  // Workgroup memory is zeroed only when the device is asked to: clear the
  // counter before anyone counts.
  if local == 0u {
    atomicStore(&kept_in_group, 0u);
  }
  workgroupBarrier();
  let logical_row = id.x + id.y * groups.x * 64u;
  var keep = false;
  if logical_row < relation_config.counts.y {
    keep = cull_relation(logical_row);
  }
  var place = 0u;
  if keep {
    place = atomicAdd(&kept_in_group, 1u);
  }
  workgroupBarrier();
  if local == 0u {
    group_base = atomicAdd(&relation_args.instance_count, atomicLoad(&kept_in_group));
  }
  let first = workgroupUniformLoad(&group_base);
  if keep {
    visible_relations[first + place] = relation_config.counts.x + logical_row;
  }
}
