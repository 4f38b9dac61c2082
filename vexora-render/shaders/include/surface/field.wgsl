// The field evaluation shared by the surface field programs and the
// implicit surface programs: distances to the union of the selected atom
// spheres (optionally inflated by a probe) and the Gaussian density of the
// selected atoms, both found by walking the structure's atom hierarchy.
//
// The including shader declares `atoms` (AtomRecord by compact row), `coords`
// (three f32 per source atom) and `representation` (RepresentationUniforms:
// options.x surface kind, surface.x probe or support, surface.z sigma,
// visual.w radius scale).
//
// Radii: an atom record already holds the radius its slot draws, the
// scale applied and, for the solvent-accessible kind, the probe added.
// Records are therefore read as they are; only the hierarchy's node radii,
// which are the structure's own, are scaled and grown by the whole probe,
// so that they bound every record below them.

const BVH_COUNT_SHIFT: u32 = 29u;
const BVH_INDEX_MASK: u32 = 0x1FFFFFFFu;
const EMPTY_COMPACT_INDEX: u32 = 0xFFFFFFFFu;
const GAUSSIAN_SUPPORT_SIGMAS: f32 = 4.0;
const SURFACE_FIELD_STACK: u32 = 64u;
const SURFACE_FIELD_FAR: f32 = 1.0e20;

// A node: box minimum and the packed word (count << 29 | first) as float
// bits; box maximum and the largest atom radius below the node. Count 0 is
// an internal node with children first and first + 1.
struct BvhNode {
  min_left: vec4<f32>,
  max_radius: vec4<f32>,
}

// A distance (or density) and the compact row of the atom that decided it.
struct DistanceSample {
  distance: f32,
  compact: u32,
}

@group(2) @binding(6) var<storage, read> bvh_nodes: array<BvhNode>;
// Leaf entries (source rows), then one escape index per node.
@group(2) @binding(7) var<storage, read> bvh_indices: array<u32>;
@group(2) @binding(8) var<storage, read> source_to_compact: array<u32>;

fn distance_to_box(p: vec3<f32>, lower: vec3<f32>, upper: vec3<f32>) -> f32 {
  return length(max(max(lower - p, p - upper), vec3<f32>(0.0)));
}

fn field_atom_centre(row: u32) -> vec3<f32> {
  return vec3<f32>(coords[3u * row], coords[3u * row + 1u], coords[3u * row + 2u]);
}

// The compact row of a source row, empty outside the selection.
fn field_compact_row(row: u32) -> u32 {
  if row >= arrayLength(&source_to_compact) {
    return EMPTY_COMPACT_INDEX;
  }
  return source_to_compact[row];
}

const SURFACE_KIND_ACCESSIBLE: u32 = 1u;

// What a record's radius still lacks of the probe-grown sphere: nothing for
// the solvent-accessible kind, whose records hold the probe; the probe for
// the others (the solvent-excluded field is inflated, then eroded).
fn record_probe_growth(probe: f32) -> f32 {
  return select(probe, 0.0, representation.options.x == SURFACE_KIND_ACCESSIBLE);
}

// The largest drawn radius below a node: the structure's own radius there,
// scaled, plus the whole probe.
fn node_reach(node_radius: f32, probe: f32) -> f32 {
  return node_radius * representation.visual.w + probe;
}

// The signed distance from the nearest selected atom sphere grown by the
// probe (scale x r + probe, each once); (1e20, empty) when no atom is
// selected. Subtrees whose lower bound exceeds the best distance are
// skipped; a full stack leaves both children out rather than overflowing.
// The walk ends by construction: every iteration pops one entry, and at
// most two are pushed per node, so it runs at most 2 x node count + 1 times.
fn union_sample(point: vec3<f32>, probe: f32) -> DistanceSample {
  var best = DistanceSample(SURFACE_FIELD_FAR, EMPTY_COMPACT_INDEX);
  var stack: array<u32, SURFACE_FIELD_STACK>;
  stack[0] = 0u;
  var size = 1u;
  let nodes = arrayLength(&bvh_nodes);
  let growth = record_probe_growth(probe);
  var budget = 2u * nodes + 1u;
  while size > 0u && budget > 0u {
    budget = budget - 1u;
    size = size - 1u;
    let index = stack[size];
    if index >= nodes {
      continue;
    }
    let node = bvh_nodes[index];
    let bound = distance_to_box(point, node.min_left.xyz, node.max_radius.xyz) -
                node_reach(node.max_radius.w, probe);
    if bound > best.distance {
      continue;
    }
    let word = bitcast<u32>(node.min_left.w);
    let count = word >> BVH_COUNT_SHIFT;
    let first = word & BVH_INDEX_MASK;
    if count == 0u {
      if size + 2u <= SURFACE_FIELD_STACK {
        stack[size] = first + 1u;
        stack[size + 1u] = first;
        size = size + 2u;
      }
      continue;
    }
    for (var k = 0u; k < count; k = k + 1u) {
      let row = bvh_indices[first + k];
      let compact = field_compact_row(row);
      if compact == EMPTY_COMPACT_INDEX {
        continue;
      }
      let d = length(point - field_atom_centre(row)) - atoms[compact].radius - growth;
      if d < best.distance {
        best = DistanceSample(d, compact);
      }
    }
  }
  return best;
}

