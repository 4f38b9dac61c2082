// The JSON of science values on both reading paths: canonical writing,
// tolerated forms, and every refusal text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "vexora/api/patch.hpp"
#include "vexora/api/scene_spec.hpp"
#include "vexora/api/science/anchor_json.hpp"
#include "vexora/api/science/record_json.hpp"

namespace vexora::api {
namespace {

// Reads one value from text (which must end after it) and writes it back,
// or gives the refusal's message without its position.
template <class Read, class Write>
std::string via_text(const std::string& text, Read read, Write write) {
  // The reader works straight on the text here, so a typed read can stop at the first problem
  // without having seen the rest of the input.
  JsonReader reader(text);
  auto value = read(reader);
  if (!value) return value.error().message;
  // A value that reads well but is followed by more input is still a refusal, and its message is
  // returned in place of the written value.
  if (auto end = reader.finish(); !end) return end.error().message;
  std::string out;
  write(*value, out);
  return out;
}

// The same over the parsed value of `text`.
template <class Read, class Write>
std::string via_value(const std::string& text, Read read, Write write) {
  JsonReader reader(text);
  // The whole text becomes a generic value before any typed reading starts. Syntax errors
  // therefore surface here, and the `parse: ` prefix keeps them apart from refusals of the typed
  // reader.
  auto parsed = reader.read_held();
  if (!parsed) return "parse: " + parsed.error().message;
  auto value = read(*parsed);
  if (!value) return value.error().message;
  std::string out;
  write(*value, out);
  return out;
}

// Pastes `name` into two helpers, for example `anchor_text` and `anchor_value`. It needs
// `read_<name>_json`, `read_<name>_buffered` and `write_<name>_json` to exist. Both helpers share
// one writer, so any difference between their results comes from the reading side.
#define BOTH_PATHS(name, type)                                                          \
  std::string name##_text(const std::string& t) {                                       \
    return via_text(t, read_##name##_json, [](const type& v, std::string& o) {          \
      write_##name##_json(v, o);                                                         \
    });                                                                                 \
  }                                                                                     \
  std::string name##_value(const std::string& t) {                                      \
    return via_value(t, read_##name##_buffered, [](const type& v, std::string& o) {     \
      write_##name##_json(v, o);                                                         \
    });                                                                                 \
  }

// The first argument is the stem of the reader and writer names and the second is the value type.
// The two need not match: `scientific_interaction` goes with `ScientificInteractionSpec`.
BOTH_PATHS(anchor, Anchor)
BOTH_PATHS(measurement_spec, MeasurementSpec)
BOTH_PATHS(scientific_interaction, ScientificInteractionSpec)
BOTH_PATHS(volume_spec, VolumeSpec)
BOTH_PATHS(annotation_spec, AnnotationSpec)
BOTH_PATHS(trajectory_spec, TrajectorySpec)

struct ScienceJsonCase {
  std::string input;
  std::string expected;  // the written value or the refusal
};

// These anchors are already in canonical form, with the tag first and floats carrying a decimal
// part. That lets the tests use them both as input and as expected output.
const std::string kW0 = R"({"kind":"world","position":[0.0,0.0,0.0]})";
const std::string kW1 = R"({"kind":"world","position":[1.0,2.0,3.0]})";
const std::string kSel = R"({"kind":"selection","structure":3,"selection":"resi 5"})";

// --- Anchors, measurements, interactions -----------------------------------

