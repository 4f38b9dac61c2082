// Module "temporal resolve": blends the jittered sample with the reprojected
// history (anti-aliasing), accumulates still images progressively and
// draws the optional trails. Each history texel keeps the resolved colour
// in rgb and its pixel's depth in alpha.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "post/temporal_cross.wgsl"

const FULL_WEIGHT_CHROMA: f32 = 0.10;
const CHROMA_REJECTION: f32 = 0.28;
const DISOCCLUSION_TRAIL: f32 = 0.82;

@group(1) @binding(0) var current_hdr: texture_2d<f32>;
@group(1) @binding(1) var current_depth: texture_depth_2d;
@group(1) @binding(2) var history_hdr_depth: texture_2d<f32>;
@group(1) @binding(3) var history_sampler: sampler;
@group(1) @binding(4) var motion_vectors: texture_2d<f32>;

fn current_at(p: vec2<i32>, size: vec2<i32>) -> vec3<f32> {
  return textureLoad(current_hdr, clamp(p, vec2<i32>(0), size - vec2<i32>(1)), 0).rgb;
}

// The cross bounds widened by the four diagonal texels: the 3 x 3 box.
fn box_bounds(p: vec2<i32>, size: vec2<i32>, cross_lo: vec3<f32>, cross_hi: vec3<f32>) -> array<vec3<f32>, 2> {
  var lo = cross_lo;
  var hi = cross_hi;
  let diagonals = array<vec2<i32>, 4>(vec2<i32>(-1, -1), vec2<i32>(1, -1), vec2<i32>(-1, 1), vec2<i32>(1, 1));
  for (var i = 0; i < 4; i = i + 1) {
    let c = current_at(p + diagonals[i], size);
    lo = min(lo, c);
    hi = max(hi, c);
  }
  return array<vec3<f32>, 2>(lo, hi);
}

// clamp(v, box minimum, box maximum). The box contains the cross, so a
// value inside the cross bounds is its own clamp and the four diagonal
// texels are fetched only for a value outside them (a NaN included).
fn clamp_to_box(v: vec3<f32>, p: vec2<i32>, size: vec2<i32>, cross_lo: vec3<f32>,
                cross_hi: vec3<f32>) -> vec3<f32> {
  if all(v >= cross_lo) && all(v <= cross_hi) {
    return v;
  }
  let box = box_bounds(p, size, cross_lo, cross_hi);
  return clamp(v, box[0], box[1]);
}

@fragment
fn fs_temporal_resolve(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(current_hdr));
  let p = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0), size - vec2<i32>(1));
  let depth = textureLoad(current_depth, p, 0);
  let centre = current_at(p, size);
  let north = current_at(p + vec2<i32>(0, -1), size);
  let south = current_at(p + vec2<i32>(0, 1), size);
  let west = current_at(p + vec2<i32>(-1, 0), size);
  let east = current_at(p + vec2<i32>(1, 0), size);
  let fallback = temporal_fallback(centre, north, south, west, east);
  let lo = min(centre, min(min(north, south), min(west, east)));
  let hi = max(centre, max(max(north, south), max(west, east)));

  let uv = (vec2<f32>(p) + vec2<f32>(0.5)) * frame.viewport.zw;
  let current_clip = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  let previous_clip = frame.reprojection * current_clip;
  let previous_ndc = previous_clip.xyz / previous_clip.w;
  let expected = previous_ndc.z;
  // Derivatives before any branch that depends on the pixel.
  let tolerance = max(0.0015, abs(dpdx(expected)) + abs(dpdy(expected)));

  if frame.temporal.x < 0.5 || previous_clip.w <= 0.0 {
    return vec4<f32>(fallback, depth);
  }
  // The motion vector only serves covered pixels (their previous uv and
  // their trail), so the background does not fetch it.
  var motion = vec2<f32>(0.0);
  var previous_uv = vec2<f32>(previous_ndc.x * 0.5 + 0.5, 0.5 - previous_ndc.y * 0.5);
  if depth > 0.0 {
    motion = textureLoad(motion_vectors, p, 0).xy;
    previous_uv = uv + motion;
  }
  if any(previous_uv <= vec2<f32>(0.0)) || any(previous_uv >= vec2<f32>(1.0)) {
    return vec4<f32>(fallback, depth);
  }
  let history_size = vec2<i32>(textureDimensions(history_hdr_depth));
  let history_pixel = clamp(vec2<i32>(previous_uv * frame.viewport.xy), vec2<i32>(0),
                            history_size - vec2<i32>(1));
  let nearest = textureLoad(history_hdr_depth, history_pixel, 0);
  let persistence = frame.npr.y;

  if persistence > 0.0 && depth <= tolerance {
    let soft = textureSampleLevel(history_hdr_depth, history_sampler, previous_uv, 0.0);
    if soft.a > expected + tolerance {
      // The carried depth fades with the colour, so the trail dies out over
      // the ping-pong without an age texture.
      let ghost = min(persistence * DISOCCLUSION_TRAIL, 0.85);
      return vec4<f32>(mix(fallback, soft.rgb, ghost), soft.a * ghost);
    }
  }
  if abs(nearest.a - expected) > tolerance {
    return vec4<f32>(fallback, depth);
  }
  let history = textureSampleLevel(history_hdr_depth, history_sampler, previous_uv, 0.0).rgb;
  let n = frame.temporal.w;
  let w = n / (n + 1.0);
  if frame.temporal.y > 0.5 {
    let ratio = clamp(temporal_luma(history) / max(temporal_luma(centre), 1.0e-4), 0.5, 1.5);
    let quality = clamp_to_box(centre * ratio, p, size, lo, hi);
    return vec4<f32>(mix(fallback, quality, w), depth);
  }
  let clamped = clamp_to_box(history, p, size, lo, hi);
  let d = abs(temporal_luma(clamped) - temporal_luma(centre));
  if d >= 0.35 {
    return vec4<f32>(fallback, depth);
  }
  let luminance_weight = 1.0 - smoothstep(0.08, 0.35, d);
  let delta = clamped - centre;
  let s = dot(delta, delta);
  if s >= CHROMA_REJECTION * CHROMA_REJECTION {
    return vec4<f32>(fallback, depth);
  }
  var chroma_weight = 1.0;
  if s > FULL_WEIGHT_CHROMA * FULL_WEIGHT_CHROMA {
    chroma_weight = 1.0 - smoothstep(FULL_WEIGHT_CHROMA, CHROMA_REJECTION, sqrt(s));
  }
  let resolved = mix(fallback, clamped, w * luminance_weight * chroma_weight);
  if persistence > 0.0 && depth > 0.0 {
    let speed = length(motion * frame.viewport.xy);
    let trail = min(persistence * smoothstep(0.5, 6.0, speed), 0.92);
    return vec4<f32>(mix(resolved, history, trail), depth);
  }
  return vec4<f32>(resolved, depth);
}
