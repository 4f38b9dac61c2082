// Module "compact ligand pose geometry": every drawn (pose, atom) pair as a
// sphere and every (pose, bond) pair as a capsule, expanded in the vertex
// stage from the batch's topology and the pose's transform, then hit,
// written and shaded exactly as the analytic particles of those shapes.
#include "frame.wgsl"
#include "material/payload.wgsl"
#include "material/shading_frame.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/quaternion.wgsl"
#include "intersect/motion.wgsl"
#include "primitive/types.wgsl"

override LIGAND_POSE_SHAPE: u32 = 0u;
override LIGAND_POSE_TRANSLUCENT: bool = false;
override PARTICLE_SHAPE_KIND: u32 = 0u;

#include "primitive/stage.wgsl"
#include "ligand_pose/types.wgsl"

@vertex
fn vs_ligand_pose(@builtin(vertex_index) vertex: u32,
                  @builtin(instance_index) instance: u32) -> PrimitiveVarying {
  let record = ligand_pose_record(vertex, instance);
  var out = primitive_vertex(vertex % 6u, record.center_radius);
  if primitive_is_provoking(vertex % 6u) {
    // Poses do not move between samples: no screen motion.
    primitive_flat(&out, record, record.center_radius.xyz);
  }
  return out;
}

@fragment
fn fs_ligand_pose(in: PrimitiveVarying) -> PrimitiveGbuffer {
  return primitive_gbuffer(in, primitive_particle_hit(in, primitive_ray(in)));
}

@fragment
fn fs_ligand_pose_transparent(in: PrimitiveVarying) -> OitOutput {
  return primitive_transparent(in, primitive_particle_hit(in, primitive_ray(in)));
}
