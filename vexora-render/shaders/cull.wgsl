// Module "cull": per-slot atom and bond visibility, screen-tile levels of
// detail and the instance counts of the slot's indirect draws. Atom entry
// points bind the "atom cull slot" layout, bond entry points the "bond cull
// slot" layout; each uses only the bindings of its layout.
#include "frame_uniforms.wgsl"
#include "scene/atom_record.wgsl"
#include "visual/program_types.wgsl"

struct BondRecord {
  atom_a: u32,
  atom_b: u32,
  radius: f32,
  entity_id: u32,
}

struct DrawArgs {
  vertex_count: u32,
  instance_count: atomic<u32>,
  first_vertex: u32,
  first_instance: u32,
}

// Written by the visibility cache; the hierarchy counts are not read here.
struct CullCounts {
  atoms: u32,
  bonds: u32,
  lod_enabled: u32,
  padding_b: u32,  // sampling stride of the points path
  bond_break_length: f32,
  visual_enabled: u32,
  atom_bvh_nodes: u32,
  atom_bvh_indices: u32,
  bond_bvh_nodes: u32,
  bond_bvh_indices: u32,
}

const ENTITY_ID_MASK: u32 = 0x1FFFFFFFu;
const VISIBLE_FLAG: u32 = 0x00010000u;
const TILE_SIZE: f32 = 8.0;
const MAX_LOD_RADIUS_PIXELS: f32 = 8.0;
const TILE_BITS: u32 = 18u;
const TILE_MASK: u32 = 262143u;
const DEPTH_LEVELS: f32 = 16383.0;
const POINT_INDEX_BITS_SMALL: u32 = 20u;
const POINT_INDEX_BITS_MEDIUM: u32 = 22u;
const POINT_INDEX_BITS_LARGE: u32 = 24u;
const CULLED: u32 = 0xFFFFFFFFu;
const NOT_COMPETING: u32 = 0xFFFFFFFFu;

@group(0) @binding(0) var<storage, read> input_atoms: array<AtomRecord>;
@group(0) @binding(1) var<storage, read> input_bonds: array<BondRecord>;
// [0, atoms): compacted visible atoms; [atoms, 2 atoms): the cache word of
// each atom.
@group(0) @binding(2) var<storage, read_write> output_atoms: array<u32>;
@group(0) @binding(3) var<storage, read_write> output_bonds: array<u32>;
@group(0) @binding(4) var<storage, read_write> atom_args: DrawArgs;
@group(0) @binding(5) var<storage, read_write> bond_args: DrawArgs;
@group(0) @binding(6) var<uniform> counts: CullCounts;
@group(0) @binding(7) var<uniform> frame: FrameUniforms;
@group(0) @binding(8) var<uniform> model_to_world: mat4x4<f32>;
@group(0) @binding(9) var<storage, read> coordinates: array<f32>;
@group(0) @binding(10) var<storage, read_write> tile_depth: array<atomic<u32>>;
@group(0) @binding(14) var<storage, read_write> visual_results: array<u32>;
@group(0) @binding(15) var<uniform> visual_config: VisualConfig;

// Workgroup compaction: a local slot per kept item, then one global add.
var<workgroup> kept_in_group: atomic<u32>;
var<workgroup> group_base: u32;

fn linear_index(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.x + id.y * groups.x * 64u;
}

fn tile_columns() -> u32 {
  return u32(ceil(frame.viewport.x / TILE_SIZE));
}

fn tile_count() -> u32 {
  return tile_columns() * u32(ceil(frame.viewport.y / TILE_SIZE));
}

fn cache_word(atom: u32) -> u32 {
  return output_atoms[counts.atoms + atom];
}

fn set_cache_word(atom: u32, value: u32) {
  output_atoms[counts.atoms + atom] = value;
}

// The atom's model-space position with its visual offset.
fn resolved_position(atom: AtomRecord) -> vec3<f32> {
  let e = atom.entity_id & ENTITY_ID_MASK;
  var local = vec3<f32>(coordinates[3u * e], coordinates[3u * e + 1u], coordinates[3u * e + 2u]);
  if counts.visual_enabled != 0u {
    local += visual_result_offset(e);
  }
  return local;
}

struct Projected {
  visible: bool,  // passes the flag, radius, program and depth tests
  clip: vec4<f32>,
  extent: vec2<f32>,  // clip-space half size of the radius
}

