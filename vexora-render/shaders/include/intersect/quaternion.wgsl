// Rotation of a vector by a unit quaternion (x, y, z, w).

fn rotate_vector(q: vec4<f32>, v: vec3<f32>) -> vec3<f32> {
  let c = 2.0 * cross(q.xyz, v);
  return v + q.w * c + cross(q.xyz, c);
}
