// Module "paged structure chunks": the resident chunks of paged datasets.
// Trajectory windows interpolate chunk coordinates in place; the cull keeps
// whole 64-row clusters into a bounded arena of visible rows, points from
// index 0 and spacefill from the points' row total; the draws expand each
// visible row into a six-vertex quad that writes the chunk's picking page
// and the row local to it.
//
// The compute entry points bind the group "paged structure chunks"
// (bindings 0-4, 6, 7), the draws the group "paged structure chunk drawing"
// (2, 5, 8): the coordinate arena and the visible rows are written by one
// and read by the other, and the draws take their arguments from the command
// arena the cull counts into.
#include "frame.wgsl"
#include "intersect/interval.wgsl"
#include "intersect/quad.wgsl"
#include "material/shading_frame.wgsl"
#include "paged/common.wgsl"

struct PlacementRecord {
  model_to_world: mat4x4<f32>,
  coordinate_base: u32,
  radius_base: u32,
  cluster_base: u32,
  cluster_count: u32,
  local_rows: u32,
  pick_page: u32,
  color: u32,
  representation: u32,
  size: f32,
  cluster_padding: f32,
  dynamic_coordinates: u32,
  padding: u32,
}

// Padded with scalars so that the stride stays the host's 32 bytes.
struct TrajectoryWindow {
  output_base: u32,
  start_base: u32,
  end_base: u32,
  count: u32,
  interpolation: f32,
  padding_a: u32,
  padding_b: u32,
  padding_c: u32,
}

struct VisibleRecord {
  placement: u32,
  local_row: u32,
}

struct IndirectCommand {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

@group(1) @binding(0) var<storage, read_write> paged_coordinates: array<f32>;
@group(1) @binding(1) var<storage, read> paged_clusters: array<vec4<f32>>;
@group(1) @binding(2) var<storage, read> paged_placements: array<PlacementRecord>;
@group(1) @binding(3) var<storage, read_write> paged_visible_out: array<VisibleRecord>;
@group(1) @binding(4) var<storage, read_write> paged_commands: array<IndirectCommand, 2>;
@group(1) @binding(5) var<storage, read> paged_visible: array<VisibleRecord>;
@group(1) @binding(6) var<storage, read> trajectory_frames: array<f32>;
@group(1) @binding(7) var<storage, read> trajectory_windows: array<TrajectoryWindow>;
@group(1) @binding(8) var<storage, read> paged_render_coordinates: array<f32>;

const PAGED_CLUSTER_ROWS: u32 = 64u;
const PAGED_MIN_VIEW_DEPTH: f32 = 1.0e-6;

// ---- Trajectory windows: one workgroup row per window, a lane per row.

@compute @workgroup_size(64)
fn interpolate_paged_trajectory(@builtin(workgroup_id) group: vec3<u32>,
                                @builtin(num_workgroups) groups: vec3<u32>,
                                @builtin(local_invocation_index) lane: u32) {
  let windows = arrayLength(&trajectory_windows);
  let id = unfold_paged_group(group, groups, windows);
  if id.row >= windows {
    return;
  }
  let window = trajectory_windows[id.row];
  let row = id.column * PAGED_CLUSTER_ROWS + lane;
  if row >= window.count {
    return;
  }
  for (var k = 0u; k < 3u; k++) {
    let start = trajectory_frames[window.start_base + 3u * row + k];
    let end = trajectory_frames[window.end_base + 3u * row + k];
    paged_coordinates[window.output_base + 3u * row + k] = mix(start, end, window.interpolation);
  }
}

// ---- Culling.

@compute @workgroup_size(1)
fn reset_paged_chunks(@builtin(workgroup_id) group: vec3<u32>) {
  if group.x < 2u {
    atomicStore(&paged_commands[group.x].instance_count, 0u);
  }
}

// The cluster's bounding sphere against the side planes; no depth test.
fn paged_cluster_visible(placement: PlacementRecord, cluster: u32) -> bool {
  let bound = paged_clusters[placement.cluster_base + cluster];
  let world = paged_transform_point(placement.model_to_world, bound.xyz);
  let view = frame.view * vec4<f32>(world, 1.0);
  let clip = frame.proj * view;
  if clip.w <= 0.0 {
    return false;
  }
  let radius = (bound.w + placement.cluster_padding) * paged_largest_axis(placement.model_to_world);
  let projected = radius * max(abs(frame.proj[0].x), abs(frame.proj[1].y)) /
                  max(abs(view.z), PAGED_MIN_VIEW_DEPTH);
  let ndc = clip.xy / clip.w;
  return abs(ndc.x) <= 1.0 + projected && abs(ndc.y) <= 1.0 + projected;
}

var<workgroup> cluster_rows: u32;
var<workgroup> cluster_first: u32;

// One workgroup per (cluster, placement): lane 0 decides for all 64 rows
// and reserves them with one atomic add, then every lane writes its row.
@compute @workgroup_size(64)
fn cull_paged_chunks(@builtin(workgroup_id) group: vec3<u32>,
                     @builtin(num_workgroups) groups: vec3<u32>,
                     @builtin(local_invocation_index) lane: u32) {
  let placements = arrayLength(&paged_placements);
  let id = unfold_paged_group(group, groups, placements);
  if id.row >= placements {
    return;
  }
  let cluster = id.column;
  if lane == 0u {
    let placement = paged_placements[id.row];
    var rows = 0u;
    var first = 0u;
    let used_clusters = (placement.local_rows + PAGED_CLUSTER_ROWS - 1u) / PAGED_CLUSTER_ROWS;
    let present = cluster < placement.cluster_count && cluster < used_clusters &&
                  placement.representation < 2u;
    // Moving coordinates leave the cluster bounds behind: such a chunk is
    // kept whole.
    if present &&
       (placement.dynamic_coordinates != 0u || paged_cluster_visible(placement, cluster)) {
      rows = min(PAGED_CLUSTER_ROWS, placement.local_rows - PAGED_CLUSTER_ROWS * cluster);
      let command = placement.representation;
      first = paged_commands[command].first_instance +
              atomicAdd(&paged_commands[command].instance_count, rows);
    }
    cluster_rows = rows;
    cluster_first = first;
  }
  workgroupBarrier();
  if lane < cluster_rows {
    let index = cluster_first + lane;
    if index < arrayLength(&paged_visible_out) {
      paged_visible_out[index] = VisibleRecord(id.row, PAGED_CLUSTER_ROWS * cluster + lane);
    }
  }
}

// ---- Draws.

fn paged_row_position(placement: PlacementRecord, local_row: u32) -> vec3<f32> {
  let i = placement.coordinate_base + 3u * local_row;
  let local = vec3<f32>(paged_render_coordinates[i], paged_render_coordinates[i + 1u],
                        paged_render_coordinates[i + 2u]);
  return paged_transform_point(placement.model_to_world, local);
}

struct PagedPointVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) corner: vec2<f32>,
  @location(1) @interpolate(flat) color: vec4<f32>,
  // local row, picking page
  @location(2) @interpolate(flat) ids: vec2<u32>,
}

