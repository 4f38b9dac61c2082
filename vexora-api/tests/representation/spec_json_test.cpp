// The JSON form of representation specs: the canonical writer, both readers
// (text and parsed value) with their two differences, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexora/api/hash/sha256.hpp"

#include "vexora/api/representation/spec_json.hpp"

namespace vexora::api {
namespace {

// The exact bytes the writer gives for the first two cases below: every common member is present,
// null or empty ones included, and whole floats keep a ".0".
const std::string kCanonical =
    R"({"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":0.5,"visual":null,"parameters":{},"visible":true},"form":{"kind":"spacefill","radius":1.0}})";

// The writer appends to the string it is handed, so each call starts from an empty one.
std::string written(const RepresentationSpec& spec) {
  std::string out;
  write_representation_spec_json(out, spec);
  return out;
}

// Reads straight from the text, then calls finish() so that anything left after the spec is
// refused. A success is returned as rewritten canonical text, which lets one string comparison
// cover all fields; an error gives its message without the position.
std::string from_text_spec_json(const std::string& text) {
  JsonReader reader(text);
  auto spec = read_representation_spec_json(reader);
  if (!spec) return spec.error().message;
  if (auto end = reader.finish(); !end) return end.error().message;
  return written(*spec);
}

// Parses the text into a held value first and interprets that afterwards. The full length of an
// array is then known up front, which is why its message for an over-long array differs from the
// text reader's.
std::string from_value(const std::string& text) {
  JsonReader reader(text);
  auto held = reader.read_held();
  if (!held) return held.error().message;
  auto spec = read_representation_spec_buffered(*held);
  return spec ? written(*spec) : spec.error().message;
}

// Objects may list members in any order and unknown ones are skipped, while arrays are positional.
// The duplicate "common" is reported although its second value, 1, has the wrong type, so the
// repeated name is caught before that value is interpreted.
TEST(RepresentationSpecJson, BothReadersAgree) {
  const std::string common = R"({"target":"all","color":["chain"],"opacity":0.5,"visible":true})";
  const std::string form = R"({"kind":"spacefill","radius":1.0})";
  // The reported length is the index of the first element that has no default, not the size of the
  // array. With four common elements, visual and parameters (indices 4 and 5) fall back to
  // defaults and visible at index 6 is missing, giving length 6. With three, opacity at index 3 is
  // missing, giving length 3.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kCanonical, kCanonical},
      {R"({"x":1,"form":)" + form + R"(,"common":[1,"all",{"kind":"chain"},0.5,null,{},true]})",
       kCanonical},
      {R"([[1,"all",{"kind":"chain"},0.5],)" + form + "]",
       "invalid length 6, expected struct RepresentationCommonSpec with 7 elements"},
      {R"([[1,"all",{"kind":"chain"}],)" + form + "]",
       "invalid length 3, expected struct RepresentationCommonSpec with 7 elements"},
      {R"({"common":)" + common + "}", "missing field `form`"},
      {R"({"form":)" + form + "}", "missing field `common`"},
      {R"({"common":)" + common + R"(,"common":1,"form":)" + form + "}",
       "duplicate field `common`"},
      {R"({"common":{"color":["chain"],"opacity":0.5,"visible":true},"form":)" + form + "}",
       "missing field `target`"},
      {R"({"common":{"target":"a","color":["chain"],"opacity":"x","visible":true},"form":)" + form +
           "}",
       "invalid type: string \"x\", expected f32"},
      {R"({"common":{"target":"a","color":["chain"],"opacity":1,"visible":1},"form":)" + form + "}",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"common":{"target":"a","color":["chain"],"opacity":1,"visible":true,"parameters":null},"form":)" +
           form + "}",
       "invalid type: null, expected a map"},
      {R"({"common":)" + common + R"(,"form":"spacefill"})",
       "invalid type: string \"spacefill\", expected internally tagged enum RepresentationFormSpec"},
      {"[" + common + "]", "invalid length 1, expected struct RepresentationSpec with 2 elements"},
      {R"([1])", "invalid type: integer `1`, expected struct RepresentationCommonSpec"},
      {"true", "invalid type: boolean `true`, expected struct RepresentationSpec"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(from_text_spec_json(text), outcome) << text;
    EXPECT_EQ(from_value(text), outcome) << text;
  }
  // One element too many separates the readers. The text reader takes its two elements and finds a
  // comma where the array should close; the value reader compares the known length of 3 with 2.
  const std::string too_long = "[" + common + "," + form + ",1]";
  EXPECT_EQ(from_text_spec_json(too_long), "trailing characters");
  EXPECT_EQ(from_value(too_long), "invalid length 3, expected 2 elements in sequence");
}

// Pins the bytes of a default-constructed spec, so a changed default, member order or number
// format fails here. The text is compared before the hash because a difference in it can be read.
TEST(RepresentationSpecJson, DefaultCartoonIsCanonical) {
  const std::string expected =
      R"({"common":{"structure":null,"target":"all","color":{"kind":"element"},"opacity":1.0,"visual":null,"parameters":{},"visible":true},"form":{"kind":"cartoon","width":1.2,"style":"ribbon"}})";
  const std::string text = written(RepresentationSpec{});
  EXPECT_EQ(text, expected);
  // Computed independently from the expected bytes.
  EXPECT_EQ(sha256_hex(text), "7e2dfaf3235bf66c538106059fcb6e0614624efe0f13b35a0c17e58dd1483350");
}

// The canonical text of a spec with this common part and form.
std::string canonical(const std::string& form) {
  // The form is inserted as it stands, so callers must pass it already in canonical order and
  // number format.
  return R"({"common":{"structure":1,"target":"all","color":{"kind":"chain"},"opacity":0.5,"visual":null,"parameters":{},"visible":true},"form":)" +
         form + "}";
}
// Holds the same common values as canonical(), but as a positional array with the colour in array
// form. A case that succeeds can therefore expect canonical() of its form, and the cases vary in
// the form alone.
std::string with_form(const std::string& form) {
  return R"({"common":[1,"all",["chain"],0.5,null,{},true],"form":)" + form + "}";
}

TEST(RepresentationSpecJson, FormsInBothReaders) {
  // In an array the tag comes first and is not counted: "cartoon" with one value reports length 1
  // of 2, and "spacefill" alone reports 0 of 1. A variant without data may be a string or a map
  // with one key whose value is null. The size 1e39 is beyond the float range, about 3.4e38, so it
  // becomes infinite and is written as null.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // "kind" anywhere; written first, cartoon width before style.
      {with_form(R"({"style":"rocket","width":2,"kind":"cartoon"})"),
       canonical(R"({"kind":"cartoon","width":2.0,"style":"rocket"})")},
      {with_form(R"({"kind":"surface","isolevel":-3,"probe_radius":1.4,"style":{"mesh":null},"surface":"gaussian","x":[1]})"),
       canonical(
           R"({"kind":"surface","surface":"gaussian","style":"mesh","probe_radius":1.4,"isolevel":-3.0})")},
      {with_form(R"(["surface",{"solvent_excluded":{}},"filled_contour",1.4,0])"),
       canonical(
           R"({"kind":"surface","surface":"solvent_excluded","style":"filled_contour","probe_radius":1.4,"isolevel":0.0})")},
      {with_form(R"(["lines",2])"), canonical(R"({"kind":"lines","width":2.0})")},
      {with_form(R"({"kind":"base_pairs","bond_radius":0.1,"radius":0.3})"),
       canonical(R"({"kind":"base_pairs","radius":0.3,"bond_radius":0.1})")},
      {with_form(R"({"kind":"points","size":1e39})"), canonical(R"({"kind":"points","size":null})")},
      {with_form(R"({"Kind":"lines","width":1})"), "missing field `kind`"},
      {with_form(R"([])"), "missing field `kind`"},
      {with_form(R"({"kind":"lines","width":1,"width":2})"), "duplicate field `width`"},
      {with_form(R"({"kind":"lines"})"), "missing field `width`"},
      {with_form(R"({"kind":"surface","isolevel":0})"), "missing field `surface`"},
      {with_form(R"({"kind":"lines","width":"1"})"), "invalid type: string \"1\", expected f32"},
      {with_form(R"({"kind":"lines","width":null})"), "invalid type: null, expected f32"},
      {with_form(R"({"kind":"tube","width":1})"),
       "unknown variant `tube`, expected one of `cartoon`, `ball_and_stick`, `spacefill`, "
       "`licorice`, `lines`, `points`, `surface`, `nucleic_acid`, `bases`, `base_pairs`, `glycan`"},
      {with_form(R"({"kind":"cartoon","width":1,"style":"glossy"})"),
       "unknown variant `glossy`, expected one of `ribbon`, `rocket`, `nucleic_acid`, `glycan`"},
      {with_form(R"({"kind":"cartoon","width":1,"style":{"glossy":null}})"),
       "unknown variant `glossy`, expected one of `ribbon`, `rocket`, `nucleic_acid`, `glycan`"},
      {with_form(R"(["surface","gaussian",{"mesh":null,"dots":null},1,0])"),
       "invalid value: map, expected map with a single key"},
      {with_form(R"(["surface","gaussian",{},1,0])"),
       "invalid value: map, expected map with a single key"},
      {with_form(R"(["surface","gaussian",{"mesh":1},1,0])"),
       "invalid type: integer `1`, expected unit"},
      {with_form(R"(["surface","gaussian",4,1,0])"),
       "invalid type: integer `4`, expected string or map"},
      {with_form(R"(["cartoon",1.2])"),
       "invalid length 1, expected struct variant RepresentationFormSpec::Cartoon with 2 elements"},
      {with_form(R"(["spacefill"])"),
       "invalid length 0, expected struct variant RepresentationFormSpec::Spacefill with 1 element"},
      {with_form(R"(["lines",1,2])"), "invalid length 2, expected 1 element in sequence"},
      {with_form(R"(["ball_and_stick",1,2,3])"), "invalid length 3, expected 2 elements in sequence"},
      {with_form(R"({"kind":"lines","kind":"points","width":1})"), "duplicate field `kind`"},
  };
  // Both readers must give the same outcome here, even for over-long form arrays: "lines" with two
  // values reports length 2 from text as well, unlike the outer and common arrays, where text
  // gives "trailing characters".
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(from_text_spec_json(text), outcome) << text;
    EXPECT_EQ(from_value(text), outcome) << text;
  }
}

