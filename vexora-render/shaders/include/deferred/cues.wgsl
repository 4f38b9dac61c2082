// Illustration cues of the lit image: silhouettes and creases, cavities,
// posterisation and the depth cue towards the backdrop.
#include "material/constants.wgsl"
#include "material/shading_frame.wgsl"
#include "material/environment.wgsl"
#include "deferred/reconstruct.wgsl"

const EDGE_DEPTH_LOW: f32 = 0.002;
const EDGE_DEPTH_HIGH: f32 = 0.018;
const EDGE_NORMAL_LOW: f32 = 0.08;
const EDGE_NORMAL_HIGH: f32 = 0.42;
const CAVITY_LOW: f32 = 0.0005;
const CAVITY_HIGH: f32 = 0.012;
const MIN_VIEW_DEPTH_SCALE: f32 = 0.25;
const CROSS_SAMPLE_WEIGHT: f32 = 0.25;
const MAX_SILHOUETTE_DARKENING: f32 = 0.82;
const MAX_CAVITY_DARKENING: f32 = 0.38;
const DEPTH_CUE_NEAR_FOCUS: f32 = 1.15;
const DEPTH_CUE_FAR_FOCUS: f32 = 2.75;
const MIN_FOCUS_DISTANCE: f32 = 1.0e-3;

// Quantises luminance into floor(bands) steps and keeps the hue; fewer
// than 2 bands, or no light, leave the colour.
fn posterize_tone(color: vec3<f32>, bands: f32) -> vec3<f32> {
  let luminance = dot(color, LUMA_WEIGHTS);
  if bands < 2.0 || luminance <= 0.0 {
    return color;
  }
  let steps = floor(bands);
  let banded = floor(luminance * steps + 0.5) / steps;
  return color * banded / luminance;
}

// Edge in x, cavity in y, from a cross of four samples `w` pixels away.
fn illustration_cues_active(depth_map: texture_depth_2d, normal_map: texture_2d<f32>,
                            pixel: vec2<i32>, size: vec2<i32>, centre_z: f32, normal: vec3<f32>,
                            edges: bool, cavities: bool) -> vec2<f32> {
  let w = max(1, i32(round(frame.npr.z)));
  let offsets = array<vec2<i32>, 4>(vec2<i32>(w, 0), vec2<i32>(-w, 0), vec2<i32>(0, w), vec2<i32>(0, -w));
  let inv = 1.0 / max(abs(centre_z), MIN_VIEW_DEPTH_SCALE);
  var e = 0.0;
  var laplacian = 0.0;
  for (var i = 0; i < 4; i = i + 1) {
    let p = clamp(pixel + offsets[i], vec2<i32>(0), size - vec2<i32>(1));
    let depth = textureLoad(depth_map, p, 0);
    if depth <= 0.0 {
      if edges {
        e = 1.0;
        if !cavities {
          break;
        }
      }
      continue;
    }
    let delta = view_depth_z(p, size, depth) - centre_z;
    if cavities {
      laplacian = laplacian + delta * inv;
    }
    if edges && e < 1.0 {
      let depth_edge = smoothstep(EDGE_DEPTH_LOW, EDGE_DEPTH_HIGH, abs(delta) * inv);
      if depth_edge >= 1.0 {
        e = 1.0;
      } else {
        let sample_normal = decode_octahedral(textureLoad(normal_map, p, 0).xy);
        let normal_edge = smoothstep(EDGE_NORMAL_LOW, EDGE_NORMAL_HIGH,
                                     1.0 - clamp(dot(normal, sample_normal), -1.0, 1.0));
        e = max(e, max(depth_edge, normal_edge));
      }
      if !cavities && e >= 1.0 {
        break;
      }
    }
  }
  var k = 0.0;
  if cavities {
    k = smoothstep(CAVITY_LOW, CAVITY_HIGH, laplacian * CROSS_SAMPLE_WEIGHT);
  }
  return vec2<f32>(e, k);
}

fn apply_illustration(color: vec3<f32>, depth_map: texture_depth_2d, normal_map: texture_2d<f32>,
                      pixel: vec2<i32>, position: vec3<f32>, normal: vec3<f32>, size: vec2<i32>,
                      uv: vec2<f32>) -> vec3<f32> {
  let style = frame.illustration.xyz;
  let bands = frame.npr.x;
  if all(style <= vec3<f32>(0.0)) && bands < 2.0 {
    return color;
  }
  var c = color;
  let edges = style.x != 0.0;
  let cavities = style.y != 0.0;
  if edges || cavities {
    let cues = illustration_cues_active(depth_map, normal_map, pixel, size, position.z, normal, edges,
                                        cavities);
    c = c * (1.0 - min(cues.x * style.x, MAX_SILHOUETTE_DARKENING)) *
        (1.0 - min(cues.y * style.y, MAX_CAVITY_DARKENING));
  }
  c = posterize_tone(c, bands);
  if style.z != 0.0 {
    let focus = max(frame.illustration.w, MIN_FOCUS_DISTANCE);
    let cue = smoothstep(DEPTH_CUE_NEAR_FOCUS * focus, DEPTH_CUE_FAR_FOCUS * focus, -position.z) * style.z;
    if cue != 0.0 {
      c = mix(c, background(uv), cue);
    }
  }
  return c;
}
