// Scene patches: the writer's canonical text, "op" anywhere, the array forms,
// interaction channels and every refusal text of the readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexora/api/patch.hpp"

namespace vexora::api {
namespace {

std::string round_trip(const std::string& text) {
  auto patch = read_scene_patch_text(text);
  if (!patch) return patch.error().message;
  auto json = ScenePatch::to_json(*patch);
  return json ? *json : json.error().text();
}

// One operation inside a patch at revision 0, written back as the operation
// alone, or the refusal's message.
std::string op_round_trip(const std::string& op) {
  const std::string written = round_trip(R"({"base_revision":0,"operations":[)" + op + "]}");
  const std::string prefix = R"({"base_revision":0,"operations":[)";
  if (written.rfind(prefix, 0) != 0) return written;
  return written.substr(prefix.size(), written.size() - prefix.size() - 2);
}

TEST(ScenePatchJson, WriterExamplesAreByteExact) {
  ScenePatch hover{3,
                   {{PatchOperation::SetOpacity{RepresentationId{2}, 0.5f}},
                    {PatchOperation::SetInteraction{{InteractionChannel::Kind::hovered, {}},
                                                    Selection("water")}}}};
  auto text = ScenePatch::to_json(hover);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"base_revision":3,"operations":[{"op":"set_opacity","id":2,"opacity":0.5},{"op":"set_interaction","channel":"hovered","selection":"water"}]})");
  ScenePatch clear{7,
                   {{PatchOperation::SetCamera{}},
                    {PatchOperation::SetInteraction{InteractionChannel::custom("ligand"), {}}}}};
  text = ScenePatch::to_json(clear);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"base_revision":7,"operations":[{"op":"set_camera","camera":null},{"op":"set_interaction","channel":{"custom":"ligand"},"selection":null}]})");
  EXPECT_EQ(round_trip(*text), *text);
  auto back = read_scene_patch_text(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, clear);
}

TEST(ScenePatchJson, EveryOperationReadsBackEqual) {
  const std::vector<std::string> ops = {
      R"({"op":"add_structure","id":1,"source":{"content_hash":"h","uri":"u","format":null}})",
      R"({"op":"add_representation","id":2,"representation":{"common":{"structure":1,"target":"all","color":{"kind":"element"},"opacity":1.0,"visual":null,"parameters":{},"visible":true},"form":{"kind":"lines","width":1.0}}})",
      R"({"op":"add_volume","id":3,"volume":{"source":{"content_hash":"h","uri":null,"format":null},"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":2.0,"color":[0,0,0,255]}})",
      R"({"op":"remove_volume","id":3})",
      R"({"op":"add_annotation","id":4,"annotation":{"anchor":{"kind":"world","position":[1.0,2.0,3.0]},"text":"t","color":[1,2,3,4]}})",
      R"({"op":"remove_annotation","id":4})",
      R"({"op":"add_measurement","id":5,"measurement":{"kind":"angle","anchors":[{"kind":"world","position":[0.0,0.0,0.0]},{"kind":"world","position":[1.0,2.0,3.0]},{"kind":"selection","structure":2,"selection":"resi 5"}]}})",
      R"({"op":"remove_measurement","id":5})",
      R"({"op":"add_scientific_interaction","id":6,"interaction":{"mode":"explicit","kind":"salt_bridge","endpoints":[{"kind":"selection","structure":2,"selection":"resi 5"},{"kind":"world","position":[0.0,0.0,0.0]}]}})",
      R"({"op":"remove_scientific_interaction","id":6})",
      R"({"op":"add_trajectory","id":7,"trajectory":{"structure":1,"source":{"content_hash":"t","uri":"u","format":"dcd"},"frame_count":3,"time_step":null,"time_unit":null}})",
      R"({"op":"remove_trajectory","id":7})",
      R"({"op":"remove_representation","id":2})",
      R"({"op":"replace_representation","id":2,"representation":{"common":{"structure":null,"target":"x","color":{"kind":"chain"},"opacity":0.25,"visual":{"color":{"op":"constant","args":[255,200,0,255]},"opacity":{"op":"constant","args":0.5},"visible":{"op":"not","args":{"op":"state","args":"hidden"}}},"parameters":{"p":{"type":"vector","value":[1.0,2.0,3.0]}},"visible":false},"form":{"kind":"points","size":2.0}}})",
      R"({"op":"set_visibility","id":2,"visible":false})",
      R"({"op":"set_opacity","id":2,"opacity":0.1})",
      R"({"op":"set_visual","id":2,"visual":{"color":{"op":"parameter","args":{"name":"tint","default":[1,2,3,4]}},"opacity":{"op":"clamp","args":{"value":{"op":"input","args":"time"},"minimum":0.0,"maximum":1.0}},"visible":{"op":"constant","args":true}}})",
      R"({"op":"set_parameter","id":2,"name":"p","value":null})",
      R"({"op":"set_parameter","id":2,"name":"p","value":{"type":"scalar","value":0.25}})",
      R"({"op":"set_focus","selection":"resi 1"})",
      R"({"op":"set_interaction","channel":"muted","selection":null})",
      R"({"op":"set_camera","camera":{"eye":[0.0,0.0,5.0],"target":[0.0,0.0,0.0],"up":[0.0,1.0,0.0],"projection":{"Orthographic":{"height":10.0,"aspect":1.5,"near":0.1,"far":100.0}}}})",
  };
  ASSERT_EQ(ops.size(), 22u);
  for (const auto& op : ops) EXPECT_EQ(op_round_trip(op), op) << op;
}

