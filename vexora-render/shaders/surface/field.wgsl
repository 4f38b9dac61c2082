// Module "rolling-probe surface field": one invocation per voxel writes the
// distance from the probe-inflated union of the selected atoms
// (cs_surface_field_union) or their Gaussian density
// (cs_surface_field_gaussian), clamped to [-64, 64]. Two entry points so
// that no invocation branches on the kind.
#include "surface/field_inputs.wgsl"

@group(1) @binding(0) var field_output: texture_storage_3d<r32float, write>;

fn store_field(id: vec3<u32>, value: f32) {
  textureStore(field_output, id, vec4<f32>(clamp(value, -SURFACE_FIELD_LIMIT, SURFACE_FIELD_LIMIT),
                                           0.0, 0.0, 0.0));
}

@compute @workgroup_size(4, 4, 4)
fn cs_surface_field_union(@builtin(global_invocation_id) id: vec3<u32>) {
  if !field_voxel_inside(id) {
    return;
  }
  store_field(id, union_sample(field_voxel_point(id), representation.surface.x).distance);
}

@compute @workgroup_size(4, 4, 4)
fn cs_surface_field_gaussian(@builtin(global_invocation_id) id: vec3<u32>) {
  if !field_voxel_inside(id) {
    return;
  }
  store_field(id, gaussian_sample(field_voxel_point(id)).distance);
}
