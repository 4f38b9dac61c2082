// Module "geometry_sphere": atoms as sphere impostors. Each visible atom is
// one six-vertex quad over its silhouette; the fragment stage intersects the
// exact sphere and writes the G-buffer with the hit's depth (opaque) or a
// weighted transparency sample (translucent). The clipped fragment entries
// carry the clipping work the unclipped ones leave out.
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
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "intersect/motion.wgsl"
#include "intersect/depth.wgsl"
#include "sphere/stage.wgsl"

@vertex
fn vs_sphere_opaque(@builtin(vertex_index) vertex: u32,
                    @builtin(instance_index) instance: u32) -> SphereVarying {
  return sphere_vertex(vertex, instance, false);
}

@vertex
fn vs_sphere_transparent(@builtin(vertex_index) vertex: u32,
                         @builtin(instance_index) instance: u32) -> SphereVarying {
  return sphere_vertex(vertex, instance, true);
}

@fragment
fn fs_sphere(in: SphereVarying) -> SphereFsOut {
  let ray = sphere_ray(in);
  return sphere_opaque(in, ray, sphere_resolve(in, ray));
}

@fragment
fn fs_sphere_clipped(in: SphereVarying) -> SphereFsOut {
  let ray = sphere_ray(in);
  return sphere_opaque(in, ray, sphere_resolve_clipped(in, ray));
}

@fragment
fn fs_sphere_transparent(in: SphereVarying) -> OitOutput {
  let ray = sphere_ray(in);
  return sphere_transparent(in, ray, sphere_resolve(in, ray));
}

@fragment
fn fs_sphere_transparent_clipped(in: SphereVarying) -> OitOutput {
  let ray = sphere_ray(in);
  return sphere_transparent(in, ray, sphere_resolve_clipped(in, ray));
}
