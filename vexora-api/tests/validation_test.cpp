// Validation of incoming documents: the order of the checks, the first
// failure reported, and the camera rules at their boundaries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vexora/api/validation.hpp"

namespace vexora::api {
namespace {

// The structure and opacity are pasted in as raw JSON, which is how a caller passes null for the
// structure. The target goes between quotes unescaped, so it must not contain quotes or
// backslashes.
std::string representation(const std::string& structure, const std::string& target,
                           const std::string& opacity = "1") {
  return R"({"common":{"structure":)" + structure + R"(,"target":")" + target +
         R"(","color":["chain"],"opacity":)" + opacity + R"(,"visible":true},"form":{"kind":"lines","width":1.0}})";
}

// A document with structure 1 and the given members appended.
std::string document(const std::string& members) {
  // The members are pasted straight after the extensions object, so a non-empty argument must
  // begin with its own comma. Structure 1 is the only one known, which makes any other number an
  // unknown target.
  return R"({"revision":0,"structures":{"1":["abc",null,null]},"extensions":{})" + members + "}";
}

// "ok", or the error's display text.
std::string outcome_validation(const std::string& text) {
  // Reading and validation both happen in this one call, so the text may come from either stage.
  auto spec = build_scene_spec(text);
  return spec ? std::string("ok") : spec.error().text();
}

// The search from position 0 pins the prefix to the start of the text, while the other two may
// match anywhere. An empty second argument matches every selection error.
bool is_selection_error(const std::string& text, const std::string& what) {
  return text.rfind("invalid scene specification: selection \"", 0) == 0 &&
         text.find("\" does not compile\nerror[TREVANIX-E4001]: ") != std::string::npos &&
         text.find(what) != std::string::npos;
}

TEST(ValidateSceneSpec, ReportsTheFirstFailureInDocumentOrder) {
  const std::string unknown =
      "invalid scene specification: representation targets an unknown structure";
  // Where a document holds several faults, the expected message tells which check ran first. With
  // representations "10" and "2", both the order in the text and a comparison of the keys as
  // strings would reach 10 first; only numeric order reports the opacity of 2. The annotation pair
  // shows that a single space counts as text, so nothing is trimmed before the emptiness check.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {document(R"(,"representations":{})"), "ok"},
      {document(R"(,"representations":{"1":)" + representation("1", "all") + "}"), "ok"},
      {document(R"(,"representations":{"1":)" + representation("5", "all") + "}"), unknown},
      {R"({"revision":0,"structures":{},"extensions":{},"representations":{"1":)" +
           representation("1", "all") + "}}",
       unknown},
      {document(R"(,"representations":{"1":)" + representation("null", "all") + "}"),
       "invalid scene specification: every representation must target a structure"},
      // Representation 2 fails before representation 10 and before the camera.
      {document(R"(,"representations":{"10":)" + representation("5", "all") + R"(,"2":)" +
                representation("1", "all", "2") +
                R"(},"camera":{"eye":[0,0,0],"target":[0,0,0],"up":[0,1,0],"projection":{"Perspective":[1,1,1,2]}})"),
       "invalid scene specification: opacity must be finite and between zero and one"},
      {document(R"(,"representations":{},"annotations":{"1":{"anchor":{"kind":"world","position":[0.0,0.0,0.0]},"text":" ","color":[0,0,0,255]}})"), "ok"},
      {document(R"(,"representations":{},"annotations":{"1":{"anchor":{"kind":"world","position":[0.0,0.0,0.0]},"text":"","color":[0,0,0,255]}})"),
       "invalid scene specification: annotation text cannot be empty"},
      {document(R"(,"representations":{},"camera":{"eye":[0,0,1],"target":[0,0,1],"up":[0,1,0],"projection":{"Perspective":[1,1,1,2]}})"),
       "invalid scene specification: camera vectors and projection must be finite and "
       "non-degenerate"},
  };
  // The whole document is printed on a mismatch, as the cases have no names.
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome_validation(text), expected) << text;
}

