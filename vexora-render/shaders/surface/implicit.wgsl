// Module "implicit molecular surfaces": every Surface slot not drawn as
// sphere impostors, without a mesh. One quad per slot covers the projected
// padded bounds of its atoms; each fragment finds the surface along its
// view ray, either as the exact union of the selected atom spheres inflated
// by the probe and the isolevel (union strategy, fs_surface_union*) or by
// marching the slot's persistent surface field (grid strategy,
// fs_surface_grid*). Both share the vertex stage and the shading, and write
// the exact depth of the hit.
#include "frame.wgsl"
#include "scene/atom_bindings.wgsl"
#include "visual/color.wgsl"
#include "visual/fragment.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"
#include "material/payload.wgsl"
#include "material/shading_frame.wgsl"
#include "material/shade.wgsl"
#include "material/transparency.wgsl"
#include "transparency/opaque_scene.wgsl"
#include "intersect/motion.wgsl"
#include "surface/field.wgsl"
#include "surface/implicit_stage.wgsl"

@vertex
fn vs_surface(@builtin(vertex_index) vertex: u32) -> SurfaceVsOut {
  return surface_vertex(vertex);
}

@fragment
fn fs_surface_union(in: SurfaceVsOut) -> SurfaceFsOut {
  let ray = surface_ray(in);
  return surface_opaque_output(ray, intersect_union_surface(ray));
}

@fragment
fn fs_surface_union_transparent(in: SurfaceVsOut) -> OitOutput {
  let ray = surface_ray(in);
  return surface_transparent_output(in.position, ray, intersect_union_surface(ray));
}

@fragment
fn fs_surface_grid(in: SurfaceVsOut) -> SurfaceFsOut {
  let ray = surface_ray(in);
  return surface_opaque_output(ray, intersect_grid_surface(ray));
}

@fragment
fn fs_surface_grid_transparent(in: SurfaceVsOut) -> OitOutput {
  let ray = surface_ray(in);
  return surface_transparent_output(in.position, ray, intersect_grid_surface(ray));
}
