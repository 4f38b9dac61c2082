// The scene document: its canonical text, both reading forms, refusals with
// their positions, the nesting budget, and deep copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexora/api/scene_spec.hpp"

namespace vexora::api {
namespace {

// The canonical text of a scene with a single structure: every member is written, empty maps as {}
// and unset values as null. Its length of 339 bytes is built into two columns of the refusal test
// (340 and 341), so a change here must be carried over there.
const std::string kMinimal =
    R"({"revision":0,"structures":{"1":{"content_hash":"abc","uri":null,"format":null}},"properties":{},"representations":{},"volumes":{},"annotations":{},"measurements":{},"scientific_interactions":{},"trajectories":{},"focus":null,"selected":null,"hovered":null,"muted":null,"hidden":null,"custom_interactions":{},"camera":null,"extensions":{}})";

// Canonical text with nearly every member filled, compared byte for byte, so key order and number
// spelling matter: id 2 comes before 10, "B" before "a", and whole floats keep their ".0".
// 3.4028235e+38 is the largest finite float. The copy tests below also need its focus, its first
// representation and its first structure to be present.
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
  // A spec built in code with only the hash set must write the same text, which ties the default
  // member values to what the reader fills in.
  SceneSpec spec;
  spec.structures[StructureId{1}].content_hash = "abc";
  EXPECT_EQ(write_scene_spec_json(spec), kMinimal);
}

// The input lists its keys out of order and uses the short array forms. Structure ids sort as
// numbers, so 2 comes before 10, though as text "10" would come first. Property names sort by
// byte, which puts upper-case "B" before "a". Keys inside an extension value are sorted too.
TEST(SceneSpecJson, MapsAreWrittenInKeyOrder) {
  const std::string text =
      R"({"revision":0,"structures":{"10":["x",null,null],"2":["y",null,null]},"representations":{},"extensions":{"e":{"z":1,"a":2}},)"
      R"("properties":{"b":[1,["h",null,null],[0,1],null],"B":[1,["h",null,null],[0,1],null],"a":[1,["h",null,null],[0,1],null]}})";
  const std::string written = round_trip(text);
  EXPECT_LT(written.find("\"2\":"), written.find("\"10\":"));
  EXPECT_LT(written.find("\"B\":"), written.find("\"a\":"));
  // The longer pattern picks out the property "a", because the extension value also has a key "a".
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
  // Comparing the rewritten text with kMinimal shows at once whether a default, a dropped member
  // or a repeated key was read differently.
  for (const auto& text : variants) EXPECT_EQ(round_trip(text), kMinimal) << text;
}

// Columns count bytes from 1. A missing field is reported at the brace that closes its object: in
// the second case that brace is byte 30. A duplicate is reported at the closing quote of the
// second key, byte 21 in the third case. The value 1e39 is a valid double but exceeds the float
// range, so it is refused rather than turned into infinity.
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
  // Builds the array form from its first n values. The list holds 18, one more than the 17
  // positions of a scene, so that n = 18 gives an array that is too long.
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
  // The reported length is the zero-based index of the first absent position that has no default,
  // not the number of elements given. With 15 elements, camera at index 15 is defaulted and
  // extensions at 16 fails, hence 16. With 2, properties at index 2 is defaulted and
  // representations at 3 fails, hence 3. Focus at index 9 is required here, although the object
  // form may leave it out.
  EXPECT_EQ(message(elements(17)), "read");
  EXPECT_EQ(message(elements(16)), "invalid length 16, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(15)), "invalid length 16, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(9)), "invalid length 9, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(2)), "invalid length 3, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(0)), "invalid length 0, expected struct SceneSpec with 17 elements");
  EXPECT_EQ(message(elements(18)), "trailing characters");
}

