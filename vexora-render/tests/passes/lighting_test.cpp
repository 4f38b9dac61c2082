// The deferred lighting on lavapipe: its two pipelines over a hand-made
// G-buffer of 4 x 4 pixels with identity view matrices, where only the
// environment light is on (intensity 1, white sky, horizon and ground):
// a lit pixel then holds its linear albedo x 1.25 x the multi-bounce
// ambient visibility. Then every light of the model, a few at a time, on
// known normals, materials and view positions, against the lighting model
// evaluated on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pass_harness.hpp"

namespace vexora::render::lighting_test {
namespace {

namespace wg = webgpu;
using testing::byte_texture;
using testing::depth_texture;
using testing::frame_block;
using testing::group_over;
using testing::hdr_texture;
using testing::Rgba;
using testing::write_frame;

constexpr std::uint32_t kLightingSize = 4;

struct GBuffer {
  Rgba albedo{0.5f, 0.5f, 0.5f, 0.5f};  // rgb sRGB-encoded, a payload
  float depth = 0.5f;
  std::vector<float> depths;   // per pixel when not empty
  std::vector<Rgba> normals;   // per pixel when not empty
  std::uint8_t ambient = 255;  // ambient visibility byte
  std::uint8_t direct = 255;   // direct (key-light) visibility byte
};

class DeferredLighting : public testing::PassSuite {
 protected:
  static FrameUniforms environment_only() {
    FrameUniforms f = frame_block(kLightingSize, kLightingSize);
    f.lighting[0] = {1, 1, 1, 1};
    f.lighting[1] = {1, 1, 1, 0};
    f.lighting[2] = {1, 1, 1, 0};
    f.atmosphere[0] = {0.2f, 0.4f, 0.6f, 0.0f};
    f.atmosphere[1] = {0.2f, 0.4f, 0.6f, 1.0f};
    f.atmosphere[3] = {1.0f, 0.0f, 0.0f, 0.42f};
    return f;
  }

  // Every pixel lit by pipeline `index`, rows top first; every pixel holds
  // `g` but for the depths and normals given per pixel.
  static std::vector<Rgba> light_all(const FrameUniforms& f, const GBuffer& g, std::size_t index) {
    Engine& e = engine();
    write_frame(e, f);
    constexpr std::uint32_t n = kLightingSize * kLightingSize;
    const wg::WebGpuTexture albedo = hdr_texture(e, kLightingSize, kLightingSize, std::vector<Rgba>(n, g.albedo));
    // A normal facing the viewer (octahedral (0, 0), angle 0), roughness 0.5.
    const wg::WebGpuTexture normal = hdr_texture(
        e, kLightingSize, kLightingSize, g.normals.empty() ? std::vector<Rgba>(n, Rgba{0, 0, 0, 0.5f}) : g.normals);
    const wg::WebGpuTexture depth = depth_texture(
        e, kLightingSize, kLightingSize, g.depths.empty() ? std::vector<float>(n, g.depth) : g.depths);
    std::vector<std::uint8_t> ambient;
    for (std::uint32_t i = 0; i < n; ++i) {
      ambient.insert(ambient.end(), {g.ambient, g.direct, 0, 255});
    }
    const wg::WebGpuTexture ao = byte_texture(e, kLightingSize, kLightingSize, ambient, 0);
    const wg::WebGpuTexture shadow = depth_texture(e, kLightingSize, kLightingSize, std::vector<float>(n, 0.0f));
    const wg::WebGpuTextureView v0 = e.device.create_texture_view(albedo);
    const wg::WebGpuTextureView v1 = e.device.create_texture_view(normal);
    const wg::WebGpuTextureView v2 = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView v3 = e.device.create_texture_view(ao);
    const wg::WebGpuTextureView v4 = e.device.create_texture_view(shadow);
    const LightingPass& pass = *e.registry.lighting;
    const wg::WebGpuBindGroup inputs = group_over(e.device, pass.inputs, {&v0, &v1, &v2, &v3, &v4});
    const wg::WebGpuTexture out =
        testing::run_fullscreen(e, pass.pipelines[index], inputs, kLightingSize, kLightingSize, 5);
    std::vector<Rgba> texels = testing::read_hdr(e, out);
    if (texels.size() != n) {
      ADD_FAILURE() << "short readback";
      return std::vector<Rgba>(n);
    }
    return texels;
  }