// The index counts variants in the order the unknown-variant message lists them: 0 is cartoon and
// 4 is lines. There are eleven, so 10 is the last valid index and 11 is out of range. Reordering
// the variants would change what a stored index means.
TEST(RepresentationSpecJson, OnlyAParsedValueTakesAnIndexTag) {
  // Two outcomes per case, since the text reader refuses an integer tag before its range matters.
  // Negative and null tags are refused alike by both.
  const struct {
    std::string form;
    std::string text;   // outcome from text
    std::string value;  // outcome from a parsed value
  } cases[] = {
      {R"({"kind":0,"width":1.2,"style":"ribbon"})",
       "invalid type: integer `0`, expected variant identifier",
       canonical(R"({"kind":"cartoon","width":1.2,"style":"ribbon"})")},
      {R"([4,3])", "invalid type: integer `4`, expected variant identifier",
       canonical(R"({"kind":"lines","width":3.0})")},
      {R"({"kind":11,"width":1})", "invalid type: integer `11`, expected variant identifier",
       "invalid value: integer `11`, expected variant index 0 <= i < 11"},
      {R"({"kind":-1,"width":1})", "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":null,"width":1})", "invalid type: null, expected variant identifier",
       "invalid type: null, expected variant identifier"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text_spec_json(with_form(c.form)), c.text) << c.form;
    EXPECT_EQ(from_value(with_form(c.form)), c.value) << c.form;
  }
}

