// The bond stages: capsules intersected exactly per fragment, and wires of
// constant pixel width. The including shader declares `frame` and includes
// the atom bindings, the quad helpers, the intervals and the motion library.

const BOND_CAP_TINT: vec3<f32> = vec3<f32>(0.68, 0.76, 0.82);
const BOND_LINE_NORMAL: vec3<f32> = vec3<f32>(0.0, 0.0, 1.0);
const BOND_LINE_AXIS_EPSILON_SQ: f32 = 1.0e-8;
const BOND_AXIS_EPSILON_SQ: f32 = 1.0e-12;
// Floor of the nearest bond depth for the quad extent.
const BOND_MIN_VIEW_DEPTH: f32 = 1.0e-4;
// A visible-bond entry that hides its wire.
const HIDDEN_WIRE_BOND: u32 = 0xffffffffu;

// Both ends of a bond: view positions, motions, colours and entity ids.
struct BondEnds {
  view_a: vec3<f32>,
  view_b: vec3<f32>,
  ndc_a: vec2<f32>,
  ndc_b: vec2<f32>,
  atom_a: AtomRecord,
  atom_b: AtomRecord,
  row_a: u32,
  row_b: u32,
}

fn bond_ends(bond: BondRecord) -> BondEnds {
  var ends: BondEnds;
  ends.atom_a = atoms[bond.atom_a];
  ends.atom_b = atoms[bond.atom_b];
  ends.row_a = atom_source_row(ends.atom_a);
  ends.row_b = atom_source_row(ends.atom_b);
  ends.view_a = camera_view_position(atom_position(ends.row_a));
  ends.view_b = camera_view_position(atom_position(ends.row_b));
  let clip_a = camera_view_clip(ends.view_a);
  let clip_b = camera_view_clip(ends.view_b);
  ends.ndc_a = clip_a.xy / clip_a.w;
  ends.ndc_b = clip_b.xy / clip_b.w;
  return ends;
}

fn bond_motion(row: u32) -> vec2<f32> {
  return screen_motion(atom_position(row), previous_atom_position(row));
}

// The visual entity of a point along the bond: the nearer atom's.
fn bond_visual_entity(along: f32, entity_a: u32, entity_b: u32) -> u32 {
  return select(entity_b, entity_a, along < 0.5);
}

