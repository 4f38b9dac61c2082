// The stages of the implicit molecular surface program: the slot quad and
// its ray span, the union and grid ray strategies, and the shading both
// share. The including shader declares `frame`, the atom bindings, the
// visual, material and transparency libraries and "surface/field.wgsl".

const SURFACE_INFINITY: f32 = 1.0e20;
const SURFACE_RAY_EPSILON: f32 = 1.0e-7;
const SURFACE_NORMAL_EPSILON_SQ: f32 = 1.0e-10;
const SURFACE_CAP_TINT: vec3<f32> = vec3<f32>(0.68, 0.76, 0.82);
const BVH_ESCAPE_END: u32 = 0xFFFFFFFFu;
const GRID_ROOT_BISECTIONS: u32 = 2u;
const GRID_STEP_FRACTION: f32 = 0.5;
const GRID_DISTANCE_SAFETY: f32 = 0.9;
const SURFACE_KIND_GAUSSIAN: u32 = 3u;
const SURFACE_STYLE_SOFT_UNION: u32 = 5u;
const OVERLAY_NORMAL_EPSILON_SQ: f32 = 1.0e-12;
const OVERLAY_DERIVATIVE_EPSILON: f32 = 1.0e-6;
const OVERLAY_CONTOUR_DARKEN: f32 = 0.5616;
const SOFT_UNION_SPAN: f32 = 2.0;

// No pipeline sets it: the overlay path is always compiled in.
override SCALAR_OVERLAY_ENABLED: bool = true;

// The final field (distance or density), its normals, and the scalar
// overlay volume; unfilterable, read with textureLoad and manual weights.
@group(2) @binding(10) var surface_grid: texture_3d<f32>;
@group(2) @binding(11) var surface_normals: texture_3d<f32>;
@group(2) @binding(12) var scalar_overlay_grid: texture_3d<f32>;

struct SurfaceVsOut {
  @builtin(position) position: vec4<f32>,
  // The model-space ray span, unnormalised so that linear interpolation in
  // screen space stays exact.
  @location(0) ray_origin: vec3<f32>,
  @location(1) ray_vector: vec3<f32>,
}

struct SurfaceRay {
  origin: vec3<f32>,
  direction: vec3<f32>,
  inverse_direction: vec3<f32>,
}

struct SurfaceHit {
  local_position: vec3<f32>,
  local_normal: vec3<f32>,
  compact_index: u32,
  valid: bool,
  cap: bool,
}

struct SurfaceBounds {
  low: vec2<f32>,
  high: vec2<f32>,
}

struct SurfaceFrame {
  world_position: vec3<f32>,
  view_position: vec3<f32>,
  world_normal: vec3<f32>,
  view_normal: vec3<f32>,
}

struct SurfaceFsOut {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) resident_page: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

fn surface_miss() -> SurfaceHit {
  return SurfaceHit(vec3<f32>(0.0), vec3<f32>(0.0, 0.0, 1.0), EMPTY_COMPACT_INDEX, false, false);
}

// How far a node's box grows to hold the surface around its atoms.
fn surface_node_padding(node: BvhNode) -> f32 {
  if representation.options.x == SURFACE_KIND_GAUSSIAN {
    return representation.surface.x;
  }
  let soft = select(0.0, 0.5, representation.options.w == SURFACE_STYLE_SOFT_UNION);
  return node_reach(node.max_radius.w, representation.surface.x) +
         abs(representation.surface.y) + soft;
}

// The NDC rectangle of the padded root box; the whole screen when a corner
// lies behind the eye.
fn surface_bounds() -> SurfaceBounds {
  let root = bvh_nodes[0];
  let pad = vec3<f32>(surface_node_padding(root));
  let lower = root.min_left.xyz - pad;
  let upper = root.max_radius.xyz + pad;
  var low = vec2<f32>(1.0e30);
  var high = vec2<f32>(-1.0e30);
  for (var i = 0u; i < 8u; i = i + 1u) {
    let pick = vec3<bool>((i & 1u) != 0u, (i & 2u) != 0u, (i & 4u) != 0u);
    let world = transform_point(model.model_to_world, select(lower, upper, pick));
    let clip = frame.view_proj * vec4<f32>(world, 1.0);
    if clip.w <= 0.0 {
      return SurfaceBounds(vec2<f32>(-1.0), vec2<f32>(1.0));
    }
    let ndc = clip.xy / clip.w;
    low = min(low, ndc);
    high = max(high, ndc);
  }
  return SurfaceBounds(clamp(low, vec2<f32>(-1.0), vec2<f32>(1.0)),
                       clamp(high, vec2<f32>(-1.0), vec2<f32>(1.0)));
}

