// Branch-free dynamic relation endpoint resolution.
// Module "dynamic relation resolver": one dispatch resolves one homogeneous
// stream of resolver records, every record of which has the same start and
// end kind, so each entry point below computes its two end points without a
// per-row branch on the kind. The two world-space points are written into
// the record's own glyph row; its widths, periods and styles stay.
//
// Sources are u32 words holding f32 bits: three per point or atom, eight per
// rigid transform (translation xyz, scale w, then a unit quaternion xyzw).
// A source bound from a storage-aligned offset below its data carries the
// distance to its first element in its configuration: for an atom source,
// words in picking_style.w; for a rigid source, 32-byte records in
// picking_style.w (source A) and in the bits of bounds.w (source B). Those
// fields are 0 wherever a source is bound at its own start.
#include "intersect/quaternion.wgsl"
#include "scene/interaction_row.wgsl"

struct RelationResolverGpu {
  start: vec4<f32>,
  end: vec4<f32>,
  // x: glyph row written, y: relation within its batch
  output: vec4<u32>,
  reserved: vec4<u32>,
}

struct SourceModel {
  model_to_world: mat4x4<f32>,
}

struct RigidSourceConfig {
  counts: vec4<u32>,
  picking_style: vec4<u32>,
  // x: point interpolation weight; y * z: rigid interpolation weight
  bounds: vec4<f32>,
}

@group(1) @binding(0) var<storage, read> relation_resolvers: array<RelationResolverGpu>;
@group(1) @binding(1) var<storage, read> start_source_a: array<u32>;
@group(1) @binding(2) var<storage, read> end_source_a: array<u32>;
@group(1) @binding(3) var<storage, read_write> relation_output: array<InteractionGpu>;
@group(1) @binding(4) var<uniform> start_model: SourceModel;
@group(1) @binding(5) var<uniform> end_model: SourceModel;
@group(1) @binding(6) var<storage, read> start_source_b: array<u32>;
@group(1) @binding(7) var<storage, read> end_source_b: array<u32>;
@group(1) @binding(8) var<uniform> start_config: RigidSourceConfig;
@group(1) @binding(9) var<uniform> end_config: RigidSourceConfig;

const RIGID_WORDS: u32 = 8u;

struct RigidFrame {
  translation_scale: vec4<f32>,
  rotation: vec4<f32>,
}

fn source_row(payload: vec4<f32>) -> u32 {
  return bitcast<u32>(payload.w);
}

// Mixes two transforms by `alpha` along the shorter arc: q and -q are the
// same rotation, and mixing towards the far one would swing the long way
// round (through a near-zero quaternion at the half-way point).
fn rigid_point(payload: vec4<f32>, a: RigidFrame, b: RigidFrame, alpha: f32) -> vec3<f32> {
  let b_rotation = select(b.rotation, -b.rotation, dot(a.rotation, b.rotation) < 0.0);
  let t = mix(a.translation_scale, b.translation_scale, alpha);
  let q = normalize(mix(a.rotation, b_rotation, alpha));
  return t.xyz + rotate_vector(q, payload.xyz * t.w);
}

// One function per endpoint side and kind: the storage bindings are named
// directly, since WGSL passes no storage pointers into functions.

fn start_world(payload: vec4<f32>) -> vec3<f32> {
  return payload.xyz;
}

fn end_world(payload: vec4<f32>) -> vec3<f32> {
  return payload.xyz;
}

fn start_point(payload: vec4<f32>) -> vec3<f32> {
  let w = 3u * source_row(payload);
  let a = vec3<f32>(bitcast<f32>(start_source_a[w]), bitcast<f32>(start_source_a[w + 1u]),
                    bitcast<f32>(start_source_a[w + 2u]));
  let b = vec3<f32>(bitcast<f32>(start_source_b[w]), bitcast<f32>(start_source_b[w + 1u]),
                    bitcast<f32>(start_source_b[w + 2u]));
  return mix(a, b, start_config.bounds.x);
}

