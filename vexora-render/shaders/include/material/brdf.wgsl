// GGX microfacet terms (isotropic and anisotropic), the light evaluation
// shared by the key and fill lights, and multi-bounce ambient occlusion.
#include "material/payload.wgsl"
#include "material/shading_frame.wgsl"

struct AnisotropicState {
  tangent: vec3<f32>,
  bitangent: vec3<f32>,
  alpha_t: f32,
  alpha_b: f32,
  inverse_alpha_t_sq: f32,
  inverse_alpha_b_sq: f32,
  alpha_product: f32,
  view_stretch: f32,
}

// What both lights of one fragment share.
struct SurfaceSample {
  n: vec3<f32>,
  v: vec3<f32>,
  n_dot_v: f32,
  alpha: f32,
  alpha_sq: f32,
}

fn schlick_fresnel(f0: vec3<f32>, cosine: f32) -> vec3<f32> {
  let m = 1.0 - clamp(cosine, 0.0, 1.0);
  let m2 = m * m;
  return f0 + (vec3<f32>(1.0) - f0) * (m2 * m2 * m);
}

fn ggx_distribution(n_dot_h: f32, alpha_sq: f32) -> f32 {
  let d = n_dot_h * n_dot_h * (alpha_sq - 1.0) + 1.0;
  return alpha_sq / max(PI * d * d, BRDF_EPSILON);
}

// Height-correlated Smith visibility.
fn smith_visibility(n_dot_l: f32, n_dot_v: f32, alpha_sq: f32) -> f32 {
  let gv = n_dot_l * sqrt(n_dot_v * n_dot_v * (1.0 - alpha_sq) + alpha_sq);
  let gl = n_dot_v * sqrt(n_dot_l * n_dot_l * (1.0 - alpha_sq) + alpha_sq);
  return 0.5 / max(gv + gl, BRDF_EPSILON);
}

fn anisotropic_state(s: SurfaceSample, tangent: vec3<f32>, anisotropy: f32) -> AnisotropicState {
  var t = tangent;
  if dot(t, t) <= TANGENT_EPSILON_SQ {
    t = canonical_tangent(s.n);
  }
  var out: AnisotropicState;
  out.tangent = t;
  out.bitangent = normalize(cross(s.n, t));
  let aspect = sqrt(max(1.0 - 0.82 * anisotropy, 0.18));
  out.alpha_t = max(s.alpha / aspect, 0.02);
  out.alpha_b = max(s.alpha * aspect, 0.02);
  out.inverse_alpha_t_sq = 1.0 / (out.alpha_t * out.alpha_t);
  out.inverse_alpha_b_sq = 1.0 / (out.alpha_b * out.alpha_b);
  out.alpha_product = out.alpha_t * out.alpha_b;
  out.view_stretch = length(vec3<f32>(out.alpha_t * dot(t, s.v), out.alpha_b * dot(out.bitangent, s.v), s.n_dot_v));
  return out;
}

fn light_specular_diffuse(m: LightingMaterial, s: SurfaceSample, l: vec3<f32>, d: f32, g: f32,
                          v_dot_h: f32) -> vec3<f32> {
  let f = schlick_fresnel(m.f0, v_dot_h);
  let specular = d * g * f;
  let diffuse = (vec3<f32>(1.0) - f) * m.diffuse_albedo * INV_PI;
  return diffuse + specular;
}

fn diffusion_term(m: LightingMaterial, radiance: vec3<f32>, visibility: f32) -> vec3<f32> {
  if m.diffusion <= 0.0 {
    return vec3<f32>(0.0);
  }
  return m.albedo * radiance * m.diffusion * DIFFUSION_AMBIENT_FLOOR * visibility;
}

fn evaluate_light_isotropic(m: LightingMaterial, s: SurfaceSample, l: vec3<f32>,
                            radiance: vec3<f32>, visibility: f32) -> vec3<f32> {
  let n_dot_l = max(dot(s.n, l), 0.0);
  if n_dot_l <= 0.0 {
    return vec3<f32>(0.0);
  }
  let h = normalize(l + s.v);
  let n_dot_h = max(dot(s.n, h), 0.0);
  let v_dot_h = max(dot(s.v, h), 0.0);
  let d = ggx_distribution(n_dot_h, s.alpha_sq);
  let g = smith_visibility(n_dot_l, s.n_dot_v, s.alpha_sq);
  let lit = light_specular_diffuse(m, s, l, d, g, v_dot_h) * radiance * n_dot_l * visibility;
  return lit + diffusion_term(m, radiance, visibility);
}

fn evaluate_light_anisotropic(m: LightingMaterial, s: SurfaceSample, a: AnisotropicState,
                              l: vec3<f32>, radiance: vec3<f32>, visibility: f32) -> vec3<f32> {
  let n_dot_l = max(dot(s.n, l), 0.0);
  if n_dot_l <= 0.0 {
    return vec3<f32>(0.0);
  }
  let h = normalize(l + s.v);
  let n_dot_h = max(dot(s.n, h), 0.0);
  let v_dot_h = max(dot(s.v, h), 0.0);
  let t_dot_h = dot(a.tangent, h);
  let b_dot_h = dot(a.bitangent, h);
  let lobe = t_dot_h * t_dot_h * a.inverse_alpha_t_sq + b_dot_h * b_dot_h * a.inverse_alpha_b_sq +
             n_dot_h * n_dot_h;
  var d = 1.0 / max(PI * a.alpha_product * lobe * lobe, BRDF_EPSILON);
  let light_stretch = length(vec3<f32>(a.alpha_t * dot(a.tangent, l), a.alpha_b * dot(a.bitangent, l), n_dot_l));
  var g = 0.5 / max(n_dot_l * a.view_stretch + s.n_dot_v * light_stretch, BRDF_EPSILON);
  // Below full anisotropy the isotropic reference terms are blended in; at
  // full anisotropy they are never evaluated.
  if m.anisotropy < 1.0 {
    d = mix(ggx_distribution(n_dot_h, s.alpha_sq), d, m.anisotropy);
    g = mix(smith_visibility(n_dot_l, s.n_dot_v, s.alpha_sq), g, m.anisotropy);
  }
  let lit = light_specular_diffuse(m, s, l, d, g, v_dot_h) * radiance * n_dot_l * visibility;
  return lit + diffusion_term(m, radiance, visibility);
}

// The cubic fit for multi-bounce ambient occlusion, per channel.
fn multi_bounce_visibility(a: f32, albedo: vec3<f32>) -> vec3<f32> {
  let ca = 2.0404 * albedo - vec3<f32>(0.3324);
  let cb = -4.7951 * albedo + vec3<f32>(0.6417);
  let cc = 2.7552 * albedo + vec3<f32>(0.6903);
  return max(vec3<f32>(a), ((a * ca + cb) * a + cc) * a);
}
