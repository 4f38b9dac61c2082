// The including shader provides `visual_instruction(index)` and declares
// `visual_config`.

// The register of an output when the program computes it per entity.
fn visual_entity_output(output: u32, registers: ptr<function, array<vec4<f32>, 64>>,
                        fallback: vec4<f32>) -> vec4<f32> {
  let index = visual_output_register(output);
  if index == VISUAL_MISSING || index >= min(visual_config.counts.x, VISUAL_REGISTER_COUNT) {
    return fallback;
  }
  if visual_instruction(index).control.w != VISUAL_STAGE_ENTITY {
    return fallback;
  }
  return (*registers)[index];
}
