// Module "generic instance timeline": blends the two transform frames of a
// rigid instance batch once per frame into its materialised output, which
// the batch's culling and drawing then read as plain transforms.

struct RigidInstance {
  translation_scale: vec4<f32>,
  orientation: vec4<f32>,
}

struct InstanceTimelineConfig {
  // factor
  values: vec4<f32>,
  // instances, first start record, first end record
  counts: vec4<u32>,
}

@group(0) @binding(0) var<storage, read> frame_start: array<RigidInstance>;
@group(0) @binding(1) var<storage, read> frame_end: array<RigidInstance>;
@group(0) @binding(2) var<storage, read_write> frame_output: array<RigidInstance>;
@group(0) @binding(3) var<uniform> timeline: InstanceTimelineConfig;

@compute @workgroup_size(64)
fn materialize_instance_timeline(@builtin(global_invocation_id) id: vec3<u32>,
                                 @builtin(num_workgroups) groups: vec3<u32>) {
  let row = id.x + id.y * groups.x * 64u;
  if row >= timeline.counts.x || row >= arrayLength(&frame_output) {
    return;
  }
  let start = frame_start[timeline.counts.y + row];
  let end = frame_end[timeline.counts.z + row];
  // q and -q are one rotation: blend towards the nearer of the two, so the
  // blend never passes through a zero quaternion.
  var end_orientation = end.orientation;
  if dot(start.orientation, end_orientation) < 0.0 {
    end_orientation = -end_orientation;
  }
  let t = timeline.values.x;
  frame_output[row] = RigidInstance(mix(start.translation_scale, end.translation_scale, t),
                                    normalize(mix(start.orientation, end_orientation, t)));
}
