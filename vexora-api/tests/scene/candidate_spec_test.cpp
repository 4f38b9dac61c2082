// The candidate document of a whole patch: every operation applied in order,
// then the checks that only the finished candidate can answer, then the
// revision raised; the document given is never changed.
#include "vexora/api/scene/candidate_spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexora/api/spec_operations.hpp"

namespace vexora::api {
namespace {

// Structure 1, representation 1 on it, volume 3, at revision 4.
const std::string kCandidateBase =
    R"({"revision":4,"structures":{"1":["abc",null,null]},"representations":{"1":{"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":1.0,"visual":null,"parameters":{},"visible":true},"form":{"kind":"spacefill","radius":1.0}}},"volumes":{"3":{"source":["h",null,null],"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":2.0,"color":[0,0,0,255]}},"extensions":{}})";

const std::string kLinesForm = R"({"kind":"lines","width":1.0})";
const std::string kUsableCamera =
    R"({"eye":[0,0,5],"target":[0,0,0],"up":[0,1,0],"projection":{"Perspective":{"fov_y":0.8,"aspect":1.0,"near":0.1,"far":100}}})";
// Differs from the usable camera only in the eye, which coincides with the target and leaves no
// viewing direction.
const std::string kEyeOnTarget =
    R"({"eye":[0,0,0],"target":[0,0,0],"up":[0,1,0],"projection":{"Perspective":{"fov_y":0.8,"aspect":1.0,"near":0.1,"far":100}}})";

// Reads the text anew on each call, so a second call gives an untouched copy to compare with. If
// reading fails, the test is marked as failed and an empty document is returned.
SceneSpec candidate_base() {
  auto spec = read_scene_spec_text(kCandidateBase);
  EXPECT_TRUE(spec);
  return spec ? *spec : SceneSpec{};
}

// Wraps the list in a patch whose base revision 4 is that of the base document, but hands on only
// the operations. A list that cannot be read fails the test and gives no operations.
std::vector<PatchOperation> patch_operations(const std::string& list) {
  auto patch = read_scene_patch_text(R"({"base_revision":4,"operations":)" + list + "}");
  EXPECT_TRUE(patch) << (patch ? "" : patch.error().message) << list;
  return patch ? patch->operations : std::vector<PatchOperation>{};
}

// `structure` is inserted as bare JSON, so "null" and "9" become a null and a number, while
// `target` is put inside quotes and must not need escaping.
std::string lines_on(const std::string& structure, const std::string& target) {
  return R"({"common":{"structure":)" + structure + R"(,"target":")" + target +
         R"(","color":{"kind":"chain"},"opacity":1.0,"visual":null,"parameters":{},"visible":true},"form":)" +
         kLinesForm + "}";
}

// "ok" or the error's display text.
std::string candidate_outcome(const std::string& list) {
  const SceneSpec spec = candidate_base();
  auto candidate = candidate_spec(spec, patch_operations(list));
  // Holds for accepted and refused patches alike: the input must still equal a freshly read base
  // document.
  EXPECT_EQ(spec, candidate_base());
  return candidate ? "ok" : candidate.error().text();
}

// An empty list is the exception to the rule that success raises the revision, since nothing has
// changed.
TEST(CandidateSpec, NoOperationsGiveAnEqualDocumentAtTheSameRevision) {
  const SceneSpec spec = candidate_base();
  auto candidate = candidate_spec(spec, {});
  ASSERT_TRUE(candidate);
  EXPECT_EQ(*candidate, spec);
  EXPECT_EQ(candidate->revision, 4u);
}

// Three operations take the revision from 4 to 5, not to 7: the patch is counted, not its
// operations.
TEST(CandidateSpec, AcceptedPatchRaisesTheRevisionByOneWhateverItHolds) {
  auto candidate = candidate_spec(
      candidate_base(),
      patch_operations(
          R"([{"op":"set_opacity","id":1,"opacity":0.5},{"op":"remove_volume","id":3},{"op":"set_camera","camera":)" +
          kUsableCamera + "}]"));
  ASSERT_TRUE(candidate) << candidate.error().text();
  EXPECT_EQ(candidate->revision, 5u);
  EXPECT_EQ(candidate->representations.at(RepresentationId{1}).common.opacity, 0.5f);
  EXPECT_TRUE(candidate->volumes.empty());
  EXPECT_TRUE(candidate->camera);
}

