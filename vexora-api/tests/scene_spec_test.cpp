// The scene document: its canonical text, both reading forms, refusals with
// their positions, the nesting budget, and deep copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexora/api/scene_spec.hpp"

namespace vexora::api {
namespace {

const std::string kMinimal =
    R"({"revision":0,"structures":{"1":{"content_hash":"abc","uri":null,"format":null}},"properties":{},"representations":{},"volumes":{},"annotations":{},"measurements":{},"scientific_interactions":{},"trajectories":{},"focus":null,"selected":null,"hovered":null,"muted":null,"hidden":null,"custom_interactions":{},"camera":null,"extensions":{}})";

const std::string kFull =
    R"({"revision":7,"structures":{"2":{"content_hash":"b","uri":"file:b.cif","format":"mmcif"},"10":{"content_hash":"a","uri":null,"format":null}},)"
    R"("properties":{"B":{"structure":2,"source":{"content_hash":"p","uri":null,"format":"csv"},"domain":[0.0,3.4028235e+38],"units":"kJ"},"a":{"structure":2,"source":{"content_hash":"q","uri":null,"format":null},"domain":[-1.5,1.0],"units":null}},)"
    R"("representations":{"1":{"common":{"structure":2,"target":"protein","color":{"kind":"uniform","color":[1,2,3,4]},"opacity":0.5,"visual":{"color":{"op":"constant","args":[255,200,0,255]},"opacity":{"op":"constant","args":0.5},"visible":{"op":"not","args":{"op":"state","args":"hidden"}}},"parameters":{"a":{"type":"scalar","value":1.0},"b":{"type":"color","value":[1,2,3,4]}},"visible":false},"form":{"kind":"cartoon","width":1.0,"style":"ribbon"}}},)"
    R"("volumes":{"3":{"source":{"content_hash":"v","uri":null,"format":null},"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":1.0,"color":[1,2,3,4]}},"annotations":{"4":{"anchor":{"kind":"world","position":[0.0,0.0,0.0]},"text":"hi","color":[255,255,255,255]}},"measurements":{"5":{"kind":"distance","anchors":[{"kind":"world","position":[0.0,0.0,0.0]},{"kind":"selection","structure":2,"selection":"resi 5"}]}},"scientific_interactions":{"6":{"mode":"explicit","kind":"salt_bridge","endpoints":[{"kind":"selection","structure":2,"selection":"resi 5"},{"kind":"world","position":[0.0,0.0,0.0]}]}},"trajectories":{"7":{"structure":2,"source":{"content_hash":"t","uri":null,"format":null},"frame_count":10,"time_step":0.5,"time_unit":"ps"}},)"
    R"("focus":"ligand","selected":"chain A","hovered":null,"muted":"water","hidden":null,"custom_interactions":{"\u0001\"":"x","pinned":"resi 5"},)"
    R"("camera":{"eye":[0.0,0.0,5.0],"target":[0.0,0.0,0.0],"up":[0.0,1.0,0.0],"projection":{"Perspective":{"fov_y":0.8,"aspect":1.0,"near":0.1,"far":100.0}}},)"
    R"("extensions":{"a":[1,-2,1.5,"s",true,null,{"a":{},"z":[]}],"b":{}}})";

// Read a whole text; the written document or the refusal with its position.
std::string round_trip(const std::string& text) {
  auto spec = read_scene_spec_text(text);
  if (!spec) return to_string(spec.error());
  return write_scene_spec_json(*spec);
}

TEST(SceneSpecJson, MinimalAndFullDocumentsReadBackByteExact) {
  EXPECT_EQ(round_trip(kMinimal), kMinimal);
  EXPECT_EQ(round_trip(kFull), kFull);
  SceneSpec spec;
  spec.structures[StructureId{1}].content_hash = "abc";
  EXPECT_EQ(write_scene_spec_json(spec), kMinimal);
}

TEST(SceneSpecJson, MapsAreWrittenInKeyOrder) {
  const std::string text =
      R"({"revision":0,"structures":{"10":["x",null,null],"2":["y",null,null]},"representations":{},"extensions":{"e":{"z":1,"a":2}},)"
      R"("properties":{"b":[1,["h",null,null],[0,1],null],"B":[1,["h",null,null],[0,1],null],"a":[1,["h",null,null],[0,1],null]}})";
  const std::string written = round_trip(text);
  EXPECT_LT(written.find("\"2\":"), written.find("\"10\":"));
  EXPECT_LT(written.find("\"B\":"), written.find("\"a\":"));
  EXPECT_LT(written.find("\"a\":{\"structure\""), written.find("\"b\":"));
  EXPECT_NE(written.find(R"("e":{"a":2,"z":1})"), std::string::npos);
}

