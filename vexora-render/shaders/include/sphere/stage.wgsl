// The sphere impostor's stages: a quad around each visible atom, and per
// fragment the exact ray-sphere hit. The including shader declares `frame`
// and includes the atom bindings, the quad helpers and the intervals.

// A ray direction shorter than this misses.
const SPHERE_RAY_EPSILON_SQ: f32 = 1.0e-12;
// Floor of the transparent edge transition.
const SPHERE_SOFTNESS_EPSILON: f32 = 1.0e-6;
const SPHERE_CAP_TINT: vec3<f32> = vec3<f32>(0.68, 0.76, 0.82);

struct SphereVarying {
  @builtin(position) position: vec4<f32>,
  // the view-plane point of the quad corner, interpolated
  @location(0) ray_xy: vec2<f32>,
  @location(1) @interpolate(flat) center_radius: vec4<f32>,
  @location(2) @interpolate(flat) color: vec4<f32>,
  // opaque: previous world position minus current world centre
  @location(3) @interpolate(flat) previous_offset: vec3<f32>,
  // inverse radius, edge softness in pixels (transparent)
  @location(4) @interpolate(flat) inverse_radius_softness: vec2<f32>,
  // entity id, semantic word
  @location(5) @interpolate(flat) ids: vec2<u32>,
}

fn sphere_vertex(vertex: u32, instance: u32, transparent: bool) -> SphereVarying {
  let atom = atoms[visible_atoms[instance]];
  let row = atom_source_row(atom);
  let world = atom_position(row);
  let center = camera_view_position(world);
  let scale = 4.0 * atom_visual_geometry(row).z;
  let radius = atom.radius * scale;
  var half_size = vec2<f32>(radius);
  if frame.projection_kind.x <= 0.5 {
    half_size = sphere_quad_half_extent(center, radius);
  }
  let view = vec3<f32>(center.xy + quad_corner(vertex) * half_size, center.z);
  var out: SphereVarying;
  out.position = camera_view_clip(view);
  out.ray_xy = view.xy;
  out.center_radius = vec4<f32>(center, radius);
  out.color = vec4<f32>(0.0);
  out.previous_offset = vec3<f32>(0.0);
  out.inverse_radius_softness = vec2<f32>(0.0);
  out.ids = vec2<u32>(0u);
  // Flat data comes from the first vertex of each triangle.
  if vertex == 0u || vertex == 3u {
    out.color = unpack4x8unorm(atom.color);
    out.inverse_radius_softness.x = 1.0 / max(atom.radius * scale, 1.0e-6);
    out.ids = vec2<u32>(atom.entity_id, atom.semantic);
    if transparent {
      out.inverse_radius_softness.y = f32(atom.semantic >> 24u) * ATOM_SOFTNESS_SCALE;
    } else {
      out.previous_offset = previous_atom_position(row) - world;
    }
  }
  return out;
}

// The view ray of a fragment: through the quad point from the eye, or
// straight down -Z from the view plane when orthographic.
struct SphereRay {
  origin: vec3<f32>,
  dir: vec3<f32>,
  interval: vec2<f32>,
  // squared distance of the centre from the ray
  perpendicular_sq: f32,
}

// Branch-free up to the interval, so that callers can take derivatives of
// what it gives before they discard.
fn sphere_ray(in: SphereVarying) -> SphereRay {
  let center = in.center_radius.xyz;
  let radius = in.center_radius.w;
  var ray: SphereRay;
  let ortho = frame.projection_kind.x > 0.5;
  ray.origin = select(vec3<f32>(0.0), vec3<f32>(in.ray_xy, 0.0), ortho);
  ray.dir = select(vec3<f32>(in.ray_xy, center.z), vec3<f32>(0.0, 0.0, -1.0), ortho);
  let c = center - ray.origin;
  let d = dot(ray.dir, ray.dir);
  let cd = dot(c, ray.dir);
  let c_sq = dot(c, c);
  let disc = cd * cd - d * (c_sq - radius * radius);
  let root = sqrt(max(disc, 0.0));
  let safe_d = max(d, SPHERE_RAY_EPSILON_SQ);
  let hit = vec2<f32>((cd - root) / safe_d, (cd + root) / safe_d);
  ray.interval = select(miss_interval(), hit, d > SPHERE_RAY_EPSILON_SQ && disc >= 0.0);
  ray.perpendicular_sq = max(c_sq - cd * cd / safe_d, 0.0);
  return ray;
}

