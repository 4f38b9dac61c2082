// Surface shading with the key, fill, environment and rim lights. Uses
// screen derivatives (specular anti-aliasing, curve tangents): fragment
// stage only.
#include "material/brdf.wgsl"
#include "material/environment.wgsl"

// The squared screen-space change of the normal that specular
// anti-aliasing widens the lobe by; squared lengths, no square roots.
fn normal_variance(normal: vec3<f32>) -> f32 {
  let dx = dpdx(normal);
  let dy = dpdy(normal);
  return max(dot(dx, dx), dot(dy, dy));
}

fn shade_surface(albedo: vec3<f32>, normal: vec3<f32>, tangent: vec3<f32>, roughness: f32,
                 payload: f32, position: vec3<f32>, occlusion: vec2<f32>) -> vec3<f32> {
  return shade_surface_filtered(albedo, normal, tangent, roughness, payload, position, occlusion,
                                normal_variance(normal));
}

// Shading with the normal's variance taken beforehand, so that a caller can
// take the derivatives in uniform control flow and shade only the pixels
// that need it.
fn shade_surface_filtered(albedo: vec3<f32>, normal: vec3<f32>, tangent: vec3<f32>,
                          roughness: f32, payload: f32, position: vec3<f32>,
                          occlusion: vec2<f32>, variance: f32) -> vec3<f32> {
  let m = lighting_material(srgb_to_linear(albedo), payload);
  var s: SurfaceSample;
  s.n = normal;
  s.v = normalize(-position);
  let raw_n_dot_v = max(dot(normal, s.v), 0.0);
  s.n_dot_v = max(raw_n_dot_v, 1.0e-4);
  let key_dir = frame.lighting[4].xyz;
  let fill_dir = frame.lighting[6].xyz;
  let key_n_dot_l = max(dot(normal, key_dir), 0.0);
  let filtered = clamp(sqrt(roughness * roughness + min(variance, 0.18)), 0.05, 0.92);
  s.alpha = filtered * filtered;
  s.alpha_sq = s.alpha * s.alpha;
  let key_visibility = mix(1.0, occlusion.y, smoothstep(0.15, 0.72, key_n_dot_l));
  let key = frame.lighting[5].rgb * frame.lighting[4].w;
  let fill = frame.lighting[7].rgb * frame.lighting[6].w;
  var direct: vec3<f32>;
  if m.anisotropy <= 0.0 {
    direct = evaluate_light_isotropic(m, s, key_dir, key, key_visibility) +
             evaluate_light_isotropic(m, s, fill_dir, fill, 1.0);
  } else {
    let a = anisotropic_state(s, tangent, m.anisotropy);
    direct = evaluate_light_anisotropic(m, s, a, key_dir, key, key_visibility) +
             evaluate_light_anisotropic(m, s, a, fill_dir, fill, 1.0);
  }
  let ambient = occlusion.x;
  let indirect_diffuse =
      m.diffuse_albedo * environment_irradiance(normal) * multi_bounce_visibility(ambient, m.diffuse_albedo);
  let f_env = schlick_fresnel(m.f0, raw_n_dot_v);
  let indirect_specular = environment_radiance(reflect(-s.v, normal)) * frame.lighting[1].w * f_env *
                          (1.0 - 0.6 * filtered) * ambient;
  let r = 1.0 - raw_n_dot_v;
  let r2 = r * r;
  let rim = r2 * r2 * r2 * ambient * mix(0.5, 1.0, occlusion.y);
  return direct + indirect_diffuse + indirect_specular + rim * frame.lighting[3].rgb * frame.lighting[2].w;
}

fn shade_molecule(albedo: vec3<f32>, normal: vec3<f32>, roughness: f32, payload: f32,
                  position: vec3<f32>, occlusion: vec2<f32>) -> vec3<f32> {
  return shade_surface(albedo, normal, vec3<f32>(0.0), roughness, payload, position, occlusion);
}

fn shade_ribbon(albedo: vec3<f32>, normal: vec3<f32>, tangent: vec3<f32>, roughness: f32,
                payload: f32, position: vec3<f32>, occlusion: vec2<f32>) -> vec3<f32> {
  return shade_surface(albedo, normal, tangent, roughness, payload, position, occlusion);
}

fn curve_tangent(position: vec3<f32>, s: f32, n: vec3<f32>) -> vec3<f32> {
  let raw = dpdx(position) * dpdx(s) + dpdy(position) * dpdy(s);
  let projected = raw - n * dot(raw, n);
  if dot(projected, projected) > 1.0e-8 {
    return normalize(projected);
  }
  return canonical_tangent(n);
}