// A point of NDC xy at device depth z in model space. The w of the
// unprojection keeps its sign, floored in magnitude.
fn surface_unproject(ndc: vec2<f32>, z: f32) -> vec3<f32> {
  let p = frame.inv_proj * vec4<f32>(ndc, z, 1.0);
  let w = select(-1.0, 1.0, p.w >= 0.0) * max(abs(p.w), 1.0e-7);
  let world = transform_point(frame.inv_view, p.xyz / w);
  return transform_point(model.world_to_model, world);
}

fn surface_vertex(vertex: u32) -> SurfaceVsOut {
  var corners = array<vec2<f32>, 6>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0),
                                    vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(1.0, 1.0));
  let bounds = surface_bounds();
  let ndc = mix(bounds.low, bounds.high, corners[min(vertex, 5u)]);
  // Reversed depth: 1 is the near plane.
  let near = surface_unproject(ndc, 1.0);
  let far = surface_unproject(ndc, 0.0);
  var out: SurfaceVsOut;
  out.position = vec4<f32>(ndc, 0.0, 1.0);
  out.ray_origin = near;
  out.ray_vector = far - near;
  return out;
}

fn surface_ray(in: SurfaceVsOut) -> SurfaceRay {
  let direction = normalize(in.ray_vector);
  return SurfaceRay(in.ray_origin, direction, vec3<f32>(1.0) / direction);
}

// Slab test: (near, far), empty when near > far.
fn ray_box(ray: SurfaceRay, lower: vec3<f32>, upper: vec3<f32>) -> vec2<f32> {
  let a = (lower - ray.origin) * ray.inverse_direction;
  let b = (upper - ray.origin) * ray.inverse_direction;
  let near = min(a, b);
  let far = max(a, b);
  return vec2<f32>(max(max(near.x, near.y), near.z), min(min(far.x, far.y), far.z));
}

// The interval clipped by the representation's world-space planes; ray
// parameters are the same in model and world space (affine map).
fn clipped_local_interval(ray: SurfaceRay, interval: vec2<f32>) -> ClipInterval {
  let origin = transform_point(model.model_to_world, ray.origin);
  let direction = transform_direction(model.model_to_world, ray.direction);
  return clip_interval(representation.clip_planes, representation.clip_meta, origin, direction,
                       interval.x, interval.y);
}

// A cap faces out of the kept side: the negated plane normal in model space.
fn local_clip_normal(plane: u32) -> vec3<f32> {
  var planes = representation.clip_planes;
  let n = -planes[min(plane, CLIP_MAX_PLANES - 1u)].xyz;
  return normalize(transpose(model.model_to_world) * vec4<f32>(n, 0.0)).xyz;
}

// The escape link of a node in the threaded hierarchy.
fn surface_escape(node: u32) -> u32 {
  let nodes = visual_counts.atom_bvh_nodes;
  let indices = visual_counts.atom_bvh_indices;
  return bvh_indices[indices - nodes + node];
}

fn atom_centre_of(compact: u32) -> vec3<f32> {
  return atom_coordinate(atoms[compact].entity_id & BVH_INDEX_MASK);
}

