// Temporal occupancy accumulation: a fixed-point grid (units of 1/4096 of
// the deposit weight) that decays and takes the current positions of the
// selected atoms with trilinear weights, then a tent-filtered float density
// and the (minimum, maximum) of each 8^3 cell for empty-space skipping.
// Every entry runs over n items with 64 invocations a workgroup, the
// workgroups in rows of at most 65,535: the item is x + y * columns * 64.

struct OccupancyUniforms {
  model_to_voxel: mat4x4<f32>,
  dimensions: vec4<u32>,        // nx, ny, nz, 0
  macro_dimensions: vec4<u32>,  // cells x, y, z, 0
  parameters: vec4<f32>,        // decay, deposit x 4096, maximum x 4096, 1 / 4096
  counts: vec4<u32>,            // selected rows, voxels, cells, cell edge
};

@group(0) @binding(0) var<storage, read_write> occupancy: array<atomic<u32>>;
@group(0) @binding(1) var<storage, read> selected_rows: array<u32>;
@group(0) @binding(2) var<storage, read> coordinates: array<f32>;
@group(0) @binding(3) var<uniform> config: OccupancyUniforms;
@group(0) @binding(4) var output_density: texture_storage_3d<r32float, write>;
@group(0) @binding(5) var output_bounds: texture_storage_3d<rg32float, write>;

fn item_index(id: vec3<u32>, groups: vec3<u32>) -> u32 {
  return id.x + id.y * groups.x * 64u;
}

// On the bit pattern: the compiler may fold a comparison of a value with
// itself, so a NaN test by comparison is not reliable.
fn is_finite(value: f32) -> bool {
  return (bitcast<u32>(value) & 0x7f800000u) != 0x7f800000u;
}

// The voxel (x fastest) of index `index`.
fn voxel_of(index: u32) -> vec3<u32> {
  let dims = config.dimensions.xyz;
  return vec3<u32>(index % dims.x, (index / dims.x) % dims.y, index / (dims.x * dims.y));
}

fn voxel_index(voxel: vec3<u32>) -> u32 {
  let dims = config.dimensions.xyz;
  return voxel.x + dims.x * (voxel.y + dims.y * voxel.z);
}

// The grid value at `voxel` as a float; 0 outside the grid.
fn grid_value(voxel: vec3<i32>) -> f32 {
  let dims = vec3<i32>(config.dimensions.xyz);
  if (any(voxel < vec3<i32>(0)) || any(voxel >= dims)) {
    return 0.0;
  }
  return f32(atomicLoad(&occupancy[voxel_index(vec3<u32>(voxel))]));
}

// The tent reconstruction the density and the bounds both read: the voxel
// at 0.4, each face neighbour at 0.1, in deposit weight units.
fn reconstructed(voxel: vec3<u32>) -> f32 {
  let p = vec3<i32>(voxel);
  let faces = grid_value(p + vec3<i32>(1, 0, 0)) + grid_value(p - vec3<i32>(1, 0, 0)) +
              grid_value(p + vec3<i32>(0, 1, 0)) + grid_value(p - vec3<i32>(0, 1, 0)) +
              grid_value(p + vec3<i32>(0, 0, 1)) + grid_value(p - vec3<i32>(0, 0, 1));
  return (0.4 * grid_value(p) + 0.1 * faces) * config.parameters.w;
}

// Adds without wrapping and without passing the cap; racing deposits into
// one voxel retry until their exchange lands, so none is lost.
fn add_saturating(index: u32, increment: u32) {
  let cap = u32(config.parameters.z);
  var previous = atomicLoad(&occupancy[index]);
  loop {
    let next = min(previous + min(increment, 0xFFFFFFFFu - previous), cap);
    let result = atomicCompareExchangeWeak(&occupancy[index], previous, next);
    if (result.exchanged) {
      break;
    }
    previous = result.old_value;
  }
}

@compute @workgroup_size(64)
fn clear_occupancy(@builtin(global_invocation_id) id: vec3<u32>,
                   @builtin(num_workgroups) groups: vec3<u32>) {
  let index = item_index(id, groups);
  if (index >= config.counts.y) {
    return;
  }
  atomicStore(&occupancy[index], 0u);
}

