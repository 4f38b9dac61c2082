// The representation uniforms of a slot (group 2, binding 9), byte-exact
// with the host's RepresentationUniforms (368 bytes), and the clipping
// routines over its planes.
#include "scene/clipping.wgsl"

struct RepresentationUniforms {
  // pad, isolevel, sigma, 0.02
  surface: vec4<f32>,
  // grid origin (bounds min - pad), 0
  grid_min: vec4<f32>,
  // cell edge on each axis, 0
  grid_cell: vec4<f32>,
  // surface kind, grid step limit, 32, surface style word
  options: vec4<u32>,
  // nx, ny, nz, nx·ny·nz
  grid_size: vec4<u32>,
  // point size, pattern spacing, pattern line width, radius scale or line width
  visual: vec4<f32>,
  clip_planes: array<vec4<f32>, 4>,
  // plane count, cap flag, 0, 0
  clip_meta: vec4<u32>,
  overlay_world_to_voxel: mat4x4<f32>,
  // the overlay ramp's three values, and a fourth for the banded overlay
  overlay_domain: vec4<f32>,
  overlay_colors: array<vec4<f32>, 3>,
  // grid dimensions, 1 with an overlay; (1, 1, 1, 0) without
  overlay_size: vec4<u32>,
  // scale, offset, 1 / lower span, 1 / upper span
  overlay_visual: vec4<f32>,
  // roughness, specular, model, strength
  material: vec4<f32>,
  // opacity; the traced occlusion's box growth: scale excess, added reach;
  // 0
  presentation: vec4<f32>,
}

@group(2) @binding(9) var<uniform> representation: RepresentationUniforms;

fn representation_clip_count() -> u32 {
  return clip_active_count(representation.clip_meta);
}

fn representation_point_visible(world_position: vec3<f32>) -> bool {
  return clip_point_visible(representation.clip_planes, representation.clip_meta, world_position);
}

fn representation_primitive_hit(to_world: mat4x4<f32>, origin: vec3<f32>, direction: vec3<f32>,
                                interval: vec2<f32>) -> ClipHit {
  return clip_primitive_hit(representation.clip_planes, representation.clip_meta, to_world, origin,
                            direction, interval);
}

fn representation_hit_normal(hit: ClipHit, view: mat4x4<f32>, analytic_normal: vec3<f32>)
    -> vec3<f32> {
  return clip_hit_normal(representation.clip_planes, hit, view, analytic_normal);
}
