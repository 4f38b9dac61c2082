// Module "camera-shutter motion blur": nine bilinear taps along each
// pixel's screen-space motion, scaled by the shutter fraction and cut per
// component to the largest blur length, spanning half the motion on either
// side of the pixel.
#include "frame.wgsl"
#include "fullscreen.wgsl"

@group(1) @binding(0) var source_texture: texture_2d<f32>;
@group(1) @binding(1) var motion_vectors: texture_2d<f32>;
@group(1) @binding(2) var source_sampler: sampler;

@fragment
fn fs_motion_blur(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let pixel = vec2<i32>(floor(in.position.xy));
  let motion = textureLoad(motion_vectors, pixel, 0).xy;
  let longest = frame.motion_blur.y * frame.viewport.zw;
  let delta = clamp(motion * frame.motion_blur.x, -longest, longest);
  let delta_pixels = delta * frame.viewport.xy;
  let centre = textureSampleLevel(source_texture, source_sampler, in.uv, 0.0);
  // Under half a pixel the blur would only soften the image.
  if dot(delta_pixels, delta_pixels) < 0.25 {
    return centre;
  }
  var rgb = centre.rgb;
  for (var k = 1; k <= 4; k = k + 1) {
    let step = delta * (f32(k) / 8.0);
    rgb = rgb + textureSampleLevel(source_texture, source_sampler, in.uv + step, 0.0).rgb;
    rgb = rgb + textureSampleLevel(source_texture, source_sampler, in.uv - step, 0.0).rgb;
  }
  return vec4<f32>(rgb / 9.0, centre.a);
}
