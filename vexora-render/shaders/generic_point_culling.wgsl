// Module "generic point culling": lists the visible points of one generic
// point batch for its indirect draw. Small points (at most eight pixels in
// radius) of batches below 2^24 points compete for their 8 x 8-pixel screen
// tile: one atomic max on a word of (depth byte << 24) | (0xFFFFFF - row)
// keeps the nearest point, then the lower row; the others are appended
// directly. Kept points of a workgroup take places from a workgroup counter
// and reserve them with one atomic add on the instance count. A batch's
// visual program is evaluated here too: geometry and offset for every point
// before culling, appearance for the listed points after it.
#include "frame.wgsl"
#include "visual/entity_lanes.wgsl"

const POINT_TILE_SIZE: f32 = 8.0;
const POINT_TILE_INDEX_MASK: u32 = 0x00FFFFFFu;
const POINT_TILE_MAX_INDEX: u32 = 0x00FFFFFEu;
const POINT_LOD_RADIUS_PIXELS: f32 = 8.0;

struct GenericPointConfig {
  // count, radius bits, RGBA8 colour, shape
  source: vec4<u32>,
  // page token, tile columns, tile count, tile binning enabled
  picking: vec4<u32>,
  // interpolation factor
  timeline: vec4<f32>,
}

struct PointDrawArgs {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

struct PointCullOutput {
  args: PointDrawArgs,
  visible: array<u32>,
}

@group(1) @binding(0) var<storage, read> start_positions: array<u32>;
@group(1) @binding(1) var<storage, read_write> cull_output: PointCullOutput;
@group(1) @binding(3) var<uniform> point_config: GenericPointConfig;
@group(1) @binding(4) var<storage, read_write> point_tiles: array<atomic<u32>>;
@group(1) @binding(5) var<storage, read> visual_instructions: array<VisualInstruction>;
@group(1) @binding(6) var<storage, read> visual_parameters: array<vec4<f32>>;
@group(1) @binding(7) var<storage, read> visual_properties: array<u32>;
@group(1) @binding(8) var<storage, read_write> visual_results: array<u32>;
@group(1) @binding(9) var<uniform> visual_config: VisualConfig;
@group(1) @binding(10) var<storage, read> end_positions: array<u32>;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_instructions[visual_config.arena_offsets.x + index];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_parameters[visual_config.arena_offsets.y + index];
}

var<workgroup> kept_in_group: atomic<u32>;
var<workgroup> group_base: u32;

fn generic_point_position(row: u32) -> vec3<f32> {
  let i = row * 3u;
  let start = vec3<f32>(bitcast<f32>(start_positions[i]), bitcast<f32>(start_positions[i + 1u]),
                        bitcast<f32>(start_positions[i + 2u]));
  let end = vec3<f32>(bitcast<f32>(end_positions[i]), bitcast<f32>(end_positions[i + 1u]),
                      bitcast<f32>(end_positions[i + 2u]));
  return mix(start, end, point_config.timeline.x);
}

fn linear_index(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.x + id.y * groups.x * 64u;
}

struct PointCull {
  visible: bool,
  compete: bool,
  word: u32,
  tile: u32,
}

fn cull_point(row: u32) -> PointCull {
  var out: PointCull;
  out.visible = false;
  out.compete = false;
  if row >= point_config.source.x || (point_config.source.z >> 24u) == 0u {
    return out;
  }
  // (visible, softness / 8, radius / 4, width / 4); the uniform outputs
  // stand in for rows the program does not evaluate.
  let geometry = unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_GEOMETRY,
                                                   pack4x8unorm(visual_config.uniform_geometry)));
  if geometry.x <= 0.5 {
    return out;
  }
  let world = generic_point_position(row) + visual_result_offset(row);
  let clip = frame.view_proj * vec4<f32>(world, 1.0);
  if clip.w <= 0.0 || clip.z < 0.0 || clip.z > clip.w {
    return out;
  }
  let ndc = clip.xyz / clip.w;
  let radius = bitcast<f32>(point_config.source.y) * geometry.z * 4.0;
  // The radius on screen: the projection's y scale over w, in pixels.
  let radius_pixels = radius * abs(frame.proj[1][1]) / clip.w * 0.5 * frame.viewport.y;
  // Points whose disc reaches into the view are drawn.
  let reach = radius_pixels * 2.0 * frame.viewport.zw;
  if ndc.x < -1.0 - reach.x || ndc.x > 1.0 + reach.x || ndc.y < -1.0 - reach.y ||
     ndc.y > 1.0 + reach.y {
    return out;
  }
  out.visible = true;
  if point_config.picking.w == 0u || radius_pixels > POINT_LOD_RADIUS_PIXELS {
    return out;
  }
  let pixel = vec2<f32>((ndc.x * 0.5 + 0.5) * frame.viewport.x,
                        (0.5 - ndc.y * 0.5) * frame.viewport.y);
  let columns = max(point_config.picking.y, 1u);
  let rows = max(point_config.picking.z / columns, 1u);
  let tile_x = min(u32(max(pixel.x, 0.0) / POINT_TILE_SIZE), columns - 1u);
  let tile_y = min(u32(max(pixel.y, 0.0) / POINT_TILE_SIZE), rows - 1u);
  let depth = u32(round(clamp(ndc.z, 0.0, 1.0) * 255.0));
  out.compete = true;
  out.tile = tile_x + tile_y * columns;
  out.word = (depth << 24u) | (POINT_TILE_INDEX_MASK - min(row, POINT_TILE_MAX_INDEX));
  return out;
}

