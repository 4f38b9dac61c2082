// The temporal resolve on lavapipe: its pipeline over hand-made current,
// depth, history and motion images, with the frame's temporal words set
// directly. One pixel of interest (3, 3) of an 8 x 8 frame; its cross
// (north, south, west, east) is set per case; whole frames are checked
// against the definition where every pixel counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pass_harness.hpp"

namespace vexora::render {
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

struct Accumulated {
  Rgb colour;
  // Channels whose luminance-matched value the box clamp moved by more
  // than 0.02.
  int clamped;
};

// The accumulation of one pixel as the resolve defines it: the cross
// fallback, and the luminance-matched current colour clamped to the 3 x 3
// box of current texels, every load clamped to the image.
Accumulated accumulated(const std::vector<Rgb>& current, int w, int h, int x, int y,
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
  const float ratio = std::clamp(luma(history) / std::max(luma(centre), 1.0e-4f), 0.5f, 1.5f);
  const float weight = samples / (samples + 1.0f);
  Accumulated out{};
  for (int c = 0; c < 3; ++c) {
    float lo = centre[c];
    float hi = centre[c];
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        lo = std::min(lo, at(dx, dy)[c]);
        hi = std::max(hi, at(dx, dy)[c]);
      }
    }
    const float quality = std::clamp(centre[c] * ratio, lo, hi);
    out.colour[c] = fallback[c] + (quality - fallback[c]) * weight;
    if (std::abs(quality - centre[c] * ratio) > 0.02f) ++out.clamped;
  }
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

TEST_F(TemporalResolve, AccumulationWeighsFallbackAndMatchedColour) {
  // Centre 0.4 with a cross of 0.2 and 0.8 (no edge: both pairs equal), a
  // history of 0.6: the luminance-matched colour is 0.4 x 1.5 = 0.6 inside
  // the bounds. With n samples the fallback weighs 1 / (n + 1).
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

TEST_F(TemporalResolve, ReprojectionOntoTheBorderTakesTheFallback) {
  // A surface pixel (depth 0.5, history carrying 0.5) whose motion moves it
  // to the image border: u = 3.5 / 8 = 0.4375 exactly.
  struct Case {
    const char* name;
    float motion_x;
    float expected;
  };
  const std::vector<Case> cases = {
      {"exactly 0", -0.4375f, 0.4f},
      {"exactly 1", 0.5625f, 0.4f},
      {"just inside", -0.375f, 0.55f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    in.cross(0.4f, 0.2f, 0.8f);
    in.depth = 0.5f;
    in.history = {0.6f, 0.6f, 0.6f, 0.5f};
    in.motion = {c.motion_x, 0.0f};
    in.temporal = {1.0f, 1.0f, 0.0f, 3.0f};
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
  Inputs in;
  in.cross(0.4f, 0.2f, 0.8f);
  in.depth = 0.5f;
  in.history = {0.6f, 0.6f, 0.6f, 0.25f};
  in.temporal = {1.0f, 1.0f, 0.0f, 3.0f};
  EXPECT_NEAR(resolve(in)[0], 0.4f, 2e-3f);
}

TEST_F(TemporalResolve, EveryPixelIsClampedToItsWholeClampedBox) {
  // Every pixel of frames with odd and even sides against the definition:
  // varied colours (multiples of 1/64, exact in half floats) make the box
  // clamp bind at many pixels, towards both ends, so a wrong neighbour or a
  // wrong edge clamp anywhere shows, on whichever side of its 2 x 2 quad a
  // pixel lies.
  struct Case {
    std::uint32_t w, h;
    float history;
  };
  for (const Case& c : std::vector<Case>{{7, 5, 0.9f}, {8, 6, 0.9f}, {5, 7, 0.15f}}) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << ", history " << c.history);
    std::vector<Rgba> texels;
    std::vector<Rgb> colours;
    std::uint32_t state = 12345u + c.w;
    for (std::uint32_t i = 0; i < c.w * c.h; ++i) {
      Rgb colour{};
      for (float& v : colour) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(1u + (state >> 26)) / 64.0f;
      }
      colours.push_back(colour);
      texels.push_back({colour[0], colour[1], colour[2], 1.0f});
    }
    const float samples = 3.0f;
    const std::vector<Rgba> out =
        resolve_frame(c.w, c.h, texels, {c.history, c.history, c.history, 0.0f},
                      {1.0f, 1.0f, 0.0f, samples});
    ASSERT_EQ(out.size(), texels.size());
    const int w = static_cast<int>(c.w);
    const int h = static_cast<int>(c.h);
    int clamped = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
        const Accumulated expected = accumulated(
            colours, w, h, x, y, {c.history, c.history, c.history}, samples);
        clamped += expected.clamped;
        const Rgba& got = out[static_cast<std::size_t>(y * w + x)];
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(got[ch], expected.colour[ch], 2e-3f + 1e-3f * expected.colour[ch]);
        }
        EXPECT_EQ(got[3], 0.0f);
      }
    }
    // The case is only telling when the clamp changes many results.
    EXPECT_GT(clamped, static_cast<int>(c.w * c.h) / 2);
  }
}

}  // namespace
}  // namespace vexora::render