// Union strategy: the nearest hit of the spheres of radius (scale x r +
// probe, as the records hold it or grown to it, + isolevel) along the ray,
// by a stackless walk over escape links, keeping the four nearest hits for
// the soft union of style 5.
fn intersect_union_surface(ray: SurfaceRay) -> SurfaceHit {
  let probe = representation.surface.x;
  let inflation = record_probe_growth(probe) + representation.surface.y;
  let nodes = visual_counts.atom_bvh_nodes;
  if nodes == 0u || visual_counts.atom_bvh_indices < nodes {
    return surface_miss();
  }
  let root = bvh_nodes[0];
  let root_pad = vec3<f32>(surface_node_padding(root));
  let clipped =
      clipped_local_interval(ray, ray_box(ray, root.min_left.xyz - root_pad, root.max_radius.xyz + root_pad));
  if !clipped.valid {
    return surface_miss();
  }
  let t_min = max(clipped.t0, 0.0);
  let t_max = clipped.t1;
  if t_min > t_max {
    return surface_miss();
  }
  // A cut face, where the clipped ray starts inside the surface.
  if representation.clip_meta.y != 0u && clipped.entry_plane != CLIP_NO_PLANE &&
     clipped.t0 >= 0.0 {
    let point = ray.origin + ray.direction * clipped.t0;
    let s = union_sample(point, probe);
    if s.compact != EMPTY_COMPACT_INDEX && s.distance <= representation.surface.y {
      return SurfaceHit(point, local_clip_normal(clipped.entry_plane), s.compact, true, true);
    }
  }
  let soft = probe > 0.0 && representation.options.w == SURFACE_STYLE_SOFT_UNION;
  let span = select(0.0, SOFT_UNION_SPAN, soft);
  var hit_t = array<f32, 4>(SURFACE_INFINITY, SURFACE_INFINITY, SURFACE_INFINITY, SURFACE_INFINITY);
  var hit_atom = array<u32, 4>(EMPTY_COMPACT_INDEX, EMPTY_COMPACT_INDEX, EMPTY_COMPACT_INDEX,
                               EMPTY_COMPACT_INDEX);
  var node = 0u;
  // A well-formed walk visits each node at most once.
  for (var steps = 0u; steps < nodes && node != BVH_ESCAPE_END && node < nodes;
       steps = steps + 1u) {
    let bounds = bvh_nodes[node];
    let pad = vec3<f32>(surface_node_padding(bounds));
    let box = ray_box(ray, bounds.min_left.xyz - pad, bounds.max_radius.xyz + pad);
    let escape = surface_escape(node);
    if box.x > box.y || box.y < t_min || box.x > min(hit_t[0] + span, t_max) {
      node = escape;
      continue;
    }
    let word = bitcast<u32>(bounds.min_left.w);
    let count = word >> BVH_COUNT_SHIFT;
    let first = word & BVH_INDEX_MASK;
    if count == 0u {
      node = first;
      continue;
    }
    for (var k = 0u; k < count; k = k + 1u) {
      let row = bvh_indices[first + k];
      let compact = field_compact_row(row);
      if compact == EMPTY_COMPACT_INDEX {
        continue;
      }
      let radius = atoms[compact].radius + inflation;
      if radius <= SURFACE_RAY_EPSILON {
        continue;
      }
      let offset = ray.origin - field_atom_centre(row);
      let b = dot(offset, ray.direction);
      let disc = b * b - (dot(offset, offset) - radius * radius);
      if disc < 0.0 {
        continue;
      }
      let root_disc = sqrt(disc);
      var t = -b - root_disc;
      if t < t_min {
        t = -b + root_disc;
      }
      if t < t_min || t > t_max {
        continue;
      }
      // Insert into the sorted four; ties keep the earlier hit.
      var carry_t = t;
      var carry_atom = compact;
      for (var j = 0u; j < 4u; j = j + 1u) {
        if carry_t < hit_t[j] {
          let held_t = hit_t[j];
          let held_atom = hit_atom[j];
          hit_t[j] = carry_t;
          hit_atom[j] = carry_atom;
          carry_t = held_t;
          carry_atom = held_atom;
        }
      }
    }
    node = escape;
  }
  if hit_atom[0] == EMPTY_COMPACT_INDEX {
    return surface_miss();
  }
  let blended = soft && hit_atom[1] != EMPTY_COMPACT_INDEX;
  var t = hit_t[0];
  if blended {
    for (var j = 1u; j < 4u; j = j + 1u) {
      if hit_t[j] >= SURFACE_INFINITY {
        break;
      }
      let h = max(span - abs(t - hit_t[j]), 0.0);
      t = min(t, hit_t[j]) - h * h / (4.0 * span);
    }
  }
  let point = ray.origin + ray.direction * t;
  let first_radius = max(atoms[hit_atom[0]].radius + inflation, SURFACE_RAY_EPSILON);
  var normal = (point - atom_centre_of(hit_atom[0])) / first_radius;
  if blended {
    var sum = normal;
    var weights = 1.0;
    for (var j = 1u; j < 4u; j = j + 1u) {
      if hit_atom[j] == EMPTY_COMPACT_INDEX {
        break;
      }
      let r = max(atoms[hit_atom[j]].radius + inflation, SURFACE_RAY_EPSILON);
      let w = 1.0 - smoothstep(0.0, span, hit_t[j] - hit_t[0]);
      sum = sum + w * (point - atom_centre_of(hit_atom[j])) / r;
      weights = weights + w;
    }
    normal = normalize(sum / weights);
  }
  return SurfaceHit(point, normal, hit_atom[0], true, false);
}