@compute @workgroup_size(64)
fn decay_occupancy(@builtin(global_invocation_id) id: vec3<u32>,
                   @builtin(num_workgroups) groups: vec3<u32>) {
  let index = item_index(id, groups);
  if (index >= config.counts.y) {
    return;
  }
  let value = f32(atomicLoad(&occupancy[index]));
  // The decay is held to [0, 1] on the host; the cap keeps the promise of
  // the deposit even so.
  let decayed = min(u32(round(value * config.parameters.x)), u32(config.parameters.z));
  atomicStore(&occupancy[index], decayed);
}

@compute @workgroup_size(64)
fn deposit_occupancy(@builtin(global_invocation_id) id: vec3<u32>,
                     @builtin(num_workgroups) groups: vec3<u32>) {
  let index = item_index(id, groups);
  if (index >= config.counts.x) {
    return;
  }
  let row = selected_rows[index];
  // A row past the bound coordinates has no position (and 3 x row would
  // wrap for the largest rows).
  if (row >= arrayLength(&coordinates) / 3u) {
    return;
  }
  let position = vec4<f32>(coordinates[3u * row], coordinates[3u * row + 1u],
                           coordinates[3u * row + 2u], 1.0);
  let v = (config.model_to_voxel * position).xyz;
  if (!is_finite(v.x) || !is_finite(v.y) || !is_finite(v.z)) {
    return;
  }
  let lower = floor(v);
  // The upper corner must lie inside too: an atom on the upper face
  // (lower = dimension - 1) is dropped.
  let last = vec3<f32>(config.dimensions.xyz) - vec3<f32>(1.0);
  if (any(lower < vec3<f32>(0.0)) || any(lower >= last)) {
    return;
  }
  let fraction = v - lower;
  let base = vec3<u32>(lower);
  for (var dz = 0u; dz < 2u; dz++) {
    let wz = select(1.0 - fraction.z, fraction.z, dz == 1u);
    for (var dy = 0u; dy < 2u; dy++) {
      let wy = select(1.0 - fraction.y, fraction.y, dy == 1u);
      for (var dx = 0u; dx < 2u; dx++) {
        let wx = select(1.0 - fraction.x, fraction.x, dx == 1u);
        let increment = u32(round(config.parameters.y * (wx * wy * wz)));
        if (increment > 0u) {
          add_saturating(voxel_index(base + vec3<u32>(dx, dy, dz)), increment);
        }
      }
    }
  }
}

@compute @workgroup_size(64)
fn resolve_occupancy(@builtin(global_invocation_id) id: vec3<u32>,
                     @builtin(num_workgroups) groups: vec3<u32>) {
  let index = item_index(id, groups);
  if (index >= config.counts.y) {
    return;
  }
  let voxel = voxel_of(index);
  textureStore(output_density, voxel, vec4<f32>(reconstructed(voxel), 0.0, 0.0, 0.0));
}

@compute @workgroup_size(64)
fn resolve_occupancy_bounds(@builtin(global_invocation_id) id: vec3<u32>,
                            @builtin(num_workgroups) groups: vec3<u32>) {
  let index = item_index(id, groups);
  if (index >= config.counts.z) {
    return;
  }
  let cells = config.macro_dimensions.xyz;
  let cell = vec3<u32>(index % cells.x, (index / cells.x) % cells.y, index / (cells.x * cells.y));
  // Up to 9 voxels an axis: a cell also covers the voxel it shares with
  // its upper neighbour, which trilinear samples inside it read.
  let lower = cell * 8u;
  let upper = min(lower + vec3<u32>(9u), config.dimensions.xyz);
  var smallest = 3.402823466e38;
  var largest = 0.0;
  for (var z = lower.z; z < upper.z; z++) {
    for (var y = lower.y; y < upper.y; y++) {
      for (var x = lower.x; x < upper.x; x++) {
        let value = reconstructed(vec3<u32>(x, y, z));
        smallest = min(smallest, value);
        largest = max(largest, value);
      }
    }
  }
  textureStore(output_bounds, cell, vec4<f32>(smallest, largest, 0.0, 0.0));
}
