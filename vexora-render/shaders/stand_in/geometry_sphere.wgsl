// The sphere family's base source as the stand-in pass registry carries it
// until the sphere pass exists: a full-target triangle whose fragments
// resolve the visual program (interpreted, or the straight-line unit that
// replaces the placeholder) and write the five G-buffer targets.
#include "frame.wgsl"
#include "visual/evaluator.wgsl"
// {{visual_program}}
#include "visual/ladder.wgsl"
#include "visual/interpreter.wgsl"

struct VisualFragmentProgram {
  instructions: array<VisualInstruction, 64>,
  parameters: array<vec4<f32>, 16>,
}

@group(2) @binding(14) var<uniform> visual_config: VisualConfig;
@group(2) @binding(16) var<storage, read> visual_results: array<u32>;
@group(2) @binding(17) var<uniform> visual_fragment_program: VisualFragmentProgram;
@group(2) @binding(19) var<storage, read> visual_properties: array<u32>;

fn visual_instruction(index: u32) -> VisualInstruction {
  return visual_fragment_program.instructions[min(index, 63u)];
}

fn visual_parameter(index: u32) -> vec4<f32> {
  return visual_fragment_program.parameters[min(index, 15u)];
}

struct SphereVarying {
  @builtin(position) position: vec4<f32>,
  @location(0) @interpolate(flat) entity: u32,
}

@vertex
fn vs_sphere_opaque(@builtin(vertex_index) vertex: u32,
                    @builtin(instance_index) instance: u32) -> SphereVarying {
  let corners = array(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  var out: SphereVarying;
  out.position = vec4<f32>(corners[vertex % 3u], 0.5, 1.0);
  out.entity = instance;
  return out;
}

struct GBuffer {
  @location(0) albedo: vec4<f32>,
  @location(1) normal: vec4<f32>,
  @location(2) entity: u32,
  @location(3) structure: u32,
  @location(4) motion: vec2<f32>,
}

@fragment
fn fs_sphere(in: SphereVarying) -> GBuffer {
  var inputs: VisualEvaluationInputs;
  inputs.base_color = vec4<f32>(1.0);
  inputs.world_position = vec4<f32>(in.position.xy, 0.0, 0.0);
  inputs.local_position = inputs.world_position;
  inputs.normal = vec4<f32>(0.0, 0.0, 1.0, 0.0);
  inputs.entity = in.entity;
  visual_camera_inputs(&inputs, frame.inv_view[3].xyz);
  var result = visual_entity_fallback(in.entity, inputs.base_color);
  if VISUAL_PROGRAM_ENABLED {
    result = visual_resolve(inputs, result);
  }
  if !result.visible {
    discard;
  }
  var out: GBuffer;
  out.albedo = result.color;
  out.normal = vec4<f32>(inputs.normal.xyz, result.roughness);
  out.entity = in.entity;
  out.structure = 0u;
  out.motion = vec2<f32>(0.0);
  return out;
}