// Outside is positive for every kind.
fn grid_level_value(field: f32) -> f32 {
  if representation.options.x == SURFACE_KIND_GAUSSIAN {
    return representation.surface.y - field;
  }
  return field - representation.surface.y;
}

fn grid_surface_field(p: vec3<f32>) -> f32 {
  return field_trilinear(surface_grid, field_grid_coordinate(p), representation.grid_size.xyz);
}

fn grid_level(p: vec3<f32>) -> f32 {
  return grid_level_value(grid_surface_field(p));
}

// A lower bound of the distance to the surface from a level, for the step
// only: the level itself for distances; for densities the distance between
// the Gaussian shells of the density and of the isolevel.
fn grid_empty_distance(field: f32) -> f32 {
  if representation.options.x == SURFACE_KIND_GAUSSIAN {
    let density = max(field, 1.0e-8);
    let iso = max(representation.surface.y, 1.0e-8);
    return max((sqrt(max(-2.0 * log(density), 0.0)) - sqrt(max(-2.0 * log(iso), 0.0))) *
                   representation.surface.z,
               0.0);
  }
  return max(grid_level_value(field), 0.0);
}

// The exact nearest selected atom surface: the colour and the pick of a
// grid hit, whatever the grid's resolution. Records are read as drawn; a
// probe they hold is the same for every atom and leaves the order as it is.
fn surface_nearest_atom(point: vec3<f32>) -> u32 {
  let nodes = visual_counts.atom_bvh_nodes;
  if nodes == 0u || visual_counts.atom_bvh_indices < nodes {
    return EMPTY_COMPACT_INDEX;
  }
  let reach_probe = select(0.0, representation.surface.x,
                           representation.options.x == SURFACE_KIND_ACCESSIBLE);
  // A Gaussian surface is owned by the nearest centre: its radius scale is
  // 0, so node bounds hold no radius, and neither may the atoms.
  let radius_weight = select(1.0, 0.0, representation.options.x == SURFACE_KIND_GAUSSIAN);
  var best = SURFACE_INFINITY;
  var owner = EMPTY_COMPACT_INDEX;
  var node = 0u;
  for (var steps = 0u; steps < nodes && node != BVH_ESCAPE_END && node < nodes;
       steps = steps + 1u) {
    let bounds = bvh_nodes[node];
    let escape = surface_escape(node);
    let bound = distance_to_box(point, bounds.min_left.xyz, bounds.max_radius.xyz) -
                node_reach(bounds.max_radius.w, reach_probe);
    if bound > best {
      node = escape;
      continue;
    }
    let word = bitcast<u32>(bounds.min_left.w);
    let count = word >> BVH_COUNT_SHIFT;
    let first = word & BVH_INDEX_MASK;
    if count == 0u {
      node = first;
      continue;
    }
    for (var k = 0u; k < count; k = k + 1u) {
      let row = bvh_indices[first + k];
      let compact = field_compact_row(row);
      if compact == EMPTY_COMPACT_INDEX {
        continue;
      }
      let d = length(point - field_atom_centre(row)) - atoms[compact].radius * radius_weight;
      if d < best {
        best = d;
        owner = compact;
      }
    }
    node = escape;
  }
  return owner;
}

