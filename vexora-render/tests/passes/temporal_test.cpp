// The temporal resolve on lavapipe: its pipeline over hand-made current,
// depth, history and motion images, with the frame's temporal words set
// directly. One pixel of interest (3, 3) of an 8 x 8 frame; its cross
// (north, south, west, east) is set per case; whole frames are checked
// against the definition where every pixel counts. Then a whole image: a
// line thinner than a pixel accumulated over 32 samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image_scenes.hpp"
#include "pass_harness.hpp"

namespace vexora::render::temporal_pass_test {
namespace {

namespace wg = webgpu;
using testing::depth_texture;
using testing::frame_block;
using testing::group_over;
using testing::hdr_texture;
using testing::Rgba;
using testing::write_frame;

constexpr std::uint32_t kW = 8;
constexpr std::uint32_t kH = 8;
constexpr std::uint32_t kX = 3;
constexpr std::uint32_t kY = 3;

Rgba grey(float v) { return {v, v, v, 1.0f}; }

struct Inputs {
  std::vector<Rgba> current = std::vector<Rgba>(kW * kH, grey(0.4f));
  float depth = 0.0f;
  // Alpha: the carried depth, here that of the background.
  Rgba history{0.6f, 0.6f, 0.6f, 0.0f};
  std::array<float, 2> motion{0.0f, 0.0f};  // at the pixel of interest
  Vec4 temporal{1.0f, 0.0f, 0.0f, 0.0f};

  void cross(float centre, float north_south, float west_east) {
    current[kY * kW + kX] = grey(centre);
    current[(kY - 1) * kW + kX] = current[(kY + 1) * kW + kX] = grey(north_south);
    current[kY * kW + kX - 1] = current[kY * kW + kX + 1] = grey(west_east);
  }
};

class TemporalResolve : public testing::PassSuite {
 protected:
  // The resolved pixel of interest.
  static Rgba resolve(const Inputs& in) { return resolve_with_persistence(in, 0.0f); }

  static Rgba resolve_with_persistence(const Inputs& in, float persistence) {
    FrameUniforms f = frame_block(kW, kH);
    f.temporal = in.temporal;
    f.npr[1] = persistence;
    std::vector<Rgba> motion(kW * kH, Rgba{});
    motion[kY * kW + kX] = {in.motion[0], in.motion[1], 0, 0};
    const std::vector<Rgba> texels = run_resolve(f, kW, kH, in.current,
                                                 std::vector<float>(kW * kH, in.depth),
                                                 in.history, motion);
    if (texels.size() != kW * kH) {
      ADD_FAILURE() << "short readback";
      return {};
    }
    return texels[kY * kW + kX];
  }

  // Every resolved texel of a w x h frame over `current`, a background
  // depth everywhere and a flat history of `history`.
  static std::vector<Rgba> resolve_frame(std::uint32_t w, std::uint32_t h,
                                         const std::vector<Rgba>& current, Rgba history,
                                         Vec4 temporal) {
    FrameUniforms f = frame_block(w, h);
    f.temporal = temporal;
    return run_resolve(f, w, h, current, std::vector<float>(w * h, 0.0f), history,
                       std::vector<Rgba>(w * h, Rgba{}));
  }

