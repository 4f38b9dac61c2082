// Module "continuous surface field normals": the normalised gradient of the
// final field (pointing outwards), once per voxel, so that shading reads
// one interpolated cell instead of differentiating the field per pixel.
// Central differences inside the grid, one-sided at its borders.
#include "surface/field_inputs.wgsl"

@group(1) @binding(0) var source_field: texture_3d<f32>;
@group(1) @binding(1) var field_normals: texture_storage_3d<rgba8snorm, write>;

const NORMAL_EPSILON_SQ: f32 = 1.0e-10;

fn field_at(c: vec3<u32>) -> f32 {
  return textureLoad(source_field, vec3<i32>(c), 0).x;
}

@compute @workgroup_size(4, 4, 4)
fn cs_surface_field_normal(@builtin(global_invocation_id) id: vec3<u32>) {
  let size = representation.grid_size.xyz;
  if !all(id < size) {
    return;
  }
  let lower = max(id, vec3<u32>(1u)) - vec3<u32>(1u);
  let upper = min(id + vec3<u32>(1u), size - vec3<u32>(1u));
  let span = max(vec3<f32>(upper - lower) * representation.grid_cell.xyz, vec3<f32>(1.0e-6));
  var gradient = vec3<f32>(
      field_at(vec3<u32>(upper.x, id.y, id.z)) - field_at(vec3<u32>(lower.x, id.y, id.z)),
      field_at(vec3<u32>(id.x, upper.y, id.z)) - field_at(vec3<u32>(id.x, lower.y, id.z)),
      field_at(vec3<u32>(id.x, id.y, upper.z)) - field_at(vec3<u32>(id.x, id.y, lower.z))) / span;
  // The density falls outwards.
  if representation.options.x == SURFACE_KIND_GAUSSIAN_FIELD {
    gradient = -gradient;
  }
  var normal = vec3<f32>(0.0, 0.0, 1.0);
  let length_sq = dot(gradient, gradient);
  if length_sq >= NORMAL_EPSILON_SQ {
    normal = gradient * inverseSqrt(length_sq);
  }
  textureStore(field_normals, id, vec4<f32>(normal, 1.0));
}
