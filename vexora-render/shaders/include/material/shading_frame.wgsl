// The compact view-space shading frame of the G-buffer: the octahedral
// normal in two channels and the tangent's angle about it in the third.
#include "material/constants.wgsl"

struct ShadingFrame {
  normal: vec3<f32>,
  tangent: vec3<f32>,
}

fn octahedral_sign(x: f32) -> f32 {
  return select(-1.0, 1.0, x >= 0.0);
}

fn encode_octahedral(n: vec3<f32>) -> vec2<f32> {
  let u = n / max(abs(n.x) + abs(n.y) + abs(n.z), 1.0e-7);
  if u.z >= 0.0 {
    return u.xy;
  }
  return vec2<f32>((1.0 - abs(u.y)) * octahedral_sign(u.x), (1.0 - abs(u.x)) * octahedral_sign(u.y));
}

fn decode_octahedral(e: vec2<f32>) -> vec3<f32> {
  var n = vec3<f32>(e.x, e.y, 1.0 - abs(e.x) - abs(e.y));
  let f = clamp(-n.z, 0.0, 1.0);
  n.x = select(n.x + f, n.x - f, n.x >= 0.0);
  n.y = select(n.y + f, n.y - f, n.y >= 0.0);
  return normalize(n);
}

fn canonical_tangent(n: vec3<f32>) -> vec3<f32> {
  let axis = select(vec3<f32>(0.0, 0.0, 1.0), vec3<f32>(0.0, 1.0, 0.0), abs(n.z) > 0.9);
  return normalize(cross(axis, n));
}

fn encode_shading_frame(normal: vec3<f32>, tangent: vec3<f32>) -> vec3<f32> {
  let n = normalize(normal);
  let t0 = canonical_tangent(n);
  let b0 = cross(n, t0);
  let projected = tangent - n * dot(tangent, n);
  var t = t0;
  if dot(projected, projected) > 1.0e-8 {
    t = normalize(projected);
  }
  let angle = atan2(dot(t, b0), dot(t, t0));
  return vec3<f32>(encode_octahedral(n), angle / PI);
}

// The frame whose tangent is the canonical one: its angle is zero by
// definition, so neither the tangent nor the angle's arc tangent is worked
// out. A caller whose tangent is canonical and whose material is not
// anisotropic writes this (the decoded tangent then is the canonical one
// exactly, where the general encoding could carry a rounding angle).
fn encode_canonical_shading_frame(normal: vec3<f32>) -> vec3<f32> {
  return vec3<f32>(encode_octahedral(normalize(normal)), 0.0);
}

fn decode_shading_frame(e: vec3<f32>) -> ShadingFrame {
  let n = decode_octahedral(e.xy);
  let t0 = canonical_tangent(n);
  let b0 = cross(n, t0);
  let angle = clamp(e.z, -1.0, 1.0) * PI;
  return ShadingFrame(n, normalize(t0 * cos(angle) + b0 * sin(angle)));
}
