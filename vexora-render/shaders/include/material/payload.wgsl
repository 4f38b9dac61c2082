// The packed material payload of the G-buffer and the transparent outputs,
// and its decoding into the lighting material.
#include "material/constants.wgsl"

struct LightingMaterial {
  albedo: vec3<f32>,
  diffuse_albedo: vec3<f32>,
  f0: vec3<f32>,
  anisotropy: f32,
  diffusion: f32,
}

// m = (roughness, specular, model, model strength). Every writer but a
// ribbon sends model 2 (anisotropic) to the dielectric row.
fn material_payload(m: vec4<f32>) -> f32 {
  if m.z >= 0.5 && m.z < 1.5 {
    return PRINCIPLED_PAYLOAD_BASE + clamp(m.w, 0.0, 1.0);
  }
  if m.z >= 2.5 && m.z < 3.5 {
    return DIFFUSION_PAYLOAD_BASE + clamp(m.w, 0.0, 1.0);
  }
  return clamp(m.y, 0.0, 1.0);
}

fn ribbon_material_payload(m: vec4<f32>) -> f32 {
  if m.z >= 1.5 && m.z < 2.5 {
    return ANISOTROPIC_PAYLOAD_BASE + clamp(m.w, 0.0, 1.0);
  }
  return material_payload(m);
}

fn dielectric_f0(p: f32) -> f32 {
  return mix(DIELECTRIC_F0_LOW, DIELECTRIC_F0_HIGH, clamp(p, 0.0, 1.0));
}

// `albedo` is already linear.
fn lighting_material(albedo: vec3<f32>, payload: f32) -> LightingMaterial {
  var out: LightingMaterial;
  out.albedo = albedo;
  out.diffuse_albedo = albedo;
  out.f0 = vec3<f32>(0.04);
  out.anisotropy = 0.0;
  out.diffusion = 0.0;
  if payload >= DIFFUSION_PAYLOAD_BASE {
    out.diffusion = clamp(payload - DIFFUSION_PAYLOAD_BASE, 0.0, 1.0);
  } else if payload >= ANISOTROPIC_PAYLOAD_BASE {
    out.anisotropy = clamp(payload - ANISOTROPIC_PAYLOAD_BASE, 0.0, 1.0);
  } else if payload >= PRINCIPLED_PAYLOAD_BASE {
    let metallic = clamp(payload - PRINCIPLED_PAYLOAD_BASE, 0.0, 1.0);
    out.f0 = mix(vec3<f32>(0.04), albedo, metallic);
    out.diffuse_albedo = albedo * (1.0 - metallic);
  } else {
    out.f0 = vec3<f32>(dielectric_f0(payload));
  }
  return out;
}

// The cubic fit of the sRGB decode; the host decodes its lighting and
// backdrop colours with the same cubic, so a colour resolves identically on
// a surface and on the backdrop.
fn srgb_to_linear(color: vec3<f32>) -> vec3<f32> {
  let c = clamp(color, vec3<f32>(0.0), vec3<f32>(1.0));
  return c * (c * (0.305306011 * c + 0.682171111) + 0.012522878);
}

// A stable per-entity roughness offset (PCG hash, wrapping arithmetic).
fn varied_roughness(id: u32, roughness: f32) -> f32 {
  var h = id * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  h = (h >> 22u) ^ h;
  let offset = f32(h & 0xFFFFu) * HASH_UNIT_16 - 0.5;
  return clamp(roughness + 0.12 * offset, 0.05, 0.92);
}