TEST(ScienceJson, CanonicalTextsRoundTripByteExact) {
  // Covers negative and fractional coordinates. Comparing whole strings also fixes key order and
  // spacing, not just the values.
  const std::string distance =
      R"({"kind":"distance","anchors":[{"kind":"world","position":[0.0,0.0,0.0]},{"kind":"world","position":[1.5,-2.0,3.25]}]})";
  EXPECT_EQ(measurement_spec_text(distance), distance);
  EXPECT_EQ(measurement_spec_value(distance), distance);
  // Mixes world and selection anchors in one list, so the order of the anchors has to survive as
  // well.
  const std::string dihedral =
      R"({"kind":"dihedral","anchors":[)" + kW0 + "," + kSel + "," + kW1 + "," + kW0 + "]}";
  EXPECT_EQ(measurement_spec_text(dihedral), dihedral);
  const std::string interaction =
      R"({"mode":"explicit","kind":"metal_coordination","endpoints":[)" + kSel + "," + kW1 + "]}";
  EXPECT_EQ(scientific_interaction_text(interaction), interaction);
  EXPECT_EQ(scientific_interaction_value(interaction), interaction);
  EXPECT_EQ(anchor_text(R"({"kind":"selection","structure":3,"selection":"a\"\u0001é"})"),
            R"({"kind":"selection","structure":3,"selection":"a\"\u0001é"})");
  // Non-finite coordinates are written as null.
  Anchor infinite{Anchor::World{{INFINITY, 0, NAN}}};
  // Calls the writer directly, since JSON has no spelling for NaN. The step is one-way: reading a
  // null coordinate is refused with `expected f32`, as the refusal cases below show.
  std::string out;
  write_anchor_json(infinite, out);
  EXPECT_EQ(out, R"({"kind":"world","position":[null,0.0,null]})");
}

