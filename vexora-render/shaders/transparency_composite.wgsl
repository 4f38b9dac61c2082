// Module "weighted transparency composite": the lit opaque frame and the two
// weighted transparency targets resolved into the composited HDR frame.
// Revealage is what the translucent fragments of a pixel left of the opaque
// scene behind them; the accumulation divided by its alpha is their
// weighted average colour.
#include "fullscreen.wgsl"

// Keeps a pixel whose fragments all had zero weight from dividing by zero.
const OIT_MIN_ACCUMULATED_ALPHA: f32 = 1.0e-5;

@group(1) @binding(0) var opaque_hdr: texture_2d<f32>;
@group(1) @binding(1) var oit_accumulation: texture_2d<f32>;
@group(1) @binding(2) var oit_revealage: texture_2d<f32>;

@fragment
fn fs_oit_composite(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let pixel = vec2<i32>(floor(in.position.xy));
  let r = clamp(textureLoad(oit_revealage, pixel, 0).r, 0.0, 1.0);
  // Nothing translucent here: the opaque colour passes unchanged and the
  // accumulation is not fetched.
  if r >= 1.0 {
    return vec4<f32>(textureLoad(opaque_hdr, pixel, 0).rgb, 1.0);
  }
  let accumulation = textureLoad(oit_accumulation, pixel, 0);
  let transparent = accumulation.rgb / max(accumulation.a, OIT_MIN_ACCUMULATED_ALPHA);
  // Fully covered: the opaque scene behind is not fetched.
  if r <= 0.0 {
    return vec4<f32>(transparent, 1.0);
  }
  return vec4<f32>(mix(transparent, textureLoad(opaque_hdr, pixel, 0).rgb, r), 1.0);
}