  // Pixel (1, 1) lit by pipeline `index`.
  static Rgba light(const FrameUniforms& f, const GBuffer& g, std::size_t index) {
    return light_all(f, g, index)[kLightingSize + 1];
  }
};

// The linear value of an sRGB-encoded 0.5 through the shared cubic.
constexpr float kLinearHalf = 0.5f * (0.5f * (0.305306011f * 0.5f + 0.682171111f) + 0.012522878f);

TEST_F(DeferredLighting, AmbientLightAndItsVisibility) {
  const FrameUniforms f = environment_only();
  GBuffer g;
  // Full ambient visibility: the multi-bounce fit gives 1.
  EXPECT_NEAR(light(f, g, 0)[0], kLinearHalf * 1.25f, 1e-3f);
  // Half visibility (128 / 255): the fit brightens it for a mid albedo.
  g.ambient = 128;
  const float a = 128.0f / 255.0f;
  const float ca = 2.0404f * kLinearHalf - 0.3324f;
  const float cb = -4.7951f * kLinearHalf + 0.6417f;
  const float cc = 2.7552f * kLinearHalf + 0.6903f;
  const float bounce = std::max(a, ((a * ca + cb) * a + cc) * a);
  ASSERT_GT(bounce, a);
  const Rgba occluded = light(f, g, 0);
  EXPECT_NEAR(occluded[0], kLinearHalf * 1.25f * bounce, 1e-3f);
  EXPECT_EQ(occluded[3], 1.0f);
  // Only massive point sets: the ambient texture is not read.
  EXPECT_NEAR(light(f, g, 1)[0], kLinearHalf * 1.25f, 1e-3f);
}

TEST_F(DeferredLighting, BackgroundAndEmissivePixels) {
  FrameUniforms f = environment_only();
  // Strong cues: they must leave the background alone.
  f.illustration = {1.0f, 1.0f, 1.0f, 0.0f};
  GBuffer g;
  g.depth = 0.0f;
  const Rgba background = light(f, g, 0);
  EXPECT_NEAR(background[0], 0.2f, 1e-3f);
  EXPECT_NEAR(background[1], 0.4f, 1e-3f);
  EXPECT_NEAR(background[2], 0.6f, 1e-3f);
  EXPECT_EQ(background[3], 1.0f);
  // An emissive payload (8 and above) keeps its stored colour, unlit.
  f.illustration = {0.0f, 0.0f, 0.0f, 0.0f};
  g.depth = 0.5f;
  g.albedo = {0.3f, 1.5f, 0.9f, 8.5f};
  const Rgba emissive = light(f, g, 0);
  EXPECT_NEAR(emissive[0], 0.3f, 1e-3f);
  EXPECT_NEAR(emissive[1], 1.5f, 1e-3f);
  EXPECT_NEAR(emissive[2], 0.9f, 1e-3f);
}

TEST_F(DeferredLighting, SpecularFilteringSeesTheNormalsOfBackgroundQuadNeighbours) {
  // Pixel (1, 1) is the only covered pixel of its 2 x 2 quad. The normal's
  // screen derivatives there take the G-buffer normals of the three
  // background pixels beside it: tilting those widens the filtered
  // roughness and dims the environment reflection.
  FrameUniforms f = environment_only();
  f.lighting[1][3] = 1.0f;
  GBuffer g;
  g.depths = std::vector<float>(kLightingSize * kLightingSize, 0.5f);
  g.depths[0] = g.depths[1] = g.depths[kLightingSize] = 0.0f;
  g.normals = std::vector<Rgba>(kLightingSize * kLightingSize, Rgba{0, 0, 0, 0.5f});
  const Rgba flat = light(f, g, 0);
  g.normals[0] = g.normals[1] = g.normals[kLightingSize] = Rgba{0.6f, 0.0f, 0.0f, 0.5f};
  const Rgba tilted = light(f, g, 0);
  EXPECT_LT(tilted[0], flat[0] - 1e-3f);
}

TEST_F(DeferredLighting, OutlineWidthSetsHowFarTheSilhouetteLooks) {
  // The last column is background; pixel (1, 1) is two columns from it.
  // A silhouette of strength 1 darkens an edge pixel to 1 - 0.82.
  GBuffer g;
  g.depths.assign(kLightingSize * kLightingSize, 0.5f);
  for (std::uint32_t y = 0; y < kLightingSize; ++y) g.depths[y * kLightingSize + kLightingSize - 1] = 0.0f;
  struct Case {
    float width;
    float factor;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 1.0f}, {1.4f, 1.0f}, {2.6f, 0.18f}}) {
    SCOPED_TRACE(c.width);
    FrameUniforms f = environment_only();
    f.illustration = {1.0f, 0.0f, 0.0f, 0.0f};
    f.npr = {0.0f, 0.0f, c.width, 0.0f};
    EXPECT_NEAR(light(f, g, 0)[0], kLinearHalf * 1.25f * c.factor, 1e-3f);
  }
}