// The unit-weight Gaussian density of the selected atoms within the support
// (at least four sigmas), and the strictly nearest contributing atom. Radii
// play no part.
fn gaussian_sample(point: vec3<f32>) -> DistanceSample {
  let sigma = max(representation.surface.z, 1.0e-4);
  let support = max(representation.surface.x, GAUSSIAN_SUPPORT_SIGMAS * sigma);
  var density = 0.0;
  var nearest = SURFACE_FIELD_FAR;
  var owner = EMPTY_COMPACT_INDEX;
  var stack: array<u32, SURFACE_FIELD_STACK>;
  stack[0] = 0u;
  var size = 1u;
  let nodes = arrayLength(&bvh_nodes);
  var budget = 2u * nodes + 1u;
  while size > 0u && budget > 0u {
    budget = budget - 1u;
    size = size - 1u;
    let index = stack[size];
    if index >= nodes {
      continue;
    }
    let node = bvh_nodes[index];
    if distance_to_box(point, node.min_left.xyz, node.max_radius.xyz) > support {
      continue;
    }
    let word = bitcast<u32>(node.min_left.w);
    let count = word >> BVH_COUNT_SHIFT;
    let first = word & BVH_INDEX_MASK;
    if count == 0u {
      if size + 2u <= SURFACE_FIELD_STACK {
        stack[size] = first + 1u;
        stack[size + 1u] = first;
        size = size + 2u;
      }
      continue;
    }
    for (var k = 0u; k < count; k = k + 1u) {
      let row = bvh_indices[first + k];
      let compact = field_compact_row(row);
      if compact == EMPTY_COMPACT_INDEX {
        continue;
      }
      let d = length(point - field_atom_centre(row));
      if d <= support {
        let x = d / sigma;
        density = density + exp(-0.5 * x * x);
        if d < nearest {
          nearest = d;
          owner = compact;
        }
      }
    }
  }
  return DistanceSample(density, owner);
}

// Trilinear interpolation of a field texture at grid coordinate `c`
// (already clamped to the grid): the cell's lower corner is kept one point
// inside the grid so that the eight loads stay within it; along x, then y,
// then z.
fn field_trilinear(field: texture_3d<f32>, c: vec3<f32>, size: vec3<u32>) -> f32 {
  let last = vec3<f32>(max(size, vec3<u32>(2u)) - vec3<u32>(2u));
  let lower = min(floor(c), last);
  let f = c - lower;
  let i = vec3<i32>(lower);
  let v000 = textureLoad(field, i, 0).x;
  let v100 = textureLoad(field, i + vec3<i32>(1, 0, 0), 0).x;
  let v010 = textureLoad(field, i + vec3<i32>(0, 1, 0), 0).x;
  let v110 = textureLoad(field, i + vec3<i32>(1, 1, 0), 0).x;
  let v001 = textureLoad(field, i + vec3<i32>(0, 0, 1), 0).x;
  let v101 = textureLoad(field, i + vec3<i32>(1, 0, 1), 0).x;
  let v011 = textureLoad(field, i + vec3<i32>(0, 1, 1), 0).x;
  let v111 = textureLoad(field, i + vec3<i32>(1, 1, 1), 0).x;
  let x00 = mix(v000, v100, f.x);
  let x10 = mix(v010, v110, f.x);
  let x01 = mix(v001, v101, f.x);
  let x11 = mix(v011, v111, f.x);
  return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z);
}

// The grid coordinate of a model-space point, clamped into the grid.
fn field_grid_coordinate(q: vec3<f32>) -> vec3<f32> {
  let size = vec3<f32>(representation.grid_size.xyz);
  let c = (q - representation.grid_min.xyz) * (vec3<f32>(1.0) / representation.grid_cell.xyz);
  return clamp(c, vec3<f32>(0.0), size - vec3<f32>(1.0));
}