// A resolved hit: ray parameter (<= 0 is a miss), view normal, cap flag.
struct SphereHit {
  t: f32,
  normal: vec3<f32>,
  cap: bool,
}

fn sphere_hit_normal(in: SphereVarying, ray: SphereRay, t: f32) -> vec3<f32> {
  let hit = ray.origin + t * ray.dir;
  // The inverse radius makes the normal unit length without a normalise.
  return (hit - in.center_radius.xyz) * in.inverse_radius_softness.x;
}

fn sphere_resolve(in: SphereVarying, ray: SphereRay) -> SphereHit {
  let t = nearest_positive_interval(ray.interval);
  return SphereHit(t, sphere_hit_normal(in, ray, t), false);
}

fn sphere_resolve_clipped(in: SphereVarying, ray: SphereRay) -> SphereHit {
  let clipped = representation_primitive_hit(frame.inv_view, ray.origin, ray.dir, ray.interval);
  let t = select(-1.0, clipped.t, clipped.hit);
  let normal = representation_hit_normal(clipped, frame.view, sphere_hit_normal(in, ray, t));
  return SphereHit(t, normal, clipped.cap);
}

// The fragment's appearance at a resolved hit.
fn sphere_appearance(in: SphereVarying, view_hit: vec3<f32>,
                     hit: SphereHit) -> VisualFragmentResult {
  var base = atom_fragment_color(in.color, in.ids.y, in.ids.x);
  if hit.cap {
    base = vec4<f32>(base.rgb * SPHERE_CAP_TINT, base.a);
  }
  // Without a visual program the positions and normal below are not read:
  // a uniform branch leaves them out (they are taken before the call).
  if !atom_visual_enabled() {
    return visual_plain_result(base, representation.material);
  }
  let world = camera_world_position(view_hit);
  return visual_fragment(in.ids.x, base, visual_local_position(world), world,
                         visual_world_normal(hit.normal));
}

struct SphereFsOut {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

fn sphere_opaque(in: SphereVarying, ray: SphereRay, hit: SphereHit) -> SphereFsOut {
  if hit.t <= 0.0 {
    discard;
  }
  let view_hit = ray.origin + hit.t * ray.dir;
  let visual = sphere_appearance(in, view_hit, hit);
  if !visual.visible {
    discard;
  }
  var out: SphereFsOut;
  out.albedo_material =
      vec4<f32>(visual.color.rgb + visual.emission, visual_gbuffer_payload(visual));
  out.normal_roughness =
      vec4<f32>(encode_canonical_shading_frame(hit.normal), visual.roughness);
  out.entity_id = pick_local_row(in.ids.x);
  out.resident_page = model_pick_page(in.ids.x);
  out.motion = vec2<f32>(0.0);
  if frame_reads_motion() {
    let world = camera_world_position(view_hit);
    out.motion = screen_motion(world, world + in.previous_offset);
  }
  out.depth = stable_entity_depth(camera_view_depth(view_hit), in.ids.x);
  return out;
}

// Derivatives (edge width, normal variance) are taken here, before any
// fragment leaves.
fn sphere_transparent(in: SphereVarying, ray: SphereRay, hit: SphereHit) -> OitOutput {
  let closest = sqrt(ray.perpendicular_sq);
  let edge_width = fwidth(closest);
  let variance = normal_variance(hit.normal);
  if hit.t <= 0.0 {
    discard;
  }
  let view_hit = ray.origin + hit.t * ray.dir;
  let visual = sphere_appearance(in, view_hit, hit);
  if !visual.visible {
    discard;
  }
  let softness = max(in.inverse_radius_softness.y, visual.softness_pixels);
  var coverage = 1.0;
  if softness > 0.0 {
    let transition = max(edge_width * softness, SPHERE_SOFTNESS_EPSILON);
    coverage = smoothstep(0.0, transition, max(in.center_radius.w - closest, 0.0));
  }
  if coverage <= 0.0 {
    discard;
  }
  let lit = shade_surface_filtered(visual.color.rgb, hit.normal, vec3<f32>(0.0), visual.roughness,
                                   visual_material_payload(visual), view_hit,
                                   oit_occlusion(in.position), variance) + visual.emission;
  return weighted_transparency(lit, visual.color.a * coverage, camera_view_depth(view_hit));
}
