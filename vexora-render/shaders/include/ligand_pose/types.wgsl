// The records of the ligand pose table, byte-exact with the host's, its
// group-2 bindings, and the expansion of one (pose, atom) or (pose, bond)
// instance into the analytic primitive record the particle programs draw.
// The including shader declares LIGAND_POSE_SHAPE and
// LIGAND_POSE_TRANSLUCENT and includes the quaternion and primitive type
// libraries.

const LIGAND_POSE_SPHERE: u32 = 0u;
const LIGAND_POSE_CAPSULE: u32 = 3u;
const LIGAND_POSE_MIN_SCALE: f32 = 1.0e-6;

struct LigandPoseBondGpu {
  center_length: vec4<f32>,
  orientation: vec4<f32>,
}

struct LigandPoseTransformGpu {
  translation_opacity: vec4<f32>,
  orientation: vec4<f32>,
}

struct LigandPoseBatchGpu {
  // first atom row, atom count, first bond row, bond count
  topology: vec4<u32>,
  // first opaque row, first translucent row, entity id, page token
  poses: vec4<u32>,
  // opaque source, opaque selected, translucent source, translucent selected
  sampling: vec4<u32>,
  radii: vec4<f32>,
  model: mat4x4<f32>,
}

@group(2) @binding(7) var<storage, read> ligand_pose_atoms: array<vec4<f32>>;
@group(2) @binding(8) var<storage, read> ligand_pose_bonds: array<LigandPoseBondGpu>;
@group(2) @binding(9) var<storage, read> ligand_pose_transforms: array<LigandPoseTransformGpu>;
@group(2) @binding(10) var<storage, read> ligand_pose_styles: array<u32>;
@group(2) @binding(11) var<storage, read> ligand_pose_batches: array<LigandPoseBatchGpu>;

// Which of s source poses the selected ordinal i of n reads.
fn ligand_pose_source_index(i: u32, s: u32, n: u32) -> u32 {
  if n >= s {
    return i;
  }
  if n <= 1u {
    return s / 2u;
  }
  let span = s - 1u;
  let steps = n - 1u;
  return i * (span / steps) + (i * (span % steps)) / steps;
}

fn ligand_pose_quaternion_product(a: vec4<f32>, b: vec4<f32>) -> vec4<f32> {
  return vec4<f32>(a.w * b.xyz + b.w * a.xyz + cross(a.xyz, b.xyz), a.w * b.w - dot(a.xyz, b.xyz));
}

// The shortest rotation of +z onto the unit vector v.
fn ligand_pose_arc_from_z(v: vec3<f32>) -> vec4<f32> {
  if v.z < -0.999999 {
    return vec4<f32>(1.0, 0.0, 0.0, 0.0);
  }
  return normalize(vec4<f32>(-v.y, v.x, 0.0, 1.0 + v.z));
}

// The record of instance `instance` of the batch whose index travels in
// the first vertex (vertex / 6): topology row instance mod count, selected
// pose instance / count.
fn ligand_pose_record(vertex: u32, instance: u32) -> PrimitiveGpu {
  var r: PrimitiveGpu;
  let batch = ligand_pose_batches[vertex / 6u];
  let capsule = LIGAND_POSE_SHAPE == LIGAND_POSE_CAPSULE;
  let count = select(batch.topology.y, batch.topology.w, capsule);
  if count == 0u {
    return r;
  }
  var first = batch.poses.x;
  var source = batch.sampling.x;
  var selected = batch.sampling.y;
  if LIGAND_POSE_TRANSLUCENT {
    first = batch.poses.y;
    source = batch.sampling.z;
    selected = batch.sampling.w;
  }
  let row = first + ligand_pose_source_index(instance / count, source, selected);
  let pose = ligand_pose_transforms[row];
  var local_center: vec3<f32>;
  var orientation = pose.orientation;
  var size: vec3<f32>;
  if capsule {
    let bond = ligand_pose_bonds[batch.topology.z + instance % count];
    local_center = bond.center_length.xyz;
    orientation = ligand_pose_quaternion_product(pose.orientation, bond.orientation);
    size = vec3<f32>(batch.radii.y, batch.radii.y, bond.center_length.w + batch.radii.y);
  } else {
    local_center = ligand_pose_atoms[batch.topology.x + instance % count].xyz;
    size = vec3<f32>(batch.radii.x);
  }
  let model = batch.model;
  let local = pose.translation_opacity.xyz + rotate_vector(pose.orientation, local_center);
  let world = (model * vec4<f32>(local, 1.0)).xyz;
  let ax = (model * vec4<f32>(rotate_vector(orientation, vec3<f32>(1.0, 0.0, 0.0)), 0.0)).xyz;
  let ay = (model * vec4<f32>(rotate_vector(orientation, vec3<f32>(0.0, 1.0, 0.0)), 0.0)).xyz;
  let az = (model * vec4<f32>(rotate_vector(orientation, vec3<f32>(0.0, 0.0, 1.0)), 0.0)).xyz;
  size = size * max(vec3<f32>(length(ax), length(ay), length(az)), vec3<f32>(LIGAND_POSE_MIN_SCALE));
  r.center_radius = vec4<f32>(world, 0.5 * length(size));
  r.orientation = vec4<f32>(0.0, 0.0, 0.0, 1.0);
  if capsule {
    r.orientation = ligand_pose_arc_from_z(az / max(length(az), LIGAND_POSE_MIN_SCALE));
  }
  r.size_opacity = vec4<f32>(size, 1.0);
  var color = unpack4x8unorm(ligand_pose_styles[row]);
  color.a = color.a * pose.translation_opacity.w;
  r.color = color;
  r.metadata = vec4<u32>(batch.poses.z, batch.poses.w, PRIMITIVE_PRIMITIVE_PARTICLE,
                         LIGAND_POSE_SHAPE);
  return r;
}
