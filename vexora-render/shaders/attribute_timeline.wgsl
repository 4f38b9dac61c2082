// Module "attribute timeline": a visual property column that varies between
// two frames, interpolated in place in the attribute word arena once per
// sample, so that every program sampling the column reads plain values.
// One invocation per component word; the dispatch is two-dimensional, so
// the element index spans both workgroup axes.

struct AttributeTimelineConfig {
  // word indices of the start frame, the end frame, the output and the
  // factor word
  offsets: vec4<u32>,
  // x component words; y the factor's bits, used instead of the factor word
  // when z is not 0
  counts: vec4<u32>,
}

@group(0) @binding(0) var<storage, read_write> attribute_words: array<u32>;
@group(0) @binding(1) var<uniform> timeline: AttributeTimelineConfig;

@compute @workgroup_size(64)
fn materialize_attribute_timeline(@builtin(global_invocation_id) id: vec3<u32>,
                                  @builtin(num_workgroups) groups: vec3<u32>) {
  let i = id.x + id.y * groups.x * 64u;
  if i >= timeline.counts.x {
    return;
  }
  var t = bitcast<f32>(attribute_words[timeline.offsets.w]);
  if timeline.counts.z != 0u {
    t = bitcast<f32>(timeline.counts.y);
  }
  let start = bitcast<f32>(attribute_words[timeline.offsets.x + i]);
  let end = bitcast<f32>(attribute_words[timeline.offsets.y + i]);
  attribute_words[timeline.offsets.z + i] = bitcast<u32>(start * (1.0 - t) + end * t);
}