TEST(ValidateSceneSpec, RepresentationFormsAndParameterValuesAreChecked) {
  // Unlike the shared helper above, this one exposes the style, the parameter values and the form.
  // All three are raw JSON, so null and {} leave the first two empty and let a case test the form
  // alone.
  const auto with = [](const std::string& visual, const std::string& parameters,
                       const std::string& form) {
    return document(
        R"(,"representations":{"1":{"common":{"structure":1,"target":"all","color":["chain"],"opacity":1,"visual":)" +
        visual + R"(,"parameters":)" + parameters + R"(,"visible":true},"form":)" + form + "}}");
  };
  const std::string style =
      R"({"color":{"op":"constant","args":[255,200,0,255]},"opacity":{"op":"constant","args":0.5},"visible":{"op":"constant","args":true}})";
  const std::string lines = R"({"kind":"lines","width":1})";
  const std::string p = "invalid scene specification: ";
  // The number 1e39 is valid JSON but lies beyond the largest f32, about 3.4e38, so it becomes
  // infinite once stored and the finite checks catch it. The first case has the same shape as the
  // later scalar one with the value 2, which shows that the value alone causes the refusal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with(style, R"({"a":{"type":"scalar","value":2}})", lines), "ok"},
      {with("null", "{}", R"({"kind":"lines","width":0})"),
       p + "width must be finite and positive"},
      {with("null", "{}", R"({"kind":"surface","surface":"gaussian","style":"solid","probe_radius":1.4,"isolevel":1e39})"),
       p + "isolevel must be finite"},
      // Written back as null, which no reader takes: refused on the way in.
      {with(style, R"({"a":{"type":"scalar","value":1e39}})", lines),
       p + "visual values must be finite"},
      {with(style, R"({"v":{"type":"vector","value":[0,-1e39,0]}})", lines),
       p + "visual values must be finite"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome_validation(text), expected) << text;
}

TEST(ValidateSceneSpec, ScienceMapsInOrderAndAddsCheckTheirItem) {
  // A valid anchor, placed first in the measurement and in the interaction, so that the fault sits
  // in the second place and a check of the first element alone would miss it.
  const std::string w = R"({"kind":"world","position":[0,0,0]})";
  const std::string volume =
      R"({"source":["",null,null],"dimensions":[1,2,2],"spacing":[1,1,1],"origin":[0,0,0],"isovalue":0,"color":[0,0,0,0]})";
  const std::string measurement = R"({"kind":"distance","anchors":[)" + w +
                                  R"(,{"kind":"world","position":[0,1e39,0]}]})";
  // The second endpoint names structure 2, which the document does not have.
  const std::string interaction = R"({"mode":"explicit","kind":"contact","endpoints":[)" + w +
                                  R"(,["selection",2,"all"]]})";
  // Zero frames make this trajectory invalid even though its structure exists. It rides along in
  // the ordering cases as the fault that must not be reported.
  const std::string trajectory = R"({"structure":1,"source":["t",null,null],"frame_count":0})";
  const std::string p = "invalid scene specification: ";
  // Trajectories stand before the volumes and before the measurements in the text, yet the other
  // fault is reported, so the order of checks is fixed and not taken from the document. The last
  // case holds the trajectory alone and proves that it does fail; without it the ordering cases
  // would show nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Volumes come first, and the source before the grid.
      {document(R"(,"representations":{},"trajectories":{"1":)" + trajectory + R"(},"volumes":{"1":)" + volume + "}"),
       p + "a data source needs a content hash or URI"},
      {document(R"(,"representations":{},"trajectories":{"1":)" + trajectory + R"(},"measurements":{"1":)" +
                measurement + "}"),
       p + "world anchors must contain finite coordinates"},
      {document(R"(,"representations":{},"scientific_interactions":{"1":)" + interaction + "}"),
       p + "anchor targets an unknown structure"},
      {document(R"(,"representations":{},"trajectories":{"1":)" + trajectory + "}"),
       p + "trajectory needs a known structure and at least one frame"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome_validation(text), expected) << text;
}

// The error a broken selection text gives on its own.
std::string selection_error(const std::string& text) {
  // Goes through the selection itself, without any document, so the expected texts below need not
  // be spelled out. The word returned on success matches no error text.
  auto hash = Selection(text).stable_hash();
  return hash ? std::string("compiles") : hash.error().text();
}

