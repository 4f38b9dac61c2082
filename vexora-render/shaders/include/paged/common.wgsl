// What both paged programs share: the workgroup of a folded dispatch, the
// placement transform helpers and the opaque G-buffer output.
//
// A folded dispatch runs columns (clusters, bond groups, row groups) along
// x and rows (placements, windows) along y; both overflow into z once they
// pass what one dimension takes, row layers fastest. The host folds by the
// same rule (fold_paged_dispatch).

struct FoldedGroup {
  column: u32,
  row: u32,
}

// `rows` is the record count the program reads as its bound array length;
// it is at least one, since a binding is never empty.
fn unfold_paged_group(group: vec3<u32>, groups: vec3<u32>, rows: u32) -> FoldedGroup {
  let row_layers = (max(rows, 1u) - 1u) / groups.y + 1u;
  return FoldedGroup(group.x + groups.x * (group.z / row_layers),
                     group.y + groups.y * (group.z % row_layers));
}

fn paged_transform_point(m: mat4x4<f32>, p: vec3<f32>) -> vec3<f32> {
  return m[0].xyz * p.x + m[1].xyz * p.y + m[2].xyz * p.z + m[3].xyz;
}

// How much the placement transform stretches a length at most: the longest
// of its three axes.
fn paged_largest_axis(m: mat4x4<f32>) -> f32 {
  return max(length(m[0].xyz), max(length(m[1].xyz), length(m[2].xyz)));
}

// Device depth of a view-space point (reversed: near 1, far 0).
fn paged_view_depth(view: vec3<f32>) -> f32 {
  let clip = frame.proj * vec4<f32>(view, 1.0);
  return clip.z / clip.w;
}

// The G-buffer of an opaque paged fragment with its exact depth.
struct PagedSurfaceOut {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) structure_id: u32,
  @location(4) motion: vec2<f32>,
  @builtin(frag_depth) depth: f32,
}

// Paged surfaces are shaded with one roughness, no material payload and no
// motion (their coordinates keep no previous frame).
const PAGED_SURFACE_ROUGHNESS: f32 = 0.45;

fn paged_surface(color: vec4<f32>, normal: vec3<f32>, local_row: u32, page: u32,
                 view_hit: vec3<f32>) -> PagedSurfaceOut {
  var out: PagedSurfaceOut;
  out.albedo_material = vec4<f32>(color.rgb, 0.0);
  out.normal_roughness =
      vec4<f32>(encode_shading_frame(normal, canonical_tangent(normal)), PAGED_SURFACE_ROUGHNESS);
  out.entity_id = local_row;
  out.structure_id = page;
  out.motion = vec2<f32>(0.0);
  out.depth = clamp(paged_view_depth(view_hit), 0.0, 1.0);
  return out;
}
