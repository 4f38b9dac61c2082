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

// The value of `v` at the other pixel of this one's row pair (`outward` is
// -1 on the left pixel, +1 on the right one) and at the other pixel of its
// column pair: fine derivatives are the difference within the pair.
fn row_mate(v: vec3<f32>, outward: f32) -> vec3<f32> {
  return v - outward * dpdxFine(v);
}
fn column_mate(v: vec3<f32>, outward: f32) -> vec3<f32> {
  return v - outward * dpdyFine(v);
}

@fragment
fn fs_temporal_resolve(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(current_hdr));
  let fragment = vec2<i32>(floor(in.position.xy));
  let p = clamp(fragment, vec2<i32>(0), size - vec2<i32>(1));
  let depth = textureLoad(current_depth, p, 0);
  let centre = current_at(p, size);
  // Accumulation mode integrates one still image: every sample of it has
  // the same camera and scene, and only the sub-pixel jitter moves, which
  // is exactly what the pixel is to be averaged over. So the history is the
  // pixel's own texel and each sample joins the mean as it is: the jitter
  // anti-aliases by itself, and smoothing every sample along edges would
  // thin lines by a seventh. Reprojecting by the jittered matrices would
  // shift the history by the jitter step and blur it; a depth test would
  // drop the history wherever the jitter alone turns a pixel from surface
  // to background; and a clamp to this sample's neighbourhood (or a bounded
  // brightness ratio) would erase geometry thinner than a pixel, which most
  // samples do not show. Any of them leaves the last samples in charge and
  // draws thin lines as dashes. Nothing of the neighbourhood below is read
  // then, so the branch comes first; it is on uniforms only, so the
  // derivatives after it still run in uniform control flow.
  if frame.temporal.x >= 0.5 && frame.temporal.y > 0.5 {
    let accumulated = textureLoad(history_hdr_depth, p, 0).rgb;
    let n = frame.temporal.w;
    return vec4<f32>(mix(centre, accumulated, n / (n + 1.0)), depth);
  }
  // The 3 x 3 box of current texels through the 2 x 2 quad: each pixel
  // fetches its centre and the three texels on its quad's outer side
  // (left pixels look left, top pixels up), and the five it shares with
  // its quad neighbours are passed across by derivatives. Four fetches
  // instead of nine, each a call into the sampling code on a CPU
  // rasteriser. The differences are of texels read from a half-float
  // image, exact in f32 unless the two values lie more than 2^12 apart in
  // magnitude, and then off by f32 rounding only. Edge clamping is kept: a
  // helper pixel beyond the image clamps to the edge texel like the
  // fetches do.
  let outward = (fragment & vec2<i32>(1)) * 2 - vec2<i32>(1);
  let ox = f32(outward.x);
  let oy = f32(outward.y);
  let side = current_at(p + vec2<i32>(outward.x, 0), size);
  let end = current_at(p + vec2<i32>(0, outward.y), size);
  let corner = current_at(p + outward, size);
  let mate = row_mate(centre, ox);
  let twin = column_mate(centre, oy);
  let opposite = column_mate(mate, oy);
  let side_of_twin = column_mate(side, oy);
  let end_of_mate = row_mate(end, ox);
  let west = select(mate, side, outward.x < 0);
  let east = select(side, mate, outward.x < 0);
  let north = select(twin, end, outward.y < 0);
  let south = select(end, twin, outward.y < 0);
  let fallback = temporal_fallback(centre, north, south, west, east);
  let lo = min(min(min(centre, min(min(north, south), min(west, east))), min(corner, opposite)),
               min(side_of_twin, end_of_mate));
  let hi = max(max(max(centre, max(max(north, south), max(west, east))), max(corner, opposite)),
               max(side_of_twin, end_of_mate));

  let uv = (vec2<f32>(p) + vec2<f32>(0.5)) * frame.viewport.zw;
  let current_clip = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  let previous_clip = frame.reprojection * current_clip;
  let previous_ndc = previous_clip.xyz / previous_clip.w;
  let expected = previous_ndc.z;
  // Derivatives before any branch that depends on the pixel.
  let tolerance = max(0.0015, abs(dpdx(expected)) + abs(dpdy(expected)));

  if frame.temporal.x < 0.5 {
    return vec4<f32>(fallback, depth);
  }
  if previous_clip.w <= 0.0 {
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
  let clamped = clamp(history, lo, hi);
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
