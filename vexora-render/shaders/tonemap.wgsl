// Module "tonemap": the latest HDR image of the frame to display-referred
// colour in the presentation format, with a coverage alpha. The display
// gamut and transfer are specialisation constants: one pipeline each.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "tonemap/curves.wgsl"

override PRESENTATION_GAMUT_TAG: f32 = 0.0;
override PRESENTATION_TRANSFER_TAG: f32 = 0.0;
override TONEMAP_BLOOM_ENABLED: f32 = 1.0;

@group(1) @binding(0) var hdr_texture: texture_2d<f32>;
@group(1) @binding(1) var depth_texture: texture_depth_2d;
@group(1) @binding(2) var revealage_texture: texture_2d<f32>;
@group(1) @binding(3) var bloom_texture: texture_2d<f32>;

// Explicit bilinear texel loads, so the result does not depend on an
// adapter's filtering.
fn bloom_at(uv: vec2<f32>) -> vec3<f32> {
  let d = vec2<i32>(textureDimensions(bloom_texture));
  let p = uv * vec2<f32>(d) - vec2<f32>(0.5);
  let base = floor(p);
  let f = p - base;
  let b = vec2<i32>(base);
  let top = d - vec2<i32>(1);
  let t00 = textureLoad(bloom_texture, clamp(b, vec2<i32>(0), top), 0).rgb;
  let t10 = textureLoad(bloom_texture, clamp(b + vec2<i32>(1, 0), vec2<i32>(0), top), 0).rgb;
  let t01 = textureLoad(bloom_texture, clamp(b + vec2<i32>(0, 1), vec2<i32>(0), top), 0).rgb;
  let t11 = textureLoad(bloom_texture, clamp(b + vec2<i32>(1, 1), vec2<i32>(0), top), 0).rgb;
  return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

@fragment
fn fs_tonemap(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let pixel = vec2<i32>(floor(in.position.xy));
  var hdr = textureLoad(hdr_texture, pixel, 0).rgb * frame.atmosphere[1].w;
  if TONEMAP_BLOOM_ENABLED != 0.0 {
    let intensity = frame.atmosphere[5].y;
    // Intensity 0: the bloom texture is not read at all.
    if intensity > 0.0 {
      hdr = hdr + bloom_at(in.uv) * intensity;
    }
  }
  var c = tone_curve(hdr, frame.atmosphere[3].z);
  c = display_adjust(c, in.uv, frame.atmosphere[3].x, frame.atmosphere[2].w, frame.atmosphere[3].y);
  c = display_gamut(c, PRESENTATION_GAMUT_TAG);
  c = display_transfer(c, PRESENTATION_TRANSFER_TAG, frame.atmosphere[5].w);
  let backdrop = mix(frame.atmosphere[4].x, frame.atmosphere[4].y, smoothstep(0.0, 1.0, in.uv.y));
  var alpha = 1.0;
  if backdrop < 1.0 {
    let depth = textureLoad(depth_texture, pixel, 0);
    let translucent = frame.atmosphere[4].z > 0.5;
    // Without translucent content the coverage ignores the revealage, so
    // it is not fetched.
    var revealage = 1.0;
    if translucent {
      revealage = textureLoad(revealage_texture, pixel, 0).r;
    }
    alpha = presentation_coverage(frame.atmosphere[4].x, frame.atmosphere[4].y, in.uv.y, depth,
                                  revealage, translucent);
  }
  return vec4<f32>(clamp(c, vec3<f32>(0.0), vec3<f32>(1.0)), alpha);
}
