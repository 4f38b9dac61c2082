// The records of the analytic primitive table, byte-exact with the host's
// PrimitiveGpu (112 bytes) and the shape constants its metadata carries.

const PRIMITIVE_PRIMITIVE_ELLIPSOID: u32 = 0u;
const PRIMITIVE_PRIMITIVE_POLYGON: u32 = 1u;
const PRIMITIVE_PRIMITIVE_BOX: u32 = 2u;
const PRIMITIVE_PRIMITIVE_PARTICLE: u32 = 3u;

const PARTICLE_SHAPE_SPHERE: u32 = 0u;
const PARTICLE_SHAPE_CYLINDER: u32 = 2u;
const PARTICLE_SHAPE_SPHEROCYLINDER: u32 = 3u;
const PARTICLE_SHAPE_GAUSSIAN: u32 = 4u;
const PARTICLE_SHAPE_CIRCLE: u32 = 5u;
const PARTICLE_SHAPE_SQUARE: u32 = 6u;
const PARTICLE_SHAPE_SUPERQUADRIC: u32 = 7u;

// Polygon code 6 is a hexagon stretched along its local x.
const PRIMITIVE_WIDE_HEXAGON_CODE: u32 = 6u;
const PRIMITIVE_WIDE_HEXAGON_STRETCH: f32 = 1.18;
const PRIMITIVE_DIRECTION_EPSILON: f32 = 1.0e-7;
const PRIMITIVE_INFINITY: f32 = 1.0e30;
const PRIMITIVE_SUPERQUADRIC_STEPS: u32 = 64u;
const PRIMITIVE_SUPERQUADRIC_REFINEMENTS: u32 = 12u;
const PRIMITIVE_SIZE_EPSILON: f32 = 1.0e-5;

struct PrimitiveGpu {
  center_radius: vec4<f32>,
  orientation: vec4<f32>,
  size_opacity: vec4<f32>,
  inverse_primary: vec4<f32>,
  inverse_cross: vec4<f32>,
  color: vec4<f32>,
  metadata: vec4<u32>,
}

// Pentagon codes 4 and 5; every other code is a hexagon.
fn primitive_is_pentagon(code: u32) -> bool {
  return code == 4u || code == 5u;
}

// Vertex i of the unit polygon, counter-clockwise.
fn primitive_polygon_vertex(pentagon: bool, i: u32) -> vec2<f32> {
  let pentagon_vertices = array<vec2<f32>, 5>(
      vec2<f32>(0.0, 1.0), vec2<f32>(-0.95105652, 0.30901699),
      vec2<f32>(-0.58778525, -0.80901699), vec2<f32>(0.58778525, -0.80901699),
      vec2<f32>(0.95105652, 0.30901699));
  let hexagon_vertices = array<vec2<f32>, 6>(
      vec2<f32>(0.0, 1.0), vec2<f32>(-0.8660254, 0.5), vec2<f32>(-0.8660254, -0.5),
      vec2<f32>(0.0, -1.0), vec2<f32>(0.8660254, -0.5), vec2<f32>(0.8660254, 0.5));
  if pentagon {
    return pentagon_vertices[min(i, 4u)];
  }
  return hexagon_vertices[min(i, 5u)];
}

// The quaternion's conjugate rotates world directions into the local frame.
fn primitive_conjugate(q: vec4<f32>) -> vec4<f32> {
  return vec4<f32>(-q.xyz, q.w);
}

// (near, far, index of the near constraint) of a ray through the slab
// box of half extents `half`; an empty interval misses. Faces are numbered
// 0..2 by axis.
fn primitive_box_interval(o: vec3<f32>, d: vec3<f32>, half: vec3<f32>) -> vec3<f32> {
  var near = -PRIMITIVE_INFINITY;
  var far = PRIMITIVE_INFINITY;
  var face = 0.0;
  for (var axis = 0u; axis < 3u; axis = axis + 1u) {
    if abs(d[axis]) <= PRIMITIVE_DIRECTION_EPSILON {
      if abs(o[axis]) > half[axis] {
        return vec3<f32>(1.0, 0.0, 0.0);
      }
      continue;
    }
    let t0 = (-half[axis] - o[axis]) / d[axis];
    let t1 = (half[axis] - o[axis]) / d[axis];
    let lo = min(t0, t1);
    if lo > near {
      near = lo;
      face = f32(axis);
    }
    far = min(far, max(t0, t1));
  }
  return vec3<f32>(near, far, face);
}

// (near, far) of a ray through the polygon prism of half size `half`, and
// the outward 2-D normal of the side that bounds it near (zero for a cap).
struct PrimitivePrismHit {
  interval: vec2<f32>,
  side_normal: vec2<f32>,
}