TEST(CandidateSpec, CasesOfTheTable) {
  // The expected word "selection" is a marker for the loop below, not an error text. The rows
  // separate two stages: an operation that fails on its own ends the call at once, while unknown
  // targets, bad selections and a bad camera are found only in the finished document. The last row
  // shows an order within one operation: opacity 2 is reported although representation 9 does not
  // exist either.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"op":"add_structure","id":1,"source":["h",null,null]}])",
       "patch contains invalid state: structure ID already exists"},
      {R"([{"op":"add_representation","id":2,"representation":)" + lines_on("null", "all") + "}]",
       "invalid scene specification: every representation must target a structure"},
      {R"([{"op":"add_representation","id":2,"representation":)" + lines_on("9", "all") + "}]",
       "invalid scene specification: representation targets an unknown structure"},
      {R"([{"op":"replace_representation","id":1,"representation":)" + lines_on("9", "all") + "}]",
       "invalid scene specification: representation targets an unknown structure"},
      // Checks follow all operations: the target may come later in the patch.
      {R"([{"op":"add_representation","id":2,"representation":)" + lines_on("9", "all") +
           R"(},{"op":"add_structure","id":9,"source":["h9",null,null]}])",
       "ok"},
      {R"([{"op":"add_representation","id":2,"representation":)" + lines_on("1", "resname (") +
           "}]",
       "selection"},
      {R"([{"op":"set_focus","selection":"resname ("}])", "selection"},
      {R"([{"op":"set_interaction","channel":{"custom":"pin"},"selection":"resname ("}])",
       "selection"},
      {R"([{"op":"set_focus","selection":null},{"op":"set_interaction","channel":"hovered","selection":null}])",
       "ok"},
      {R"([{"op":"set_camera","camera":)" + kEyeOnTarget + "}]",
       "invalid scene specification: camera vectors and projection must be finite and "
       "non-degenerate"},
      // The camera the patch leaves is checked, not each one it passes.
      {R"([{"op":"set_camera","camera":)" + kEyeOnTarget + R"(},{"op":"set_camera","camera":)" +
           kUsableCamera + "}]",
       "ok"},
      {R"([{"op":"remove_volume","id":9}])", "patch refers to an absent scene object"},
      // The first failing operation ends the call before any check runs.
      {R"([{"op":"set_focus","selection":"resname ("},{"op":"remove_volume","id":9}])",
       "patch refers to an absent scene object"},
      {R"([{"op":"set_opacity","id":9,"opacity":2.0}])",
       "patch contains invalid state: opacity must be finite and between zero and one"},
  };
  for (const auto& [list, expected] : cases) {
    const std::string got = candidate_outcome(list);
    if (expected == "selection") {
      // `rfind` with position 0 can match only at the start, so this is a prefix test. The rest of
      // the message, which follows the opening quote, is left open.
      EXPECT_EQ(got.rfind("invalid scene specification: selection \"", 0), 0u)
          << list << " gave " << got;
    } else {
      EXPECT_EQ(got, expected) << list;
    }
  }
}

TEST(CandidateSpec, AddedStructureKeepsOnlyItsContentHash) {
  auto candidate = candidate_spec(
      candidate_base(),
      patch_operations(R"([{"op":"add_structure","id":2,"source":["h2","file:x","pdb"]}])"));
  ASSERT_TRUE(candidate);
  // The source was given as hash, URI and format; the last two must be gone from the candidate.
  const StructureSource& kept = candidate->structures.at(StructureId{2});
  EXPECT_EQ(kept.content_hash, "h2");
  EXPECT_FALSE(kept.uri);
  EXPECT_FALSE(kept.format);
}

using Op = PatchOperation;

// Within one patch each operation sees the document the ones before it
// left: a new visual style drops every parameter, a parameter set after it
// stays.
// Opacity a + (b + c): three scalar parameters.
VisualStyle three_parameters() {
  using visual::ScalarExpr;
  // Each parameter defaults to 0, so the value 1 set in the test is a real override.
  const auto parameter = [](const char* name) {
    return visual::share(ScalarExpr(visual::Parameter<float>{name, 0.0f}));
  };
  // The sums are nested, so "b" and "c" are found as declared only if the whole expression is
  // walked, not just its top level.
  return VisualStyle{{},
                     ScalarExpr::Add{parameter("a"),
                                     visual::share(ScalarExpr(
                                         ScalarExpr::Add{parameter("b"), parameter("c")}))},
                     {}};
}

TEST(CandidateSpec, VisualThenParameterLeavesOnlyTheLaterParameter) {
  SceneSpec spec = candidate_base();
  const RepresentationId id{1};
  const ParameterValue one = ParameterValue::scalar(1);
  // Each round sets the style first, because a parameter must be declared before it can be set,
  // and setting the style clears what was there. After the round for "a" and the round for "b"
  // only "b" is left, hence the size of 1; setting "a" again without a new style makes it 2.
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(apply_operation(spec, {Op::SetVisual{id, three_parameters()}}) &&
                apply_operation(spec, {Op::SetParameter{id, name, one}}));
  }
  ASSERT_EQ(spec.representations.at(id).common.parameters.size(), 1u);
  ASSERT_TRUE(apply_operation(spec, {Op::SetParameter{id, "a", one}}));
  ASSERT_EQ(spec.representations.at(id).common.parameters.size(), 2u);
  // Only what the style declares, of its kind, may be overridden.
  EXPECT_EQ(apply_operation(spec, {Op::SetParameter{id, "d", one}}).error().text(),
            "invalid scene specification: visual parameter 'd' is not declared");

  // The document now overrides "a" and "b". The new style in this patch drops both, and "c", set
  // after it, is the only one in the candidate.
  const std::vector<PatchOperation> operations{{Op::SetVisual{id, three_parameters()}},
                                               {Op::SetParameter{id, "c", one}}};
  auto candidate = candidate_spec(spec, operations);
  ASSERT_TRUE(candidate) << candidate.error().text();
  const auto& parameters = candidate->representations.at(id).common.parameters;
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters.begin()->first, "c");
}

TEST(CandidateSpec, AnnotationTextMayBeBlankButNotEmpty) {
  // Only a text of length zero is refused; three spaces pass, unlike the blank names and hashes
  // that other parts of the scene turn down.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid scene specification: annotation text cannot be empty"},
      {"   ", "ok"},
      {"x", "ok"},
  };
  for (const auto& [text, expected] : cases) {
    const std::vector<PatchOperation> operations{
        {Op::AddAnnotation{AnnotationId{1}, AnnotationSpec{Anchor{Anchor::World{}}, text, {}}}}};
    auto candidate = candidate_spec(candidate_base(), operations);
    EXPECT_EQ(candidate ? "ok" : candidate.error().text(), expected) << '"' << text << '"';
    if (candidate) {
      // The text is kept exactly as given, so the three spaces must not be trimmed away.
      EXPECT_EQ(candidate->annotations.at(AnnotationId{1}).text, text);
    }
  }
}

}  // namespace
}  // namespace vexora::api
