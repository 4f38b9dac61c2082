// Ribbon displacement and visibility in the depth-only shadow path: an entity
// casts a shadow unless its program makes it invisible.
#include "visual/ribbon_common.wgsl"

fn ribbon_shadow_offset(entity_id: u32) -> vec3<f32> {
  return ribbon_visual_offset(entity_id);
}

fn ribbon_shadow_visible(entity_id: u32, base_color: vec4<f32>, local_position: vec3<f32>,
                         world_position: vec3<f32>, world_normal: vec3<f32>) -> bool {
  if !VISUAL_PROGRAM_ENABLED {
    return true;
  }
  return ribbon_visual(entity_id, base_color, local_position, world_position, world_normal).visible;
}
