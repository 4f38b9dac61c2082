// Cartoon ribbons, tubes and caller meshes: indexed triangle meshes pulled
// from storage by the draw's vertex index (one non-indexed indirect draw per
// slot), deformed to the current pose, clipped per fragment, written into
// the G-buffer (opaque) or the transparency targets (translucent).
#include "frame.wgsl"
#include "ribbon/cartoon.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"
// Group 1 of the transparent entry.
#include "transparency/opaque_scene.wgsl"

struct CartoonVsOut {
  @builtin(position) clip_position: vec4<f32>,
  @location(0) normal_curve: vec4<f32>,
  @location(1) color: vec4<f32>,
  @location(2) view_position: vec3<f32>,
  @location(3) motion: vec2<f32>,
  @location(4) @interpolate(flat) entity_id: u32,
  @location(5) clip_distances: vec4<f32>,
}

struct CartoonGbuffer {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
}

@vertex
fn vs_cartoon(@builtin(vertex_index) draw_index: u32) -> CartoonVsOut {
  let v = cartoon_vertex(draw_index);
  var out: CartoonVsOut;
  out.clip_position = v.clip;
  out.normal_curve = v.normal_curve;
  out.color = v.color;
  out.view_position = v.view_position;
  out.motion = v.motion;
  out.entity_id = v.entity_id;
  out.clip_distances = v.clip_distances;
  return out;
}

// Screen derivatives need every pixel of the quad: the tangent is taken
// before any fragment may discard.
fn cartoon_frame(in: CartoonVsOut) -> ShadingFrame {
  let normal = normalize(in.normal_curve.xyz);
  return ShadingFrame(normal, curve_tangent(in.view_position, in.normal_curve.w, normal));
}

@fragment
fn fs_cartoon(in: CartoonVsOut) -> CartoonGbuffer {
  let shading = cartoon_frame(in);
  if cartoon_clipped(in.clip_distances) {
    discard;
  }
  let result = cartoon_visual(in.entity_id, in.color, in.view_position, shading.normal);
  if !result.visible {
    discard;
  }
  var out: CartoonGbuffer;
  out.albedo_material =
      vec4<f32>(result.color.rgb + result.emission, cartoon_gbuffer_payload(result));
  out.normal_roughness =
      vec4<f32>(encode_shading_frame(shading.normal, shading.tangent), result.roughness);
  out.entity_id = in.entity_id & CARTOON_ROW_MASK;
  out.resident_page = cartoon_pick_page(in.entity_id);
  out.motion = in.motion;
  return out;
}

@fragment
fn fs_cartoon_transparent(in: CartoonVsOut) -> OitOutput {
  let shading = cartoon_frame(in);
  let variance = normal_variance(shading.normal);
  if cartoon_clipped(in.clip_distances) {
    discard;
  }
  let result = cartoon_visual(in.entity_id, in.color, in.view_position, shading.normal);
  if !result.visible {
    discard;
  }
  let lit = shade_surface_filtered(result.color.rgb, shading.normal, shading.tangent,
                                   result.roughness, cartoon_material_payload(result),
                                   in.view_position, oit_occlusion(in.clip_position),
                                   variance) +
            result.emission;
  return weighted_transparency(lit, result.color.a, in.clip_position.z);
}