// The root inside a bracket (level > 0 at low, <= 0 at high): one
// interpolated step, then bisections; always on the inside.
fn grid_refine_hit(ray: SurfaceRay, low_t: f32, high_t: f32, low_level: f32,
                   high_level: f32) -> f32 {
  var low = low_t;
  var high = high_t;
  let fraction = clamp(low_level / max(low_level - high_level, 1.0e-8), 0.1, 0.9);
  let candidate = mix(low, high, fraction);
  if grid_level(ray.origin + ray.direction * candidate) > 0.0 {
    low = candidate;
  } else {
    high = candidate;
  }
  for (var i = 0u; i < GRID_ROOT_BISECTIONS; i = i + 1u) {
    let middle = 0.5 * (low + high);
    if grid_level(ray.origin + ray.direction * middle) > 0.0 {
      low = middle;
    } else {
      high = middle;
    }
  }
  return high;
}

fn grid_interpolated_normal(p: vec3<f32>) -> vec3<f32> {
  let size = representation.grid_size.xyz;
  let c = field_grid_coordinate(p);
  let last = vec3<f32>(max(size, vec3<u32>(2u)) - vec3<u32>(2u));
  let lower = min(floor(c), last);
  let f = c - lower;
  let i = vec3<i32>(lower);
  let n000 = textureLoad(surface_normals, i, 0).xyz;
  let n100 = textureLoad(surface_normals, i + vec3<i32>(1, 0, 0), 0).xyz;
  let n010 = textureLoad(surface_normals, i + vec3<i32>(0, 1, 0), 0).xyz;
  let n110 = textureLoad(surface_normals, i + vec3<i32>(1, 1, 0), 0).xyz;
  let n001 = textureLoad(surface_normals, i + vec3<i32>(0, 0, 1), 0).xyz;
  let n101 = textureLoad(surface_normals, i + vec3<i32>(1, 0, 1), 0).xyz;
  let n011 = textureLoad(surface_normals, i + vec3<i32>(0, 1, 1), 0).xyz;
  let n111 = textureLoad(surface_normals, i + vec3<i32>(1, 1, 1), 0).xyz;
  return mix(mix(mix(n000, n100, f.x), mix(n010, n110, f.x), f.y),
             mix(mix(n001, n101, f.x), mix(n011, n111, f.x), f.y), f.z);
}

fn grid_resolved_hit(point: vec3<f32>) -> SurfaceHit {
  let nearest = surface_nearest_atom(point);
  if nearest == EMPTY_COMPACT_INDEX {
    return surface_miss();
  }
  var normal = grid_interpolated_normal(point);
  if dot(normal, normal) >= SURFACE_NORMAL_EPSILON_SQ {
    normal = normalize(normal);
  } else {
    normal = normalize(point - atom_centre_of(nearest));
  }
  return SurfaceHit(point, normal, nearest, true, false);
}

// Grid strategy: march the field from the clipped grid interval, stepping
// by the empty-space bound (at least half a cell, at most two cells for a
// density), and refine the first sign change.
fn intersect_grid_surface(ray: SurfaceRay) -> SurfaceHit {
  let size = vec3<f32>(representation.grid_size.xyz);
  let lower = representation.grid_min.xyz;
  let upper = lower + representation.grid_cell.xyz * (size - vec3<f32>(1.0));
  let clipped = clipped_local_interval(ray, ray_box(ray, lower, upper));
  if !clipped.valid {
    return surface_miss();
  }
  var t = max(clipped.t0, 0.0);
  let t_max = clipped.t1;
  if t > t_max {
    return surface_miss();
  }
  if representation.clip_meta.y != 0u && clipped.entry_plane != CLIP_NO_PLANE &&
     clipped.t0 >= 0.0 {
    let point = ray.origin + ray.direction * clipped.t0;
    if grid_level(point) <= 0.0 {
      let nearest = surface_nearest_atom(point);
      if nearest != EMPTY_COMPACT_INDEX {
        return SurfaceHit(point, local_clip_normal(clipped.entry_plane), nearest, true, true);
      }
    }
  }
  let cell = representation.grid_cell.xyz;
  let cell_min = min(min(cell.x, cell.y), cell.z);
  let min_step = GRID_STEP_FRACTION * cell_min;
  let gaussian = representation.options.x == SURFACE_KIND_GAUSSIAN;
  let max_step = 2.0 * cell_min;
  var previous_t = t;
  var previous_level = SURFACE_INFINITY;
  for (var step = 0u; step < representation.options.y; step = step + 1u) {
    let field = grid_surface_field(ray.origin + ray.direction * t);
    let level = grid_level_value(field);
    if level <= 0.0 {
      var root = t;
      if previous_level > 0.0 && previous_t < t {
        root = grid_refine_hit(ray, previous_t, t, previous_level, level);
      }
      return grid_resolved_hit(ray.origin + ray.direction * root);
    }
    previous_t = t;
    previous_level = level;
    var advance = max(GRID_DISTANCE_SAFETY * grid_empty_distance(field), min_step);
    if gaussian {
      advance = min(advance, max_step);
    }
    t = t + advance;
    if t > t_max {
      return surface_miss();
    }
  }
  return surface_miss();
}