struct BondFsOut {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

fn bond_gbuffer(visual: VisualFragmentResult, normal: vec3<f32>, entity_id: u32,
                motion: vec2<f32>, depth: f32) -> BondFsOut {
  var out: BondFsOut;
  out.albedo_material =
      vec4<f32>(visual.color.rgb + visual.emission, visual_gbuffer_payload(visual));
  out.normal_roughness =
      vec4<f32>(encode_canonical_shading_frame(normal), visual.roughness);
  out.entity_id = pick_local_row(entity_id);
  out.resident_page = model_pick_page(entity_id);
  out.motion = motion;
  out.depth = depth;
  return out;
}

fn bond_visual(entity: u32, color: vec4<f32>, view: vec3<f32>,
               view_normal: vec3<f32>) -> VisualFragmentResult {
  let world = camera_world_position(view);
  return visual_fragment(entity, color, visual_local_position(world), world,
                         visual_world_normal(view_normal));
}

// ---- Capsules.

struct CapsuleVarying {
  @builtin(position) position: vec4<f32>,
  // perspective: ray direction xy at z = -1; orthographic: ray origin xy
  @location(0) ray_xy: vec2<f32>,
  @location(1) @interpolate(flat) a_radius: vec4<f32>,
  // end B and 1 / |B - A|^2
  @location(2) @interpolate(flat) b_inverse_length_sq: vec4<f32>,
  @location(3) @interpolate(flat) color_a: vec4<f32>,
  @location(4) @interpolate(flat) color_difference: vec4<f32>,
  // motion of A, motion of B minus motion of A
  @location(5) @interpolate(flat) motion: vec4<f32>,
  @location(6) @interpolate(flat) inverse_radius: f32,
  // bond entity id, atom A's, atom B's
  @location(7) @interpolate(flat) ids: vec3<u32>,
}

fn capsule_vertex(vertex: u32, instance: u32) -> CapsuleVarying {
  var out: CapsuleVarying;
  out.ray_xy = vec2<f32>(0.0);
  out.a_radius = vec4<f32>(0.0);
  out.b_inverse_length_sq = vec4<f32>(0.0);
  out.color_a = vec4<f32>(0.0);
  out.color_difference = vec4<f32>(0.0);
  out.motion = vec4<f32>(0.0);
  out.inverse_radius = 0.0;
  out.ids = vec3<u32>(0u);
  let bond = bonds[visible_bonds[instance]];
  var radius = abs(bond.radius);
  // Also catches a radius of -0 and NaN: such a bond draws nothing.
  if !(radius > 0.0) {
    out.position = vec4<f32>(0.0, 0.0, -1.0, 1.0);
    return out;
  }
  let ends = bond_ends(bond);
  if visual_counts.visual_enabled != 0u {
    radius = radius * 2.0 * (atom_visual_geometry(ends.row_a).z +
                             atom_visual_geometry(ends.row_b).z);
  }
  let ortho = frame.projection_kind.x > 0.5;
  // A conservative bound from the nearest point of the bond.
  var s = radius;
  if !ortho {
    s = radius / max(min(-ends.view_a.z, -ends.view_b.z) - radius, BOND_MIN_VIEW_DEPTH);
  }
  let focal = vec2<f32>(frame.proj[0][0], frame.proj[1][1]);
  let e = abs(focal) * s;
  let lo = min(ends.ndc_a, ends.ndc_b) - e;
  let hi = max(ends.ndc_a, ends.ndc_b) + e;
  let ndc = mix(lo, hi, quad_uv(vertex));
  out.position = vec4<f32>(ndc, 0.0, 1.0);
  if ortho {
    out.ray_xy = (ndc - frame.proj[3].xy) / focal;
  } else {
    out.ray_xy = (ndc + frame.proj[2].xy) / focal;
  }
  if vertex == 0u || vertex == 3u {
    let axis = ends.view_b - ends.view_a;
    out.a_radius = vec4<f32>(ends.view_a, radius);
    out.b_inverse_length_sq =
        vec4<f32>(ends.view_b, 1.0 / max(dot(axis, axis), BOND_AXIS_EPSILON_SQ));
    out.color_a = unpack4x8unorm(ends.atom_a.color);
    out.color_difference = unpack4x8unorm(ends.atom_b.color) - out.color_a;
    let motion_a = bond_motion(ends.row_a);
    out.motion = vec4<f32>(motion_a, bond_motion(ends.row_b) - motion_a);
    out.inverse_radius = 1.0 / radius;
    out.ids = vec3<u32>(bond.entity_id, ends.atom_a.entity_id, ends.atom_b.entity_id);
  }
  return out;
}

struct CapsuleHit {
  // the ray parameter; <= 0 is a miss
  t: f32,
  view: vec3<f32>,
  along: f32,
  normal: vec3<f32>,
  cap: bool,
}

// Every fragment takes this whole path (a miss has t <= 0), so that
// callers may take derivatives of the normal before they discard.
fn capsule_hit(in: CapsuleVarying) -> CapsuleHit {
  let ortho = frame.projection_kind.x > 0.5;
  let origin = select(vec3<f32>(0.0), vec3<f32>(in.ray_xy, 0.0), ortho);
  let dir = select(vec3<f32>(in.ray_xy, -1.0), vec3<f32>(0.0, 0.0, -1.0), ortho);
  let a = in.a_radius.xyz;
  let b = in.b_inverse_length_sq.xyz;
  let interval = ray_capsule_interval(dir, a - origin, b - origin, in.a_radius.w);
  // Without planes this is the nearest positive hit of the interval.
  let clipped = representation_primitive_hit(frame.inv_view, origin, dir, interval);
  var hit: CapsuleHit;
  hit.t = select(-1.0, clipped.t, clipped.hit);
  hit.view = origin + hit.t * dir;
  let axis = b - a;
  hit.along = clamp(dot(hit.view - a, axis) * in.b_inverse_length_sq.w, 0.0, 1.0);
  let nearest = a + axis * hit.along;
  hit.normal = representation_hit_normal(clipped, frame.view,
                                         (hit.view - nearest) * in.inverse_radius);
  hit.cap = clipped.cap;
  return hit;
}

fn capsule_appearance(in: CapsuleVarying, hit: CapsuleHit) -> VisualFragmentResult {
  var color = in.color_a + in.color_difference * hit.along;
  if hit.cap {
    color = vec4<f32>(color.rgb * BOND_CAP_TINT, color.a);
  }
  return bond_visual(bond_visual_entity(hit.along, in.ids.y, in.ids.z), color, hit.view,
                     hit.normal);
}

// ---- Wires.

struct LineVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) @interpolate(flat) view_a: vec3<f32>,
  @location(1) @interpolate(flat) view_axis: vec3<f32>,
  // pixel A, pixel axis
  @location(2) @interpolate(flat) pixels: vec4<f32>,
  @location(3) @interpolate(flat) color_a: vec4<f32>,
  @location(4) @interpolate(flat) color_difference: vec4<f32>,
  @location(5) @interpolate(flat) motion: vec4<f32>,
  // 1 / |pixel axis|^2, (width / 2)^2
  @location(6) @interpolate(flat) metrics: vec2<f32>,
  @location(7) @interpolate(flat) ids: vec3<u32>,
}