  // The resolve of one w x h frame under the frame block `f`, over a flat
  // history.
  static std::vector<Rgba> run_resolve(const FrameUniforms& f, std::uint32_t w, std::uint32_t h,
                                       const std::vector<Rgba>& current,
                                       const std::vector<float>& depths, Rgba history,
                                       const std::vector<Rgba>& motion) {
    Engine& e = engine();
    write_frame(e, f);
    const wg::WebGpuTexture hdr = hdr_texture(e, w, h, current);
    const wg::WebGpuTexture depth = depth_texture(e, w, h, depths);
    const wg::WebGpuTexture previous = hdr_texture(e, w, h, std::vector<Rgba>(w * h, history));
    const wg::WebGpuTexture vectors = hdr_texture(e, w, h, motion, 6);
    const wg::WebGpuTextureView v0 = e.device.create_texture_view(hdr);
    const wg::WebGpuTextureView v1 = e.device.create_texture_view(depth);
    const wg::WebGpuTextureView v2 = e.device.create_texture_view(previous);
    const wg::WebGpuTextureView v4 = e.device.create_texture_view(vectors);
    const TemporalPass& pass = *e.registry.temporal_pass;
    const wg::WebGpuBindGroup inputs =
        group_over(e.device, pass.inputs, {&v0, &v1, &v2, &v4}, &pass.sampler, 3);
    const wg::WebGpuTexture out = testing::run_fullscreen(e, pass.pipeline, inputs, w, h, 5);
    return testing::read_hdr(e, out);
  }
};

using Rgb = std::array<float, 3>;

float luma(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

struct Resolved {
  Rgb colour;
  // Channels whose history the box clamp moved by more than 0.02.
  int clamped;
  // Whether the clamped history weighs at least a third in the result.
  bool weighed = false;
};

// The temporal resolve of one pixel outside accumulation mode, as it is
// defined: the cross fallback, the history clamped to the 3 x 3 box of
// current texels (every load clamped to the image), the luminance and
// chroma rejections and weights, and the progressive weight.
Resolved resolved(const std::vector<Rgb>& current, int w, int h, int x, int y,
                  const Rgb& history, float samples) {
  const auto at = [&](int dx, int dy) {
    return current[static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1) * w +
                                            std::clamp(x + dx, 0, w - 1))];
  };
  const Rgb centre = at(0, 0);
  const Rgb north = at(0, -1), south = at(0, 1), west = at(-1, 0), east = at(1, 0);
  const float horizontal = std::abs(luma(west) - luma(east));
  const float vertical = std::abs(luma(north) - luma(south));
  const float edge = std::max(horizontal, vertical);
  Rgb fallback = centre;
  if (edge >= 0.025f) {
    const float t = std::min(0.18f * edge, 0.16f);
    for (int c = 0; c < 3; ++c) {
      const float pair = vertical > horizontal ? (west[c] + east[c]) * 0.5f
                                               : (north[c] + south[c]) * 0.5f;
      fallback[c] = centre[c] + (pair - centre[c]) * t;
    }
  }
  Resolved out{fallback, 0};
  Rgb clamped{};
  for (int c = 0; c < 3; ++c) {
    float lo = centre[c];
    float hi = centre[c];
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        lo = std::min(lo, at(dx, dy)[c]);
        hi = std::max(hi, at(dx, dy)[c]);
      }
    }
    clamped[c] = std::clamp(history[c], lo, hi);
    if (std::abs(clamped[c] - history[c]) > 0.02f) ++out.clamped;
  }
  const auto smoothstep = [](float e0, float e1, float v) {
    const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  };
  const float d = std::abs(luma(clamped) - luma(centre));
  if (d >= 0.35f) return out;
  float s = 0.0f;
  for (int c = 0; c < 3; ++c) s += (clamped[c] - centre[c]) * (clamped[c] - centre[c]);
  if (s >= 0.28f * 0.28f) return out;
  const float chroma = s <= 0.10f * 0.10f ? 1.0f : 1.0f - smoothstep(0.10f, 0.28f, std::sqrt(s));
  const float weight = samples / (samples + 1.0f) * (1.0f - smoothstep(0.08f, 0.35f, d)) * chroma;
  for (int c = 0; c < 3; ++c) out.colour[c] = fallback[c] + (clamped[c] - fallback[c]) * weight;
  out.weighed = weight >= 1.0f / 3.0f;
  return out;
}