// A depth of 3 gives [[[]]].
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
  // The value sits inside two open objects, the document and extensions, and these use up the same
  // budget. 125 arrays make 127 levels and are read; 126 make 128 and are refused.
  EXPECT_EQ(message(with_extension(nested_arrays(125))), "read");
  EXPECT_EQ(message(with_extension(nested_arrays(126))), "recursion limit exceeded");
  // A skipped member has no depth limit.
  const std::string deep =
      R"({"revision":0,"structures":{},"representations":{},"extensions":{},"skip":)" +
      nested_arrays(1000000) + "}";
  // With a million levels, a skipper that called itself once per level would be likely to run out
  // of stack, so skipping has to track depth in another way.
  EXPECT_EQ(message(deep), "read");
}

// Every string of the input must be well-formed UTF-8, wherever it stands:
// a text that reads is one the writer can give back as UTF-8.
TEST(SceneSpecJson, StringsMustBeWellFormedUtf8) {
  // The bytes are put between quotes as they are, without JSON escaping, so a case must not hold a
  // quote, a backslash or a control character below 0x20.
  struct Case {
    std::string bytes;
    int refused_at;  // index of the first byte that cannot continue, or -1
  };
  // For a sequence cut short by the closing quote, refused_at is the index of that quote, one past
  // the bytes: "\xc3" gives 1. Some lead bytes narrow the range of the second byte, so a valid
  // continuation byte can still be refused: 9f after e0, 8f after f0, a0 after ed and 90 after f4.
  // A C++ hex escape swallows all hex digits that follow, so a plain letter placed after one must
  // not be a to f, as with the x here.
  const std::vector<Case> cases = {
      // The first and last code point of every sequence length and range.
      {"a\x7f", -1},
      {"\xc2\x80", -1},
      {"\xdf\xbf", -1},
      {"\xe0\xa0\x80", -1},
      {"\xed\x9f\xbf", -1},  // U+D7FF, below the surrogates
      {"\xee\x80\x80", -1},  // U+E000, above them
      {"\xef\xbf\xbf", -1},
      {"\xf0\x90\x80\x80", -1},
      {"\xf4\x8f\xbf\xbf", -1},  // U+10FFFF
      // Bytes that cannot lead a sequence.
      {"\x80", 0},
      {"a\xbf", 1},
      {"\xc0\xaf", 0},  // a two-byte overlong form of "/"
      {"\xc1\xbf", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xff", 0},
      // Sequences cut short by the closing quote or by another character.
      {"\xc3", 1},
      {"\xe2\x82", 2},
      {"\xf0\x9f\x98", 3},
      {"\xe2x\x82", 1},
      {"\xf0\x90\x80\x7f", 3},
      // Overlong three- and four-byte forms.
      {"\xe0\x80\x80", 1},
      {"\xe0\x9f\xbf", 1},
      {"\xf0\x8f\xbf\xbf", 1},
      // Surrogate code points U+D800 and U+DFFF.
      {"\xed\xa0\x80", 1},
      {"\xed\xbf\xbf", 1},
      // Beyond U+10FFFF.
      {"\xf4\x90\x80\x80", 1},
  };
  // A place where a string can stand. The four places cover a named field, a key, a free value,
  // and a member that is skipped and not stored.
  struct Place {
    const char* what;
    std::string before;  // the text up to the string's opening quote
    std::string after;   // the text after its closing quote
  };
  const std::vector<Place> places = {
      {"content hash", R"({"revision":0,"structures":{"1":{"content_hash":)",
       R"(}},"representations":{},"extensions":{}})"},
      {"extension key", R"({"revision":0,"structures":{},"representations":{},"extensions":{)",
       ":1}}"},
      {"extension value",
       R"({"revision":0,"structures":{},"representations":{},"extensions":{"x":[)", "]}}"},
      {"skipped member",
       R"({"revision":0,"structures":{},"representations":{},"extensions":{},"zz":{"a":)", "}}"},
  };
  for (const Case& c : cases) {
    for (const Place& place : places) {
      const std::string text = place.before + "\"" + c.bytes + "\"" + place.after;
      auto spec = read_scene_spec_text(text);
      if (c.refused_at < 0) {
        ASSERT_TRUE(spec) << place.what << " " << to_string(spec.error());
        const std::string written = write_scene_spec_json(*spec);
        if (std::string(place.what) != "skipped member") {
          EXPECT_NE(written.find("\"" + c.bytes + "\""), std::string::npos) << place.what;
        }
        // Reading the written text again shows that the writer's output is itself accepted and
        // loses nothing.
        auto again = read_scene_spec_text(written);
        ASSERT_TRUE(again) << place.what;
        EXPECT_EQ(*again, *spec) << place.what;
        continue;
      }
      // The bytes before the string, plus one for the opening quote, plus the index of the refused
      // byte, plus one because columns start at 1.
      const std::size_t column =
          place.before.size() + 1 + static_cast<std::size_t>(c.refused_at) + 1;
      // The difference between the addresses is the case's index in the table, printed because
      // many of the byte strings cannot be shown as text.
      EXPECT_EQ(spec ? std::string("read") : to_string(spec.error()),
                "invalid unicode code point at line 1 column " + std::to_string(column))
          << place.what << " case " << &c - cases.data();
    }
    // The bare reader, reading and skipping, refuses alike.
    for (const bool skip : {false, true}) {
      const std::string text = "\"" + c.bytes + "\"";
      JsonReader reader(text);
      std::string outcome = "read";
      if (skip) {
        if (auto r = reader.skip_value(); !r) outcome = to_string(r.error());
      } else if (auto r = reader.read_string(); !r) {
        outcome = to_string(r.error());
      }
      // Nothing stands before the opening quote here, so the column is the index plus 2: "\xc3"
      // with index 1 is refused at column 3.
      const std::string expected =
          c.refused_at < 0
              ? "read"
              : "invalid unicode code point at line 1 column " + std::to_string(c.refused_at + 2);
      EXPECT_EQ(outcome, expected) << "case " << &c - cases.data() << (skip ? " skipped" : " read");
    }
  }
  // A sequence that the text's end cuts short is an unfinished string.
  JsonReader cut("\"\xe2\x82");
  // The input is three bytes, a quote and two bytes of a three-byte sequence, and the error stands
  // at the last of them. With a closing quote after the same bytes, the table above expects an
  // invalid code point instead.
  auto refused = cut.read_string();
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()), "EOF while parsing a string at line 1 column 3");
}

