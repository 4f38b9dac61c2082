/*
 * Checks the flag bits that shading() derives from a representation. In the cases below, 1 comes
 * with lines, 2 with clipping planes, 4 with surfaces of kind 2 or 3 or with a component
 * threshold, 8 with fully opaque surfaces of kind 0 or 1, 16 with a visual program and 32 with a
 * program that needs the fragment stage. The helpers build representations that differ from a
 * plain opaque one in a single respect.
 */
#include "vexora/render/scene_gpu/slot_shading.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::render {
namespace {

namespace cv = core::visual;
using core::RepresentationKind;

// Reports a failed build and then takes the value out of the result, so the builder calls can be
// nested in expressions.
template <class T>
T built_shading(cv::VisualResult<T> result) {
  EXPECT_TRUE(result.ok()) << result.error().text();
  return std::move(result).value();
}

// A program that writes `output` from a constant, or (fragment) from the
// camera distance, which only a fragment can know.
cv::program::VisualStyle style_writing(cv::VisualOutput output, bool fragment) {
  cv::VisualProgramBuilder b;
  // Both branches yield the same value type, so the output is set the same way and only the stage
  // the program needs differs.
  const auto value = fragment ? built_shading(b.camera_distance()) : built_shading(b.scalar(0.5f));
  EXPECT_TRUE(b.set_output(output, value).ok());
  return cv::program::VisualStyle(built_shading(std::move(b).finish()));
}

core::Representation surface_rep(std::uint8_t surface_kind, float opacity = 1.0f) {
  core::Representation r;
  r.kind = RepresentationKind::Surface;
  r.surface.kind = surface_kind;
  r.opacity = opacity;
  return r;
}

// The neutral appearance: it keeps bit 8, and each case below disturbs one field of it.
core::PropertyAppearance opaque_appearance() {
  core::PropertyAppearance a;
  a.domain_low = 0.0f;
  a.domain_high = 1.0f;
  return a;  // opacities 1, softnesses 0
}

TEST(SlotShading, BitsOfRepresentations) {
  struct Case {
    const char* name;
    core::Representation r;
    std::uint8_t bits;
  };
  std::vector<Case> cases;
  {
    core::Representation lines;
    lines.kind = RepresentationKind::Lines;
    lines.clipping.count = 2;
    cases.push_back({"lines with two planes", lines, 3});
  }
  cases.push_back({"spacefill", core::Representation{}, 0});
  // Bit 8 needs an effective opacity of 1. 0.99 loses it, while NaN and 2 count as 1; a bare test
  // for opacity >= 1 would be false for NaN.
  cases.push_back({"van der Waals at opacity 0.99", surface_rep(0, 0.99f), 0});
  cases.push_back({"van der Waals at opacity 1", surface_rep(0, 1.0f), 8});
  cases.push_back({"van der Waals at opacity NaN", surface_rep(0, NAN), 8});
  cases.push_back({"van der Waals at opacity 2", surface_rep(0, 2.0f), 8});
  cases.push_back({"solvent accessible", surface_rep(1), 8});
  cases.push_back({"solvent excluded", surface_rep(2), 4});
  cases.push_back({"gaussian", surface_rep(3), 4});
  {
    core::Representation r = surface_rep(0);
    // A threshold moves the surface from bit 8 to bit 4, but a default one asks for nothing and
    // leaves 8.
    r.form.component_threshold = core::SurfaceComponentThreshold{3, 0.0, 10};
    cases.push_back({"van der Waals with a component threshold", r, 4});
    r.form.component_threshold = core::SurfaceComponentThreshold{};
    cases.push_back({"van der Waals with the empty threshold", r, 8});
  }
  {
    core::Representation r = surface_rep(0);
    r.surface.sub = 0;
    cases.push_back({"van der Waals with a patterned style", r, 0});
  }
  {
    core::Representation r = surface_rep(0);
    r.appearance = opaque_appearance();
    cases.push_back({"van der Waals with an opaque appearance", r, 8});
    r.appearance->missing_softness = 0.5f;
    cases.push_back({"appearance softening missing values", r, 0});
    // Reset before each change so that the previous one does not carry over. Unlike the
    // representation's own opacity, a NaN opacity here costs bit 8.
    r.appearance = opaque_appearance();
    r.appearance->opacity_high = NAN;
    cases.push_back({"appearance with a NaN opacity", r, 0});
    r.appearance = opaque_appearance();
    r.appearance->missing_opacity = 0.9f;
    cases.push_back({"appearance lowering missing opacity", r, 0});
  }
  {
    core::Representation r = surface_rep(0);
    // Writing opacity removes bit 8 whatever the value, while writing roughness keeps it.
    r.visual_style = style_writing(cv::VisualOutput::Opacity, false);
    cases.push_back({"program writing opacity", r, 16});
    r.visual_style = style_writing(cv::VisualOutput::Roughness, false);
    cases.push_back({"program writing roughness", r, 8 | 16});
    r.visual_style = style_writing(cv::VisualOutput::Roughness, true);
    cases.push_back({"fragment-stage program", r, 8 | 16 | 32});
    r.appearance = opaque_appearance();
    r.visual_style = style_writing(cv::VisualOutput::Opacity, true);
    cases.push_back({"opaque appearance, program writing opacity", r, 16 | 32});
  }
  {
    core::Representation r = surface_rep(0);
    r.clipping.count = 1;
    cases.push_back({"clipped van der Waals", r, 2 | 8});
  }
  for (const Case& c : cases) {
    // Widened to int because a std::uint8_t would be printed as a character when the check fails.
    EXPECT_EQ(int{shading(c.r).bits}, int{c.bits}) << c.name;
  }
}

}  // namespace
}  // namespace vexora::render