@vertex
fn paged_point_vertex(@builtin(vertex_index) vertex: u32,
                      @builtin(instance_index) instance: u32) -> PagedPointVarying {
  let visible = paged_visible[instance];
  let placement = paged_placements[visible.placement];
  let clip = frame.view_proj * vec4<f32>(paged_row_position(placement, visible.local_row), 1.0);
  let corner = quad_corner(vertex);
  // `size` pixels across: a pixel is 2 / width of NDC, scaled back to clip.
  let offset = corner * placement.size * frame.viewport.zw * clip.w;
  var out: PagedPointVarying;
  out.position = vec4<f32>(clip.xy + offset, clip.zw);
  out.corner = corner;
  out.color = unpack4x8unorm(placement.color);
  out.ids = vec2<u32>(visible.local_row, placement.pick_page);
  return out;
}

struct PagedPointOut {
  @location(0) albedo_material: vec4<f32>,
  @location(1) normal_roughness: vec4<f32>,
  @location(2) entity_id: u32,
  @location(3) structure_id: u32,
  @location(4) motion: vec2<f32>,
}

@fragment
fn paged_point_fragment(in: PagedPointVarying) -> PagedPointOut {
  if dot(in.corner, in.corner) > 1.0 {
    discard;
  }
  var out: PagedPointOut;
  out.albedo_material = vec4<f32>(in.color.rgb, 0.0);
  out.normal_roughness = vec4<f32>(0.5, 0.5, 1.0, 0.7);
  out.entity_id = in.ids.x;
  out.structure_id = in.ids.y;
  out.motion = vec2<f32>(0.0);
  return out;
}

struct PagedSphereVarying {
  @builtin(position) position: vec4<f32>,
  // the view-plane point of the quad corner
  @location(0) ray_xy: vec2<f32>,
  @location(1) @interpolate(flat) center_radius: vec4<f32>,
  @location(2) @interpolate(flat) color: vec4<f32>,
  // local row, picking page
  @location(3) @interpolate(flat) ids: vec2<u32>,
}

// The instance is the visible index itself: the spacefill command's first
// instance is where the spacefill rows start.
@vertex
fn paged_spacefill_vertex(@builtin(vertex_index) vertex: u32,
                          @builtin(instance_index) instance: u32) -> PagedSphereVarying {
  let visible = paged_visible[instance];
  let placement = paged_placements[visible.placement];
  let center = (frame.view * vec4<f32>(paged_row_position(placement, visible.local_row), 1.0)).xyz;
  let radius = paged_render_coordinates[placement.radius_base + visible.local_row] *
               placement.size * paged_largest_axis(placement.model_to_world);
  var half_size = vec2<f32>(radius);
  if frame.projection_kind.x <= 0.5 {
    half_size = sphere_quad_half_extent(center, radius);
  }
  let view = vec3<f32>(center.xy + quad_corner(vertex) * half_size, center.z);
  var out: PagedSphereVarying;
  out.position = frame.proj * vec4<f32>(view, 1.0);
  out.ray_xy = view.xy;
  out.center_radius = vec4<f32>(center, radius);
  out.color = unpack4x8unorm(placement.color);
  out.ids = vec2<u32>(visible.local_row, placement.pick_page);
  return out;
}

@fragment
fn paged_spacefill_fragment(in: PagedSphereVarying) -> PagedSurfaceOut {
  let center = in.center_radius.xyz;
  let radius = in.center_radius.w;
  let ortho = frame.projection_kind.x > 0.5;
  let origin = select(vec3<f32>(0.0), vec3<f32>(in.ray_xy, 0.0), ortho);
  let dir = select(vec3<f32>(in.ray_xy, center.z), vec3<f32>(0.0, 0.0, -1.0), ortho);
  let t = nearest_positive_interval(ray_sphere_interval(dir, center - origin, radius));
  if !(t > 0.0) || !(radius > 0.0) {
    discard;
  }
  let hit = origin + t * dir;
  return paged_surface(in.color, (hit - center) / radius, in.ids.x, in.ids.y, hit);
}