// Appends `row` when `keep`; every invocation of the workgroup calls it.
fn append_row(keep: bool, row: u32, local: u32) {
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
    group_base = atomicAdd(&cull_output.args.instance_count, atomicLoad(&kept_in_group));
  }
  let first = workgroupUniformLoad(&group_base);
  if keep {
    cull_output.visible[first + place] = row;
  }
}

@compute @workgroup_size(64)
fn reset_generic_points(@builtin(global_invocation_id) id: vec3<u32>,
                        @builtin(num_workgroups) groups: vec3<u32>) {
  let index = linear_index(id, groups);
  if index == 0u {
    atomicStore(&cull_output.args.instance_count, 0u);
  }
  if index < point_config.picking.z && index < arrayLength(&point_tiles) {
    atomicStore(&point_tiles[index], 0u);
  }
}

@compute @workgroup_size(64)
fn bin_generic_points(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(local_invocation_index) local: u32,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let row = linear_index(id, groups);
  let cull = cull_point(row);
  if cull.visible && cull.compete && cull.tile < arrayLength(&point_tiles) {
    atomicMax(&point_tiles[cull.tile], cull.word);
  }
  append_row(cull.visible && !cull.compete, row, local);
}

@compute @workgroup_size(64)
fn compact_generic_point_tiles(@builtin(global_invocation_id) id: vec3<u32>,
                               @builtin(local_invocation_index) local: u32,
                               @builtin(num_workgroups) groups: vec3<u32>) {
  let tile = linear_index(id, groups);
  var word = 0u;
  if tile < point_config.picking.z && tile < arrayLength(&point_tiles) {
    word = atomicLoad(&point_tiles[tile]);
  }
  append_row(word != 0u, POINT_TILE_INDEX_MASK - (word & POINT_TILE_INDEX_MASK), local);
}

// The program's lanes of one point, from its interpolated position; nothing
// for a program of no instructions.
fn evaluate_generic_point(row: u32, allowed: u32) {
  if row >= point_config.source.x || row >= visual_config.counts.y ||
     visual_config.counts.x == 0u {
    return;
  }
  let position = vec4<f32>(generic_point_position(row), 0.0);
  var inputs: VisualEvaluationInputs;
  inputs.base_color = unpack4x8unorm(point_config.source.z);
  inputs.local_position = position;
  inputs.world_position = position;
  inputs.entity = row;
  visual_evaluate_lanes(inputs, row, allowed);
}

@compute @workgroup_size(64)
fn evaluate_generic_point_visual_cull(@builtin(global_invocation_id) id: vec3<u32>,
                                      @builtin(num_workgroups) groups: vec3<u32>) {
  evaluate_generic_point(linear_index(id, groups), VISUAL_RESULT_GEOMETRY | VISUAL_RESULT_OFFSET);
}

@compute @workgroup_size(64)
fn evaluate_generic_point_visual_shading(@builtin(global_invocation_id) id: vec3<u32>,
                                         @builtin(num_workgroups) groups: vec3<u32>) {
  let index = linear_index(id, groups);
  if index >= atomicLoad(&cull_output.args.instance_count) {
    return;
  }
  evaluate_generic_point(cull_output.visible[index],
                         VISUAL_RESULT_COLOR | VISUAL_RESULT_EMISSION | VISUAL_RESULT_RESPONSE);
}
