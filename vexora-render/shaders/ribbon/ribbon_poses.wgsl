// Module "ribbon poses": a ribbon slot's vertices taken to this image's
// current and previous poses, once per image instead of once per vertex
// invocation of every sample. Each vertex is evaluated by the very function
// the drawing programs evaluate when nothing is stored, so the drawn
// vertices are the same bits either way. Group 2 is the slot's pose group:
// the deformation inputs at their drawing bindings, the output at 14.
#include "ribbon/mesh.wgsl"
#include "ribbon/deform.wgsl"

@group(2) @binding(14) var<storage, read_write> ribbon_posed_vertices: array<f32>;

// Invocations per workgroup; a dispatch too long for one row of workgroups
// continues in further rows.
const RIBBON_POSE_GROUP: u32 = 64u;

@compute @workgroup_size(64)
fn pose_ribbon(@builtin(global_invocation_id) id: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  // The output is bound to exactly the mesh's vertices.
  let vertex_id = id.y * groups.x * RIBBON_POSE_GROUP + id.x;
  if vertex_id >= arrayLength(&ribbon_posed_vertices) / RIBBON_POSED_FLOATS {
    return;
  }
  let v = ribbon_vertices[vertex_id];
  let posed = ribbon_posed_of(vertex_id, v.position, v.normal);
  let i = RIBBON_POSED_FLOATS * vertex_id;
  ribbon_posed_vertices[i] = posed.position.x;
  ribbon_posed_vertices[i + 1u] = posed.position.y;
  ribbon_posed_vertices[i + 2u] = posed.position.z;
  ribbon_posed_vertices[i + 3u] = posed.normal.x;
  ribbon_posed_vertices[i + 4u] = posed.normal.y;
  ribbon_posed_vertices[i + 5u] = posed.normal.z;
  ribbon_posed_vertices[i + 6u] = posed.previous_position.x;
  ribbon_posed_vertices[i + 7u] = posed.previous_position.y;
  ribbon_posed_vertices[i + 8u] = posed.previous_position.z;
}
