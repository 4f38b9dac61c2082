// Module "fixed-step particle advection": one invocation per primitive
// record moves a particle with live motion by one step of its velocity,
// reflected (bounce) or wrapped into its bounds, or respawns it at a
// hashed point of the bounds when its lifetime has run out. The previous
// centre keeps where it was and its age, for the screen motion of the
// sample and the next step.
#include "primitive/types.wgsl"

struct ParticleMotionGpu {
  velocity: vec3<f32>,
  inverse_span_x: f32,
  minimum: vec3<f32>,
  inverse_span_y: f32,
  maximum: vec3<f32>,
  inverse_span_z: f32,
  // enabled, boundary mode (0 bounce, 1 wrap), seed, lifetime in steps
  metadata: vec4<u32>,
}

@group(2) @binding(0) var<storage, read_write> primitives: array<PrimitiveGpu>;
@group(2) @binding(1) var<storage, read_write> previous_centers: array<vec4<f32>>;
@group(2) @binding(2) var<storage, read> particle_motion: array<ParticleMotionGpu>;

const PARTICLE_MIN_SPAN: f32 = 1.0e-6;

fn particle_mix(v0: u32) -> u32 {
  var v = (v0 ^ (v0 >> 16u)) * 0x7feb352du;
  v = (v ^ (v >> 15u)) * 0x846ca68bu;
  return v ^ (v >> 16u);
}

// A point of the unit cube, the same for every run with one seed and index.
fn particle_respawn_hash(seed: u32, index: u32) -> vec3<f32> {
  let base = seed ^ ((index + 1u) * 0x9e3779b9u);
  let x = particle_mix(base ^ (1u * 0x85ebca6bu));
  let y = particle_mix(base ^ (2u * 0x85ebca6bu));
  let z = particle_mix(base ^ (3u * 0x85ebca6bu));
  return vec3<f32>(vec3<u32>(x, y, z) & vec3<u32>(0x00ffffffu)) / 16777215.0;
}

@compute @workgroup_size(64)
fn advect_particles(@builtin(global_invocation_id) id: vec3<u32>,
                    @builtin(num_workgroups) groups: vec3<u32>) {
  let index = id.x + id.y * groups.x * 64u;
  // The tables are sized by powers of two each: no index past any of them.
  if index >= arrayLength(&particle_motion) || index >= arrayLength(&primitives) ||
     index >= arrayLength(&previous_centers) {
    return;
  }
  let motion = particle_motion[index];
  let current = primitives[index].center_radius;
  if motion.metadata.x == 0u {
    previous_centers[index] = vec4<f32>(current.xyz, 0.0);
    return;
  }
  var age = previous_centers[index].w + 1.0;
  let span = max(motion.maximum - motion.minimum, vec3<f32>(PARTICLE_MIN_SPAN));
  let inverse_span = vec3<f32>(motion.inverse_span_x, motion.inverse_span_y, motion.inverse_span_z);
  var position: vec3<f32>;
  let lifetime = motion.metadata.w;
  if lifetime != 0u && age >= f32(lifetime) {
    position = motion.minimum + (motion.maximum - motion.minimum) *
               particle_respawn_hash(motion.metadata.z, index);
    age = 0.0;
  } else {
    let candidate = current.xyz + motion.velocity;
    if motion.metadata.y == 0u {
      let cycle = fract((candidate - motion.minimum) * inverse_span * 0.5) * 2.0;
      position = motion.minimum + (vec3<f32>(1.0) - abs(cycle - vec3<f32>(1.0))) * span;
    } else {
      position = motion.minimum + fract((candidate - motion.minimum) * inverse_span) * span;
    }
  }
  previous_centers[index] = vec4<f32>(current.xyz, age);
  primitives[index].center_radius = vec4<f32>(position, current.w);
}
