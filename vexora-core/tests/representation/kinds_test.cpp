// The core representation values: output masks per kind, the translucency
// test, the builder step that attaches a program, and equality of the value
// types the GPU side compares.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vexora/core/representation/color_scheme.hpp"
#include "vexora/core/representation/representation.hpp"
#include "vexora/core/representation/surface_components.hpp"
#include "vexora/core/representation/surface_scalar_overlay.hpp"
#include "vexora/core/representation/tube_radius.hpp"
#include "vexora/core/representation/visual/builder.hpp"

namespace vexora::core {
namespace {

using visual::VisualOutput;
using K = RepresentationKind;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kKindsInf = std::numeric_limits<float>::infinity();

// A program writing each of `outputs` from a constant of that output's type.
visual::program::VisualStyle program_writing(const std::vector<VisualOutput>& outputs) {
  visual::VisualProgramBuilder b;
  for (VisualOutput output : outputs) {
    visual::VisualResult<void> set;
    // Each output accepts a constant of its own type: a colour, a boolean or a vector. The outputs
    // that fall to the default, such as Opacity and RadiusScale, take a scalar.
    switch (output) {
      case VisualOutput::BaseColor:
        set = b.set_output(output, b.color(1, 0, 0, 1).value());
        break;
      case VisualOutput::Visibility:
        set = b.set_output(output, b.bool_constant(true).value());
        break;
      case VisualOutput::PositionOffset:
        set = b.set_output(output, b.vector_constant(0, 1, 0).value());
        break;
      default:
        set = b.set_output(output, b.scalar(1).value());
        break;
    }
    EXPECT_TRUE(set.ok()) << visual::debug_name(output);
  }
  // finish is called on an rvalue, so the builder is given up here and must not be used
  // afterwards.
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok());
  return visual::program::VisualStyle(std::move(program).value());
}

TEST(RepresentationKinds, OutputMasks) {
  // The masks are nested. 0x7FF sets bits 0 to 10, 0x47F lacks bits 7 to 9, and 0x07F also lacks
  // bit 10. Volume and Segmentation accept no output at all.
  const struct {
    K kind;
    std::uint16_t mask;
  } cases[] = {
      {K::Spacefill, 0x7FF}, {K::BallAndStick, 0x7FF}, {K::Licorice, 0x7FF},
      {K::Lines, 0x7FF},     {K::Beads, 0x7FF},        {K::Points, 0x7FF},
      {K::Cartoon, 0x47F},   {K::Trace, 0x47F},        {K::Tube, 0x47F},
      {K::Rocket, 0x47F},    {K::Twister, 0x47F},      {K::PaperChain, 0x47F},
      {K::Surface, 0x07F},   {K::Volume, 0},           {K::Segmentation, 0},
  };
  // A new kind without a row here stops the build instead of going untested.
  static_assert(std::size(cases) == kRepresentationKindCount);
  for (const auto& c : cases) EXPECT_EQ(visual_output_mask(c.kind), c.mask) << debug_text(c.kind);
}

TEST(RepresentationKinds, ProgramsAreCheckedAgainstTheKindsMask) {
  // Follows the masks above: RadiusScale separates Spacefill from Cartoon, and PositionOffset
  // separates Cartoon from Surface, while Visibility is accepted even on Surface.
  const struct {
    VisualOutput output;
    K kind;
    bool accepted;
  } cases[] = {
      {VisualOutput::RadiusScale, K::Spacefill, true},
      {VisualOutput::RadiusScale, K::Cartoon, false},
      {VisualOutput::PositionOffset, K::Spacefill, true},
      {VisualOutput::PositionOffset, K::Cartoon, true},
      {VisualOutput::PositionOffset, K::Surface, false},
      {VisualOutput::Visibility, K::Surface, true},
      {VisualOutput::BaseColor, K::Volume, false},
  };
  for (const auto& c : cases) {
    // The program writes a single output, so acceptance depends on that output alone.
    const auto style = program_writing({c.output});
    EXPECT_EQ(style.program().validate_compatibility(visual_output_mask(c.kind)).ok(), c.accepted)
        << visual::debug_name(c.output) << " on " << debug_text(c.kind);
  }
}

TEST(RepresentationKinds, TranslucencyTestsInOrder) {
  // The mappings below copy this opaque one and change only the fields under test, so a different
  // result can come only from those fields.
  PropertyAppearance opaque_mapping;
  opaque_mapping.domain_low = 0.0f;
  opaque_mapping.domain_high = 1.0f;
  PropertyAppearance soft_missing = opaque_mapping;
  soft_missing.missing_softness = 0.5f;
  PropertyAppearance faint_high = opaque_mapping;
  faint_high.opacity_high = 0.5f;
  PropertyAppearance nan_mapping = opaque_mapping;
  nan_mapping.missing_opacity = kNan;
  nan_mapping.softness_low = kNan;

  struct Case {
    std::string what;
    K kind;
    float opacity;
    std::optional<PropertyAppearance> appearance;
    std::vector<VisualOutput> outputs;  // empty: no program
    bool translucent;
  };
  // A finite opacity is clamped to 0 to 1, so 1.5 is opaque and -0.5 translucent. Non-finite
  // values are opaque, and negative infinity shows that they are sorted out before clamping.
  // Segmentation is translucent even at opacity 1. The opacity program writes the constant 1 and
  // still counts as translucent, so what matters is which outputs a program writes, not their
  // values.
  const std::vector<Case> cases = {
      {"segmentation", K::Segmentation, 1.0f, {}, {}, true},
      {"volume", K::Volume, 1.0f, {}, {}, false},
      {"just below one", K::Spacefill, 0.999f, {}, {}, true},
      {"one", K::Spacefill, 1.0f, {}, {}, false},
      {"above one counts as one", K::Spacefill, 1.5f, {}, {}, false},
      {"negative counts as zero", K::Spacefill, -0.5f, {}, {}, true},
      {"NaN", K::Spacefill, kNan, {}, {}, false},
      {"infinity", K::Spacefill, kKindsInf, {}, {}, false},
      {"negative infinity", K::Spacefill, -kKindsInf, {}, {}, false},
      {"opaque mapping", K::Spacefill, 1.0f, opaque_mapping, {}, false},
      {"soft missing value", K::Spacefill, 1.0f, soft_missing, {}, true},
      {"faint high end", K::Spacefill, 1.0f, faint_high, {}, true},
      {"NaN mapping values", K::Spacefill, 1.0f, nan_mapping, {}, false},
      {"colour and visibility program",
       K::Spacefill,
       1.0f,
       {},
       {VisualOutput::BaseColor, VisualOutput::Visibility},
       false},
      {"opacity program", K::Cartoon, 1.0f, {}, {VisualOutput::Opacity}, true},
  };
  for (const auto& c : cases) {
    Representation r;
    r.kind = c.kind;
    r.opacity = c.opacity;
    r.appearance = c.appearance;
    // Without outputs the style stays unset, so the kind, opacity and mapping alone decide.
    if (!c.outputs.empty()) {
      r.visual_style = program_writing(c.outputs);
    }
    EXPECT_EQ(r.is_translucent(), c.translucent) << c.what;
  }
}

TEST(RepresentationConfig, VisualStepReplacesTheProgram) {
  auto first = program_writing({VisualOutput::Opacity});
  auto second = program_writing({VisualOutput::BaseColor});
  // The owner is read now because second is moved from below.
  const std::uint64_t second_owner = second.program().owner();
  // If both programs had the same owner, the final comparison could not tell which one was kept.
  ASSERT_NE(first.program().owner(), second_owner);
  RepresentationConfig config;
  config.kind = K::Cartoon;
  config.opacity = 1.0f;
  config = RepresentationConfig::visual(std::move(config), std::move(first));
  config = RepresentationConfig::visual(std::move(config), std::move(second));
  const Representation r = Representation::from(std::move(config));
  ASSERT_TRUE(r.visual_style.has_value());
  EXPECT_EQ(r.visual_style->program().owner(), second_owner);
  EXPECT_FALSE(r.is_translucent());  // the replaced program wrote Opacity
}

TEST(ColorSchemeEquality, ComparesFloatsAsNumbers) {
  const AtomPropertyHandle handle{RawHandle{3, 1}};
  const ScalarRamp ramp{{0.0f, 0.5f, 1.0f}, {Rgba8{0, 0, 0, 255}, Rgba8{1, 1, 1, 255}, Rgba8{}}};
  const ColorScheme base = ColorScheme::Property{handle, ramp, Rgba8{9, 9, 9, 9}};

  ScalarRamp nan_ramp = ramp;
  nan_ramp.values[1] = kNan;
  const ColorScheme with_nan = ColorScheme::Property{handle, nan_ramp, Rgba8{9, 9, 9, 9}};
  const ColorScheme nan_copy = with_nan;
  // A copy holding the same NaN is still unequal, so equality cannot be a comparison of bytes; nor
  // can it be for the negative zero below, which must equal zero.
  EXPECT_FALSE(with_nan == nan_copy);

  ScalarRamp negative_zero = ramp;
  negative_zero.values[0] = -0.0f;
  EXPECT_EQ(base, (ColorScheme(ColorScheme::Property{handle, negative_zero, Rgba8{9, 9, 9, 9}})));

  // Each entry differs from base in one respect: the handle's generation with the index still 3,
  // the last component of the missing colour, or the kind of scheme with the same colour.
  const struct {
    const char* what;
    ColorScheme other;
  } unequal[] = {
      {"generation", ColorScheme::Property{AtomPropertyHandle{RawHandle{3, 2}}, ramp,
                                           Rgba8{9, 9, 9, 9}}},
      {"missing colour", ColorScheme::Property{handle, ramp, Rgba8{9, 9, 9, 8}}},
      {"kind", ColorScheme::Uniform{Rgba8{9, 9, 9, 9}}},
  };
  for (const auto& c : unequal) EXPECT_NE(base, c.other) << c.what;
  EXPECT_EQ(ColorScheme(ColorScheme::Uniform{Rgba8{1, 2, 3, 4}}),
            ColorScheme(ColorScheme::Uniform{Rgba8{1, 2, 3, 4}}));
  // Neither scheme is given any data here, so only the kind tells them apart.
  EXPECT_NE(ColorScheme(ColorScheme::Chain{}), ColorScheme(ColorScheme::Residue{}));
}

TEST(RepresentationValueEquality, OnlyWhatEachCodeCarries) {
  // Codes that carry nothing ignore the unused fields.
  EXPECT_EQ((TubeRadiusMapping{0, {1, 2, 3, 4}}), (TubeRadiusMapping{0, {5, 6, 7, 8}}));
  // With code 1 the numbers count down to the fourth, and they compare as floats: NaN differs from
  // itself and, as code 2 shows, the two zeros are equal.
  EXPECT_NE((TubeRadiusMapping{1, {1, 2, 3, 4}}), (TubeRadiusMapping{1, {1, 2, 3, 5}}));
  EXPECT_NE((TubeRadiusMapping{1, {kNan, 0, 0, 0}}), (TubeRadiusMapping{1, {kNan, 0, 0, 0}}));
  EXPECT_EQ((TubeRadiusMapping{2, {-0.0f, 0, 0, 0}}), (TubeRadiusMapping{2, {0.0f, 0, 0, 0}}));

  // The code decides which of the two payload fields counts: none for 0, the second field for 1
  // and 2, and only the third for 3. The same payload under different codes is unequal.
  EXPECT_EQ((SurfaceComponentThreshold{0, 1.0, 2}), (SurfaceComponentThreshold{0, 3.0, 4}));
  EXPECT_EQ((SurfaceComponentThreshold{1, 1.5, 2}), (SurfaceComponentThreshold{1, 1.5, 9}));
  EXPECT_NE((SurfaceComponentThreshold{2, 1.5, 2}), (SurfaceComponentThreshold{2, 2.5, 2}));
  EXPECT_NE((SurfaceComponentThreshold{2, 1.5, 2}), (SurfaceComponentThreshold{1, 1.5, 2}));
  EXPECT_EQ((SurfaceComponentThreshold{3, 1.5, 7}), (SurfaceComponentThreshold{3, 2.5, 7}));
  EXPECT_NE((SurfaceComponentThreshold{3, 1.5, 7}), (SurfaceComponentThreshold{3, 1.5, 8}));

  SurfaceScalarOverlay a{0.5f, 1, 2, ScalarRamp{}, std::nullopt};
  SurfaceScalarOverlay b = a;
  EXPECT_EQ(a, b);
  b.range = std::array<float, 2>{0.0f, 1.0f};
  EXPECT_NE(a, b);  // one range absent
  // Both ranges are now present, and -0.0 against 0.0 must not make them differ.
  a.range = std::array<float, 2>{-0.0f, 1.0f};
  EXPECT_EQ(a, b);
  // Everything else is equal at this point, so the generation alone makes the overlays unequal.
  b.generation = 3;
  EXPECT_NE(a, b);

  PropertyAppearance p;
  PropertyAppearance q = p;
  q.missing_softness = kNan;
  // One NaN field makes an appearance unequal even to itself, so code that looks for changes with
  // this operator would see one every time.
  EXPECT_NE(q, q);
  EXPECT_EQ(p, PropertyAppearance{});
}

}  // namespace
}  // namespace vexora::core