fn project(i: u32) -> Projected {
  var out: Projected;
  out.visible = false;
  let atom = input_atoms[i];
  if (atom.element_flags & VISIBLE_FLAG) == 0u || !(atom.radius > 0.0) {
    return out;
  }
  var radius = atom.radius;
  if counts.visual_enabled != 0u {
    let e = atom.entity_id & ENTITY_ID_MASK;
    let geometry =
        visual_result_word(e, VISUAL_RESULT_GEOMETRY, pack4x8unorm(visual_config.uniform_geometry));
    if (geometry & 0xFFu) == 0u {
      return out;
    }
    radius *= f32((geometry >> 16u) & 0xFFu) / 64.0;
  }
  // The placement is affine: the homogeneous row is implied.
  let world = (model_to_world * vec4<f32>(resolved_position(atom), 1.0)).xyz;
  let clip = frame.view_proj * vec4<f32>(world, 1.0);
  if clip.w <= 0.0 || clip.z < 0.0 || clip.z > clip.w {
    return out;
  }
  out.visible = true;
  out.clip = clip;
  out.extent = frame.projection_kind.yz * radius;
  return out;
}

fn is_visible(i: u32) -> bool {
  let p = project(i);
  return p.visible && abs(p.clip.x) <= p.clip.w + p.extent.x &&
         abs(p.clip.y) <= p.clip.w + p.extent.y;
}

struct Binned {
  visible: bool,
  tile: u32,
  depth: u32,
  lod: bool,  // competes for its tile
}

fn project_atom(i: u32) -> Binned {
  var out: Binned;
  out.visible = false;
  let p = project(i);
  if !p.visible {
    return out;
  }
  // Sampled point clouds keep only centres inside the clip square.
  let sampled = counts.lod_enabled == 2u;
  let margin = select(p.extent, vec2<f32>(0.0), sampled);
  if abs(p.clip.x) > p.clip.w + margin.x || abs(p.clip.y) > p.clip.w + margin.y {
    return out;
  }
  let viewport = frame.viewport.xy;
  let ndc = p.clip.xy / p.clip.w;
  let pixel = clamp((ndc * vec2<f32>(0.5, -0.5) + 0.5) * viewport, vec2<f32>(0.0),
                    max(viewport - 1.0, vec2<f32>(0.0)));
  out.visible = true;
  out.tile = u32(floor(pixel.y / TILE_SIZE)) * tile_columns() + u32(floor(pixel.x / TILE_SIZE));
  out.depth = u32(round(clamp(p.clip.z / p.clip.w, 0.0, 1.0) * DEPTH_LEVELS));
  let tiles_fit = tile_count() < TILE_MASK;
  if sampled {
    out.lod = tiles_fit;
  } else {
    let radius_pixels = max(p.extent.x / p.clip.w * viewport.x * 0.5,
                            p.extent.y / p.clip.w * viewport.y * 0.5);
    out.lod = radius_pixels <= MAX_LOD_RADIUS_PIXELS && tiles_fit;
  }
  return out;
}

// Index bits of a packed point-tile word for a set of `atoms` points.
fn point_index_bits(atoms: u32) -> u32 {
  if atoms <= (1u << 20u) {
    return POINT_INDEX_BITS_SMALL;
  }
  if atoms <= (1u << 22u) {
    return POINT_INDEX_BITS_MEDIUM;
  }
  return POINT_INDEX_BITS_LARGE;
}

fn over_break_length(bond: BondRecord) -> bool {
  let length = counts.bond_break_length;
  if !(length > 0.0) {
    return false;
  }
  let d = resolved_position(input_atoms[bond.atom_a]) - resolved_position(input_atoms[bond.atom_b]);
  return dot(d, d) > length * length;
}

fn endpoints_in_range(bond: BondRecord) -> bool {
  return bond.atom_a < counts.atoms && bond.atom_b < counts.atoms;
}

@compute @workgroup_size(1)
fn reset_cull() {
  atomicStore(&atom_args.instance_count, 0u);
  atomicStore(&bond_args.instance_count, 0u);
}

@compute @workgroup_size(64)
fn reset_tiles(@builtin(global_invocation_id) id: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  let i = linear_index(id, groups);
  if i < tile_count() && i < arrayLength(&tile_depth) {
    atomicStore(&tile_depth[i], 0u);
  }
}

@compute @workgroup_size(64)
fn bin_atoms(@builtin(global_invocation_id) id: vec3<u32>,
             @builtin(num_workgroups) groups: vec3<u32>) {
  let index = linear_index(id, groups);
  let atoms = counts.atoms;
  let points = counts.lod_enabled == 2u;
  var i = index;
  if points && tile_count() < TILE_MASK {
    // A bounded sample: invocation k bins one of the points k, k + c,
    // k + 2c, ..., picked by a hash of k.
    let stride = max(counts.padding_b, 1u);
    let candidates = atoms / stride + select(0u, 1u, atoms % stride != 0u);
    var h = index;
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    let sampled = index + (h % stride) * candidates;
    if sampled < atoms {
      i = sampled;
    }
  }
  if i >= atoms {
    return;
  }
  let b = project_atom(i);
  if !b.visible {
    set_cache_word(i, 0u);
    return;
  }
  if !b.lod {
    set_cache_word(i, NOT_COMPETING);
    return;
  }
  if b.tile >= arrayLength(&tile_depth) {
    set_cache_word(i, NOT_COMPETING);
    return;
  }
  if points {
    // Nearest first (reversed depth: larger is nearer), then the lower
    // index; depth level 0 is kept free so that a word is never 0.
    let bits = point_index_bits(atoms);
    let mask = (1u << bits) - 1u;
    let levels = (1u << (32u - bits)) - 2u;
    let d = 1u + u32(round(f32(b.depth) / DEPTH_LEVELS * f32(levels)));
    atomicMax(&tile_depth[b.tile], (d << bits) | (mask - i));
    return;
  }
  set_cache_word(i, (b.depth << TILE_BITS) | (b.tile + 1u));
  atomicMax(&tile_depth[b.tile], b.depth);
}

