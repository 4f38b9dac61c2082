// Module "cartoon ribbon shadows": ribbons and caller meshes as casters of
// the scene-fit shadow map. The mesh is pulled and taken to the current
// pose as the colour program does, then projected by the light; the map
// takes the rasterised depth. Casters ignore clip planes: a clipped ribbon
// casts its whole shadow. Without a visual program the pipeline has no
// fragment stage at all.
#include "frame.wgsl"
#include "ribbon/mesh.wgsl"
#include "ribbon/deform.wgsl"
#include "visual/ribbon_shadow.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"

struct ShadowRibbonVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) local_position: vec3<f32>,
  @location(1) world_position: vec3<f32>,
  @location(2) world_normal: vec3<f32>,
  @location(3) color: vec4<f32>,
  @location(4) @interpolate(flat) entity_id: u32,
}

@vertex
fn vs_shadow_ribbon(@builtin(vertex_index) draw_index: u32) -> ShadowRibbonVarying {
  let vertex_id = ribbon_indices[draw_index];
  let v = ribbon_vertices[vertex_id];
  // A posed slot's binding 4 holds its stored poses, not coordinates.
  var position = v.position;
  var normal = v.normal;
  if ribbon_poses_cached() {
    let posed = ribbon_cached_pose(vertex_id);
    position = posed.position;
    normal = posed.normal;
  } else {
    let current = ribbon_deform(vertex_id, v.position, v.normal, false);
    position = select(v.position, current.position, current.enabled);
    normal = select(v.normal, current.normal, current.enabled);
  }
  let local = position + ribbon_shadow_offset(v.entity_id);
  let world = (model.model_to_world * vec4<f32>(local, 1.0)).xyz;
  var out: ShadowRibbonVarying;
  out.position = frame.shadow_view_proj * vec4<f32>(world, 1.0);
  out.local_position = local;
  out.world_position = world;
  out.world_normal = ribbon_world_normal(normal);
  out.color = unpack4x8unorm(v.color);
  out.entity_id = v.entity_id;
  return out;
}

// Only the visual members have this stage: a fragment the program hides
// casts nothing.
@fragment
fn fs_shadow_ribbon(in: ShadowRibbonVarying) {
  let length2 = dot(in.world_normal, in.world_normal);
  let normal = select(in.world_normal, in.world_normal * inverseSqrt(length2), length2 > 0.0);
  if !ribbon_shadow_visible(in.entity_id, in.color, in.local_position, in.world_position,
                            normal) {
    discard;
  }
}
