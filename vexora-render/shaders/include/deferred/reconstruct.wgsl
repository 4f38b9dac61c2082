// View-space reconstruction from reversed device depth: the G-buffer holds
// no position target.
const VIEW_W_EPSILON: f32 = 1.0e-7;

fn view_position(pixel: vec2<i32>, size: vec2<i32>, depth: f32) -> vec3<f32> {
  let s = vec2<f32>(2.0 / f32(size.x), -2.0 / f32(size.y));
  let ndc = vec2<f32>(pixel) * s + vec2<f32>(-1.0, 1.0) + s * 0.5;
  let v = frame.inv_proj * vec4<f32>(ndc, depth, 1.0);
  return v.xyz * sign(v.w) / max(abs(v.w), VIEW_W_EPSILON);
}

// The view z of a depth, from the z and w rows of the inverse projection
// only.
fn view_depth_z(pixel: vec2<i32>, size: vec2<i32>, depth: f32) -> f32 {
  let s = vec2<f32>(2.0 / f32(size.x), -2.0 / f32(size.y));
  let ndc = vec2<f32>(pixel) * s + vec2<f32>(-1.0, 1.0) + s * 0.5;
  let p = vec4<f32>(ndc, depth, 1.0);
  let m = transpose(frame.inv_proj);
  let z = dot(m[2], p);
  let w = dot(m[3], p);
  return z * sign(w) / max(abs(w), VIEW_W_EPSILON);
}