TEST(ValidateSceneSpec, SelectionsAreCheckedFirstAndInOrder) {
  const std::string first = "resname";
  const std::string second = "name and";
  // These three assertions are what the rest of the test stands on: both texts must fail to
  // compile, and with different messages, or an expected error could not tell which selection was
  // reported.
  ASSERT_TRUE(is_selection_error(selection_error(first), "")) << selection_error(first);
  ASSERT_TRUE(is_selection_error(selection_error(second), "")) << selection_error(second);
  ASSERT_NE(selection_error(first), selection_error(second));
  // A target that does not compile is reported before the missing structure.
  EXPECT_EQ(outcome_validation(
                document(R"(,"representations":{"1":)" + representation("null", first) + "}")),
            selection_error(first));
  // focus before the custom channels, whatever their names.
  EXPECT_EQ(outcome_validation(document(R"(,"representations":{},"focus":")" + second +
                                        R"(","custom_interactions":{"a":")" + first + R"("})")),
            selection_error(second));
  // Custom channels by the bytes of their names, not by text order.
  EXPECT_EQ(outcome_validation(document(R"(,"representations":{},"custom_interactions":{"b":")" +
                                        first + R"(","a":")" + second + R"("})")),
            selection_error(second));
  // Interaction selections before representations.
  EXPECT_EQ(outcome_validation(document(R"(,"representations":{"1":)" + representation("9", "all") +
                                        R"(},"hidden":")" + first + "\"")),
            selection_error(first));
}

TEST(BuildSceneSpec, ReadingFailuresAreJsonErrors) {
  const std::string valid = document(R"(,"representations":{})");
  // Whitespace after the document is allowed; anything else there is refused, as the next case
  // shows.
  EXPECT_EQ(outcome_validation(valid + " \n\t\r\n"), "ok");
  // Two complete documents in a row. The first is valid, so the failure can only come from what
  // follows it.
  auto twice = build_scene_spec(valid + valid);
  ASSERT_FALSE(twice);
  // Reading failures have their own kind, which lets a caller tell malformed input from a
  // well-formed scene that breaks a rule.
  EXPECT_EQ(twice.error().kind(), Error::Kind::Json);
  EXPECT_EQ(twice.error().json()->message, "trailing characters");
  auto missing = build_scene_spec("{}");
  ASSERT_FALSE(missing);
  // Column 2 is the closing brace, where the reader learns that the field is absent. The text has
  // no "invalid scene specification" prefix, as it is not a validation failure.
  EXPECT_EQ(missing.error().text(), "missing field `revision` at line 1 column 2");
}

TEST(BuildSceneSpec, FillsTheSelectionCaches) {
  auto spec = build_scene_spec(
      document(R"(,"representations":{"1":)" + representation("1", "water") + "}"));
  ASSERT_TRUE(spec);
  // Taken after the build, which has already compiled the target while validating it. If
  // validation worked on a throwaway copy, or if the clone lost the outcome, the fingerprint below
  // would raise the count by one.
  const auto before = Selection::compile_count();
  SceneSpec copy = clone(*spec);
  EXPECT_TRUE(copy.representations.begin()->second.common.target.fingerprint());
  EXPECT_EQ(Selection::compile_count(), before);
}

// The starting point for the camera cases. It passes every rule, so a case that changes one thing
// fails for that reason alone.
math::Camera good_camera() {
  math::Camera camera;
  camera.eye = {0, 0, 5};
  camera.target = {0, 0, 0};
  camera.up = {0, 1, 0};
  camera.projection = math::Projection::Perspective{0.8f, 1.5f, 0.1f, 100.0f};
  return camera;
}