fn end_point(payload: vec4<f32>) -> vec3<f32> {
  let w = 3u * source_row(payload);
  let a = vec3<f32>(bitcast<f32>(end_source_a[w]), bitcast<f32>(end_source_a[w + 1u]),
                    bitcast<f32>(end_source_a[w + 2u]));
  let b = vec3<f32>(bitcast<f32>(end_source_b[w]), bitcast<f32>(end_source_b[w + 1u]),
                    bitcast<f32>(end_source_b[w + 2u]));
  return mix(a, b, end_config.bounds.x);
}

fn start_atom(payload: vec4<f32>) -> vec3<f32> {
  let w = start_config.picking_style.w + 3u * source_row(payload);
  let local = vec3<f32>(bitcast<f32>(start_source_a[w]), bitcast<f32>(start_source_a[w + 1u]),
                        bitcast<f32>(start_source_a[w + 2u]));
  return (start_model.model_to_world * vec4<f32>(local, 1.0)).xyz;
}

fn end_atom(payload: vec4<f32>) -> vec3<f32> {
  let w = end_config.picking_style.w + 3u * source_row(payload);
  let local = vec3<f32>(bitcast<f32>(end_source_a[w]), bitcast<f32>(end_source_a[w + 1u]),
                        bitcast<f32>(end_source_a[w + 2u]));
  return (end_model.model_to_world * vec4<f32>(local, 1.0)).xyz;
}

fn start_frame_a(record: u32) -> RigidFrame {
  let w = RIGID_WORDS * record;
  return RigidFrame(
      vec4<f32>(bitcast<f32>(start_source_a[w]), bitcast<f32>(start_source_a[w + 1u]),
                bitcast<f32>(start_source_a[w + 2u]), bitcast<f32>(start_source_a[w + 3u])),
      vec4<f32>(bitcast<f32>(start_source_a[w + 4u]), bitcast<f32>(start_source_a[w + 5u]),
                bitcast<f32>(start_source_a[w + 6u]), bitcast<f32>(start_source_a[w + 7u])));
}

fn start_frame_b(record: u32) -> RigidFrame {
  let w = RIGID_WORDS * record;
  return RigidFrame(
      vec4<f32>(bitcast<f32>(start_source_b[w]), bitcast<f32>(start_source_b[w + 1u]),
                bitcast<f32>(start_source_b[w + 2u]), bitcast<f32>(start_source_b[w + 3u])),
      vec4<f32>(bitcast<f32>(start_source_b[w + 4u]), bitcast<f32>(start_source_b[w + 5u]),
                bitcast<f32>(start_source_b[w + 6u]), bitcast<f32>(start_source_b[w + 7u])));
}

fn end_frame_a(record: u32) -> RigidFrame {
  let w = RIGID_WORDS * record;
  return RigidFrame(
      vec4<f32>(bitcast<f32>(end_source_a[w]), bitcast<f32>(end_source_a[w + 1u]),
                bitcast<f32>(end_source_a[w + 2u]), bitcast<f32>(end_source_a[w + 3u])),
      vec4<f32>(bitcast<f32>(end_source_a[w + 4u]), bitcast<f32>(end_source_a[w + 5u]),
                bitcast<f32>(end_source_a[w + 6u]), bitcast<f32>(end_source_a[w + 7u])));
}

fn end_frame_b(record: u32) -> RigidFrame {
  let w = RIGID_WORDS * record;
  return RigidFrame(
      vec4<f32>(bitcast<f32>(end_source_b[w]), bitcast<f32>(end_source_b[w + 1u]),
                bitcast<f32>(end_source_b[w + 2u]), bitcast<f32>(end_source_b[w + 3u])),
      vec4<f32>(bitcast<f32>(end_source_b[w + 4u]), bitcast<f32>(end_source_b[w + 5u]),
                bitcast<f32>(end_source_b[w + 6u]), bitcast<f32>(end_source_b[w + 7u])));
}

