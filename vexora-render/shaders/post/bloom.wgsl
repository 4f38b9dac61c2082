// Module "bloom": a quarter-resolution bright pass of the latest HDR image
// and a separable nine-tap Gaussian blur of it, with taps spread by the
// bloom radius. The tonemap adds the result back.
#include "frame.wgsl"
#include "fullscreen.wgsl"

@group(1) @binding(0) var source_texture: texture_2d<f32>;

const BLOOM_LUMA: vec3<f32> = vec3<f32>(0.2126, 0.7152, 0.0722);
const BLOOM_CENTRE_WEIGHT: f32 = 0.227027;

fn bloom_weight(tap: i32) -> f32 {
  var weight = 0.016216;
  weight = select(weight, 0.054054, tap == 3);
  weight = select(weight, 0.121622, tap == 2);
  weight = select(weight, 0.194595, tap == 1);
  return weight;
}

// One fragment per quarter-resolution texel: the mean of the 4 x 4 block
// it covers, kept in proportion to how far its luminance passes the
// threshold.
@fragment
fn fs_bloom_bright(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(source_texture));
  let origin = vec2<i32>(floor(in.position.xy)) * 4;
  let last = size - vec2<i32>(1);
  // Only a block that crosses the image edge needs its texels clamped.
  let inside = all(origin + vec2<i32>(3) <= last);
  var sum = vec3<f32>(0.0);
  for (var y = 0; y < 4; y = y + 1) {
    for (var x = 0; x < 4; x = x + 1) {
      var p = origin + vec2<i32>(x, y);
      if !inside {
        p = clamp(p, vec2<i32>(0), last);
      }
      sum = sum + textureLoad(source_texture, p, 0).rgb;
    }
  }
  let average = sum / 16.0;
  let luminance = dot(average, BLOOM_LUMA);
  let kept = max(luminance - frame.atmosphere[5].x, 0.0) / max(luminance, 1.0e-4);
  return vec4<f32>(average * kept, 1.0);
}

fn bloom_blur(position: vec4<f32>, direction: vec2<i32>) -> vec4<f32> {
  let size = vec2<i32>(textureDimensions(source_texture));
  let pixel = vec2<i32>(floor(position.xy));
  let last = size - vec2<i32>(1);
  let spread = max(frame.atmosphere[5].z, 1.0);
  let reach = i32(round(4.0 * spread));
  // Only a pixel within the largest offset of an edge needs clamping.
  let inside = all(pixel >= vec2<i32>(reach)) && all(pixel + vec2<i32>(reach) <= last);
  var total = textureLoad(source_texture, pixel, 0).rgb * BLOOM_CENTRE_WEIGHT;
  for (var tap = 1; tap <= 4; tap = tap + 1) {
    let offset = direction * i32(round(f32(tap) * spread));
    var ahead = pixel + offset;
    var behind = pixel - offset;
    if !inside {
      ahead = clamp(ahead, vec2<i32>(0), last);
      behind = clamp(behind, vec2<i32>(0), last);
    }
    let pair = textureLoad(source_texture, ahead, 0).rgb + textureLoad(source_texture, behind, 0).rgb;
    total = total + pair * bloom_weight(tap);
  }
  return vec4<f32>(total, 1.0);
}

@fragment
fn fs_bloom_horizontal(in: FullscreenVarying) -> @location(0) vec4<f32> {
  return bloom_blur(in.position, vec2<i32>(1, 0));
}

@fragment
fn fs_bloom_vertical(in: FullscreenVarying) -> @location(0) vec4<f32> {
  return bloom_blur(in.position, vec2<i32>(0, 1));
}