TEST(ScenePatchJson, ToleratedVariantsReadAsTheCanonicalOperation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":2,"opacity":0.5,"op":"set_opacity"})", R"({"op":"set_opacity","id":2,"opacity":0.5})"},
      {R"(["set_opacity",2,0.5])", R"({"op":"set_opacity","id":2,"opacity":0.5})"},
      {R"({"op":"set_focus"})", R"({"op":"set_focus","selection":null})"},
      {R"({"op":"set_camera"})", R"({"op":"set_camera","camera":null})"},
      {R"({"op":"set_parameter","id":1,"name":"n"})",
       R"({"op":"set_parameter","id":1,"name":"n","value":null})"},
      {R"({"op":"remove_trajectory","extra":{"a":[1,2]},"id":9})",
       R"({"op":"remove_trajectory","id":9})"},
      {R"({"op":"set_interaction","channel":{"muted":null},"selection":"a"})",
       R"({"op":"set_interaction","channel":"muted","selection":"a"})"},
      {R"({"op":"set_interaction","channel":{"muted":{}},"selection":"a"})",
       R"({"op":"set_interaction","channel":"muted","selection":"a"})"},
      {R"({"op":"set_interaction","channel":{"custom":""},"selection":"a"})",
       R"({"op":"set_interaction","channel":{"custom":""},"selection":"a"})"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(op_round_trip(text), outcome) << text;
  EXPECT_EQ(round_trip(R"([4,[]])"), R"({"base_revision":4,"operations":[]})");
  EXPECT_EQ(round_trip(R"({"x":[[]],"operations":[],"base_revision":4} )"),
            R"({"base_revision":4,"operations":[]})");
}

TEST(ScenePatchJson, OperationRefusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"op":"remove_structure","id":1})",
       "unknown variant `remove_structure`, expected one of `add_structure`, "
       "`add_representation`, `add_volume`, `remove_volume`, `add_annotation`, "
       "`remove_annotation`, `add_measurement`, `remove_measurement`, "
       "`add_scientific_interaction`, `remove_scientific_interaction`, `add_trajectory`, "
       "`remove_trajectory`, `remove_representation`, `replace_representation`, "
       "`set_visibility`, `set_opacity`, `set_visual`, `set_parameter`, `set_focus`, "
       "`set_interaction`, `set_camera`"},
      {R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"(["remove_volume",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["set_opacity",1])",
       "invalid length 1, expected struct variant PatchOperation::SetOpacity with 2 elements"},
      {R"(["set_parameter",1])",
       "invalid length 1, expected struct variant PatchOperation::SetParameter with 3 elements"},
      {R"(["set_focus"])",
       "invalid length 0, expected struct variant PatchOperation::SetFocus with 1 element"},
      {R"({"op":"set_opacity","id":1})", "missing field `opacity`"},
      {R"(["add_structure",1,["h",null,null,null]])",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["add_structure",1,["h"]])",
       "invalid length 1, expected struct StructureSource with 3 elements"},
      {R"(["add_structure",1,{"uri":"u"}])", "missing field `content_hash`"},
      {R"({"op":"set_opacity","opacity":1})", "missing field `id`"},
      {R"({"op":"set_opacity","id":1,"id":2,"opacity":1})", "duplicate field `id`"},
      {R"({"op":"set_visibility","op":)", "duplicate field `op`"},
      {R"({})", "missing field `op`"},
      {R"([])", "missing field `op`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum PatchOperation"},
      {R"({"op":"set_opacity","id":1,"opacity":1e39})",
       "invalid value: floating point `1e+39`, expected f32"},
      {R"({"op":"set_visibility","id":-1,"visible":true})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"op":"set_interaction","channel":"custom"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"op":"set_interaction","channel":{"custom":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"op":"set_interaction","channel":{"muted":true}})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"op":"set_interaction","channel":{"muted":null,"hidden":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"op":"set_interaction","channel":"selection"})",
       "unknown variant `selection`, expected one of `selected`, `hovered`, `focused`, `muted`, "
       "`hidden`, `custom`"},
      {R"({"op":"set_interaction","channel":[]})",
       "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(op_round_trip(text), outcome) << text;
}

TEST(ScenePatchJson, PatchRefusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"base_revision":1})", "missing field `operations`"},
      {R"({"operations":[]})", "missing field `base_revision`"},
      {R"({})", "missing field `base_revision`"},
      {R"({"base_revision":1,"operations":{}})", "invalid type: map, expected a sequence"},
      {R"([1])", "invalid length 1, expected struct ScenePatch with 2 elements"},
      {R"([1,[],2])", "trailing characters"},
      {R"({"base_revision":1,"base_revision":1,"operations":[]})",
       "duplicate field `base_revision`"},
      {R"("x")", "invalid type: string \"x\", expected struct ScenePatch"},
      {R"({"base_revision":1,"operations":[]} 1)", "trailing characters"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(round_trip(text), outcome) << text;
}

TEST(ScenePatchJson, RefusalsInsideAnOperationCarryAPosition) {
  auto patch = read_scene_patch_text(
      "{\"base_revision\":1,\n\"operations\":[{\"op\":\"set_opacity\",\"id\":1}]}");
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().line, 2u);
  EXPECT_GT(patch.error().column, 0u);
}

}  // namespace
}  // namespace vexora::api