TEST(ScienceJson, TolerantFormsReadAsTheCanonicalValue) {
  // The array form puts the tag first and then the fields in order, so `["selection",3,"resi 5"]`
  // equals the object with structure 3. In the last case 1e39 is above the f32 maximum of about
  // 3.4e38 and becomes infinity, while 1e-50 is too small for f32 and becomes 0.0.
  const std::vector<ScienceJsonCase> cases = {
      // Integers read as floats; the tag may come last; unknown keys drop.
      {R"({"position":[1,2,3],"extra":{"x":[1]},"kind":"world"})", kW1},
      {R"({"selection":"resi 5","structure":3,"kind":"selection"})", kSel},
      {R"(["selection",3,"resi 5"])", kSel},
      {R"(["world",[1,2.0,3e0]])", kW1},
      // Beyond the f32 range: an infinity, written as null.
      {R"({"kind":"world","position":[1e39,-1e39,1e-50]})",
       R"({"kind":"world","position":[null,null,0.0]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anchor_text(c.input), c.expected) << c.input;
    EXPECT_EQ(anchor_value(c.input), c.expected) << c.input;
  }
  const std::string angle = R"({"kind":"angle","anchors":[)" + kW0 + "," + kW1 + "," + kSel + "]}";
  // Keys are matched with case, so `Kind` is an unknown member and is dropped. It neither clashes
  // with `kind` as a duplicate nor has its value 5 checked.
  EXPECT_EQ(measurement_spec_text(R"({"anchors":[)" + kW0 + "," + kW1 + "," + kSel +
                                  R"(],"kind":"angle","Kind":5})"),
            angle);
  const std::string salt =
      R"({"mode":"explicit","kind":"salt_bridge","endpoints":[)" + kW0 + "," + kW1 + "]}";
  // A kind without data may be a plain string, or an object whose single key names it with null or
  // an empty object as the value. All three are written back as the plain string.
  for (const std::string kind : {R"("salt_bridge")", R"({"salt_bridge":null})",
                                 R"({"salt_bridge":{}})"}) {
    // The tag `mode` comes last, so the endpoints and the kind have to be kept until the variant
    // is known.
    const std::string input = R"({"endpoints":[)" + kW0 + "," + kW1 + R"(],"kind":)" + kind +
                              R"(,"mode":"explicit"})";
    EXPECT_EQ(scientific_interaction_text(input), salt) << input;
    EXPECT_EQ(scientific_interaction_value(input), salt) << input;
  }
}

TEST(ScienceJson, TaggedRefusalsOnBothPaths) {
  const std::string two = "[" + kW0 + "," + kW1 + "]";
  // The length texts differ by direction: one anchor gives `expected an array of length 2`, three
  // give `expected 2 elements in sequence`. An empty array reports a missing `kind`, because the
  // array form expects the tag as its first element. In many nested cases the second anchor is a
  // bare 1, which is not a valid anchor either, so the expected text also proves that the first
  // anchor is refused first.
  const std::vector<ScienceJsonCase> measurement = {
      {R"({"kind":"distance","anchors":[)" + kW0 + "," + kW1 + "," + kW0 + "]}",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"distance","anchors":[)" + kW0 + "]}",
       "invalid length 1, expected an array of length 2"},
      {R"({"kind":"distance","anchors":5})",
       "invalid type: integer `5`, expected an array of length 2"},
      {R"({"kind":"Distance","anchors":[]})",
       "unknown variant `Distance`, expected one of `distance`, `angle`, `dihedral`"},
      {R"({"kind":"distance","anchors":)" + two + R"(,"anchors":)" + two + "}",
       "duplicate field `anchors`"},
      {R"({"kind":"distance"})", "missing field `anchors`"},
      {R"({"anchors":[]})", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"("distance")",
       "invalid type: string \"distance\", expected internally tagged enum MeasurementSpec"},
      // The anchors of a measurement are refused with their own texts.
      {R"({"kind":"distance","anchors":[{"kind":"foo"},1]})",
       "unknown variant `foo`, expected `world` or `selection`"},
      {R"({"kind":"distance","anchors":[["selection",3],1]})",
       "invalid length 1, expected struct variant Anchor::Selection with 2 elements"},
      {R"({"kind":"distance","anchors":[{"Kind":"world","position":[0,0,0]},1]})",
       "missing field `kind`"},
      {R"({"kind":"distance","anchors":[{"kind":"selection","structure":-1,"selection":"a"},1]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"distance","anchors":[{"kind":"selection","structure":1.0,"selection":"a"},1]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"kind":"distance","anchors":[{"kind":"selection","structure":1,"selection":7},1]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"kind":"distance","anchors":[{"kind":"selection"},1]})", "missing field `structure`"},
      {R"({"kind":"distance","anchors":[{"kind":"world","kind":"world"},1]})",
       "duplicate field `kind`"},
      {R"({"kind":"distance","anchors":[{"kind":"world","position":[0,0,null]},1]})",
       "invalid type: null, expected f32"},
      {R"({"kind":"distance","anchors":[{"kind":"world","position":[0,0]},1]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"kind":"distance","anchors":[{"kind":"world","position":[0,0,0,0]},1]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"distance","anchors":[["world",[0,0,0],1],1]})",
       "invalid length 2, expected 1 element in sequence"},
      // An over-long list reports a bad field first.
      {R"({"kind":"distance","anchors":[["world",[0,0,null],1],1]})",
       "invalid type: null, expected f32"},
      {R"({"kind":"distance","anchors":[["world"],1]})",
       "invalid length 0, expected struct variant Anchor::World with 1 element"},
      // An index tag of a nested anchor is accepted on both paths.
      {R"({"kind":"distance","anchors":[{"kind":0,"position":[0,0,0]},)" + kW1 + "]}",
       R"({"kind":"distance","anchors":[)" + kW0 + "," + kW1 + "]}"},
      {R"({"kind":"distance","anchors":[{"kind":2,"position":[0,0,0]},1]})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
  };
  for (const auto& c : measurement) {
    // In the array form of an anchor the reported length leaves out the tag: `["selection",3]` has
    // length 1 and `["world",[0,0,0],1]` has length 2.
    EXPECT_EQ(measurement_spec_text(c.input), c.expected) << c.input;
    EXPECT_EQ(measurement_spec_value(c.input), c.expected) << c.input;
  }

  // Completes a case that stops right after its `kind` value. For example
  // `{"mode":"explicit","kind":1` plus this tail is a full object with valid endpoints, so the
  // kind is the one thing left to refuse.
  const std::string ends = R"(,"endpoints":[)" + kW0 + "," + kW1 + "]}";
  // The object form of a kind must have exactly one key, and that is checked before the key's
  // name: with `a` and `b` the size is reported, not an unknown variant. The wording for an
  // unknown tag depends on how many variants exist: one name alone for `mode`, two joined by `or`
  // for anchors, and `one of` for longer lists. Missing fields are reported in the order `mode`,
  // `kind`, `endpoints`.
  const std::vector<ScienceJsonCase> interaction = {
      {R"({"mode":"explicit","kind":{"salt_bridge":1})" + ends,
       "invalid type: integer `1`, expected unit"},
      {R"({"mode":"explicit","kind":{})" + ends,
       "invalid value: map, expected map with a single key"},
      {R"({"mode":"explicit","kind":{"a":null,"b":null})" + ends,
       "invalid value: map, expected map with a single key"},
      {R"({"mode":"explicit","kind":1)" + ends,
       "invalid type: integer `1`, expected string or map"},
      {R"({"mode":"explicit","kind":null)" + ends, "invalid type: null, expected string or map"},
      {R"({"mode":"explicit","kind":"hbond")" + ends,
       "unknown variant `hbond`, expected one of `hydrogen_bond`, `salt_bridge`, `pi_stacking`, "
       "`cation_pi`, `hydrophobic`, `metal_coordination`, `contact`"},
      {R"({"kind":"contact")" + ends, "missing field `mode`"},
      {R"({"mode":"implicit"})", "unknown variant `implicit`, expected `explicit`"},
      {R"({"mode":"explicit"})", "missing field `kind`"},
      {R"({"mode":"explicit","kind":"contact"})", "missing field `endpoints`"},
      {R"(["explicit","contact"])",
       "invalid length 1, expected struct variant ScientificInteractionSpec::Explicit with 2 "
       "elements"},
  };
  for (const auto& c : interaction) {
    EXPECT_EQ(scientific_interaction_text(c.input), c.expected) << c.input;
    EXPECT_EQ(scientific_interaction_value(c.input), c.expected) << c.input;
  }
  // A syntax error inside a retained, ignored member is the reader's own.
  EXPECT_EQ(measurement_spec_text(R"({"kind":"distance","x":[1,]})"), "trailing comma");
  EXPECT_EQ(anchor_text("true"),
            "invalid type: boolean `true`, expected internally tagged enum Anchor");
}

