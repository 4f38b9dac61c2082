// Ray intervals of analytic shapes, shared by every program that intersects
// spheres, cylinders and capsules, so that all of them hit identical shapes.
// An interval is (near, far); any pair with near > far is a miss.

const INTERSECT_INFINITY: f32 = 1.0e30;
// Below this squared radial direction a ray runs along a cylinder's axis.
const INTERSECT_RADIAL_EPSILON: f32 = 1.0e-7;
// A capsule axis this short is a sphere; a ray this close to parallel sees
// only the caps.
const INTERSECT_AXIS_EPSILON: f32 = 1.0e-12;

fn miss_interval() -> vec2<f32> {
  return vec2<f32>(1.0, 0.0);
}

fn infinite_interval() -> vec2<f32> {
  return vec2<f32>(-INTERSECT_INFINITY, INTERSECT_INFINITY);
}

fn interval_is_empty(i: vec2<f32>) -> bool {
  return !(i.x <= i.y);
}

// The convex hull; a miss on either side leaves the other unchanged.
fn interval_union(a: vec2<f32>, b: vec2<f32>) -> vec2<f32> {
  if interval_is_empty(a) {
    return b;
  }
  if interval_is_empty(b) {
    return a;
  }
  return vec2<f32>(min(a.x, b.x), max(a.y, b.y));
}

fn interval_intersection(a: vec2<f32>, b: vec2<f32>) -> vec2<f32> {
  return vec2<f32>(max(a.x, b.x), min(a.y, b.y));
}

// The roots of a t^2 + 2 half_b t + c.
fn quadratic_interval(a: f32, half_b: f32, c: f32) -> vec2<f32> {
  if !(a > 0.0) {
    return miss_interval();
  }
  let discriminant = half_b * half_b - a * c;
  if !(discriminant >= 0.0) {
    return miss_interval();
  }
  let root = sqrt(discriminant);
  return vec2<f32>((-half_b - root) / a, (-half_b + root) / a);
}

// The first hit in front of the origin: a ray starting inside takes the
// exit; -1 for a miss or a shape behind the origin.
fn nearest_positive_interval(i: vec2<f32>) -> f32 {
  if interval_is_empty(i) || i.y <= 0.0 {
    return -1.0;
  }
  return select(i.y, i.x, i.x > 0.0);
}

fn nearest_positive(i: vec2<f32>) -> f32 {
  return nearest_positive_interval(i);
}

// `center` relative to the ray origin.
fn ray_sphere_interval_precomputed(dir: vec3<f32>, center: vec3<f32>, radius_sq: f32,
                                   dir_sq: f32) -> vec2<f32> {
  return quadratic_interval(dir_sq, -dot(dir, center), dot(center, center) - radius_sq);
}

fn ray_sphere_interval(dir: vec3<f32>, center: vec3<f32>, radius: f32) -> vec2<f32> {
  return ray_sphere_interval_precomputed(dir, center, radius * radius, dot(dir, dir));
}

fn ray_sphere(dir: vec3<f32>, center: vec3<f32>, radius: f32) -> f32 {
  return nearest_positive_interval(ray_sphere_interval(dir, center, radius));
}

// A finite cylinder along Z, centred at the origin of its own frame.
fn ray_cylinder_interval(origin: vec3<f32>, dir: vec3<f32>, radius: f32,
                         half_length: f32) -> vec2<f32> {
  let a = dot(dir.xy, dir.xy);
  let c = dot(origin.xy, origin.xy) - radius * radius;
  var radial: vec2<f32>;
  if a <= INTERSECT_RADIAL_EPSILON {
    radial = select(miss_interval(), infinite_interval(), c <= 0.0);
  } else {
    radial = quadratic_interval(a, dot(origin.xy, dir.xy), c);
  }
  if interval_is_empty(radial) || radial.y <= 0.0 {
    return miss_interval();
  }
  var axial: vec2<f32>;
  if abs(dir.z) <= INTERSECT_RADIAL_EPSILON {
    axial = select(miss_interval(), infinite_interval(), abs(origin.z) <= half_length);
  } else {
    let t0 = (-half_length - origin.z) / dir.z;
    let t1 = (half_length - origin.z) / dir.z;
    axial = vec2<f32>(min(t0, t1), max(t0, t1));
  }
  if interval_is_empty(axial) {
    return miss_interval();
  }
  let both = interval_intersection(radial, axial);
  if interval_is_empty(both) || both.y <= 0.0 {
    return miss_interval();
  }
  return both;
}

// A capsule from `a` to `b` (relative to the ray origin). One block of dot
// products serves the side and both caps; the side equation is scaled by
// the squared axis length so that nothing divides by it.
fn ray_capsule_interval(dir: vec3<f32>, a: vec3<f32>, b: vec3<f32>, radius: f32) -> vec2<f32> {
  let axis = b - a;
  let axis_sq = dot(axis, axis);
  if axis_sq < INTERSECT_AXIS_EPSILON {
    return ray_sphere_interval(dir, a, radius);
  }
  let dir_sq = dot(dir, dir);
  if !(dir_sq > 0.0) {
    return miss_interval();
  }
  let axis_dir = dot(axis, dir);
  let axis_a = dot(axis, a);
  let dir_a = dot(dir, a);
  let c_a = dot(a, a) - radius * radius;
  let sphere_a = quadratic_interval(dir_sq, -dir_a, c_a);
  let sphere_b = quadratic_interval(dir_sq, -(dir_a + axis_dir), c_a + 2.0 * axis_a + axis_sq);
  let qa = dir_sq * axis_sq - axis_dir * axis_dir;
  if qa <= INTERSECT_AXIS_EPSILON * axis_sq {
    return interval_union(sphere_a, sphere_b);
  }
  let half_b = -dir_a * axis_sq + axis_dir * axis_a;
  let c = c_a * axis_sq - axis_a * axis_a;
  let side = quadratic_interval(qa, half_b, c);
  if interval_is_empty(side) {
    return miss_interval();
  }
  let span_near = side.x * axis_dir - axis_a;
  let span_far = side.y * axis_dir - axis_a;
  let near_on = span_near >= 0.0 && span_near <= axis_sq;
  let far_on = span_far >= 0.0 && span_far <= axis_sq;
  if near_on && far_on {
    return side;
  }
  if near_on {
    let far_cap = select(sphere_a, sphere_b, span_far > axis_sq);
    return interval_union(vec2<f32>(side.x, side.x), far_cap);
  }
  if far_on {
    let near_cap = select(sphere_a, sphere_b, span_near > axis_sq);
    return interval_union(near_cap, vec2<f32>(side.y, side.y));
  }
  if span_near < 0.0 && span_far < 0.0 {
    return sphere_a;
  }
  if span_near > axis_sq && span_far > axis_sq {
    return sphere_b;
  }
  return interval_union(sphere_a, sphere_b);
}

fn ray_capsule(dir: vec3<f32>, a: vec3<f32>, b: vec3<f32>, radius: f32) -> f32 {
  return nearest_positive_interval(ray_capsule_interval(dir, a, b, radius));
}