fn surface_frame(hit: SurfaceHit) -> SurfaceFrame {
  let world = transform_point(model.model_to_world, hit.local_position);
  let world_normal =
      normalize((transpose(model.world_to_model) * vec4<f32>(hit.local_normal, 0.0)).xyz);
  let view = camera_view_position(world);
  let view_normal = transform_direction(frame.view, world_normal);
  return SurfaceFrame(world, view, world_normal, view_normal);
}

// The overlay ramp at the hit, sampled a little off the surface along the
// normal; the base colour outside the overlay grid. The derivative is taken
// before any early return.
fn scalar_overlay_color(base: vec4<f32>, world: vec3<f32>, world_normal: vec3<f32>) -> vec4<f32> {
  let n = world_normal / sqrt(max(dot(world_normal, world_normal), OVERLAY_NORMAL_EPSILON_SQ));
  let sample = world + n * representation.overlay_visual.y;
  let voxel = (representation.overlay_world_to_voxel * vec4<f32>(sample, 1.0)).xyz;
  let size = representation.overlay_size.xyz;
  let top = vec3<f32>(max(size, vec3<u32>(1u)) - vec3<u32>(1u));
  let value = field_trilinear(scalar_overlay_grid, clamp(voxel, vec3<f32>(0.0), top), size);
  let width = max(fwidth(value) * representation.overlay_domain.w, OVERLAY_DERIVATIVE_EPSILON) *
              representation.overlay_visual.x;
  if any(voxel < vec3<f32>(0.0)) || any(voxel > top) || representation.overlay_size.w == 0u {
    return base;
  }
  let domain = representation.overlay_domain;
  let colors = representation.overlay_colors;
  var color = vec4<f32>(0.0);
  if value <= domain.y {
    color = mix(colors[0], colors[1], clamp((value - domain.x) * representation.overlay_visual.z, 0.0, 1.0));
  } else {
    color = mix(colors[1], colors[2], clamp((value - domain.y) * representation.overlay_visual.w, 0.0, 1.0));
  }
  if domain.w > 0.0 {
    let phase = abs(fract((value - domain.y) * domain.w + 0.5) - 0.5);
    let line = 1.0 - smoothstep(width, 1.75 * width, phase);
    color = vec4<f32>(color.rgb * (1.0 - line * OVERLAY_CONTOUR_DARKEN), color.a);
  }
  return vec4<f32>(color.rgb, base.a);
}

// The coverage of the surface pattern at the hit: 1 for solid, soft union
// and caps; otherwise the lattice lines, dots or mesh in the plane of the
// normal's dominant axis, their width held to a few pixels.
fn surface_pattern_weight(hit: SurfaceHit, view_position: vec3<f32>) -> f32 {
  let style = representation.options.w;
  if style == 0u || style == SURFACE_STYLE_SOFT_UNION || hit.cap {
    return 1.0;
  }
  let n = abs(hit.local_normal);
  let p = hit.local_position;
  var coordinates = p.xy;
  if n.x >= n.y && n.x >= n.z {
    coordinates = p.yz;
  } else if n.y >= n.z {
    coordinates = p.xz;
  }
  let spacing = representation.visual.y;
  let cell = abs(fract(coordinates / spacing + vec2<f32>(0.5)) - vec2<f32>(0.5));
  let world_per_pixel = 2.0 * max(-view_position.z, 1.0e-3) /
                        max(abs(frame.proj[1][1]) * frame.viewport.y, 1.0e-3);
  let width = clamp(world_per_pixel * representation.visual.z / spacing, 0.002, 0.24);
  if style == 2u {
    let radius = min(1.8 * width, 0.32);
    return 1.0 - smoothstep(radius, 1.45 * radius, length(cell));
  }
  var edge = min(cell.x, cell.y);
  if style == 4u {
    edge = min(edge, abs(fract((coordinates.x + coordinates.y) / spacing + 0.5) - 0.5));
  }
  return 1.0 - smoothstep(width, 1.65 * width, edge);
}

