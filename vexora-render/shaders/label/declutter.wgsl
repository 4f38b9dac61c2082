// Module "label decluttering": one workgroup walks the label headers in
// priority order and keeps a label only when every 32-pixel screen tile
// under its padded text box is still free; the records of the kept labels
// are copied into the visible array the label pipelines draw. Only lane 0
// touches the occupancy after the parallel clear, so the result is the
// same on every run for one header order.
#include "frame.wgsl"
#include "label/records.wgsl"

@group(2) @binding(0) var<storage, read> headers: array<LabelHeader>;
@group(2) @binding(1) var<storage, read> sources: array<LabelRecord>;
@group(2) @binding(2) var<storage, read_write> visible: array<LabelRecord>;
@group(2) @binding(3) var<storage, read_write> occupancy: array<u32>;
@group(2) @binding(4) var<storage, read_write> arguments: LabelDrawArgs;
@group(2) @binding(5) var<uniform> counts: LabelCounts;

const TILE_PIXELS: f32 = 32.0;
const BOX_PADDING: f32 = 3.0;

// The bits first..last (inclusive, 0-31) of one word.
fn bit_span(first: u32, last: u32) -> u32 {
  return (0xFFFFFFFFu << first) & (0xFFFFFFFFu >> (31u - last));
}

// Whether tiles x0..x1 of rows y0..y1 are all free; with `take` set, marks
// them taken instead (the caller has tested them first).
fn tiles_free(x0: u32, x1: u32, y0: u32, y1: u32, words_per_row: u32, take: bool) -> bool {
  for (var y = y0; y <= y1; y = y + 1u) {
    for (var w = x0 / 32u; w <= x1 / 32u; w = w + 1u) {
      var first = 0u;
      var last = 31u;
      if w == x0 / 32u {
        first = x0 % 32u;
      }
      if w == x1 / 32u {
        last = x1 % 32u;
      }
      let mask = bit_span(first, last);
      let index = y * words_per_row + w;
      if take {
        occupancy[index] = occupancy[index] | mask;
      } else if (occupancy[index] & mask) != 0u {
        return false;
      }
    }
  }
  return true;
}

@compute @workgroup_size(64)
fn declutter_labels(@builtin(local_invocation_index) lane: u32,
                    @builtin(workgroup_id) group: vec3<u32>) {
  if group.x != 0u || group.y != 0u || group.z != 0u {
    return;
  }
  let viewport = frame.viewport.xy;
  let grid = max(vec2<u32>(1u), vec2<u32>(ceil(viewport / TILE_PIXELS)));
  let words_per_row = (grid.x + 31u) / 32u;
  let required = words_per_row * grid.y;
  let cleared = min(required, counts.occupancy_count);
  for (var i = lane; i < cleared; i = i + 64u) {
    occupancy[i] = 0u;
  }
  storageBarrier();
  if lane != 0u {
    return;
  }
  arguments.vertex_count = 6u;
  arguments.instance_count = 0u;
  arguments.first_vertex = 0u;
  arguments.first_instance = 0u;
  if counts.occupancy_count < required {
    return;
  }
  var instances = 0u;
  for (var h = 0u; h < counts.header_count; h = h + 1u) {
    let header = headers[h];
    let clip = frame.view_proj * vec4<f32>(header.anchor_width.xyz, 1.0);
    if !(clip.w > 0.0 && clip.z >= 0.0 && clip.z <= clip.w) {
      continue;
    }
    let pixel = (clip.xy / clip.w * 0.5 + 0.5) * viewport;
    let low = pixel + header.bounds.xy - vec2<f32>(BOX_PADDING);
    let high = pixel + header.bounds.zw + vec2<f32>(BOX_PADDING);
    if high.x < 0.0 || high.y < 0.0 || low.x >= viewport.x || low.y >= viewport.y {
      continue;
    }
    let last_tile = vec2<i32>(grid) - vec2<i32>(1);
    let t0 = vec2<u32>(clamp(vec2<i32>(floor(low / TILE_PIXELS)), vec2<i32>(0), last_tile));
    let t1 = vec2<u32>(clamp(vec2<i32>(floor(high / TILE_PIXELS)), vec2<i32>(0), last_tile));
    let first = min(header.range.x, counts.source_count);
    let count = min(header.range.y, counts.source_count - first);
    if count == 0u {
      continue;
    }
    if !tiles_free(t0.x, t1.x, t0.y, t1.y, words_per_row, false) {
      continue;
    }
    tiles_free(t0.x, t1.x, t0.y, t1.y, words_per_row, true);
    for (var k = 0u; k < count; k = k + 1u) {
      visible[instances + k] = sources[first + k];
    }
    instances = instances + count;
  }
  arguments.instance_count = instances;
}