TEST(SceneSpec, CloneIsIndependent) {
  auto source = read_scene_spec_text(kFull);
  ASSERT_TRUE(source);
  SceneSpec copy = clone(*source);
  EXPECT_EQ(copy, *source);
  // The edits reach a number inside a representation, an extension value, a string in a structure
  // and the focus selection. If the copy shared storage for one of them, the source would no
  // longer write as kFull. The last check makes sure the edits took effect in the copy.
  copy.representations.begin()->second.common.opacity = 1.0f;
  copy.extensions["a"] = JsonValue::array({});
  copy.structures.begin()->second.content_hash = "changed";
  *copy.focus = Selection("all");
  EXPECT_EQ(write_scene_spec_json(*source), kFull);
  EXPECT_NE(write_scene_spec_json(copy), kFull);
}

// A selection compiled in the source must not be compiled again in its copy.
TEST(SceneSpec, CopiesCarryTheSelectionCompileOutcome) {
  auto source = read_scene_spec_text(kFull);
  ASSERT_TRUE(source);
  // This call comes before the count is taken, so that any compilation the source still needs is
  // already included. The counter is static and other tests may raise it too, so only the change
  // between the two readings means anything.
  ASSERT_TRUE(source->focus->fingerprint());
  const auto before = Selection::compile_count();
  SceneSpec copy = clone(*source);
  ASSERT_TRUE(copy.focus->fingerprint());
  EXPECT_EQ(Selection::compile_count(), before);
}

}  // namespace
}  // namespace vexora::api