@compute @workgroup_size(64)
fn compact_tiles(@builtin(global_invocation_id) id: vec3<u32>,
                 @builtin(local_invocation_index) local: u32,
                 @builtin(num_workgroups) groups: vec3<u32>) {
  if local == 0u {
    atomicStore(&kept_in_group, 0u);
  }
  workgroupBarrier();
  let i = linear_index(id, groups);
  var keep = false;
  var atom = 0u;
  if i < tile_count() && i < arrayLength(&tile_depth) {
    let word = atomicLoad(&tile_depth[i]);
    let mask = (1u << point_index_bits(counts.atoms)) - 1u;
    atom = mask - (word & mask);
    keep = word != 0u;
  }
  var slot = 0u;
  if keep {
    slot = atomicAdd(&kept_in_group, 1u);
  }
  workgroupBarrier();
  if local == 0u {
    group_base = atomicAdd(&atom_args.instance_count, atomicLoad(&kept_in_group));
  }
  let base = workgroupUniformLoad(&group_base);
  if keep {
    output_atoms[base + slot] = atom;
  }
}

@compute @workgroup_size(64)
fn cull_atoms(@builtin(global_invocation_id) id: vec3<u32>,
              @builtin(local_invocation_index) local: u32,
              @builtin(num_workgroups) groups: vec3<u32>) {
  if local == 0u {
    atomicStore(&kept_in_group, 0u);
  }
  workgroupBarrier();
  let i = linear_index(id, groups);
  var keep = false;
  if i < counts.atoms {
    if counts.lod_enabled == 0u {
      keep = is_visible(i);
      if counts.bonds > 0u {
        set_cache_word(i, select(0u, 1u, keep));
      }
    } else {
      let cache = cache_word(i);
      keep = cache != 0u;
      if keep && cache != NOT_COMPETING {
        let tile = (cache & TILE_MASK) - 1u;
        keep = tile < arrayLength(&tile_depth) &&
               atomicLoad(&tile_depth[tile]) == (cache >> TILE_BITS);
      }
      set_cache_word(i, select(0u, 1u, keep));
    }
  }
  var slot = 0u;
  if keep {
    slot = atomicAdd(&kept_in_group, 1u);
  }
  workgroupBarrier();
  if local == 0u {
    group_base = atomicAdd(&atom_args.instance_count, atomicLoad(&kept_in_group));
  }
  let base = workgroupUniformLoad(&group_base);
  if keep {
    output_atoms[base + slot] = i;
  }
}

@compute @workgroup_size(64)
fn cull_bonds(@builtin(global_invocation_id) id: vec3<u32>,
              @builtin(local_invocation_index) local: u32,
              @builtin(num_workgroups) groups: vec3<u32>) {
  if local == 0u {
    atomicStore(&kept_in_group, 0u);
  }
  workgroupBarrier();
  let i = linear_index(id, groups);
  var keep = false;
  if i < counts.bonds {
    let bond = input_bonds[i];
    keep = endpoints_in_range(bond) && cache_word(bond.atom_a) != 0u &&
           cache_word(bond.atom_b) != 0u && !over_break_length(bond);
  }
  var slot = 0u;
  if keep {
    slot = atomicAdd(&kept_in_group, 1u);
  }
  workgroupBarrier();
  if local == 0u {
    group_base = atomicAdd(&bond_args.instance_count, atomicLoad(&kept_in_group));
  }
  let base = workgroupUniformLoad(&group_base);
  if keep {
    output_bonds[base + slot] = i;
  }
}

// Every bond keeps its own word, so primitive order, and with it which of
// two bonds owns a shared endpoint's depth, is the same in every frame.
@compute @workgroup_size(64)
fn cull_bonds_direct(@builtin(global_invocation_id) id: vec3<u32>,
                     @builtin(num_workgroups) groups: vec3<u32>) {
  let i = linear_index(id, groups);
  if i == 0u {
    atomicStore(&bond_args.instance_count, counts.bonds);
  }
  if i >= counts.bonds {
    return;
  }
  let bond = input_bonds[i];
  let keep = endpoints_in_range(bond) && is_visible(bond.atom_a) && is_visible(bond.atom_b) &&
             !over_break_length(bond);
  output_bonds[i] = select(CULLED, i, keep);
}
