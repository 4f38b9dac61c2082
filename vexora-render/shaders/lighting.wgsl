// Module "lighting": the pass "HDR deferred lighting" turns the opaque
// G-buffer into scene-linear HDR with the shared material model, the key
// light's shadow, the environment, the backdrop and the illustration cues.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "material/library.wgsl"

// Only massive point sets: no ambient texture and no shadow map are read.
override MASSIVE_POINTS: bool = false;

@group(1) @binding(0) var albedo_texture: texture_2d<f32>;
@group(1) @binding(1) var normal_texture: texture_2d<f32>;
@group(1) @binding(2) var depth_texture: texture_depth_2d;
@group(1) @binding(3) var ao_texture: texture_2d<f32>;
@group(1) @binding(4) var shadow_texture: texture_depth_2d;

// 1 when any pixel of this one's 2 x 2 quad is covered, 0 when none is:
// fine derivatives difference within the row pair, then within the column
// pair. Must run in uniform control flow.
fn quad_covered(depth: f32) -> f32 {
  let covered = select(0.0, 1.0, depth > 0.0);
  let row = max(covered, abs(dpdxFine(covered)));
  return max(row, abs(dpdyFine(row)));
}

@fragment
fn fs_lighting(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(depth_texture));
  let pixel = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0), size - vec2<i32>(1));
  let depth = textureLoad(depth_texture, pixel, 0);
  // The normal's derivatives need uniform control flow, so they are taken
  // before the background pixels leave. A background pixel's normal only
  // feeds the derivatives of covered pixels of its own quad: a quad without
  // any covered pixel reads no normal, which spares one texel fetch per
  // pixel over the empty part of the image.
  var normal_roughness = vec4<f32>(0.0);
  if quad_covered(depth) > 0.0 {
    normal_roughness = textureLoad(normal_texture, pixel, 0);
  }
  let shading = decode_shading_frame(normal_roughness.xyz);
  let variance = normal_variance(shading.normal);
  if depth <= 0.0 {
    return vec4<f32>(background(in.uv), 1.0);
  }
  let albedo_material = textureLoad(albedo_texture, pixel, 0);
  let position = view_position(pixel, size, depth);
  var lit: vec3<f32>;
  if albedo_material.a >= EMISSIVE_PAYLOAD_BASE {
    lit = albedo_material.rgb;
  } else {
    var occlusion = vec2<f32>(1.0);
    var visibility = 1.0;
    if !MASSIVE_POINTS {
      occlusion = textureLoad(ao_texture, pixel, 0).rg;
      visibility = direct_visibility(shadow_texture, position, shading.normal, occlusion.y);
    }
    lit = shade_surface_filtered(albedo_material.rgb, shading.normal, shading.tangent,
                                 clamp(normal_roughness.w, 0.05, 0.9), albedo_material.a, position,
                                 vec2<f32>(occlusion.x, visibility), variance);
  }
  return vec4<f32>(apply_illustration(lit, depth_texture, normal_texture, pixel, position,
                                      shading.normal, size, in.uv), 1.0);
}
