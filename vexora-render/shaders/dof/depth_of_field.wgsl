// Module "thin-lens depth of field": a tile classification of the largest
// circle of confusion per 16 x 16 pixels, then a gather bounded by each
// tile's radius. The gather is occlusion-aware: a tap adds to a pixel only
// where its own circle (a near-field tap) or the pixel's circle (a
// far-field pixel) reaches the pixel, so a sharp foreground never bleeds
// into the blurred background behind it.
#include "frame.wgsl"
#include "fullscreen.wgsl"
#include "dof/optics.wgsl"

const DOF_TILE: i32 = 16;

@group(1) @binding(0) var classify_depth: texture_depth_2d;

@group(2) @binding(0) var resolved_hdr: texture_2d<f32>;
@group(2) @binding(1) var resolved_depth: texture_depth_2d;
@group(2) @binding(2) var tile_coc: texture_2d<f32>;

fn coc_at(pixel: vec2<i32>, raw: f32) -> f32 {
  let depth = dof_view_depth(frame.inv_proj, frame.viewport, vec2<f32>(pixel), raw);
  return dof_coc(depth, frame.optics, frame.viewport.x);
}

// One fragment per tile: the largest |circle of confusion| over the tile's
// pixels that are not background, divided by max(largest radius, 1). The
// scan stops as soon as it reaches the largest radius, which no pixel can
// pass.
@fragment
fn fs_classify_dof(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let largest = frame.optics.z;
  if largest <= 0.0 {
    return vec4<f32>(0.0);
  }
  let size = vec2<i32>(textureDimensions(classify_depth));
  let origin = vec2<i32>(floor(in.position.xy)) * DOF_TILE;
  let end = min(origin + vec2<i32>(DOF_TILE), size);
  let encode = 1.0 / max(largest, 1.0);
  var maximum = 0.0;
  for (var y = origin.y; y < end.y; y = y + 1) {
    for (var x = origin.x; x < end.x; x = x + 1) {
      let raw = textureLoad(classify_depth, vec2<i32>(x, y), 0);
      if raw > 0.0 {
        maximum = max(maximum, abs(coc_at(vec2<i32>(x, y), raw)));
        if maximum >= largest {
          return vec4<f32>(maximum * encode, 0.0, 0.0, 1.0);
        }
      }
    }
  }
  return vec4<f32>(maximum * encode, 0.0, 0.0, 1.0);
}

// The gather. Rejections come before the HDR load of each tap: a
// background tap, a tap whose circle does not reach the pixel, a weight of
// zero.
@fragment
fn fs_resolve_dof(in: FullscreenVarying) -> @location(0) vec4<f32> {
  let size = vec2<i32>(textureDimensions(resolved_hdr));
  let pixel = vec2<i32>(floor(in.position.xy));
  let centre = textureLoad(resolved_hdr, pixel, 0).rgb;
  let largest = frame.optics.z;
  if largest <= 0.0 {
    return vec4<f32>(centre, 1.0);
  }
  // The tile stored its radius over max(largest, 1): below one pixel the
  // decoded radius is the stored one scaled by the largest radius again.
  let tile_radius = textureLoad(tile_coc, pixel / vec2<i32>(DOF_TILE), 0).r * largest;
  let raw = textureLoad(resolved_depth, pixel, 0);
  if tile_radius < DOF_SHARP_RADIUS || raw <= 0.0 {
    return vec4<f32>(centre, 1.0);
  }
  let centre_coc = coc_at(pixel, raw);
  // Shaped taps stay within the tile radius, so a pixel at least its
  // ceiling from every edge needs no clamping.
  let margin = i32(ceil(tile_radius));
  let interior = all(pixel >= vec2<i32>(margin)) && all(pixel < size - vec2<i32>(margin));
  let last = size - vec2<i32>(1);
  var sum = centre;
  var total = 1.0;
  for (var i = 0u; i < DOF_TAP_COUNT; i = i + 1u) {
    let offset = vec2<i32>(round(dof_tap(i, frame.optics.w) * tile_radius));
    var p = pixel + offset;
    if !interior {
      p = clamp(p, vec2<i32>(0), last);
    }
    let sample_raw = textureLoad(resolved_depth, p, 0);
    if sample_raw <= 0.0 {
      continue;
    }
    let sample_coc = coc_at(p, sample_raw);
    let distance2 = f32(offset.x * offset.x + offset.y * offset.y);
    // A near-field tap covers the pixels its own circle reaches. A
    // far-field pixel takes in the far-field taps its own circle reaches,
    // but not a tap in focus: that tap lies in front of the blurred
    // background, and taking it would bleed the sharp edge into the blur.
    var radius = 0.0;
    if sample_coc < -0.5 {
      radius = -sample_coc;
    } else if centre_coc > 0.5 && sample_coc > 0.5 {
      radius = centre_coc;
    }
    if radius <= 0.0 || distance2 > radius * radius {
      continue;
    }
    let weight = 1.0 - smoothstep(max(radius - 1.0, 0.0), max(radius, 1.0), sqrt(distance2));
    if weight <= 0.0 {
      continue;
    }
    sum = sum + textureLoad(resolved_hdr, p, 0).rgb * weight;
    total = total + weight;
  }
  return vec4<f32>(sum / total, 1.0);
}