TEST_F(TemporalResolve, AfterAResetTheSpatialFallbackAlone) {
  struct Case {
    const char* name;
    float centre, north_south, west_east;
    float expected;
  };
  const std::vector<Case> cases = {
      // A flat cross passes the centre through.
      {"flat", 0.3f, 0.3f, 0.3f, 0.3f},
      // An edge below 0.025 is not smoothed.
      {"faint edge", 0.3f, 0.3f, 0.3f + 0.02f, 0.3f},
      // Equal pairs show no gradient, however far from the centre.
      {"matched pairs", 0.0f, 0.0f, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.cross(c.centre, c.north_south, c.west_east);
    in.temporal = {0.0f, 0.0f, 0.0f, 0.0f};
    in.history = {5.0f, 5.0f, 5.0f, 0.0f};  // would show if it were read
    in.depth = 0.25f;
    const Rgba out = resolve(in);
    EXPECT_NEAR(out[0], c.expected, 2e-3f);
    EXPECT_EQ(out[3], 0.25f);  // the pixel's depth
  }
}

TEST_F(TemporalResolve, EdgeDirectedFallback) {
  // Centre 0, west 0, east 1, north and south 0.5: the horizontal gradient
  // (1) is the stronger, so the north-south pair (0.5) is blended in by
  // min(0.18, 0.16): 0.08.
  Inputs in;
  in.cross(0.0f, 0.5f, 0.0f);
  in.current[kY * kW + kX + 1] = grey(1.0f);
  in.temporal = {0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_NEAR(resolve(in)[1], 0.08f, 1e-3f);
}

TEST_F(TemporalResolve, TheFirstSampleOfAnAccumulationHasNoHistoryAndTakesTheFallback) {
  // Refinement asked for, but no history yet: the edge-directed fallback
  // (0.08, as above), not a mean with whatever the history texel holds.
  Inputs in;
  in.cross(0.0f, 0.5f, 0.0f);
  in.current[kY * kW + kX + 1] = grey(1.0f);
  in.history = {0.9f, 0.9f, 0.9f, 0.0f};
  in.temporal = {0.0f, 1.0f, 1.0f, 0.0f};
  EXPECT_NEAR(resolve(in)[1], 0.08f, 1e-3f);
}

TEST_F(TemporalResolve, AccumulationWeighsTheSampleAgainstTheHistory) {
  // Centre 0.4 with a cross of 0.2 and 0.8 (no edge: both pairs equal), a
  // history of 0.6. With n samples the new one weighs 1 / (n + 1).
  struct Case {
    float samples;
    float expected;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.4f}, {1.0f, 0.5f}, {3.0f, 0.55f}}) {
    SCOPED_TRACE(c.samples);
    Inputs in;
    in.cross(0.4f, 0.2f, 0.8f);
    in.temporal = {1.0f, 1.0f, 0.0f, c.samples};
    EXPECT_NEAR(resolve(in)[0], c.expected, 2e-3f);
  }
}

