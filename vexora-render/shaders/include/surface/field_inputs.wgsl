// Group 2 of the surface field programs ("group2: surface field input"):
// the slot's atom records and current coordinates, the hierarchy and the
// source-to-compact map (declared by "surface/field.wgsl"), and the field's
// parameters: the slot's representation uniforms at the field's creation.
#include "scene/atom_record.wgsl"
#include "scene/representation.wgsl"

@group(2) @binding(0) var<storage, read> atoms: array<AtomRecord>;
@group(2) @binding(1) var<storage, read> coords: array<f32>;

#include "surface/field.wgsl"

const SURFACE_FIELD_LIMIT: f32 = 64.0;
const SURFACE_KIND_GAUSSIAN_FIELD: u32 = 3u;

fn field_voxel_inside(id: vec3<u32>) -> bool {
  return all(id < representation.grid_size.xyz);
}

fn field_voxel_point(id: vec3<u32>) -> vec3<f32> {
  return representation.grid_min.xyz + vec3<f32>(id) * representation.grid_cell.xyz;
}
