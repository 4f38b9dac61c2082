// The atom bindings of the per-representation group (group 2) and the
// position, camera and picking helpers of the atom programs. The including
// shader declares `frame`.
#include "scene/atom_record.wgsl"
#include "scene/model_uniforms.wgsl"
#include "scene/representation.wgsl"
#include "visual/program_types.wgsl"

// The 16-byte bond record.
struct BondRecord {
  atom_a: u32,
  atom_b: u32,
  // signed: the magnitude is the radius
  radius: f32,
  entity_id: u32,
}

struct VisualCullCounts {
  atoms: u32,
  bonds: u32,
  lod_enabled: u32,
  padding_b: u32,
  bond_break_length: f32,
  visual_enabled: u32,
  atom_bvh_nodes: u32,
  atom_bvh_indices: u32,
  bond_bvh_nodes: u32,
  bond_bvh_indices: u32,
}

@group(2) @binding(0) var<storage, read> atoms: array<AtomRecord>;
@group(2) @binding(1) var<storage, read> coords: array<f32>;
@group(2) @binding(2) var<uniform> model: ModelUniforms;
@group(2) @binding(3) var<storage, read> bonds: array<BondRecord>;
@group(2) @binding(4) var<storage, read> visible_atoms: array<u32>;
@group(2) @binding(5) var<storage, read> visible_bonds: array<u32>;
@group(2) @binding(13) var<storage, read> previous_coords: array<f32>;
@group(2) @binding(14) var<uniform> visual_counts: VisualCullCounts;
@group(2) @binding(16) var<storage, read> visual_results: array<u32>;
@group(2) @binding(20) var<uniform> visual_config: VisualConfig;

// Softness byte of the semantic word to pixels.
const ATOM_SOFTNESS_SCALE: f32 = 8.0 / 255.0;
const PICK_ROW_MASK: u32 = 0x0fffffffu;
const PICK_NO_PAGE: u32 = 0xffffffffu;

fn transform_point(m: mat4x4<f32>, p: vec3<f32>) -> vec3<f32> {
  return m[0].xyz * p.x + m[1].xyz * p.y + m[2].xyz * p.z + m[3].xyz;
}

fn transform_direction(m: mat4x4<f32>, d: vec3<f32>) -> vec3<f32> {
  return m[0].xyz * d.x + m[1].xyz * d.y + m[2].xyz * d.z;
}

fn camera_view_position(world: vec3<f32>) -> vec3<f32> {
  return transform_point(frame.view, world);
}

fn camera_view_clip(view: vec3<f32>) -> vec4<f32> {
  return frame.proj * vec4<f32>(view, 1.0);
}

// Device depth of a view-space point: only the z and w rows.
fn camera_view_depth(view: vec3<f32>) -> f32 {
  let p = frame.proj;
  let z = p[0].z * view.x + p[1].z * view.y + p[2].z * view.z + p[3].z;
  let w = p[0].w * view.x + p[1].w * view.y + p[2].w * view.z + p[3].w;
  return z / w;
}

fn camera_world_position(view: vec3<f32>) -> vec3<f32> {
  return transform_point(frame.inv_view, view);
}

fn camera_world_direction(view: vec3<f32>) -> vec3<f32> {
  return transform_direction(frame.inv_view, view);
}

fn camera_world_clip(world: vec3<f32>) -> vec4<f32> {
  return frame.view_proj * vec4<f32>(world, 1.0);
}

fn atom_source_row(atom: AtomRecord) -> u32 {
  return atom.entity_id & VISUAL_ENTITY_MASK;
}

fn atom_coordinate(row: u32) -> vec3<f32> {
  return vec3<f32>(coords[3u * row], coords[3u * row + 1u], coords[3u * row + 2u]);
}

fn atom_previous_coordinate(row: u32) -> vec3<f32> {
  return vec3<f32>(previous_coords[3u * row], previous_coords[3u * row + 1u],
                   previous_coords[3u * row + 2u]);
}

fn atom_visual_enabled() -> bool {
  return VISUAL_PROGRAM_ENABLED && visual_counts.visual_enabled != 0u;
}

// The world offset a visual program moves an atom by.
fn atom_visual_offset(row: u32) -> vec3<f32> {
  if !atom_visual_enabled() {
    return vec3<f32>(0.0);
  }
  return visual_result_offset(row);
}

// The geometry lane of an entity: visibility, softness / 8, radius scale / 4
// and width scale / 4; scales of 1 without a program.
fn atom_visual_geometry(row: u32) -> vec4<f32> {
  if visual_counts.visual_enabled == 0u {
    return vec4<f32>(1.0, 0.0, 0.25, 0.25);
  }
  // Without the per-entity lane the uniform values are read as they are:
  // packed to 8 bits, a scale of 1 (0.25) would come back as 1.0039 and
  // draw every styled sphere and bond slightly larger than the culling
  // (which reads byte 64 as 1) and the unstyled representation.
  if (visual_config.result_layout.x & VISUAL_RESULT_GEOMETRY) == 0u {
    return visual_config.uniform_geometry;
  }
  return unpack4x8unorm(visual_result_word(row, VISUAL_RESULT_GEOMETRY, 0u));
}

struct AtomMotionPositions {
  current: vec3<f32>,
  previous: vec3<f32>,
}

// Both world positions without the visual offset.
fn atom_motion_positions(row: u32) -> AtomMotionPositions {
  return AtomMotionPositions(transform_point(model.model_to_world, atom_coordinate(row)),
                             transform_point(model.previous_model_to_world,
                                             atom_previous_coordinate(row)));
}

fn atom_position(row: u32) -> vec3<f32> {
  return transform_point(model.model_to_world, atom_coordinate(row)) + atom_visual_offset(row);
}

fn previous_atom_position(row: u32) -> vec3<f32> {
  return transform_point(model.previous_model_to_world, atom_previous_coordinate(row)) +
         atom_visual_offset(row);
}

fn pick_local_row(entity_id: u32) -> u32 {
  return entity_id & PICK_ROW_MASK;
}

// The picking page token of the entity's kind (its top four bits).
fn model_pick_page(entity_id: u32) -> u32 {
  let kind = entity_id >> 28u;
  if kind < 4u {
    return model.pick_pages_a[kind];
  }
  if kind < 8u {
    return model.pick_pages_b[kind - 4u];
  }
  if kind < 12u {
    return model.pick_pages_c[kind - 8u];
  }
  return PICK_NO_PAGE;
}
