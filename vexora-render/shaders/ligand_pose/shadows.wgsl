// Module "compact ligand pose shadows": the opaque ligand pose instances as
// sphere or capsule casters of the shadow map, expanded as in "compact
// ligand pose geometry" and intersected by the primitive casters.
#include "frame.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/quaternion.wgsl"
#include "shadow/light_space.wgsl"
#include "primitive/types.wgsl"

override LIGAND_POSE_SHAPE: u32 = 0u;
override LIGAND_POSE_TRANSLUCENT: bool = false;

#include "shadow/primitive_caster.wgsl"
#include "ligand_pose/types.wgsl"

@vertex
fn vs_shadow_ligand_pose(@builtin(vertex_index) vertex: u32,
                         @builtin(instance_index) instance: u32) -> ShadowPrimitiveVarying {
  let record = ligand_pose_record(vertex, instance);
  let center = shadow_view_position(record.center_radius.xyz);
  let corner =
      vec3<f32>(center.xy + quad_corner(vertex % 6u) * abs(record.center_radius.w), center.z);
  var out: ShadowPrimitiveVarying;
  out.position = shadow_clip(corner);
  out.light_xy = corner.xy;
  out.center = record.center_radius.xyz;
  out.primary = vec4<f32>(shadow_caster_size(record.size_opacity.xyz), 0.0);
  out.orientation = record.orientation;
  return out;
}
