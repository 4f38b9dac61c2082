// Module "surface connected components": a union-find over the voxels of a
// surface field, in five stages that each see the whole result of the one
// before. Links only ever point from a higher voxel index to a lower one,
// so every parent chain ends at a root; a link is made only on a voxel that
// is still a root (compare and exchange), so no link another invocation
// made is ever overwritten and a component never splits.

const EMPTY_COMPONENT: u32 = 0xffffffffu;
const OUTSIDE_DISTANCE: f32 = 64.0;

struct ComponentConfig {
  dimensions: vec4<u32>,
  // metric kind, polarity, minimum voxel count, 0
  metric: vec4<u32>,
  // isolevel, cell size, threshold, 0
  values: vec4<f32>,
}

@group(1) @binding(0) var source_field: texture_3d<f32>;
@group(1) @binding(1) var filtered_field: texture_storage_3d<r32float, write>;
@group(1) @binding(2) var<storage, read_write> parents: array<atomic<u32>>;
@group(1) @binding(3) var<storage, read_write> statistics: array<atomic<u32>>;
@group(1) @binding(4) var<uniform> config: ComponentConfig;

fn component_voxels() -> u32 {
  return config.dimensions.x * config.dimensions.y * config.dimensions.z;
}

fn component_in_grid(c: vec3<i32>) -> bool {
  return all(c >= vec3<i32>(0)) && all(vec3<u32>(c) < config.dimensions.xyz);
}

fn component_index(c: vec3<u32>) -> u32 {
  return c.x + config.dimensions.x * (c.y + config.dimensions.y * c.z);
}

fn component_occupied(c: vec3<i32>) -> bool {
  if !component_in_grid(c) {
    return false;
  }
  let v = textureLoad(source_field, c, 0).x;
  if config.metric.y == 1u {
    return v >= config.values.x;
  }
  return v <= config.values.x;
}

// Chains only descend, so the walk ends within the voxel count; the bound
// is never reached.
fn component_root(s: u32) -> u32 {
  var r = s;
  let limit = component_voxels();
  for (var step = 0u; step < limit; step++) {
    let p = atomicLoad(&parents[r]);
    if p == r || p == EMPTY_COMPONENT {
      break;
    }
    r = p;
  }
  return r;
}

fn component_unite(a: u32, b: u32) {
  var ra = component_root(a);
  var rb = component_root(b);
  let limit = component_voxels();
  for (var round = 0u; round < limit && ra != rb; round++) {
    let lo = min(ra, rb);
    let hi = max(ra, rb);
    let linked = atomicCompareExchangeWeak(&parents[hi], hi, lo);
    if linked.exchanged {
      break;
    }
    ra = component_root(lo);
    rb = component_root(hi);
  }
}

fn component_outside(id: vec3<u32>) -> bool {
  return any(id >= config.dimensions.xyz);
}

@compute @workgroup_size(4, 4, 4)
fn cs_component_initialize(@builtin(global_invocation_id) id: vec3<u32>) {
  if component_outside(id) {
    return;
  }
  let i = component_index(id);
  atomicStore(&parents[i], select(EMPTY_COMPONENT, i, component_occupied(vec3<i32>(id))));
  atomicStore(&statistics[2u * i], 0u);
  atomicStore(&statistics[2u * i + 1u], 0u);
}

@compute @workgroup_size(4, 4, 4)
fn cs_component_union(@builtin(global_invocation_id) id: vec3<u32>) {
  if component_outside(id) {
    return;
  }
  let i = component_index(id);
  if atomicLoad(&parents[i]) == EMPTY_COMPONENT {
    return;
  }
  let c = vec3<i32>(id);
  // Six-connectivity, each adjacency once, from its upper voxel.
  if component_occupied(c - vec3<i32>(1, 0, 0)) {
    component_unite(i, i - 1u);
  }
  if component_occupied(c - vec3<i32>(0, 1, 0)) {
    component_unite(i, i - config.dimensions.x);
  }
  if component_occupied(c - vec3<i32>(0, 0, 1)) {
    component_unite(i, i - config.dimensions.x * config.dimensions.y);
  }
}

@compute @workgroup_size(4, 4, 4)
fn cs_component_compress(@builtin(global_invocation_id) id: vec3<u32>) {
  if component_outside(id) {
    return;
  }
  let i = component_index(id);
  let p = atomicLoad(&parents[i]);
  if p == EMPTY_COMPONENT || p == i {
    return;
  }
  atomicStore(&parents[i], atomicLoad(&parents[p]));
}

@compute @workgroup_size(4, 4, 4)
fn cs_component_measure(@builtin(global_invocation_id) id: vec3<u32>) {
  if component_outside(id) {
    return;
  }
  let r = atomicLoad(&parents[component_index(id)]);
  if r == EMPTY_COMPONENT {
    return;
  }
  let c = vec3<i32>(id);
  var exposed = 0u;
  var steps = array<vec3<i32>, 6>(vec3<i32>(1, 0, 0), vec3<i32>(-1, 0, 0), vec3<i32>(0, 1, 0),
                                   vec3<i32>(0, -1, 0), vec3<i32>(0, 0, 1), vec3<i32>(0, 0, -1));
  for (var k = 0u; k < 6u; k++) {
    exposed += select(1u, 0u, component_occupied(c + steps[k]));
  }
  atomicAdd(&statistics[2u * r], 1u);
  atomicAdd(&statistics[2u * r + 1u], exposed);
}

fn component_kept(r: u32) -> bool {
  let cell = config.values.y;
  let threshold = config.values.z;
  switch config.metric.x {
    case 0u: {
      return true;
    }
    case 1u: {
      return f32(atomicLoad(&statistics[2u * r + 1u])) * (cell * cell) >= threshold;
    }
    case 2u: {
      return f32(atomicLoad(&statistics[2u * r])) * (cell * cell * cell) >= threshold;
    }
    case 3u: {
      return atomicLoad(&statistics[2u * r]) >= config.metric.z;
    }
    default: {
      return false;
    }
  }
}

@compute @workgroup_size(4, 4, 4)
fn cs_component_filter(@builtin(global_invocation_id) id: vec3<u32>) {
  if component_outside(id) {
    return;
  }
  let r = atomicLoad(&parents[component_index(id)]);
  let gaussian = config.metric.y == 1u;
  var value = textureLoad(source_field, vec3<i32>(id), 0).x;
  // A removed component takes the outside value. A voxel outside every
  // component keeps its distance, which still bounds the distance to what
  // is kept: the grid march steps by it, and the outside value there would
  // carry every ray over the whole surface. A density has no such use and
  // outside becomes empty.
  if r == EMPTY_COMPONENT {
    if gaussian {
      value = 0.0;
    }
  } else if !component_kept(r) {
    value = select(OUTSIDE_DISTANCE, 0.0, gaussian);
  }
  textureStore(filtered_field, vec3<i32>(id), vec4<f32>(value, 0.0, 0.0, 1.0));
}
