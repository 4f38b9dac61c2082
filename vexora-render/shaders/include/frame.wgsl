// The per-frame uniform block bound at group 0, binding 0.
#include "frame_uniforms.wgsl"

@group(0) @binding(0) var<uniform> frame: FrameUniforms;
