// Group 1 of every transparent geometry pipeline: what the opaque scene
// leaves for translucent surfaces to be lit with.
@group(1) @binding(0) var oit_ao_texture: texture_2d<f32>;
@group(1) @binding(1) var oit_depth_texture: texture_depth_2d;

// (ambient visibility, direct-light visibility) under the fragment's pixel,
// unfiltered; the texture has the render target's size.
fn oit_occlusion(position: vec4<f32>) -> vec2<f32> {
  return textureLoad(oit_ao_texture, vec2<i32>(floor(position.xy)), 0).rg;
}
