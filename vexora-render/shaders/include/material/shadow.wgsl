// The key light's shadow-map lookup: four PCF taps around the receiver's
// texel, counting taps outside the map as lit.
const SHADOW_BIAS: f32 = 0.0015;
const SHADOW_NORMAL_OFFSET: f32 = 0.04;
const SHADOW_TAP_COUNT: u32 = 4u;

fn shadow_tap(map: texture_depth_2d, c: vec2<i32>, depth: f32) -> f32 {
  return select(0.0, 1.0, depth >= textureLoad(map, c, 0));
}

fn shadow_tap_bounded(map: texture_depth_2d, c: vec2<i32>, size: vec2<i32>, depth: f32) -> f32 {
  if c.x < 0 || c.y < 0 || c.x >= size.x || c.y >= size.y {
    return 1.0;
  }
  return shadow_tap(map, c, depth);
}

// `position` and `normal` in view space.
fn shadow_visibility_view(map: texture_depth_2d, position: vec3<f32>, normal: vec3<f32>) -> f32 {
  let offset = position + normal * SHADOW_NORMAL_OFFSET;
  let world = frame.inv_view * vec4<f32>(offset, 1.0);
  let clip = frame.shadow_view_proj * vec4<f32>(world.xyz, 1.0);
  if clip.w <= 0.0 {
    return 1.0;
  }
  let ndc = clip.xyz / clip.w;
  if abs(ndc.x) > 1.0 || abs(ndc.y) > 1.0 {
    return 1.0;
  }
  let size = vec2<i32>(textureDimensions(map));
  // The map's own row order: rows run downwards, as it was rasterised.
  let u = ndc.x * 0.5 + 0.5;
  let v = 0.5 - ndc.y * 0.5;
  let centre = vec2<i32>(floor(vec2<f32>(u * f32(size.x), v * f32(size.y))));
  let depth = ndc.z + SHADOW_BIAS;
  let taps = array<vec2<i32>, 4>(vec2<i32>(-1, -1), vec2<i32>(1, -1), vec2<i32>(-1, 1), vec2<i32>(1, 1));
  var lit = 0.0;
  if centre.x > 0 && centre.y > 0 && centre.x < size.x - 1 && centre.y < size.y - 1 {
    for (var i = 0u; i < SHADOW_TAP_COUNT; i = i + 1u) {
      lit = lit + shadow_tap(map, centre + taps[i], depth);
    }
  } else {
    for (var i = 0u; i < SHADOW_TAP_COUNT; i = i + 1u) {
      lit = lit + shadow_tap_bounded(map, centre + taps[i], size, depth);
    }
  }
  return lit * 0.25;
}

// 0 without a lookup when the occlusion pass found the key light fully
// blocked.
fn direct_visibility(map: texture_depth_2d, position: vec3<f32>, normal: vec3<f32>, g: f32) -> f32 {
  if g == 0.0 {
    return 0.0;
  }
  return g * shadow_visibility_view(map, position, normal);
}