TEST_F(DeferredLighting, DepthCueFadesTowardsTheBackdrop) {
  // Identity projection: view z is the depth itself (0.5), so the pixel's
  // distance -z is negative and even the smallest focus (0 is read as
  // 0.001) gives no cue.
  FrameUniforms f = environment_only();
  f.illustration = {0.0f, 0.0f, 1.0f, 0.0f};
  const Rgba cued = light(f, GBuffer{}, 0);
  EXPECT_NEAR(cued[0], kLinearHalf * 1.25f, 1e-3f);
  // A view matrix that puts the pixel 10 units away does fade it fully.
  f.inv_proj.c[14] = -10.0f;  // view z = depth - 10
  const Rgba far = light(f, GBuffer{}, 0);
  EXPECT_NEAR(far[0], 0.2f, 1e-3f);
  EXPECT_NEAR(far[2], 0.6f, 1e-3f);
}

// The surface shading as the lighting model defines it, on the host in
// double precision: the key and fill lights (GGX distribution, Smith
// visibility, Schlick Fresnel; the anisotropic lobe mixed in by the
// anisotropy), the environment light with multi-bounce occlusion and its
// reflection, and the rim. A pixel whose 2 x 2 quad shares one normal has no
// normal variance, so the roughness is only clamped.
struct D3 {
  double x = 0, y = 0, z = 0;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
D3 operator*(D3 a, D3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
D3 normalized(D3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }
D3 mix(D3 a, D3 b, double t) { return a + (b - a) * t; }
D3 of(const Vec4& v) { return {v[0], v[1], v[2]}; }
double smoothstep(double e0, double e1, double v) {
  const double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
double pow5(double m) { return m * m * m * m * m; }

struct HostMaterial {
  D3 albedo, diffuse_albedo, f0;
  double anisotropy = 0, diffusion = 0;
};

HostMaterial host_material(D3 srgb, double payload) {
  const auto linear = [](double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c * (c * (0.305306011 * c + 0.682171111) + 0.012522878);
  };
  HostMaterial m;
  m.albedo = {linear(srgb.x), linear(srgb.y), linear(srgb.z)};
  m.diffuse_albedo = m.albedo;
  m.f0 = {0.04, 0.04, 0.04};
  if (payload >= 6) {
    m.diffusion = std::clamp(payload - 6, 0.0, 1.0);
  } else if (payload >= 4) {
    m.anisotropy = std::clamp(payload - 4, 0.0, 1.0);
  } else if (payload >= 2) {
    const double metallic = std::clamp(payload - 2, 0.0, 1.0);
    m.f0 = mix(m.f0, m.albedo, metallic);
    m.diffuse_albedo = m.albedo * (1 - metallic);
  } else {
    const double f = 0.02 + (0.08 - 0.02) * std::clamp(payload, 0.0, 1.0);
    m.f0 = {f, f, f};
  }
  return m;
}

D3 canonical(D3 n) {
  const D3 axis = std::abs(n.z) > 0.9 ? D3{0, 1, 0} : D3{0, 0, 1};
  return normalized(cross(axis, n));
}

// The G-buffer normal-roughness texel of a view-space normal and a tangent
// angle (in turns of pi), and the frame the lighting decodes from it: the
// texel is stored in half floats, so the host decodes the rounded values.
struct StoredFrame {
  Rgba texel;
  D3 normal, tangent;
};

StoredFrame stored_frame(D3 n, double angle, float roughness) {
  n = normalized(n);
  const double l1 = std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
  double ex = n.x / l1, ey = n.y / l1;
  if (n.z < 0) {
    const double sx = ex >= 0 ? 1 : -1, sy = ey >= 0 ? 1 : -1;
    const double ux = ex, uy = ey;
    ex = (1 - std::abs(uy)) * sx;
    ey = (1 - std::abs(ux)) * sy;
  }
  const auto rounded = [](double v) {
    return static_cast<double>(testing::float_of(testing::half_of(static_cast<float>(v))));
  };
  StoredFrame out;
  out.texel = {static_cast<float>(ex), static_cast<float>(ey), static_cast<float>(angle),
               roughness};
  ex = rounded(ex);
  ey = rounded(ey);
  D3 d{ex, ey, 1 - std::abs(ex) - std::abs(ey)};
  const double f = std::clamp(-d.z, 0.0, 1.0);
  d.x += d.x >= 0 ? -f : f;
  d.y += d.y >= 0 ? -f : f;
  out.normal = normalized(d);
  const D3 t0 = canonical(out.normal);
  const D3 b0 = cross(out.normal, t0);
  const double a = std::clamp(rounded(angle), -1.0, 1.0) * 3.14159265;
  out.tangent = normalized(t0 * std::cos(a) + b0 * std::sin(a));
  return out;
}

struct HostLight {
  D3 direction;  // towards the light, as the frame carries it
  D3 radiance;
  double visibility;
};

D3 host_light(const HostMaterial& m, D3 n, D3 t, D3 v, double nv, double alpha, HostLight light) {
  const double nl = std::max(dot(n, light.direction), 0.0);
  if (nl <= 0) return {};
  const D3 h = normalized(light.direction + v);
  const double nh = std::max(dot(n, h), 0.0);
  const double vh = std::max(dot(v, h), 0.0);
  const double a2 = alpha * alpha;
  const double k = nh * nh * (a2 - 1) + 1;
  double d = a2 / std::max(3.14159265 * k * k, 1e-5);
  double g = 0.5 / std::max(nl * std::sqrt(nv * nv * (1 - a2) + a2) +
                                nv * std::sqrt(nl * nl * (1 - a2) + a2),
                            1e-5);
  if (m.anisotropy > 0) {
    if (dot(t, t) <= 1e-12) t = canonical(n);
    const D3 b = normalized(cross(n, t));
    const double aspect = std::sqrt(std::max(1 - 0.82 * m.anisotropy, 0.18));
    const double at = std::max(alpha / aspect, 0.02);
    const double ab = std::max(alpha * aspect, 0.02);
    const double th = dot(t, h), bh = dot(b, h);
    const double lobe = th * th / (at * at) + bh * bh / (ab * ab) + nh * nh;
    const double da = 1 / std::max(3.14159265 * at * ab * lobe * lobe, 1e-5);
    const auto length = [](double x, double y, double z) {
      return std::sqrt(x * x + y * y + z * z);
    };
    const double ga = 0.5 / std::max(nl * length(at * dot(t, v), ab * dot(b, v), nv) +
                                         nv * length(at * dot(t, light.direction),
                                                     ab * dot(b, light.direction), nl),
                                     1e-5);
    d = d + (da - d) * m.anisotropy;
    g = g + (ga - g) * m.anisotropy;
  }
  const D3 one{1, 1, 1};
  const D3 f = m.f0 + (one - m.f0) * pow5(1 - std::clamp(vh, 0.0, 1.0));
  const D3 specular = f * (d * g);
  const D3 diffuse = (one - f) * m.diffuse_albedo * (1 / 3.14159265);
  D3 out = (diffuse + specular) * light.radiance * (nl * light.visibility);
  if (m.diffusion > 0)
    out = out + m.albedo * light.radiance * (m.diffusion * 0.12 * light.visibility);
  return out;
}

D3 environment(const FrameUniforms& f, D3 d) {
  const double up = std::clamp(d.y, -1.0, 1.0);
  const D3 horizon = of(f.lighting[1]);
  if (up >= 0) return mix(horizon, of(f.lighting[0]), smoothstep(0, 0.55, up));
  return mix(horizon, of(f.lighting[2]), smoothstep(0, 0.6, -up));
}

// The lit colour of a surface point at view position `p`.
D3 host_shade(const FrameUniforms& f, D3 srgb, double payload, const StoredFrame& frame,
              double roughness, D3 p, double ambient, double direct) {
  const HostMaterial m = host_material(srgb, payload);
  const D3 n = frame.normal;
  const D3 v = normalized(p * -1.0);
  const double raw = std::max(dot(n, v), 0.0);
  const double nv = std::max(raw, 1e-4);
  const double r = std::clamp(std::clamp(roughness, 0.05, 0.9), 0.05, 0.92);
  const double alpha = r * r;
  const D3 key_direction = of(f.lighting[4]);
  const D3 fill_direction = of(f.lighting[6]);
  const double key_visibility =
      1 + (direct - 1) * smoothstep(0.15, 0.72, std::max(dot(n, key_direction), 0.0));
  const D3 tangent = m.anisotropy > 0 ? frame.tangent : D3{};
  D3 lit = host_light(m, n, tangent, v, nv, alpha,
                      {key_direction, of(f.lighting[5]) * f.lighting[4][3], key_visibility}) +
           host_light(m, n, tangent, v, nv, alpha,
                      {fill_direction, of(f.lighting[7]) * f.lighting[6][3], 1.0});
  // Environment light with multi-bounce occlusion, per channel.
  const D3 irradiance = (environment(f, n) * 0.9 + of(f.lighting[1]) * 0.35) * f.lighting[0][3];
  const auto bounce = [ambient](double rho) {
    const double a = 2.0404 * rho - 0.3324, b = -4.7951 * rho + 0.6417, c = 2.7552 * rho + 0.6903;
    return std::max(ambient, ((ambient * a + b) * ambient + c) * ambient);
  };
  const D3 da = m.diffuse_albedo;
  lit = lit + da * irradiance * D3{bounce(da.x), bounce(da.y), bounce(da.z)};
  // Its reflection.
  const D3 one{1, 1, 1};
  const D3 f_env = m.f0 + (one - m.f0) * pow5(1 - std::clamp(raw, 0.0, 1.0));
  const D3 reflected = v * -1.0 - n * (2 * dot(n, v * -1.0));
  lit = lit + environment(f, reflected) * f_env * (f.lighting[1][3] * (1 - 0.6 * r) * ambient);
  // Rim.
  const double rim = std::pow(1 - raw, 6) * ambient * (0.5 + 0.5 * direct);
  return lit + of(f.lighting[3]) * (rim * f.lighting[2][3]);
}

// A frame whose camera sits 10 units in front of the G-buffer (view z =
// depth - 10), with every light off and the shadow map's projection moved
// off the receivers (they are lit by it).
FrameUniforms dark_frame() {
  FrameUniforms f = frame_block(kLightingSize, kLightingSize);
  f.inv_proj.c[14] = -10.0f;
  f.shadow_view_proj.c[12] = 5.0f;
  f.lighting[0] = {0.8f, 0.85f, 0.9f, 0.0f};
  f.lighting[1] = {0.5f, 0.52f, 0.55f, 0.0f};
  f.lighting[2] = {0.25f, 0.24f, 0.22f, 0.0f};
  f.lighting[3] = {0.19f, 0.23f, 0.31f, 0.0f};
  const float k = 1.0f / std::sqrt(0.42f * 0.42f + 0.58f * 0.58f + 0.7f * 0.7f);
  f.lighting[4] = {-0.42f * k, 0.58f * k, 0.7f * k, 0.0f};
  f.lighting[5] = {1.0f, 0.9f, 0.8f, 0.2f};
  const float j = 1.0f / std::sqrt(0.78f * 0.78f + 0.12f * 0.12f + 0.5f * 0.5f);
  f.lighting[6] = {0.78f * j, -0.12f * j, 0.5f * j, 0.0f};
  f.lighting[7] = {0.62f, 0.67f, 0.76f, 0.0f};
  return f;
}

TEST_F(DeferredLighting, DirectLightsRimAndEnvironmentFollowTheModel) {
  // Four normals, one per 2 x 2 quad (so that no pixel sees a normal
  // change), at 16 view positions: facing the key light's half-vector, the
  // fill light's, grazing towards the rim, and turned from the key towards
  // the fill. Each case switches on some terms and is compared pixel by
  // pixel with the definition, in the half floats the target keeps.
  const std::array<D3, 4> normals = {D3{-0.21, 0.29, 0.93}, D3{0.4, -0.06, 0.92},
                                     D3{0.05, -0.99, 0.12}, D3{0.8, 0.35, 0.49}};
  struct Case {
    const char* name;
    Rgba albedo;  // sRGB-encoded rgb, payload
    float roughness;
    float angle;  // tangent angle, in turns of pi
    std::uint8_t ambient;
    std::uint8_t direct;
    float key, fill, environment, reflection, rim;  // intensities
  };
  const std::vector<Case> cases = {
      {"key, dielectric", {0.5f, 0.45f, 0.4f, 0.5f}, 0.3f, 0.0f, 255, 255, 1.35f, 0, 0, 0, 0},
      {"key, smooth", {0.5f, 0.45f, 0.4f, 1.0f}, 0.12f, 0.0f, 255, 255, 1.35f, 0, 0, 0, 0},
      {"key, shadowed", {0.5f, 0.45f, 0.4f, 0.5f}, 0.3f, 0.0f, 255, 77, 1.35f, 0, 0, 0, 0},
      {"fill, metal", {0.9f, 0.6f, 0.2f, 2.8f}, 0.35f, 0.0f, 255, 255, 0, 0.3f, 0, 0, 0},
      {"key and fill, rough", {0.3f, 0.6f, 0.9f, 0.2f}, 0.8f, 0.0f, 255, 128, 1.35f, 0.3f, 0, 0, 0},
      {"anisotropic 0.6", {0.6f, 0.6f, 0.6f, 4.6f}, 0.35f, 0.3f, 255, 255, 1.35f, 0.3f, 0, 0, 0},
      {"anisotropic 1", {0.6f, 0.6f, 0.6f, 5.0f}, 0.35f, -0.7f, 255, 255, 1.35f, 0.3f, 0, 0, 0},
      {"diffusion", {0.7f, 0.3f, 0.3f, 6.5f}, 0.4f, 0.0f, 255, 255, 1.35f, 0.3f, 0, 0, 0},
      {"rim, half shadowed", {0.5f, 0.5f, 0.5f, 0.5f}, 0.4f, 0.0f, 200, 128, 0, 0, 0, 0, 2.0f},
      {"environment and reflection",
       {0.5f, 0.45f, 0.4f, 0.9f},
       0.3f,
       0.0f,
       170,
       255,
       0,
       0,
       0.62f,
       0.72f,
       0},
      {"everything",
       {0.55f, 0.5f, 0.45f, 0.5f},
       0.34f,
       0.0f,
       230,
       200,
       1.35f,
       0.3f,
       0.62f,
       0.72f,
       0.16f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameUniforms f = dark_frame();
    f.lighting[4][3] = c.key;
    f.lighting[6][3] = c.fill;
    f.lighting[0][3] = c.environment;
    f.lighting[1][3] = c.reflection;
    f.lighting[2][3] = c.rim;
    GBuffer g;
    g.albedo = c.albedo;
    g.ambient = c.ambient;
    g.direct = c.direct;
    g.normals.resize(kLightingSize * kLightingSize);
    std::vector<StoredFrame> frames;
    for (const D3& n : normals) frames.push_back(stored_frame(n, c.angle, c.roughness));
    for (std::uint32_t y = 0; y < kLightingSize; ++y) {
      for (std::uint32_t x = 0; x < kLightingSize; ++x) {
        g.normals[y * kLightingSize + x] = frames[(y / 2) * 2 + x / 2].texel;
      }
    }
    const std::vector<Rgba> out = light_all(f, g, 0);
    ASSERT_EQ(out.size(), std::size_t{kLightingSize} * kLightingSize);
    double brightest = 0;
    for (std::uint32_t y = 0; y < kLightingSize; ++y) {
      for (std::uint32_t x = 0; x < kLightingSize; ++x) {
        SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
        // The view position the lighting rebuilds: the pixel centre in NDC
        // through the inverse projection.
        const D3 p{(x + 0.5) * 0.5 - 1.0, 1.0 - (y + 0.5) * 0.5, 0.5 - 10.0};
        const D3 expected = host_shade(f, of(c.albedo), c.albedo[3], frames[(y / 2) * 2 + x / 2],
                                       c.roughness, p, c.ambient / 255.0, c.direct / 255.0);
        const Rgba& got = out[y * kLightingSize + x];
        const std::array<double, 3> want{expected.x, expected.y, expected.z};
        for (std::size_t ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(got[ch], want[ch], 2e-3 * want[ch] + 2e-4) << "channel " << ch;
          brightest = std::max(brightest, want[ch]);
        }
      }
    }
    // Every case lights something well above the tolerance.
    EXPECT_GT(brightest, 0.05);
  }
}

}  // namespace
}  // namespace vexora::render::lighting_test
