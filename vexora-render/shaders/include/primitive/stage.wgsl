// The stage of every program drawn like an analytic primitive record: the
// varyings a vertex entry fills, the camera ray, the hit of each shape in
// world space, and the G-buffer and transparency outputs. The including
// shader declares `frame`, PARTICLE_SHAPE_KIND and includes the material,
// transparency, interval, quad, quaternion, motion and primitive type
// libraries.

const PRIMITIVE_MATERIAL: f32 = 0.35;
const PRIMITIVE_ROUGHNESS: f32 = 0.42;
const PRIMITIVE_OPAQUE_ALPHA: f32 = 0.999;
const PRIMITIVE_MIN_CONTRIBUTION: f32 = 1.0e-4;
const PRIMITIVE_CAP_EPSILON: f32 = 1.0e-4;

struct PrimitiveVarying {
  @builtin(position) position: vec4<f32>,
  // The fragment's point on the view plane through the centre.
  @location(0) plane: vec3<f32>,
  @location(1) @interpolate(flat) center: vec3<f32>,
  @location(2) @interpolate(flat) orientation: vec4<f32>,
  @location(3) @interpolate(flat) size: vec3<f32>,
  @location(4) @interpolate(flat) primary: vec4<f32>,
  @location(5) @interpolate(flat) cross_terms: vec2<f32>,
  @location(6) @interpolate(flat) color: vec4<f32>,
  // entity id, page, kind, shape
  @location(7) @interpolate(flat) metadata: vec4<u32>,
  @location(8) @interpolate(flat) previous: vec3<f32>,
}