struct SurfaceShade {
  frame: SurfaceFrame,
  visual: VisualFragmentResult,
  weight: f32,
  entity_id: u32,
}

fn surface_shade(hit: SurfaceHit) -> SurfaceShade {
  let atom = atoms[hit.compact_index];
  let f = surface_frame(hit);
  var base = atom_fragment_color(unpack4x8unorm(atom.color), atom.semantic, atom.entity_id);
  if SCALAR_OVERLAY_ENABLED {
    base = scalar_overlay_color(base, f.world_position, f.world_normal);
  }
  if hit.cap {
    base = vec4<f32>(base.rgb * SURFACE_CAP_TINT, base.a);
  }
  let weight = surface_pattern_weight(hit, f.view_position);
  let style = representation.options.w;
  if style == 3u {
    base = vec4<f32>(base.rgb * mix(0.76, 1.08, weight), base.a);
  }
  let visual = visual_fragment(atom.entity_id, base, hit.local_position, f.world_position,
                               f.world_normal);
  return SurfaceShade(f, visual, weight, atom.entity_id);
}

fn surface_discards_pattern(hit: SurfaceHit, weight: f32) -> bool {
  let style = representation.options.w;
  return style != 0u && style != 3u && style != SURFACE_STYLE_SOFT_UNION && !hit.cap &&
         weight <= 0.01;
}

fn surface_opaque_output(ray: SurfaceRay, hit: SurfaceHit) -> SurfaceFsOut {
  if !hit.valid {
    discard;
  }
  let shade = surface_shade(hit);
  if surface_discards_pattern(hit, shade.weight) || !shade.visual.visible {
    discard;
  }
  let f = shade.frame;
  let visual = shade.visual;
  let row = atom_source_row(atoms[hit.compact_index]);
  let previous_local =
      hit.local_position + atom_previous_coordinate(row) - atom_coordinate(row);
  let previous_world = transform_point(model.previous_model_to_world, previous_local);
  var out: SurfaceFsOut;
  out.albedo_material =
      vec4<f32>(visual.color.rgb + visual.emission, visual_gbuffer_payload(visual));
  out.normal_roughness = vec4<f32>(
      encode_shading_frame(f.view_normal, canonical_tangent(f.view_normal)), visual.roughness);
  out.entity_id = pick_local_row(shade.entity_id);
  out.resident_page = model_pick_page(shade.entity_id);
  out.motion = screen_motion(f.world_position, previous_world);
  out.depth = camera_view_depth(f.view_position);
  return out;
}

fn surface_transparent_output(position: vec4<f32>, ray: SurfaceRay,
                              hit: SurfaceHit) -> OitOutput {
  if !hit.valid {
    discard;
  }
  let shade = surface_shade(hit);
  if surface_discards_pattern(hit, shade.weight) || !shade.visual.visible {
    discard;
  }
  let f = shade.frame;
  let visual = shade.visual;
  let style = representation.options.w;
  var opacity = visual.color.a;
  if style == 3u {
    opacity = opacity * mix(0.20, 1.0, shade.weight);
  } else if (style == 1u || style == 2u || style == 4u) && !hit.cap {
    opacity = opacity * shade.weight;
  }
  let lit = shade_molecule(visual.color.rgb, f.view_normal, visual.roughness,
                           visual_material_payload(visual), f.view_position,
                           oit_occlusion(position)) + visual.emission;
  return weighted_transparency(lit, opacity, camera_view_depth(f.view_position));
}