fn start_rigid(payload: vec4<f32>) -> vec3<f32> {
  let row = source_row(payload);
  let a = start_frame_a(start_config.picking_style.w + row);
  let b = start_frame_b(bitcast<u32>(start_config.bounds.w) + row);
  return rigid_point(payload, a, b, start_config.bounds.y * start_config.bounds.z);
}

fn end_rigid(payload: vec4<f32>) -> vec3<f32> {
  let row = source_row(payload);
  let a = end_frame_a(end_config.picking_style.w + row);
  let b = end_frame_b(bitcast<u32>(end_config.bounds.w) + row);
  return rigid_point(payload, a, b, end_config.bounds.y * end_config.bounds.z);
}

// The record of this invocation; above 65,535 workgroups the dispatch has a
// second row, and every record is still reached exactly once.
fn record_index(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.x + id.y * groups.x * 64u;
}

// Only the xyz of the two points move; widths and periods stay.
fn write_points(row: u32, start: vec3<f32>, end: vec3<f32>) {
  let start_width = relation_output[row].start_width;
  let end_period = relation_output[row].end_period;
  relation_output[row].start_width = vec4<f32>(start, start_width.w);
  relation_output[row].end_period = vec4<f32>(end, end_period.w);
}

// Invocations past the stream's last record (the dispatch rounds up to 64),
// and a record naming no row of the table, write nothing: clamped access
// would otherwise land on some other row.
fn live_record(index: u32) -> bool {
  return index < arrayLength(&relation_resolvers) &&
         relation_resolvers[index].output.x < arrayLength(&relation_output);
}

@compute @workgroup_size(64)
fn resolve_world_world(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_world(r.start), end_world(r.end));
}

@compute @workgroup_size(64)
fn resolve_world_point(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_world(r.start), end_point(r.end));
}

@compute @workgroup_size(64)
fn resolve_world_atom(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_world(r.start), end_atom(r.end));
}

@compute @workgroup_size(64)
fn resolve_world_rigid(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_world(r.start), end_rigid(r.end));
}

@compute @workgroup_size(64)
fn resolve_point_world(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_point(r.start), end_world(r.end));
}

@compute @workgroup_size(64)
fn resolve_point_point(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_point(r.start), end_point(r.end));
}

@compute @workgroup_size(64)
fn resolve_point_atom(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_point(r.start), end_atom(r.end));
}

@compute @workgroup_size(64)
fn resolve_point_rigid(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_point(r.start), end_rigid(r.end));
}

@compute @workgroup_size(64)
fn resolve_atom_world(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_atom(r.start), end_world(r.end));
}

@compute @workgroup_size(64)
fn resolve_atom_point(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_atom(r.start), end_point(r.end));
}

@compute @workgroup_size(64)
fn resolve_atom_atom(@builtin(global_invocation_id) id: vec3<u32>,
                     @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_atom(r.start), end_atom(r.end));
}

@compute @workgroup_size(64)
fn resolve_atom_rigid(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_atom(r.start), end_rigid(r.end));
}

@compute @workgroup_size(64)
fn resolve_rigid_world(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_rigid(r.start), end_world(r.end));
}

@compute @workgroup_size(64)
fn resolve_rigid_point(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_rigid(r.start), end_point(r.end));
}

@compute @workgroup_size(64)
fn resolve_rigid_atom(@builtin(global_invocation_id) id: vec3<u32>,
                      @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_rigid(r.start), end_atom(r.end));
}

@compute @workgroup_size(64)
fn resolve_rigid_rigid(@builtin(global_invocation_id) id: vec3<u32>,
                       @builtin(num_workgroups) groups: vec3<u32>) {
  let i = record_index(id, groups);
  if !live_record(i) {
    return;
  }
  let r = relation_resolvers[i];
  write_points(r.output.x, start_rigid(r.start), end_rigid(r.end));
}