TEST(ScienceJson, TopLevelTagIndexOnlyOnTheBufferedPath) {
  // Variant indices count from zero in the order distance, angle, dihedral, so 1 stands for angle
  // and the anchor list holds the three anchors an angle takes.
  const std::string angle_by_index =
      R"({"kind":1,"anchors":[)" + kW0 + "," + kW1 + "," + kW0 + "]}";
  EXPECT_EQ(measurement_spec_text(angle_by_index),
            "invalid type: integer `1`, expected variant identifier");
  // Once accepted, the index is written back as the name, so output stays canonical whichever form
  // was read.
  EXPECT_EQ(measurement_spec_value(angle_by_index),
            R"({"kind":"angle","anchors":[)" + kW0 + "," + kW1 + "," + kW0 + "]}");
  // With three variants the valid indices are 0, 1 and 2, so 3 is the first one out of range.
  EXPECT_EQ(measurement_spec_value(R"({"kind":3,"anchors":[]})"),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
  // A negative number is refused by its type, not by the range check that catches 3.
  EXPECT_EQ(measurement_spec_value(R"({"kind":-1,"anchors":[]})"),
            "invalid type: integer `-1`, expected variant identifier");
  // `explicit` is the sole variant, so index 1 is already out of range. The tag is refused before
  // the absent `kind` and `endpoints` are noticed.
  EXPECT_EQ(scientific_interaction_value(R"({"mode":1})"),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  EXPECT_EQ(anchor_text(R"({"kind":0,"position":[0,0,0]})"),
            "invalid type: integer `0`, expected variant identifier");
  // Index tags work in the array form too: 1 selects the selection variant, then 3 is the
  // structure and `x` the selection text.
  EXPECT_EQ(anchor_value(R"([1,3,"x"])"), R"({"kind":"selection","structure":3,"selection":"x"})");

  // Through the enclosing readers: the scene document reads text, a patch
  // operation is parsed whole first.
  const std::string doc_prefix = R"({"revision":0,"structures":{},"measurements":{"1":)";
  auto doc = read_scene_spec_text(doc_prefix + angle_by_index + "},\"extensions\":{}}");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "invalid type: integer `1`, expected variant identifier");
  // The document has no line breaks, so whatever the error's column, its line must be 1.
  EXPECT_EQ(doc.error().line, 1u);
  // Carries the same measurement text that the scene document has just refused, so the different
  // outcome comes from the enclosing reader and not from the input.
  auto patch = read_scene_patch_text(R"({"base_revision":0,"operations":[{"op":"add_measurement","id":1,"measurement":)" +
                                     angle_by_index + "}]}");
  // Must be an assertion that stops the test, because the next line reads the first operation of
  // the patch.
  ASSERT_TRUE(patch) << patch.error().message;
  const auto& add = std::get<PatchOperation::AddMeasurement>(patch->operations[0].op);
  EXPECT_EQ(add.measurement.kind(), MeasurementSpec::Kind::angle);
}

// --- Records ---------------------------------------------------------------------

const std::string kVolume =
    R"({"source":{"content_hash":"v","uri":"file:v.ccp4","format":"ccp4"},"dimensions":[64,64,4294967295],"spacing":[0.5,1.0,1e-7],"origin":[-1.5,0.0,1e+13],"isovalue":-0.0,"color":[1,2,3,255]})";
// Absent options are written as explicit nulls instead of being left out, so the canonical text
// always shows `uri`, `format` and `time_unit`.
const std::string kTrajectory =
    R"({"structure":1,"source":{"content_hash":"abc","uri":null,"format":null},"frame_count":100,"time_step":0.5,"time_unit":null})";
const std::string kAnnotation =
    R"({"anchor":{"kind":"selection","structure":3,"selection":"resi 5"},"text":"Active site","color":[255,0,0,255]})";

// The samples sit on number edges. In the volume, 4294967295 is the largest u32, -0.0 must keep
// its sign, and 1e-7 and 1e+13 must stay in exponent form, with the plus sign on the positive
// exponent.
TEST(ScienceJson, RecordsRoundTripByteExact) {
  // Both helpers have the same signature, so the loop can run over their addresses and put the two
  // paths through one check.
  for (auto* read : {&volume_spec_text, &volume_spec_value}) {
    EXPECT_EQ((*read)(kVolume), kVolume);
  }
  for (auto* read : {&trajectory_spec_text, &trajectory_spec_value}) {
    EXPECT_EQ((*read)(kTrajectory), kTrajectory);
  }
  for (auto* read : {&annotation_spec_text, &annotation_spec_value}) {
    EXPECT_EQ((*read)(kAnnotation), kAnnotation);
  }
}

TEST(ScienceJson, RecordTolerantForms) {
  // The source and the record itself may each be given as an array of fields in order; the second
  // case uses both at once. Integers are accepted where floats are expected, and the unknown `z`
  // is dropped. An isovalue of 1e39 overflows f32 to infinity and is therefore written as null.
  const std::vector<ScienceJsonCase> volumes = {
      {R"({"color":[1,2,3,255],"isovalue":-0.0,"origin":[-1.5,0,1e13],"spacing":[0.5,1,1e-7],"dimensions":[64,64,4294967295],"z":[{}],"source":["v","file:v.ccp4","ccp4"]})",
       kVolume},
      {R"([["v","file:v.ccp4","ccp4"],[64,64,4294967295],[0.5,1,1e-7],[-1.5,0,1e13],-0.0,[1,2,3,255]])",
       kVolume},
      // Only a content hash: the options write back as null; [1,1,1] as floats.
      {R"({"source":{"content_hash":"h"},"dimensions":[2,2,2],"spacing":[1,1,1],"origin":[0,0,0],"isovalue":1e39,"color":[0,0,0,0]})",
       R"({"source":{"content_hash":"h","uri":null,"format":null},"dimensions":[2,2,2],"spacing":[1.0,1.0,1.0],"origin":[0.0,0.0,0.0],"isovalue":null,"color":[0,0,0,0]})"},
  };
  for (const auto& c : volumes) {
    EXPECT_EQ(volume_spec_text(c.input), c.expected) << c.input;
    EXPECT_EQ(volume_spec_value(c.input), c.expected) << c.input;
  }
  // A `time_step` of null and an absent `time_unit` both end as null. The structure
  // 18446744073709551615 is the largest u64 and must survive exactly, which a detour through a
  // double would not allow. The other cases pin where f64 output changes form: 1e15 is written out
  // in full with `.0` but 1e16 uses an exponent, and 1e-5 becomes 0.00001 but -1e-6 keeps its
  // exponent.
  const std::vector<ScienceJsonCase> trajectories = {
      {R"({"time_unit":null,"time_step":0.5,"frame_count":100,"source":["abc",null,null],"structure":1})",
       kTrajectory},
      {R"([1,["abc",null,null],100,0.5,null])", kTrajectory},
      {R"({"structure":1,"source":{"content_hash":"abc"},"frame_count":100,"time_step":null})",
       R"({"structure":1,"source":{"content_hash":"abc","uri":null,"format":null},"frame_count":100,"time_step":null,"time_unit":null})"},
      {R"({"structure":18446744073709551615,"source":["",null,null],"frame_count":0,"time_step":1e15,"time_unit":"ps"})",
       R"({"structure":18446744073709551615,"source":{"content_hash":"","uri":null,"format":null},"frame_count":0,"time_step":1000000000000000.0,"time_unit":"ps"})"},
      {R"({"structure":1,"source":["a",null,null],"frame_count":1,"time_step":1e-5})",
       R"({"structure":1,"source":{"content_hash":"a","uri":null,"format":null},"frame_count":1,"time_step":0.00001,"time_unit":null})"},
      {R"({"structure":1,"source":["a",null,null],"frame_count":1,"time_step":1e16})",
       R"({"structure":1,"source":{"content_hash":"a","uri":null,"format":null},"frame_count":1,"time_step":1e+16,"time_unit":null})"},
      {R"({"structure":1,"source":["a",null,null],"frame_count":1,"time_step":-1e-6})",
       R"({"structure":1,"source":{"content_hash":"a","uri":null,"format":null},"frame_count":1,"time_step":-1e-6,"time_unit":null})"},
  };
  for (const auto& c : trajectories) {
    EXPECT_EQ(trajectory_spec_text(c.input), c.expected) << c.input;
    EXPECT_EQ(trajectory_spec_value(c.input), c.expected) << c.input;
  }
  // Combines shuffled keys with an anchor in array form, which must come back as the tagged object
  // in canonical key order.
  EXPECT_EQ(annotation_spec_text(R"({"color":[255,0,0,255],"text":"Active site","anchor":["selection",3,"resi 5"]})"),
            kAnnotation);
}

TEST(ScienceJson, RecordRefusals) {
  // Object members without braces, so the cases below can combine them freely and leave out or
  // repeat a field.
  const std::string src = R"("source":["v",null,null])";
  const std::string rest = R"("spacing":[1,1,1],"origin":[0,0,0],"isovalue":1,"color":[0,0,0,0])";
  // Places `dims` between valid members, so a refusal can come from the dimensions alone.
  auto volume = [&](const std::string& dims) {
    return "{" + src + R"(,"dimensions":)" + dims + "," + rest + "}";
  };
  // An empty `value` means that both paths give the same text; the loops fall back to `text` in
  // that case. Fill it in only where the paths differ.
  struct Both {
    std::string input;
    std::string text;   // refusal from text
    std::string value;  // refusal from a parsed value
  };
  // For four dimensions the text path has read its three and finds more where the array should
  // end, hence `trailing characters`, while the buffered path knows the full length of 4.
  // 4294967296 is one past the u32 maximum. An integer may stand for a float but not the reverse,
  // so 64.0 is refused as a dimension. A bad value or a repeated field is reported as soon as it
  // is met, even when later fields are missing altogether.
  const std::vector<Both> volumes = {
      {volume("[64,64]"), "invalid length 2, expected an array of length 3", ""},
      {volume("[64,64,64,64]"), "trailing characters",
       "invalid length 4, expected 3 elements in sequence"},
      {volume("[-1,2,2]"), "invalid value: integer `-1`, expected u32", ""},
      {volume("[4294967296,2,2]"), "invalid value: integer `4294967296`, expected u32", ""},
      {volume("[64,64,64.0]"), "invalid type: floating point `64.0`, expected u32", ""},
      {volume("[64,64,\"x\"]"), "invalid type: string \"x\", expected u32", ""},
      {volume("{}"), "invalid type: map, expected an array of length 3", ""},
      {"{" + src + R"(,"dimensions":[2,2,2],"isovalue":1,"color":[0,0,0,0]})", "missing field `spacing`", ""},
      {"{" + src + R"(,"dimensions":[2,2,2],"spacing":[1,1,1],"origin":[0,0,0],"isovalue":1})",
       "missing field `color`", ""},
      {"{" + src + "," + src + "}", "duplicate field `source`", ""},
      {"{" + src + R"(,"dimensions":[2,2,2],"spacing":[1,null,1]})", "invalid type: null, expected f32", ""},
      {"{" + src + R"(,"dimensions":[2,2,2],"spacing":[1,1,1],"origin":[0,0,0],"isovalue":"1"})",
       "invalid type: string \"1\", expected f32", ""},
      {"[]", "invalid length 0, expected struct VolumeSpec with 6 elements", ""},
      {"null", "invalid type: null, expected struct VolumeSpec", ""},
      {R"({"source":{"uri":"u"}})", "missing field `content_hash`", ""},
      {R"({"source":{"content_hash":"a","content_hash":"b"}})", "duplicate field `content_hash`", ""},
      {R"({"source":["abc"]})", "invalid length 1, expected struct DataSource with 3 elements", ""},
  };
  for (const auto& c : volumes) {
    EXPECT_EQ(volume_spec_text(c.input), c.text) << c.input;
    EXPECT_EQ(volume_spec_value(c.input), c.value.empty() ? c.text : c.value) << c.input;
  }
  // The array form needs all five fields, so four are refused although the object form may leave
  // out `time_step` and `time_unit`. The number 1e2 is whole but is written as a float, so it
  // cannot be a frame count, and the message shows it as `100.0`. A structure of -1 is refused
  // before the missing fields are looked for.
  const std::vector<Both> trajectories = {
      {R"([1,["abc",null,null],10,null])",
       "invalid length 4, expected struct TrajectorySpec with 5 elements", ""},
      {R"([1,["abc",null,null],10,null,null,0])", "trailing characters",
       "invalid length 6, expected 5 elements in sequence"},
      {R"({"structure":1,"source":["abc",null,null]})", "missing field `frame_count`", ""},
      {R"({"structure":-1})", "invalid value: integer `-1`, expected u64", ""},
      {R"({"structure":1,"source":["a",null,null],"frame_count":1e2})",
       "invalid type: floating point `100.0`, expected u64", ""},
      {R"({"structure":1,"source":["a",null,null],"frame_count":1,"time_step":"1"})",
       "invalid type: string \"1\", expected f64", ""},
      {R"({"structure":1,"source":["a",null,null],"frame_count":1,"time_unit":5})",
       "invalid type: integer `5`, expected a string", ""},
  };
  for (const auto& c : trajectories) {
    EXPECT_EQ(trajectory_spec_text(c.input), c.text) << c.input;
    EXPECT_EQ(trajectory_spec_value(c.input), c.value.empty() ? c.text : c.value) << c.input;
  }
  // A valid anchor for the cases whose fault lies in another member; the last case brings its own
  // anchor.
  const std::string anchor = R"("anchor":{"kind":"world","position":[0,0,0]})";
  // The last entry is a refusal on the text path only; its `value` is the written annotation,
  // since the buffered path accepts the index. Anchors inside a measurement take an index on both
  // paths, so an anchor's behaviour depends on the record around it.
  const std::vector<Both> annotations = {
      {"{" + anchor + R"(,"text":5,"color":[0,0,0,0]})", "invalid type: integer `5`, expected a string", ""},
      {"{" + anchor + R"(,"text":"t","color":[0,0,0]})", "invalid length 3, expected an array of length 4", ""},
      {"{" + anchor + R"(,"color":[0,0,0,0]})", "missing field `text`", ""},
      // Only the buffered path takes an index tag for the annotation's anchor.
      {R"({"anchor":{"kind":0,"position":[0,0,0]},"text":"t","color":[0,0,0,0]})",
       "invalid type: integer `0`, expected variant identifier",
       R"({"anchor":{"kind":"world","position":[0.0,0.0,0.0]},"text":"t","color":[0,0,0,0]})"},
  };
  for (const auto& c : annotations) {
    EXPECT_EQ(annotation_spec_text(c.input), c.text) << c.input;
    EXPECT_EQ(annotation_spec_value(c.input), c.value.empty() ? c.text : c.value) << c.input;
  }
}

TEST(ScienceJson, TextRefusalsCarryAPosition) {
  JsonReader reader("{\"kind\":\"distance\",\n\"anchors\":[1]}");
  auto read = read_measurement_spec_json(reader);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().line, 2u);
  // Checks just that a column was filled in; its exact value is left open.
  EXPECT_GT(read.error().column, 0u);
}

}  // namespace
}  // namespace vexora::api
