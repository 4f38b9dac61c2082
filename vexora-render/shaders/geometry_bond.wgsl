// Module "geometry_bond": bonds as capsule impostors intersected exactly
// per fragment, or as wires of constant pixel width. Colour and motion run
// from atom A to atom B along the bond.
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
#include "bond/stage.wgsl"

@vertex
fn vs_bond_capsule(@builtin(vertex_index) vertex: u32,
                   @builtin(instance_index) instance: u32) -> CapsuleVarying {
  return capsule_vertex(vertex, instance);
}

@vertex
fn vs_bond_line(@builtin(vertex_index) vertex: u32,
                @builtin(instance_index) instance: u32) -> LineVarying {
  return line_vertex(vertex, instance);
}

@fragment
fn fs_bond_capsule(in: CapsuleVarying) -> BondFsOut {
  let hit = capsule_hit(in);
  if hit.t <= 0.0 {
    discard;
  }
  let visual = capsule_appearance(in, hit);
  if !visual.visible {
    discard;
  }
  // The exact depth of the hit, without the atoms' tie-break.
  return bond_gbuffer(visual, hit.normal, in.ids.x, in.motion.xy + in.motion.zw * hit.along,
                      camera_view_depth(hit.view));
}

@fragment
fn fs_bond_capsule_transparent(in: CapsuleVarying) -> OitOutput {
  let hit = capsule_hit(in);
  // Taken before any fragment leaves.
  let variance = normal_variance(hit.normal);
  if hit.t <= 0.0 {
    discard;
  }
  let visual = capsule_appearance(in, hit);
  if !visual.visible {
    discard;
  }
  let lit = shade_surface_filtered(visual.color.rgb, hit.normal, vec3<f32>(0.0), visual.roughness,
                                   visual_material_payload(visual), hit.view,
                                   oit_occlusion(in.position), variance) + visual.emission;
  return weighted_transparency(lit, visual.color.a, camera_view_depth(hit.view));
}

@fragment
fn fs_bond_line(in: LineVarying) -> BondFsOut {
  let hit = line_hit(in);
  if !hit.inside {
    discard;
  }
  let visual = line_appearance(in, hit);
  if !visual.visible {
    discard;
  }
  return bond_gbuffer(visual, BOND_LINE_NORMAL, in.ids.x, in.motion.xy + in.motion.zw * hit.along,
                      camera_view_depth(hit.view));
}

@fragment
fn fs_bond_line_transparent(in: LineVarying) -> OitOutput {
  let hit = line_hit(in);
  if !hit.inside {
    discard;
  }
  let visual = line_appearance(in, hit);
  if !visual.visible {
    discard;
  }
  // A flat wire: its normal does not vary over the screen.
  let lit = shade_surface_filtered(visual.color.rgb, BOND_LINE_NORMAL, vec3<f32>(0.0),
                                   visual.roughness, visual_material_payload(visual), hit.view,
                                   oit_occlusion(in.position), 0.0) + visual.emission;
  return weighted_transparency(lit, visual.color.a, camera_view_depth(hit.view));
}
