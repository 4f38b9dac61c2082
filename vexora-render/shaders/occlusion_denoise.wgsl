// Module "occlusion denoise": an edge-aware 5 x 5 filter of the ambient and
// contact visibility. A neighbour counts only when it lies on the same
// surface as the centre: near it in relative view depth and with a normal
// that faces the same way, so occlusion does not bleed across silhouettes.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "deferred/reconstruct.wgsl"
#include "material/shading_frame.wgsl"

@group(1) @binding(0) var occlusion_texture: texture_2d<f32>;
@group(1) @binding(1) var depth_texture: texture_depth_2d;
@group(1) @binding(2) var normal_texture: texture_2d<f32>;

const DEPTH_TOLERANCE: f32 = 0.035;
const DEPTH_EPSILON: f32 = 1.0e-4;

// The 5 x 5 square without its centre, row by row: tap i (0..23) is cell
// i, or i + 1 past the centre, of the square read from its top-left corner.
const DENOISE_TAP_COUNT: u32 = 24u;

fn denoise_offset(i: u32) -> vec2<i32> {
  let cell = i32(i + select(0u, 1u, i >= 12u));
  return vec2<i32>(cell % 5 - 2, cell / 5 - 2);
}

// The Gaussian weight exp(-d^2 / 8) of an offset's squared distance d^2
// from the centre, as constants.
fn denoise_spatial_weight(offset: vec2<i32>) -> f32 {
  let d2 = offset.x * offset.x + offset.y * offset.y;
  var weight = 0.36787944;
  weight = select(weight, 0.53526143, d2 == 5);
  weight = select(weight, 0.60653066, d2 == 4);
  weight = select(weight, 0.77880078, d2 == 2);
  weight = select(weight, 0.88249690, d2 == 1);
  return weight;
}

// The distance along the view axis, whatever the projection's sign.
fn view_distance(pixel: vec2<i32>, size: vec2<i32>, depth: f32) -> f32 {
  return abs(view_depth_z(pixel, size, depth));
}

// cosine^24 by repeated squaring.
fn normal_alignment_weight(alignment: f32) -> f32 {
  let a2 = alignment * alignment;
  let a4 = a2 * a2;
  let a8 = a4 * a4;
  let a16 = a8 * a8;
  return a16 * a8;
}

@fragment
fn fs_denoise_occlusion(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(depth_texture));
  let last = size - vec2<i32>(1);
  let pixel = clamp(vec2<i32>(floor(in.position.xy)), vec2<i32>(0), last);
  let centre = textureLoad(occlusion_texture, pixel, 0);
  let depth = textureLoad(depth_texture, pixel, 0);
  if depth <= 0.0 {
    return centre;
  }
  let centre_distance = view_distance(pixel, size, depth);
  let centre_normal = decode_octahedral(textureLoad(normal_texture, pixel, 0).xy);
  let inverse_tolerance = 1.0 / max(centre_distance * DEPTH_TOLERANCE, DEPTH_EPSILON);
  // Only the pixels within two of an edge pay for the clamp.
  let border = any(pixel < vec2<i32>(2)) || any(pixel > last - vec2<i32>(2));
  var sum = centre.rg;
  var weight_sum = 1.0;
  // A counted loop rather than an unrolled one: on a device that runs
  // pixels in lock-step lanes, a block of background pixels (count 0) then
  // skips the taps instead of running all 24 with every lane masked off.
  let taps = select(DENOISE_TAP_COUNT, 0u, depth <= 0.0);
  for (var i = 0u; i < taps; i = i + 1u) {
    let offset = denoise_offset(i);
    var tap = pixel + offset;
    if border {
      tap = clamp(tap, vec2<i32>(0), last);
    }
    let tap_depth = textureLoad(depth_texture, tap, 0);
    if tap_depth <= 0.0 {
      continue;
    }
    let difference = abs(view_distance(tap, size, tap_depth) - centre_distance) * inverse_tolerance;
    if difference > 1.0 {
      continue;
    }
    let tap_normal = decode_octahedral(textureLoad(normal_texture, tap, 0).xy);
    let alignment = max(dot(centre_normal, tap_normal), 0.0);
    if alignment <= 0.0 {
      continue;
    }
    let weight = denoise_spatial_weight(offset) * normal_alignment_weight(alignment) *
                 (1.0 - difference * difference);
    if weight <= 0.0 {
      continue;
    }
    sum = sum + textureLoad(occlusion_texture, tap, 0).rg * weight;
    weight_sum = weight_sum + weight;
  }
  return vec4<f32>(sum / weight_sum, centre.b, centre.a);
}