TEST_F(TemporalResolve, AccumulationAveragesThePixelsOwnHistoryWhateverItHolds) {
  // Accumulation integrates one still image over the sample jitter: the
  // pixel's own history texel joins the mean at weight n / (n + 1), 3 / 4
  // here, whatever the cases below would do to a moving history, and the
  // sample itself the rest.
  struct Case {
    const char* name;
    Rgba history;
    std::array<float, 2> motion;
    float expected;
  };
  const std::vector<Case> cases = {
      // At another depth: the jitter alone turns a silhouette pixel from
      // surface to background.
      {"history at another depth", {0.6f, 0.6f, 0.6f, 0.25f}, {0.0f, 0.0f}, 0.55f},
      // Motion is the jitter step; it must not move the history.
      {"motion onto the border", {0.6f, 0.6f, 0.6f, 0.5f}, {-0.4375f, 0.0f}, 0.55f},
      {"motion inside", {0.1f, 0.1f, 0.1f, 0.5f}, {0.25f, 0.0f}, 0.175f},
      // Outside this sample's 3 x 3 box (0.2 to 0.8) and far from its
      // brightness: geometry thinner than a pixel is absent from most
      // samples, so neither bounds the mean.
      {"far above the box", {4.0f, 4.0f, 4.0f, 0.5f}, {0.0f, 0.0f}, 3.1f},
      {"far below the box", {0.02f, 0.02f, 0.02f, 0.5f}, {0.0f, 0.0f}, 0.115f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.cross(0.4f, 0.2f, 0.8f);
    in.depth = 0.5f;
    in.history = c.history;
    in.motion = c.motion;
    in.temporal = {1.0f, 1.0f, 0.0f, 3.0f};
    const Rgba out = resolve(in);
    EXPECT_NEAR(out[0], c.expected, 2e-3f + 1e-3f * c.expected);
    EXPECT_EQ(out[3], 0.5f);  // the pixel's own depth
  }
  // Across an edge the sample joins unsmoothed (its fallback would be
  // 0.08, see EdgeDirectedFallback): 0 / 4 + 0.4 x 3 / 4.
  Inputs edge;
  edge.cross(0.0f, 0.5f, 0.0f);
  edge.current[kY * kW + kX + 1] = grey(1.0f);
  edge.history = {0.4f, 0.4f, 0.4f, 0.0f};
  edge.temporal = {1.0f, 1.0f, 0.0f, 3.0f};
  EXPECT_NEAR(resolve(edge)[1], 0.3f, 2e-3f);
}

TEST_F(TemporalResolve, ReprojectionOntoTheBorderTakesTheFallback) {
  // A surface pixel (depth 0.5, history carrying 0.5) whose motion moves it
  // to the image border: u = 3.5 / 8 = 0.4375 exactly. A history of 0.45
  // close to the current 0.4 is kept at 3 / 4 where it is read.
  struct Case {
    const char* name;
    float motion_x;
    float expected;
  };
  const std::vector<Case> cases = {
      {"exactly 0", -0.4375f, 0.4f},
      {"exactly 1", 0.5625f, 0.4f},
      {"just inside", -0.375f, 0.4375f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.cross(0.4f, 0.2f, 0.8f);
    in.depth = 0.5f;
    in.history = {0.45f, 0.45f, 0.45f, 0.5f};
    in.motion = {c.motion_x, 0.0f};
    in.temporal = {1.0f, 0.0f, 0.0f, 3.0f};
    EXPECT_NEAR(resolve(in)[0], c.expected, 2e-3f);
  }
}

TEST_F(TemporalResolve, DisocclusionTrailOnlyWithPersistence) {
  // A background pixel where a nearer surface (depth 0.5) was before: with
  // persistence p the history shows by min(0.82 p, 0.85) and carries its
  // depth faded by the same; without, it is rejected.
  struct Case {
    float persistence;
    float colour, depth;
  };
  const std::vector<Case> cases = {
      {0.0f, 0.4f, 0.0f},
      {0.5f, 0.4f + 0.41f * 0.2f, 0.5f * 0.41f},
      {1.0f, 0.4f + 0.82f * 0.2f, 0.5f * 0.82f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.persistence);
    Inputs in;
    in.history = {0.6f, 0.6f, 0.6f, 0.5f};
    in.temporal = {1.0f, 0.0f, 0.0f, 3.0f};
    const Rgba out = resolve_with_persistence(in, c.persistence);
    EXPECT_NEAR(out[0], c.colour, 2e-3f);
    EXPECT_NEAR(out[3], c.depth, 2e-3f);
  }
}

TEST_F(TemporalResolve, HistoryAtAnotherDepthIsRejected) {
  // The history 0.45 is kept at 3 / 4 when its carried depth is the
  // pixel's, and dropped for the fallback 0.4 when it is not.
  struct Case {
    float carried;
    float expected;
  };
  for (const Case& c : std::vector<Case>{{0.5f, 0.4375f}, {0.25f, 0.4f}}) {
    SCOPED_TRACE(c.carried);
    Inputs in;
    in.cross(0.4f, 0.2f, 0.8f);
    in.depth = 0.5f;
    in.history = {0.45f, 0.45f, 0.45f, c.carried};
    in.temporal = {1.0f, 0.0f, 0.0f, 3.0f};
    EXPECT_NEAR(resolve(in)[0], c.expected, 2e-3f);
  }
}

TEST_F(TemporalResolve, EveryPixelIsClampedToItsWholeClampedBox) {
  // Every pixel of frames with odd and even sides against the definition:
  // varied colours (multiples of 1/64 from 19/64 to 26/64, exact in half
  // floats) and a history beyond all of them make the box clamp bind at
  // every pixel, towards either end, while the colours stay close enough
  // for the history to be weighed in rather than rejected; so a wrong
  // neighbour or a wrong edge clamp anywhere shows, on whichever side of
  // its 2 x 2 quad a pixel lies.
  struct Case {
    std::uint32_t w, h;
    float history;
  };
  for (const Case& c : std::vector<Case>{{7, 5, 0.45f}, {8, 6, 0.45f}, {5, 7, 0.25f}}) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << ", history " << c.history);
    std::vector<Rgba> texels;
    std::vector<Rgb> colours;
    std::uint32_t state = 12345u + c.w;
    for (std::uint32_t i = 0; i < c.w * c.h; ++i) {
      Rgb colour{};
      for (float& v : colour) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(19u + (state >> 29)) / 64.0f;
      }
      colours.push_back(colour);
      texels.push_back({colour[0], colour[1], colour[2], 1.0f});
    }
    const float samples = 3.0f;
    const std::vector<Rgba> out =
        resolve_frame(c.w, c.h, texels, {c.history, c.history, c.history, 0.0f},
                      {1.0f, 0.0f, 0.0f, samples});
    ASSERT_EQ(out.size(), texels.size());
    const int w = static_cast<int>(c.w);
    const int h = static_cast<int>(c.h);
    int clamped = 0;
    int weighed = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
        const Resolved expected =
            resolved(colours, w, h, x, y, {c.history, c.history, c.history}, samples);
        clamped += expected.clamped;
        const Rgba& got = out[static_cast<std::size_t>(y * w + x)];
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(got[ch], expected.colour[ch], 2e-3f + 1e-3f * expected.colour[ch]);
        }
        weighed += expected.weighed ? 1 : 0;
        EXPECT_EQ(got[3], 0.0f);
      }
    }
    // The case is only telling when the clamp changes every history and
    // the clamped history shows in most results.
    EXPECT_EQ(clamped, static_cast<int>(c.w * c.h) * 3);
    EXPECT_GT(weighed, static_cast<int>(c.w * c.h) / 2);
  }
}