struct PrimitiveGbuffer {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

fn primitive_perspective() -> bool {
  return frame.projection_kind.x < 0.5;
}

// The impostor quad around a world centre of bounding radius w; the flat
// fields are filled by `primitive_flat` from the provoking vertices.
fn primitive_vertex(vertex: u32, center_radius: vec4<f32>) -> PrimitiveVarying {
  let center = (frame.view * vec4<f32>(center_radius.xyz, 1.0)).xyz;
  let radius = abs(center_radius.w);
  var half_extent = vec2<f32>(radius);
  if primitive_perspective() {
    half_extent = sphere_quad_half_extent(center, radius);
  }
  let plane = vec3<f32>(center.xy + quad_corner(vertex) * half_extent, center.z);
  var out: PrimitiveVarying;
  out.position = frame.proj * vec4<f32>(plane, 1.0);
  out.plane = plane;
  return out;
}

// Vertices 0 and 3 start the two triangles: only they hand flat fields on.
fn primitive_is_provoking(vertex: u32) -> bool {
  return vertex == 0u || vertex == 3u;
}

fn primitive_flat(out: ptr<function, PrimitiveVarying>, record: PrimitiveGpu,
                  previous: vec3<f32>) {
  (*out).center = record.center_radius.xyz;
  (*out).orientation = record.orientation;
  (*out).size = record.size_opacity.xyz;
  (*out).primary = record.inverse_primary;
  (*out).cross_terms = record.inverse_cross.xy;
  (*out).color = record.color;
  (*out).metadata = record.metadata;
  (*out).previous = previous;
}

// A world-space hit: ray parameter (<= 0 misses), point, normal and the
// coverage weight of soft shapes.
struct PrimitiveHit {
  t: f32,
  world: vec3<f32>,
  normal: vec3<f32>,
  coverage: f32,
}

struct PrimitiveRay {
  origin: vec3<f32>,
  direction: vec3<f32>,
}

fn primitive_ray(in: PrimitiveVarying) -> PrimitiveRay {
  var ray: PrimitiveRay;
  if primitive_perspective() {
    ray.origin = frame.inv_view[3].xyz;
    ray.direction = normalize((frame.inv_view * vec4<f32>(in.plane, 0.0)).xyz);
  } else {
    ray.origin = (frame.inv_view * vec4<f32>(in.plane.xy, 0.0, 1.0)).xyz;
    ray.direction = -normalize(frame.inv_view[2].xyz);
  }
  return ray;
}

fn primitive_miss() -> PrimitiveHit {
  var hit: PrimitiveHit;
  hit.t = -1.0;
  hit.coverage = 1.0;
  return hit;
}

fn primitive_world_hit(ray: PrimitiveRay, t: f32, local_normal: vec3<f32>, q: vec4<f32>) -> PrimitiveHit {
  var hit: PrimitiveHit;
  hit.t = t;
  hit.world = ray.origin + ray.direction * t;
  hit.normal = normalize(rotate_vector(q, local_normal));
  hit.coverage = 1.0;
  return hit;
}

fn primitive_ellipsoid_hit(in: PrimitiveVarying, ray: PrimitiveRay) -> PrimitiveHit {
  let offset = ray.origin - in.center;
  let m = in.primary;
  let off = in.cross_terms;
  let td = vec3<f32>(m.x * ray.direction.x + m.w * ray.direction.y + off.x * ray.direction.z,
                     m.w * ray.direction.x + m.y * ray.direction.y + off.y * ray.direction.z,
                     off.x * ray.direction.x + off.y * ray.direction.y + m.z * ray.direction.z);
  let to = vec3<f32>(m.x * offset.x + m.w * offset.y + off.x * offset.z,
                     m.w * offset.x + m.y * offset.y + off.y * offset.z,
                     off.x * offset.x + off.y * offset.y + m.z * offset.z);
  let a = dot(ray.direction, td);
  if a <= 1.0e-7 {
    return primitive_miss();
  }
  let t = nearest_positive_interval(quadratic_interval(a, dot(offset, td), dot(offset, to) - 1.0));
  if t <= 0.0 {
    return primitive_miss();
  }
  var hit: PrimitiveHit;
  hit.t = t;
  hit.world = ray.origin + ray.direction * t;
  let p = hit.world - in.center;
  let g = vec3<f32>(m.x * p.x + m.w * p.y + off.x * p.z, m.w * p.x + m.y * p.y + off.y * p.z,
                    off.x * p.x + off.y * p.y + m.z * p.z);
  hit.normal = normalize(g);
  hit.coverage = 1.0;
  return hit;
}

// The ray in the record's local frame.
struct PrimitiveLocalRay {
  origin: vec3<f32>,
  direction: vec3<f32>,
}

fn primitive_local_ray(in: PrimitiveVarying, ray: PrimitiveRay) -> PrimitiveLocalRay {
  let inverse = primitive_conjugate(in.orientation);
  return PrimitiveLocalRay(rotate_vector(inverse, ray.origin - in.center),
                  rotate_vector(inverse, ray.direction));
}

fn primitive_box_hit(in: PrimitiveVarying, ray: PrimitiveRay) -> PrimitiveHit {
  let local = primitive_local_ray(in, ray);
  let half = in.size * 0.5;
  let slab = primitive_box_interval(local.origin, local.direction, half);
  let t = nearest_positive_interval(slab.xy);
  if t <= 0.0 {
    return primitive_miss();
  }
  let p = local.origin + local.direction * t;
  // The face whose |p| lies closest to its half extent; ties x, y, z.
  let gap = abs(abs(p) - half);
  var n = vec3<f32>(sign(p.x), 0.0, 0.0);
  if gap.y < gap.x && gap.y <= gap.z {
    n = vec3<f32>(0.0, sign(p.y), 0.0);
  } else if gap.z < gap.x && gap.z < gap.y {
    n = vec3<f32>(0.0, 0.0, sign(p.z));
  }
  return primitive_world_hit(ray, t, n, in.orientation);
}

fn primitive_polygon_hit(in: PrimitiveVarying, ray: PrimitiveRay) -> PrimitiveHit {
  let local = primitive_local_ray(in, ray);
  let prism = primitive_prism_interval(local.origin, local.direction, in.size * 0.5, in.metadata.w);
  let t = nearest_positive_interval(prism.interval);
  if t <= 0.0 {
    return primitive_miss();
  }
  var n = vec3<f32>(0.0, 0.0, -sign(local.direction.z));
  if prism.interval.x > 0.0 && dot(prism.side_normal, prism.side_normal) > 0.0 {
    n = vec3<f32>(prism.side_normal, 0.0);
  }
  return primitive_world_hit(ray, t, n, in.orientation);
}

// A flat billboard in the local xy plane, its normal towards the viewer.
fn primitive_billboard_hit(in: PrimitiveVarying, ray: PrimitiveRay, square: bool) -> PrimitiveHit {
  let local = primitive_local_ray(in, ray);
  if abs(local.direction.z) <= PRIMITIVE_DIRECTION_EPSILON {
    return primitive_miss();
  }
  let t = -local.origin.z / local.direction.z;
  if t <= 0.0 {
    return primitive_miss();
  }
  let p = (local.origin.xy + local.direction.xy * t) /
          max(in.size.xy * 0.5, vec2<f32>(PRIMITIVE_SIZE_EPSILON));
  let inside = select(dot(p, p) <= 1.0, max(abs(p.x), abs(p.y)) <= 1.0, square);
  if !inside {
    return primitive_miss();
  }
  return primitive_world_hit(ray, t, vec3<f32>(0.0, 0.0, -sign(local.direction.z)), in.orientation);
}

fn primitive_particle_hit(in: PrimitiveVarying, ray: PrimitiveRay) -> PrimitiveHit {
  let size = max(in.size, vec3<f32>(PRIMITIVE_SIZE_EPSILON));
  let radius = size.x * 0.5;
  switch PARTICLE_SHAPE_KIND {
    case PARTICLE_SHAPE_CYLINDER: {
      let local = primitive_local_ray(in, ray);
      let half_length = size.z * 0.5;
      let t = nearest_positive_interval(
          ray_cylinder_interval(local.origin, local.direction, radius, half_length));
      if t <= 0.0 {
        return primitive_miss();
      }
      let p = local.origin + local.direction * t;
      var n = vec3<f32>(p.xy, 0.0);
      if abs(abs(p.z) - half_length) <= PRIMITIVE_CAP_EPSILON {
        n = vec3<f32>(0.0, 0.0, sign(p.z));
      }
      return primitive_world_hit(ray, t, n, in.orientation);
    }
    case PARTICLE_SHAPE_SPHEROCYLINDER: {
      let local = primitive_local_ray(in, ray);
      let h = max(size.z * 0.5 - radius, 0.0);
      let a = vec3<f32>(0.0, 0.0, -h) - local.origin;
      let b = vec3<f32>(0.0, 0.0, h) - local.origin;
      let t = ray_capsule(local.direction, a, b, radius);
      if t <= 0.0 {
        return primitive_miss();
      }
      let p = local.origin + local.direction * t;
      return primitive_world_hit(ray, t, p - vec3<f32>(0.0, 0.0, clamp(p.z, -h, h)), in.orientation);
    }
    case PARTICLE_SHAPE_GAUSSIAN: {
      let local = primitive_local_ray(in, ray);
      let t = -dot(local.origin, local.direction) / dot(local.direction, local.direction);
      let p = local.origin + local.direction * t;
      let sigma = max(size / 6.0, vec3<f32>(1.0e-4));
      let r = p / sigma;
      let r_sq = dot(r, r);
      if r_sq > 9.0 || t <= 0.0 {
        return primitive_miss();
      }
      var hit = primitive_world_hit(ray, t, -local.direction, in.orientation);
      hit.coverage = exp(-0.5 * r_sq);
      return hit;
    }
    case PARTICLE_SHAPE_CIRCLE: {
      return primitive_billboard_hit(in, ray, false);
    }
    case PARTICLE_SHAPE_SQUARE: {
      return primitive_billboard_hit(in, ray, true);
    }
    case PARTICLE_SHAPE_SUPERQUADRIC: {
      let local = primitive_local_ray(in, ray);
      let half = size * 0.5;
      let t = primitive_superquadric_t(local.origin, local.direction, half, in.primary.xy);
      if t <= 0.0 {
        return primitive_miss();
      }
      let p = local.origin + local.direction * t;
      return primitive_world_hit(ray, t, primitive_superquadric_normal(p, half, in.primary.xy),
                       in.orientation);
    }
    default: {
      let t = ray_sphere(ray.direction, in.center - ray.origin, radius);
      if t <= 0.0 {
        return primitive_miss();
      }
      var hit: PrimitiveHit;
      hit.t = t;
      hit.world = ray.origin + ray.direction * t;
      hit.normal = normalize(hit.world - in.center);
      hit.coverage = 1.0;
      return hit;
    }
  }
}

fn primitive_view_depth(view: vec3<f32>) -> f32 {
  let clip = frame.proj * vec4<f32>(view, 1.0);
  return clip.z / clip.w;
}

fn primitive_view_normal(world: vec3<f32>) -> vec3<f32> {
  return normalize((frame.view * vec4<f32>(world, 0.0)).xyz);
}

fn primitive_gbuffer(in: PrimitiveVarying, hit: PrimitiveHit) -> PrimitiveGbuffer {
  if hit.t <= 0.0 || in.color.a < PRIMITIVE_OPAQUE_ALPHA {
    discard;
  }
  let entity = in.metadata.x & 0x0fffffffu;
  let n = primitive_view_normal(hit.normal);
  let view = (frame.view * vec4<f32>(hit.world, 1.0)).xyz;
  var out: PrimitiveGbuffer;
  out.albedo_material = vec4<f32>(in.color.rgb, PRIMITIVE_MATERIAL);
  out.normal_roughness = vec4<f32>(encode_shading_frame(n, canonical_tangent(n)),
                                   varied_roughness(entity, PRIMITIVE_ROUGHNESS));
  out.entity_id = entity;
  out.resident_page = in.metadata.y;
  out.motion = screen_motion(hit.world, hit.world + (in.previous - in.center));
  out.depth = primitive_view_depth(view);
  return out;
}

fn primitive_transparent(in: PrimitiveVarying, hit: PrimitiveHit) -> OitOutput {
  let n = primitive_view_normal(select(vec3<f32>(0.0, 0.0, 1.0), hit.normal, hit.t > 0.0));
  // Taken before any fragment leaves.
  let variance = normal_variance(n);
  let alpha = in.color.a * hit.coverage;
  if hit.t <= 0.0 || in.color.a >= PRIMITIVE_OPAQUE_ALPHA || alpha <= PRIMITIVE_MIN_CONTRIBUTION {
    discard;
  }
  let entity = in.metadata.x & 0x0fffffffu;
  let view = (frame.view * vec4<f32>(hit.world, 1.0)).xyz;
  let lit = shade_surface_filtered(in.color.rgb, n, vec3<f32>(0.0),
                                   varied_roughness(entity, PRIMITIVE_ROUGHNESS),
                                   PRIMITIVE_MATERIAL, view, oit_occlusion(in.position), variance);
  return weighted_transparency(lit, alpha, primitive_view_depth(view));
}

