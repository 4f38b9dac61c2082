// The fragment interpreter: the whole program, every stage, per fragment, on
// a zeroed 64-register file, then the ladder. A specialised pipeline defines
// its own straight-line `visual_resolve` in place of this include.
#include "visual/ladder.wgsl"

fn visual_resolve(inputs: VisualEvaluationInputs,
                  fallback: VisualFragmentResult) -> VisualFragmentResult {
  if !VISUAL_FRAGMENT_ENABLED || visual_config.counts.z == 0u {
    return fallback;
  }
  var registers: array<vec4<f32>, 64>;
  let count = min(visual_config.counts.x, VISUAL_REGISTER_COUNT);
  for (var index = 0u; index < count; index += 1u) {
    registers[index] = visual_evaluate_instruction(visual_instruction(index), inputs, &registers);
  }
  return visual_resolve_registers(&registers, fallback);
}
