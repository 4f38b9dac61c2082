// The analytic primitive casters of the shadow map: the varyings a caster
// vertex fills, the planar proxies, the intersection of each caster kind
// with the light's ray, and the fragment entry. One caster kind per
// pipeline (SHADOW_PRIMITIVE_KIND), so no fragment branches on the kind.
// The including shader declares `frame` and includes the interval, quad,
// light-space and primitive type libraries.

const SHADOW_KIND_ELLIPSOID: u32 = 0u;
const SHADOW_KIND_BOX: u32 = 1u;
const SHADOW_KIND_PARTICLE_SPHERE: u32 = 2u;
const SHADOW_KIND_PARTICLE_CYLINDER: u32 = 3u;
const SHADOW_KIND_PARTICLE_SPHEROCYLINDER: u32 = 4u;
const SHADOW_KIND_POLYGON_PENTAGON: u32 = 5u;
const SHADOW_KIND_POLYGON_HEXAGON: u32 = 6u;
const SHADOW_KIND_PARTICLE_CIRCLE: u32 = 7u;
const SHADOW_KIND_PARTICLE_SQUARE: u32 = 8u;
const SHADOW_KIND_PARTICLE_SUPERQUADRIC: u32 = 9u;

override SHADOW_PRIMITIVE_KIND: u32 = 0u;

struct ShadowPrimitiveVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) light_xy: vec2<f32>,
  @location(1) @interpolate(flat) center: vec3<f32>,
  // the inverse tensor (ellipsoids), else the caster size
  @location(2) @interpolate(flat) primary: vec4<f32>,
  @location(3) @interpolate(flat) secondary: vec4<f32>,
  @location(4) @interpolate(flat) orientation: vec4<f32>,
  @location(5) @interpolate(flat) code: u32,
}

// Flat casters get a thickness, so that a disc or square seen edge-on
// still meets the light.
fn shadow_caster_size(size: vec3<f32>) -> vec3<f32> {
  if SHADOW_PRIMITIVE_KIND == SHADOW_KIND_PARTICLE_CIRCLE {
    let d = max(size.x, size.y);
    return vec3<f32>(d, d, max(0.01 * d, 1.0e-4));
  }
  if SHADOW_PRIMITIVE_KIND == SHADOW_KIND_PARTICLE_SQUARE {
    return vec3<f32>(size.xy, max(0.01 * min(size.x, size.y), 1.0e-4));
  }
  return size;
}

fn shadow_nearest(near: f32, far: f32) -> f32 {
  if near > far || far <= 0.0 {
    return -1.0;
  }
  return select(far, near, near > 0.0);
}

fn shadow_primitive_t(in: ShadowPrimitiveVarying, origin: vec3<f32>, direction: vec3<f32>) -> f32 {
  if SHADOW_PRIMITIVE_KIND == SHADOW_KIND_ELLIPSOID {
    let offset = origin - in.center;
    let qd = shadow_inverse_tensor_apply(in.primary, in.secondary, direction);
    let a = dot(direction, qd);
    if a <= 1.0e-7 {
      return -1.0;
    }
    let qo = shadow_inverse_tensor_apply(in.primary, in.secondary, offset);
    return nearest_positive_interval(quadratic_interval(a, dot(offset, qd), dot(offset, qo) - 1.0));
  }
  let size = in.primary.xyz;
  if SHADOW_PRIMITIVE_KIND == SHADOW_KIND_PARTICLE_SPHERE {
    return ray_sphere(direction, in.center - origin, size.x * 0.5);
  }
  let inverse = vec4<f32>(-in.orientation.xyz, in.orientation.w);
  let o = shadow_rotate(inverse, origin - in.center);
  let d = shadow_rotate(inverse, direction);
  let half = size * 0.5;
  switch SHADOW_PRIMITIVE_KIND {
    case SHADOW_KIND_BOX, SHADOW_KIND_PARTICLE_SQUARE: {
      let slab = primitive_box_interval(o, d, half);
      return shadow_nearest(slab.x, slab.y);
    }
    case SHADOW_KIND_PARTICLE_CYLINDER, SHADOW_KIND_PARTICLE_CIRCLE: {
      return nearest_positive_interval(ray_cylinder_interval(o, d, half.x, half.z));
    }
    case SHADOW_KIND_PARTICLE_SPHEROCYLINDER: {
      let h = max(half.z - half.x, 0.0);
      return ray_capsule(d, vec3<f32>(0.0, 0.0, -h) - o, vec3<f32>(0.0, 0.0, h) - o, half.x);
    }
    case SHADOW_KIND_POLYGON_PENTAGON, SHADOW_KIND_POLYGON_HEXAGON: {
      // The pentagon caster draws every pentagon code; a hexagon keeps its
      // own code, so that code 6 stays wide.
      var code = in.code;
      if SHADOW_PRIMITIVE_KIND == SHADOW_KIND_POLYGON_PENTAGON {
        code = 4u;
      } else if primitive_is_pentagon(code) {
        code = 0u;
      }
      let prism = primitive_prism_interval(o, d, half, code);
      return shadow_nearest(prism.interval.x, prism.interval.y);
    }
    case SHADOW_KIND_PARTICLE_SUPERQUADRIC: {
      return primitive_superquadric_t(o, d, half, in.secondary.xy);
    }
    default: {
      return -1.0;
    }
  }
}

@fragment
fn fs_shadow_primitive(in: ShadowPrimitiveVarying) -> @builtin(frag_depth) f32 {
  let t = shadow_primitive_t(in, shadow_world_origin(in.light_xy), shadow_world_direction());
  if t <= 0.0 {
    discard;
  }
  return shadow_depth(in.light_xy, -t);
}