fn line_vertex(vertex: u32, instance: u32) -> LineVarying {
  var out: LineVarying;
  out.view_a = vec3<f32>(0.0);
  out.view_axis = vec3<f32>(0.0);
  out.pixels = vec4<f32>(0.0);
  out.color_a = vec4<f32>(0.0);
  out.color_difference = vec4<f32>(0.0);
  out.motion = vec4<f32>(0.0);
  out.metrics = vec2<f32>(0.0);
  out.ids = vec3<u32>(HIDDEN_WIRE_BOND);
  let entry = visible_bonds[instance];
  if entry == HIDDEN_WIRE_BOND {
    out.position = vec4<f32>(2.0, 2.0, 0.0, 1.0);
    return out;
  }
  let bond = bonds[entry];
  let ends = bond_ends(bond);
  var width = representation.visual.w;
  if visual_counts.visual_enabled != 0u {
    width = width * 2.0 * (atom_visual_geometry(ends.row_a).w +
                           atom_visual_geometry(ends.row_b).w);
  }
  let grow = width * frame.viewport.zw;
  let lo = min(ends.ndc_a, ends.ndc_b) - grow;
  let hi = max(ends.ndc_a, ends.ndc_b) + grow;
  out.position = vec4<f32>(mix(lo, hi, quad_uv(vertex)), 0.0, 1.0);
  if vertex == 0u || vertex == 3u {
    let half_size = frame.viewport.xy * vec2<f32>(0.5, -0.5);
    let pixel_a = ends.ndc_a * half_size + frame.viewport.xy * 0.5;
    let pixel_axis = (ends.ndc_b - ends.ndc_a) * half_size;
    out.view_a = ends.view_a;
    out.view_axis = ends.view_b - ends.view_a;
    out.pixels = vec4<f32>(pixel_a, pixel_axis);
    out.color_a = unpack4x8unorm(ends.atom_a.color);
    out.color_difference = unpack4x8unorm(ends.atom_b.color) - out.color_a;
    let motion_a = bond_motion(ends.row_a);
    out.motion = vec4<f32>(motion_a, bond_motion(ends.row_b) - motion_a);
    out.metrics = vec2<f32>(1.0 / max(dot(pixel_axis, pixel_axis), BOND_LINE_AXIS_EPSILON_SQ),
                            0.25 * width * width);
    out.ids = vec3<u32>(bond.entity_id, ends.atom_a.entity_id, ends.atom_b.entity_id);
  }
  return out;
}

// The point of the wire under a fragment; `inside` is false beyond half the
// width from the axis or outside a clip plane.
struct LineHit {
  inside: bool,
  along: f32,
  view: vec3<f32>,
}

fn line_hit(in: LineVarying) -> LineHit {
  let pixel_a = in.pixels.xy;
  let pixel_axis = in.pixels.zw;
  let along = clamp(dot(in.position.xy - pixel_a, pixel_axis) * in.metrics.x, 0.0, 1.0);
  let offset = in.position.xy - (pixel_a + pixel_axis * along);
  let view = in.view_a + in.view_axis * along;
  var inside = dot(offset, offset) <= in.metrics.y;
  if representation_clip_count() != 0u {
    inside = inside && representation_point_visible(camera_world_position(view));
  }
  return LineHit(inside, along, view);
}

fn line_appearance(in: LineVarying, hit: LineHit) -> VisualFragmentResult {
  return bond_visual(bond_visual_entity(hit.along, in.ids.y, in.ids.z),
                     in.color_a + in.color_difference * hit.along, hit.view, BOND_LINE_NORMAL);
}