TEST(ValidateCamera, BoundariesOfEveryRule) {
  using P = math::Projection;
  // The change is a plain function pointer, which the lambdas convert to only as long as they
  // capture nothing.
  struct CameraCase {
    const char* what;
    void (*change)(math::Camera&);
    bool passes;
  };
  // The limit on up applies to its squared length and lies at the f32 epsilon, 2^-23 or about
  // 1.19e-7: 0.0001 squared is 1e-8 and fails, 0.00035 squared is about 1.23e-7 and passes. The
  // field of view must stay below pi: 3.1415927f is the f32 nearest to pi and fails, 3.1415925f is
  // the next value down and passes. Perspective takes field of view, aspect, near and far;
  // Orthographic takes a height in the first place.
  const std::vector<CameraCase> cases = {
      {"valid", [](math::Camera&) {}, true},
      {"eye = target", [](math::Camera& c) { c.eye = c.target; }, false},
      {"eye infinite", [](math::Camera& c) { c.eye.x = std::numeric_limits<float>::infinity(); },
       false},
      {"up NaN", [](math::Camera& c) { c.up.y = std::numeric_limits<float>::quiet_NaN(); }, false},
      {"up 0.0001", [](math::Camera& c) { c.up = {0, 0, 0.0001f}; }, false},
      {"up 0.00035", [](math::Camera& c) { c.up = {0, 0, 0.00035f}; }, true},
      {"aspect 0", [](math::Camera& c) { c.projection = P::Perspective{0.8f, 0, 0.1f, 100}; },
       false},
      {"aspect -1", [](math::Camera& c) { c.projection = P::Perspective{0.8f, -1, 0.1f, 100}; },
       false},
      {"aspect NaN",
       [](math::Camera& c) {
         // Every ordered comparison with NaN is false, so a rule that only rejected values at or
         // below zero would let this through.
         c.projection = P::Perspective{0.8f, std::numeric_limits<float>::quiet_NaN(), 0.1f, 100};
       },
       false},
      {"aspect subnormal",
       [](math::Camera& c) {
         // The smallest positive f32. The aspect has no lower limit other than being above zero.
         c.projection = P::Perspective{0.8f, std::numeric_limits<float>::denorm_min(), 0.1f, 100};
       },
       true},
      {"near NaN",
       [](math::Camera& c) {
         c.projection = P::Perspective{0.8f, 1, std::numeric_limits<float>::quiet_NaN(), 100};
       },
       false},
      {"near 0", [](math::Camera& c) { c.projection = P::Perspective{0.8f, 1, 0, 100}; }, false},
      {"near -1", [](math::Camera& c) { c.projection = P::Perspective{0.8f, 1, -1, 100}; }, false},
      {"far = near", [](math::Camera& c) { c.projection = P::Perspective{0.8f, 1, 2, 2}; }, false},
      {"far infinite",
       [](math::Camera& c) {
         // Infinity does lie beyond the near plane, so the order of the planes alone would accept
         // it; only the finite check refuses.
         c.projection = P::Perspective{0.8f, 1, 2, std::numeric_limits<float>::infinity()};
       },
       false},
      {"fov 0", [](math::Camera& c) { c.projection = P::Perspective{0, 1, 0.1f, 100}; }, false},
      {"fov 3.1415927",
       [](math::Camera& c) { c.projection = P::Perspective{3.1415927f, 1, 0.1f, 100}; }, false},
      {"fov 3.1415925",
       [](math::Camera& c) { c.projection = P::Perspective{3.1415925f, 1, 0.1f, 100}; }, true},
      {"height 0", [](math::Camera& c) { c.projection = P::Orthographic{0, 1, 0.1f, 100}; },
       false},
      {"height 10", [](math::Camera& c) { c.projection = P::Orthographic{10, 1, 0.1f, 100}; },
       true},
      {"orthographic far < near",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 1, 5, 1}; }, false},
      // A perspective near plane must lie in front of the eye; one ulp is enough.
      {"perspective near -0",
       [](math::Camera& c) { c.projection = P::Perspective{0.8f, 1, -0.0f, 100}; }, false},
      {"perspective near subnormal",
       [](math::Camera& c) {
         // Negative zero compares equal to zero and fails in the case above, while the smallest
         // value above zero passes here.
         c.projection = P::Perspective{0.8f, 1, std::numeric_limits<float>::denorm_min(), 100};
       },
       true},
      {"perspective far one ulp beyond near",
       [](math::Camera& c) {
         // The next f32 after 2 is 2 + 2^-22. The planes need only be strictly ordered, with no
         // minimum distance between them.
         c.projection = P::Perspective{0.8f, 1, 2, std::nextafter(2.0f, 3.0f)};
       },
       true},
      // An orthographic near plane may sit at or behind the eye.
      {"orthographic near 0",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 1, 0, 100}; }, true},
      {"orthographic near -0",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 1, -0.0f, 100}; }, true},
      {"orthographic near -1",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 1, -1, 1}; }, true},
      {"orthographic near -subnormal",
       [](math::Camera& c) {
         // Just behind the eye, a place the perspective rule would refuse.
         c.projection = P::Orthographic{10, 1, -std::numeric_limits<float>::denorm_min(), 100};
       },
       true},
      {"orthographic far = near = 0",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 1, 0, 0}; }, false},
      {"orthographic far = near < 0",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 1, -3, -3}; }, false},
      {"orthographic far one ulp beyond a negative near",
       [](math::Camera& c) {
         // Stepping from -3 towards zero gives a slightly larger number, about -2.9999998, so far
         // still lies beyond near.
         c.projection = P::Orthographic{10, 1, -3, std::nextafter(-3.0f, 0.0f)};
       },
       true},
      {"orthographic far subnormal beyond near 0",
       [](math::Camera& c) {
         // This holds only while subnormals are kept; flushed to zero, far would equal near and
         // the camera would be refused.
         c.projection = P::Orthographic{10, 1, 0, std::numeric_limits<float>::denorm_min()};
       },
       true},
      {"orthographic near -infinity",
       [](math::Camera& c) {
         // Negative infinity is below any far plane, so here too only the finite check can refuse.
         c.projection = P::Orthographic{10, 1, -std::numeric_limits<float>::infinity(), 100};
       },
       false},
      {"orthographic near NaN",
       [](math::Camera& c) {
         c.projection = P::Orthographic{10, 1, std::numeric_limits<float>::quiet_NaN(), 100};
       },
       false},
      {"orthographic far infinite",
       [](math::Camera& c) {
         c.projection = P::Orthographic{10, 1, 0, std::numeric_limits<float>::infinity()};
       },
       false},
      {"orthographic height subnormal",
       [](math::Camera& c) {
         // As with the aspect, any height above zero is enough.
         c.projection = P::Orthographic{std::numeric_limits<float>::denorm_min(), 1, 0, 100};
       },
       true},
      {"orthographic height -0",
       [](math::Camera& c) { c.projection = P::Orthographic{-0.0f, 1, 0, 100}; }, false},
      {"orthographic height infinite",
       [](math::Camera& c) {
         // An infinite height is positive and passes the sign test, so it needs the finite check.
         c.projection = P::Orthographic{std::numeric_limits<float>::infinity(), 1, 0, 100};
       },
       false},
      {"orthographic height NaN",
       [](math::Camera& c) {
         c.projection = P::Orthographic{std::numeric_limits<float>::quiet_NaN(), 1, 0, 100};
       },
       false},
      {"orthographic aspect 0",
       [](math::Camera& c) { c.projection = P::Orthographic{10, 0, 0, 100}; }, false},
  };
  for (const auto& c : cases) {
    // A fresh camera for each case, so that no change leaks into the next one.
    math::Camera camera = good_camera();
    c.change(camera);
    auto result = validate_camera(camera);
    EXPECT_EQ(result.ok(), c.passes) << c.what;
    if (!result) {
      // All refusals share one message, so the text cannot say which rule fired; the name of the
      // case has to.
      EXPECT_EQ(*result.error().spec_text(),
                "camera vectors and projection must be finite and non-degenerate")
          << c.what;
    }
  }
  // A scene without a camera is valid.
  EXPECT_TRUE(validate_camera(std::nullopt));
}

TEST(ValidateCamera, UpAtExactlyEpsilonFails) {
  // (2^-11.5)^2 is not exact in f32, so build the boundary from x and y:
  // 2^-12 squared twice gives 2^-23 exactly.
  math::Camera camera = good_camera();
  // Each square is 2^-24 and their sum is exactly 2^-23, the limit itself, with no rounding on the
  // way. Failing there shows that the squared length must be greater than the limit, not equal to
  // it.
  const float q = std::ldexp(1.0f, -12);
  camera.up = {q, q, 0};
  EXPECT_FALSE(validate_camera(camera));
  // The third component adds 2^-40. An f32 near 2^-23 has steps far finer than that, so the sum is
  // not rounded back to the limit and lands just above it.
  camera.up = {q, q, std::ldexp(1.0f, -20)};
  EXPECT_TRUE(validate_camera(camera));
}

}  // namespace
}  // namespace vexora::api
