// Module "generic point timeline": the interpolated positions of one generic
// point batch, written once per sample into the batch's own output so that
// culling, drawing and the relation resolver read plain positions.
// Positions are three u32 words per point holding the bits of x, y and z.

struct PointTimelineConfig {
  // x: the interpolation factor
  values: vec4<f32>,
  // x: points
  counts: vec4<u32>,
}

@group(0) @binding(0) var<storage, read> frame_start: array<u32>;
@group(0) @binding(1) var<storage, read> frame_end: array<u32>;
@group(0) @binding(2) var<storage, read_write> frame_output: array<u32>;
@group(0) @binding(3) var<uniform> timeline: PointTimelineConfig;

fn read_point(words: u32, from_start: bool) -> vec3<f32> {
  if from_start {
    return vec3<f32>(bitcast<f32>(frame_start[words]), bitcast<f32>(frame_start[words + 1u]),
                     bitcast<f32>(frame_start[words + 2u]));
  }
  return vec3<f32>(bitcast<f32>(frame_end[words]), bitcast<f32>(frame_end[words + 1u]),
                   bitcast<f32>(frame_end[words + 2u]));
}

@compute @workgroup_size(64)
fn materialize_point_timeline(@builtin(global_invocation_id) id: vec3<u32>,
                              @builtin(num_workgroups) groups: vec3<u32>) {
  // Above 65,535 workgroups the dispatch has a second row: every point is
  // still reached exactly once.
  let i = id.x + id.y * groups.x * 64u;
  if i >= timeline.counts.x {
    return;
  }
  let words = 3u * i;
  // A frame shorter than the batch reads as the origin rather than out of
  // bounds.
  var start = vec3<f32>(0.0);
  var end = vec3<f32>(0.0);
  if words + 2u < arrayLength(&frame_start) {
    start = read_point(words, true);
  }
  if words + 2u < arrayLength(&frame_end) {
    end = read_point(words, false);
  }
  let p = mix(start, end, timeline.values.x);
  frame_output[words] = bitcast<u32>(p.x);
  frame_output[words + 1u] = bitcast<u32>(p.y);
  frame_output[words + 2u] = bitcast<u32>(p.z);
}
