// Module "rolling-probe surface erosion": the solvent-excluded field from
// the probe-inflated one. A voxel keeps the largest of its own value and
// the field at the probe-sphere points around it, so it is inside only when
// the voxel and every probe point lie inside the inflated surface.
#include "surface/field_inputs.wgsl"

@group(1) @binding(0) var inflated_field: texture_3d<f32>;
@group(1) @binding(1) var eroded_field: texture_storage_3d<r32float, write>;
// Already scaled by the probe radius on the host.
@group(1) @binding(2) var<storage, read> probe_offsets: array<vec4<f32>>;

@compute @workgroup_size(4, 4, 4)
fn cs_surface_field_erode(@builtin(global_invocation_id) id: vec3<u32>) {
  if !field_voxel_inside(id) {
    return;
  }
  let size = representation.grid_size.xyz;
  let point = field_voxel_point(id);
  var value = textureLoad(inflated_field, vec3<i32>(id), 0).x;
  let n = min(representation.options.z, arrayLength(&probe_offsets));
  for (var i = 0u; i < n; i = i + 1u) {
    let c = field_grid_coordinate(point + probe_offsets[i].xyz);
    value = max(value, field_trilinear(inflated_field, c, size));
  }
  textureStore(eroded_field, id, vec4<f32>(value, 0.0, 0.0, 0.0));
}