fn primitive_prism_interval(o: vec3<f32>, d: vec3<f32>, half: vec3<f32>,
                            code: u32) -> PrimitivePrismHit {
  var hit: PrimitivePrismHit;
  hit.interval = vec2<f32>(1.0, 0.0);
  hit.side_normal = vec2<f32>(0.0);
  var near = -PRIMITIVE_INFINITY;
  var far = PRIMITIVE_INFINITY;
  if abs(d.z) <= PRIMITIVE_DIRECTION_EPSILON {
    if abs(o.z) > half.z {
      return hit;
    }
  } else {
    let t0 = (-half.z - o.z) / d.z;
    let t1 = (half.z - o.z) / d.z;
    near = min(t0, t1);
    far = max(t0, t1);
  }
  let pentagon = primitive_is_pentagon(code);
  let count = select(6u, 5u, pentagon);
  var scale = half.xy;
  if code == PRIMITIVE_WIDE_HEXAGON_CODE {
    scale.x = scale.x * PRIMITIVE_WIDE_HEXAGON_STRETCH;
  }
  for (var i = 0u; i < count; i = i + 1u) {
    let a = primitive_polygon_vertex(pentagon, i) * scale;
    let b = primitive_polygon_vertex(pentagon, (i + 1u) % count) * scale;
    let edge = b - a;
    // Inside a counter-clockwise polygon: edge x (p - a) >= 0.
    let constant = edge.x * (o.y - a.y) - edge.y * (o.x - a.x);
    let slope = edge.x * d.y - edge.y * d.x;
    if abs(slope) <= PRIMITIVE_DIRECTION_EPSILON {
      if constant < 0.0 {
        return hit;
      }
      continue;
    }
    let crossing = -constant / slope;
    if slope > 0.0 {
      if crossing > near {
        near = crossing;
        hit.side_normal = normalize(vec2<f32>(edge.y, -edge.x));
      }
    } else {
      far = min(far, crossing);
    }
  }
  if near > far || far <= 0.0 {
    return hit;
  }
  hit.interval = vec2<f32>(near, far);
  return hit;
}

fn primitive_safe_pow(x: f32, y: f32) -> f32 {
  return select(0.0, pow(x, y), x > 0.0);
}

// The superquadric inside-outside function at local p.
fn primitive_superquadric(p: vec3<f32>, half: vec3<f32>, e: vec2<f32>) -> f32 {
  let q = abs(p / half);
  let s = primitive_safe_pow(q.x, 2.0 / e.y) + primitive_safe_pow(q.y, 2.0 / e.y);
  return primitive_safe_pow(s, e.y / e.x) + primitive_safe_pow(q.z, 2.0 / e.x) - 1.0;
}

// The first root of the superquadric inside its box interval: 64 equal
// steps from max(near, 0), the first sign change refined by 12
// bisections; -1 when there is none.
fn primitive_superquadric_t(o: vec3<f32>, d: vec3<f32>, half_size: vec3<f32>,
                            exponents: vec2<f32>) -> f32 {
  let half = max(half_size, vec3<f32>(PRIMITIVE_SIZE_EPSILON));
  let e = clamp(exponents, vec2<f32>(0.1), vec2<f32>(8.0));
  let box = primitive_box_interval(o, d, half);
  if box.x > box.y || box.y <= 0.0 {
    return -1.0;
  }
  let start = max(box.x, 0.0);
  let step = (box.y - start) / f32(PRIMITIVE_SUPERQUADRIC_STEPS);
  var t0 = start;
  var f0 = primitive_superquadric(o + d * t0, half, e);
  if f0 == 0.0 {
    return t0;
  }
  for (var i = 1u; i <= PRIMITIVE_SUPERQUADRIC_STEPS; i = i + 1u) {
    let t1 = start + step * f32(i);
    let f1 = primitive_superquadric(o + d * t1, half, e);
    if f1 == 0.0 {
      return t1;
    }
    if (f0 < 0.0) != (f1 < 0.0) {
      var lo = t0;
      var hi = t1;
      var f_lo = f0;
      for (var k = 0u; k < PRIMITIVE_SUPERQUADRIC_REFINEMENTS; k = k + 1u) {
        let mid = 0.5 * (lo + hi);
        let f_mid = primitive_superquadric(o + d * mid, half, e);
        if (f_mid < 0.0) == (f_lo < 0.0) {
          lo = mid;
          f_lo = f_mid;
        } else {
          hi = mid;
        }
      }
      return 0.5 * (lo + hi);
    }
    t0 = t1;
    f0 = f1;
  }
  return -1.0;
}

// The analytic gradient of the superquadric at local p.
fn primitive_superquadric_normal(p: vec3<f32>, half_size: vec3<f32>,
                                 exponents: vec2<f32>) -> vec3<f32> {
  let half = max(half_size, vec3<f32>(PRIMITIVE_SIZE_EPSILON));
  let e = clamp(exponents, vec2<f32>(0.1), vec2<f32>(8.0));
  let q = max(abs(p / half), vec3<f32>(1.0e-8));
  let s = max(pow(q.x, 2.0 / e.y) + pow(q.y, 2.0 / e.y), 1.0e-8);
  let outer = (2.0 / e.x) * pow(s, e.y / e.x - 1.0);
  let g = vec3<f32>(outer * pow(q.x, 2.0 / e.y - 1.0) * sign(p.x) / half.x,
                    outer * pow(q.y, 2.0 / e.y - 1.0) * sign(p.y) / half.y,
                    (2.0 / e.x) * pow(q.z, 2.0 / e.x - 1.0) * sign(p.z) / half.z);
  return g / max(length(g), 1.0e-8);
}
