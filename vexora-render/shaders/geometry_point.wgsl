// Module "geometry_point": atoms as discs of constant pixel size, for very
// large point sets. Depth is the rasterised depth of the atom's centre
// plane.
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
#include "intersect/quad.wgsl"
#include "intersect/motion.wgsl"

// Rejects, per vertex, atoms outside a clip plane.
override POINT_CLIPPING_ENABLED: bool = false;

const POINT_NORMAL: vec3<f32> = vec3<f32>(0.0, 0.0, 1.0);
const POINT_COVERAGE_EPSILON: f32 = 1.0e-6;

struct PointVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) corner: vec2<f32>,
  @location(1) @interpolate(flat) color: vec4<f32>,
  @location(2) @interpolate(flat) world: vec3<f32>,
  // opaque: screen motion; transparent: unused
  @location(3) @interpolate(flat) motion: vec2<f32>,
  // transparent: view position and softness in pixels
  @location(4) @interpolate(flat) view_softness: vec4<f32>,
  @location(5) @interpolate(flat) entity_id: u32,
}

fn point_vertex(vertex: u32, instance: u32, transparent: bool) -> PointVarying {
  let atom = atoms[visible_atoms[instance]];
  let row = atom_source_row(atom);
  let world = atom_position(row);
  let view = camera_view_position(world);
  var clip = camera_view_clip(view);
  let corner = quad_corner(vertex);
  // The quad is the point size wide: corner x size x one pixel in NDC / 2.
  clip = vec4<f32>(clip.xy + corner * representation.visual.x * frame.viewport.zw * clip.w,
                   clip.zw);
  var out: PointVarying;
  out.position = clip;
  out.corner = corner;
  out.color = vec4<f32>(0.0);
  out.world = world;
  out.motion = vec2<f32>(0.0);
  out.view_softness = vec4<f32>(0.0);
  out.entity_id = 0u;
  if POINT_CLIPPING_ENABLED && !representation_point_visible(world) {
    out.position = vec4<f32>(0.0, 0.0, -1.0, 1.0);
    return out;
  }
  if vertex == 0u || vertex == 3u {
    out.color = unpack4x8unorm(atom.color);
    out.entity_id = atom.entity_id;
    if transparent {
      out.view_softness = vec4<f32>(view, f32(atom.semantic >> 24u) * ATOM_SOFTNESS_SCALE);
    } else {
      out.motion = screen_motion_from_clip(clip_xyw(frame.view_proj, world),
                                           clip_xyw(frame.previous_view_proj,
                                                    previous_atom_position(row)));
    }
  }
  return out;
}

@vertex
fn vs_point(@builtin(vertex_index) vertex: u32,
            @builtin(instance_index) instance: u32) -> PointVarying {
  return point_vertex(vertex, instance, false);
}

@vertex
fn vs_point_transparent(@builtin(vertex_index) vertex: u32,
                        @builtin(instance_index) instance: u32) -> PointVarying {
  return point_vertex(vertex, instance, true);
}

fn point_appearance(in: PointVarying) -> VisualFragmentResult {
  return visual_fragment(in.entity_id, in.color, visual_local_position(in.world), in.world,
                         camera_world_direction(POINT_NORMAL));
}

struct PointFsOut {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
}

@fragment
fn fs_point(in: PointVarying) -> PointFsOut {
  // The edge itself (|corner| = 1) belongs to the disc.
  if dot(in.corner, in.corner) > 1.0 {
    discard;
  }
  let visual = point_appearance(in);
  if !visual.visible {
    discard;
  }
  var out: PointFsOut;
  out.albedo_material =
      vec4<f32>(visual.color.rgb + visual.emission, visual_gbuffer_payload(visual));
  let frame_code = encode_shading_frame(POINT_NORMAL, canonical_tangent(POINT_NORMAL));
  out.normal_roughness = vec4<f32>(frame_code, visual.roughness);
  out.entity_id = pick_local_row(in.entity_id);
  out.resident_page = model_pick_page(in.entity_id);
  out.motion = in.motion;
  return out;
}

@fragment
fn fs_point_transparent(in: PointVarying) -> OitOutput {
  let r = length(in.corner);
  // Taken before any fragment leaves.
  let edge_width = fwidth(r);
  let visual = point_appearance(in);
  if !visual.visible {
    discard;
  }
  let softness = max(max(in.view_softness.w, visual.softness_pixels), 1.0);
  let transition = max(edge_width * softness, POINT_COVERAGE_EPSILON);
  let coverage = smoothstep(0.0, transition, 1.0 - r);
  if coverage <= 0.0 {
    discard;
  }
  // A flat disc: its normal does not vary over the screen.
  let lit = shade_surface_filtered(visual.color.rgb, POINT_NORMAL, vec3<f32>(0.0), visual.roughness,
                                   visual_material_payload(visual), in.view_softness.xyz,
                                   oit_occlusion(in.position), 0.0) + visual.emission;
  return weighted_transparency(lit, visual.color.a * coverage, in.position.z);
}