TEST(RepresentationSpecJson, CommonDefaultsAndShortArrays) {
  const std::string form = R"({"kind":"lines","width":1})";
  const std::string lines = R"({"kind":"lines","width":1.0})";
  // The unknown member "y" comes first and holds a nested value, so every case also checks that a
  // reader skips a whole unknown subtree and still finds what follows.
  const auto spec = [&](const std::string& common) {
    return R"({"y":{"z":[]},"common":)" + common + R"(,"form":)" + form + "}";
  };
  // What remains when structure, visual and parameters are left out: null, null and an empty map.
  // Target and visible are given unusual values, to show that they come from the input.
  const std::string defaults =
      R"({"common":{"structure":null,"target":"t","color":{"kind":"element"},"opacity":1.0,"visual":null,"parameters":{},"visible":false},"form":)" +
      lines + "}";
  // Arrays of six, five and four elements all report length 6, since only the last member,
  // visible, lacks a default among those missing; three elements report 3. Parameters given as "b"
  // then "a" are written in name order. A null is accepted for structure and visual but not for
  // opacity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {spec(R"({"target":"t","color":["element"],"opacity":1,"visible":false,"other":1})"),
       defaults},
      {spec(R"({"structure":null,"visual":null,"target":"t","color":["element"],"opacity":1,"visible":false})"),
       defaults},
      {spec(R"([null,"t",["element"],1,null,{},false])"), defaults},
      {spec(R"({"target":"t","color":["element"],"opacity":1,"visible":false,"parameters":{"b":{"type":"scalar","value":2},"a":{"type":"scalar","value":1}}})"),
       R"({"common":{"structure":null,"target":"t","color":{"kind":"element"},"opacity":1.0,"visual":null,"parameters":{"a":{"type":"scalar","value":1.0},"b":{"type":"scalar","value":2.0}},"visible":false},"form":)" +
           lines + "}"},
      {spec(R"([null,"t",["element"],1,null,{}])"),
       "invalid length 6, expected struct RepresentationCommonSpec with 7 elements"},
      {spec(R"([null,"t",["element"],1,null])"),
       "invalid length 6, expected struct RepresentationCommonSpec with 7 elements"},
      {spec(R"([null,"t",["element"],1])"),
       "invalid length 6, expected struct RepresentationCommonSpec with 7 elements"},
      {spec(R"([null,"t",["element"]])"),
       "invalid length 3, expected struct RepresentationCommonSpec with 7 elements"},
      {spec(R"([-1,"t",["element"],1,null,{},false])"),
       "invalid value: integer `-1`, expected u64"},
      {spec(R"({"target":"t","target":"u","color":["element"],"opacity":1,"visible":false})"),
       "duplicate field `target`"},
      {spec(R"({"target":"t","color":["element"],"visible":false})"), "missing field `opacity`"},
      {spec(R"({"target":"t","color":["element"],"opacity":null,"visible":false})"),
       "invalid type: null, expected f32"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(from_text_spec_json(text), outcome) << text;
    EXPECT_EQ(from_value(text), outcome) << text;
  }
  // Eight elements where seven fit. The text reader stops after the seventh and objects to what
  // follows, while the value reader names the length.
  const std::string too_long = spec(R"([null,"t",["element"],1,null,{},false,1])");
  EXPECT_EQ(from_text_spec_json(too_long), "trailing characters");
  EXPECT_EQ(from_value(too_long), "invalid length 8, expected 7 elements in sequence");
}