TEST_F(TemporalResolve, ALineThinnerThanAPixelAccumulatesItsCoverage) {
  // A wire half a pixel wide at slope 0.3 across a 64 x 64 image (8 pixels
  // per unit), accumulated over the 32 jittered samples of tier Standard:
  // each pixel it crosses is covered by a fraction of the samples, so the
  // image shows a continuous faint line. Coverage is read in scene-linear
  // colour between the empty frame and the line's own colour (a wire six
  // pixels wide).
  constexpr std::uint32_t kSide = 64;
  const math::Camera camera = testing::orthographic(8.0f);
  auto line = [&](float width) {
    auto p = testing::place(
        testing::carbons({{-3.6f, -1.08f, 0.0f}, {3.6f, 1.08f, 0.0f}}, {{0, 1}}));
    core::Representation r = testing::of_kind(core::RepresentationKind::Lines);
    r.form.line_width = width;
    p->show(r);
    return testing::render_still(engine(), p->scene, camera, kSide, kSide, QualityTier::Standard);
  };
  const testing::StillImage thin = line(0.5f);
  const testing::StillImage wide = line(6.0f);
  const testing::StillImage empty =
      testing::render_still(engine(), core::Scene{}, camera, kSide, kSide, QualityTier::Standard);
  ASSERT_EQ(thin.hdr.size(), std::size_t{kSide} * kSide);
  ASSERT_EQ(wide.hdr.size(), thin.hdr.size());
  ASSERT_EQ(empty.hdr.size(), thin.hdr.size());
  const auto luma_at = [](const testing::StillImage& i, std::uint32_t x, std::uint32_t y) {
    const Rgba& c = i.hdr_at(x, y);
    return luma({c[0], c[1], c[2]});
  };
  // The axis crosses column x (centre x + 0.5) at row 32 - 0.3 (x + 0.5 - 32).
  const auto axis = [](std::uint32_t x) { return 32.0f - 0.3f * (static_cast<float>(x) - 31.5f); };
  const float colour = luma_at(wide, 32, static_cast<std::uint32_t>(axis(32)));
  ASSERT_LT(colour, 0.5f * luma_at(empty, 32, 32)) << "the wire is dark on the backdrop";

  // Away from the ends, the column sums of coverage are the width across
  // the column, 0.5 / cos(atan 0.3) = 0.52, up to what 32 samples resolve.
  // No pixel shows the wire's own colour, and every column shows the wire.
  for (std::uint32_t x = 6; x < kSide - 6; ++x) {
    SCOPED_TRACE(::testing::Message() << "column " << x);
    const auto y0 = static_cast<std::uint32_t>(axis(x));
    float sum = 0.0f;
    float peak = 0.0f;
    for (std::uint32_t y = y0 - 3; y <= y0 + 3; ++y) {
      const float background = luma_at(empty, x, y);
      const float coverage = (background - luma_at(thin, x, y)) / (background - colour);
      EXPECT_GT(coverage, -0.05f) << "row " << y;
      EXPECT_LT(coverage, 0.75f) << "row " << y;
      sum += coverage;
      peak = std::max(peak, coverage);
    }
    EXPECT_GT(sum, 0.4f);
    EXPECT_LT(sum, 0.65f);
    EXPECT_GT(peak, 0.15f);
  }
}

}  // namespace
}  // namespace vexora::render::temporal_pass_test