TEST(SceneSpecJson, ToleratedVariantsReadAsTheCanonicalDocument) {
  const std::vector<std::string> variants = {
      // Keys in another order, optional members missing, an unknown member.
      R"({"extensions":{},"unknown":{"a":[1,{"b":null}]},"representations":{},"structures":{"1":{"format":null,"content_hash":"abc"}},"revision":0})",
      // A repeated structure key keeps the later source.
      R"({"revision":0,"structures":{"1":["zzz",null,null],"1":["abc",null,null]},"representations":{},"extensions":{}})",
      // Array form: the defaultable positions may be missing at the end.
      R"([0,{"1":["abc",null,null]},{},{},{},{},{},{},{},null,null,null,null,null,{},null,{}])",
      " \n\t" + kMinimal + " \r\n ",
  };
  for (const auto& text : variants) EXPECT_EQ(round_trip(text), kMinimal) << text;
}

TEST(SceneSpecJson, RefusalsNameTheFieldAndItsPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "missing field `revision` at line 1 column 2"},
      {R"({"revision":0,"structures":{}})", "missing field `representations` at line 1 column 30"},
      {R"({"focus":null,"focus":null})", "duplicate field `focus` at line 1 column 21"},
      {R"({"revision":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"revision":0,"structures":[]})", "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"revision":0,"structures":{"1":{"uri":null}}})",
       "missing field `content_hash` at line 1 column 44"},
      {R"({"revision":0,"structures":{"1":["abc"]}})",
       "invalid length 1, expected struct StructureSource with 3 elements at line 1 column 39"},
      {R"({"revision":0,"structures":{"1":["abc",null,null,null]}})",
       "trailing characters at line 1 column 50"},
      {R"({"revision":0,"structures":{"1":"abc"}})",
       "invalid type: string \"abc\", expected struct StructureSource at line 1 column 37"},
      {R"({"revision":0,"structures":{},})", "trailing comma at line 1 column 31"},
      {"7", "invalid type: integer `7`, expected struct SceneSpec at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"revision":0,"structures":{},"representations":{},"extensions":[]})",
       "invalid type: sequence, expected a map at line 1 column 65"},
      {R"({"revision":0,"structures":{},"representations":{},"extensions":{},"properties":{"p":{"structure":1,"source":["h",null,null],"domain":[0,1e39]}}})",
       "invalid value: floating point `1e+39`, expected f32 at line 1 column 142"},
      {kMinimal + " x", "trailing characters at line 1 column 341"},
      {kMinimal + kMinimal, "trailing characters at line 1 column 340"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(round_trip(text), outcome) << text;
}

TEST(SceneSpecJson, ArrayFormFailsAtTheFirstRequiredPosition) {
  auto elements = [](std::size_t n) {
    const std::vector<std::string> values = {
        "0",  R"({"1":["abc",null,null]})", "{}", "{}", "{}", "{}", "{}", "{}", "{}",
        "null", "null", "null", "null", "null", "{}", "null", "{}", "{}"};
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i > 0 ? "," : "") + values[i];
    return text + "]";
  };
  auto message = [](const std::string& text) {
    auto spec = read_scene_spec_text(text);
    return spec ? std::string("read") : spec.error().message;
  };
  EXPECT_EQ(message(elements(17)), "read");
  EXPECT_EQ(message(elements(16)), "invalid length 16, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(15)), "invalid length 16, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(9)), "invalid length 9, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(2)), "invalid length 3, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(0)), "invalid length 0, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(18)), "trailing characters");
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(SceneSpecJson, NestingBudgetCoversTheDocumentAndExtensions) {
  auto with_extension = [](const std::string& value) {
    return R"({"revision":0,"structures":{},"representations":{},"extensions":{"x":)" + value +
           "}}";
  };
  auto message = [](const std::string& text) {
    auto spec = read_scene_spec_text(text);
    return spec ? std::string("read") : spec.error().message;
  };
  EXPECT_EQ(message(with_extension(nested_arrays(125))), "read");
  EXPECT_EQ(message(with_extension(nested_arrays(126))), "recursion limit exceeded");
  // A skipped member has no depth limit.
  const std::string deep =
      R"({"revision":0,"structures":{},"representations":{},"extensions":{},"skip":)" +
      nested_arrays(1000000) + "}";
  EXPECT_EQ(message(deep), "read");
}

TEST(SceneSpec, CloneIsIndependent) {
  auto source = read_scene_spec_text(kFull);
  ASSERT_TRUE(source);
  SceneSpec copy = clone(*source);
  EXPECT_EQ(copy, *source);
  copy.representations.begin()->second.common.opacity = 1.0f;
  copy.extensions["a"].items().clear();
  copy.structures.begin()->second.content_hash = "changed";
  *copy.focus = Selection("all");
  EXPECT_EQ(write_scene_spec_json(*source), kFull);
  EXPECT_NE(write_scene_spec_json(copy), kFull);
}

TEST(SceneSpec, CopiesCarryTheSelectionCompileOutcome) {
  auto source = read_scene_spec_text(kFull);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->focus->fingerprint());
  const auto before = Selection::compile_count();
  SceneSpec copy = clone(*source);
  ASSERT_TRUE(copy.focus->fingerprint());
  EXPECT_EQ(Selection::compile_count(), before);
}

}  // namespace
}  // namespace vexora::api