// Reading and writing must give back the same bytes, which holds only for text that is already
// canonical. The samples cover number forms that are easily lost: the sign of -0.0, and exponents
// written as 1e-7 and 1e+13.
TEST(RepresentationSpecJson, CanonicalTextReadsBackToItself) {
  const std::vector<std::string> texts = {
      // Minimal escapes (quote, backslash, control bytes); "/" and UTF-8 as
      // they are; the property colour's members in their order.
      R"({"common":{"structure":3,"target":"name \"CA\"\\\t/é\u0001","color":{"kind":"property","property":{"structure":3,"name":"b"},"ramp":"plasma","domain":[-1.5,2.0],"units":"Å","missing":[1,2,3,4]},"opacity":0.25,"visual":null,"parameters":{},"visible":true},"form":{"kind":"licorice","radius":0.3,"bond_radius":1e-7}})",
      R"({"common":{"structure":null,"target":"all","color":{"kind":"uniform","color":[1,2,3,4]},"opacity":-0.0,"visual":null,"parameters":{},"visible":false},"form":{"kind":"nucleic_acid","width":1e+13}})",
  };
  // The strings are raw literals, so their backslashes reach the reader as JSON escapes and have
  // to be written again in the same short form.
  for (const auto& text : texts) {
    EXPECT_EQ(from_text_spec_json(text), text);
    EXPECT_EQ(from_value(text), text);
  }
}

// The writer does not refuse a non-finite value, so writing can succeed and give text that cannot
// be read back. Code that stores specs cannot take a finished write as proof that the spec will
// load.
TEST(RepresentationSpecJson, NonFiniteValuesAreWrittenAsNullWhichNoReaderTakes) {
  RepresentationSpec spec;
  spec.common.opacity = std::numeric_limits<float>::infinity();
  const std::string text = written(spec);
  // The search includes the member name because a default spec already has nulls for structure and
  // visual.
  EXPECT_NE(text.find(R"("opacity":null)"), std::string::npos) << text;
  EXPECT_EQ(from_text_spec_json(text), "invalid type: null, expected f32");
  EXPECT_EQ(from_value(text), "invalid type: null, expected f32");
}

// Uses the reader directly, since the helpers above keep only the message and drop the position.
TEST(RepresentationSpecJson, TextRefusalsCarryAPosition) {
  const std::string text = with_form(R"({"kind":"lines","width":true})");
  JsonReader reader(text);
  auto spec = read_representation_spec_json(reader);
  ASSERT_FALSE(spec);
  EXPECT_EQ(spec.error().message, "invalid type: boolean `true`, expected f32");
  EXPECT_EQ(spec.error().line, 1u);
  EXPECT_GT(spec.error().column, 0u);
}

}  // namespace
}  // namespace vexora::api
