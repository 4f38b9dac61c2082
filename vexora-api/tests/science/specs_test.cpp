// Validation of science items: each check's text, in check order, and the
// values that pass.
#include "vexora/api/science/specs.hpp"

#include "vexora/api/science/bindings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vexora::api {
namespace {

constexpr float kSpecsInf = std::numeric_limits<float>::infinity();
constexpr float kSpecsNaN = std::numeric_limits<float>::quiet_NaN();

// Reduces a check to one string, so a table can hold passing and failing cases side by side and
// failures are compared by their full text.
std::string outcome_specs(const CheckResult& r) { return r ? std::string("ok") : r.error().text(); }

// Must stay above the messages below: they are built from it at start-up, and globals in one
// source file are initialised from top to bottom.
const std::string kPrefix = "invalid scene specification: ";
const std::string kSource = kPrefix + "a data source needs a content hash or URI";
const std::string kMetadata = kPrefix + "invalid density volume metadata";
const std::string kWorld = kPrefix + "world anchors must contain finite coordinates";
const std::string kUnknown = kPrefix + "anchor targets an unknown structure";
const std::string kFrames = kPrefix + "trajectory needs a known structure and at least one frame";
const std::string kStep = kPrefix + "trajectory time step must be finite and positive";

// Leaves `format` unset, and `uri` too unless one is given, so a case states just the parts it is
// about.
DataSource source(std::string hash, std::optional<std::string> uri = std::nullopt) {
  DataSource s;
  s.content_hash = std::move(hash);
  s.uri = std::move(uri);
  return s;
}

// Passes validation as it stands, which lets a test change one thing and blame the result on that
// change. The dimensions sit at the smallest accepted size, 2, and the negative isovalue shows
// that its sign is not restricted.
VolumeSpec good_volume() {
  VolumeSpec v;
  v.source = source("h");
  v.dimensions = {2, 2, 2};
  v.spacing = {1, 1, 1};
  v.origin = {0, 0, 0};
  v.isovalue = -3;
  return v;
}

// Structure 1 is the one known id; the tests use 2 and 9 as unknown ones.
StructureMap structures() {
  StructureMap map;
  map[StructureId{1}] = StructureSource{};
  return map;
}

Anchor world_anchor(float x, float y, float z) { return Anchor{Anchor::World{{x, y, z}}}; }
Anchor on(std::uint64_t structure, std::string text) {
  return Anchor{Anchor::Selection{StructureId{structure}, Selection(std::move(text))}};
}

TEST(ScienceValidation, DataSourceCheck) {
  struct Case {
    DataSource source;
    bool passes;
  };
  DataSource with_format = source("");
  with_format.format = "ccp4";
  // An empty hash or an empty URI counts as absent, and a format alone does not identify a source.
  // One non-empty value is enough: `abc` with an empty URI passes.
  const std::vector<Case> cases = {
      {source(""), false},          {source("", ""), false},  {with_format, false},
      {source("", "file:x"), true}, {source("abc"), true},    {source("abc", ""), true},
  };
  for (const auto& c : cases) {
    VolumeSpec v = good_volume();
    v.source = c.source;
    EXPECT_EQ(outcome_specs(VolumeSpec::validate(v)), c.passes ? "ok" : kSource)
        << c.source.content_hash << " " << c.source.uri.value_or("<absent>");
    // Runs the same source through a trajectory that is otherwise valid, with a known structure
    // and one frame, so both item types must agree on what a usable source is.
    TrajectorySpec t;
    t.structure = StructureId{1};
    t.frame_count = 1;
    t.source = c.source;
    EXPECT_EQ(outcome_specs(TrajectorySpec::validate(t, structures())), c.passes ? "ok" : kSource);
  }
}

TEST(ScienceValidation, VolumeMetadata) {
  using Edit = void (*)(VolumeSpec&);
  // The edits capture nothing, so they convert to plain function pointers. Spacing must be finite
  // and above zero: the smallest denormal passes, while -0.0 fails because it compares equal to
  // zero. Origin and isovalue need only be finite.
  const std::vector<std::pair<Edit, std::string>> cases = {
      {[](VolumeSpec&) {}, "ok"},
      {[](VolumeSpec& v) {
         // The product is 70000 * 2 * 70000 = 9,800,000,000, which does not fit in 32 bits. It
         // passes, so validation sets no limit on the total at this size.
         v.dimensions = {70000, 2, 70000};
       },
       "ok"},
      {[](VolumeSpec& v) { v.spacing[1] = std::numeric_limits<float>::denorm_min(); }, "ok"},
      {[](VolumeSpec& v) { v.isovalue = -1e30f; }, "ok"},
      {[](VolumeSpec& v) {
         // One sample along a single axis is enough to fail, even with the other two axes at the
         // minimum of 2.
         v.dimensions = {1, 2, 2};
       },
       kMetadata},
      {[](VolumeSpec& v) {
         v.dimensions = {2, 2, 0};
       },
       kMetadata},
      {[](VolumeSpec& v) { v.spacing[0] = 0.0f; }, kMetadata},
      {[](VolumeSpec& v) { v.spacing[1] = -0.0f; }, kMetadata},
      {[](VolumeSpec& v) { v.spacing[2] = -1.0f; }, kMetadata},
      {[](VolumeSpec& v) { v.spacing[2] = kSpecsInf; }, kMetadata},
      {[](VolumeSpec& v) { v.spacing[0] = kSpecsNaN; }, kMetadata},
      {[](VolumeSpec& v) { v.origin[1] = kSpecsNaN; }, kMetadata},
      {[](VolumeSpec& v) { v.origin[2] = -kSpecsInf; }, kMetadata},
      {[](VolumeSpec& v) { v.isovalue = kSpecsNaN; }, kMetadata},
      {[](VolumeSpec& v) { v.isovalue = kSpecsInf; }, kMetadata},
      // The source is checked first, even when the grid is also bad.
      {[](VolumeSpec& v) {
         v.source = source("");
         v.dimensions = {0, 0, 0};
       },
       kSource},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh volume for each case keeps one edit from leaking into the next.
    VolumeSpec v = good_volume();
    cases[i].first(v);
    EXPECT_EQ(outcome_specs(VolumeSpec::validate(v)), cases[i].second) << "case " << i;
  }
}

TEST(ScienceValidation, Anchors) {
  const StructureMap known = structures();
  EXPECT_EQ(outcome_specs(Anchor::validate(world_anchor(0, 0, 0), known)), "ok");
  EXPECT_EQ(outcome_specs(Anchor::validate(world_anchor(kSpecsNaN, 0, 0), known)), kWorld);
  EXPECT_EQ(outcome_specs(Anchor::validate(world_anchor(0, 0, -kSpecsInf), known)), kWorld);
  EXPECT_EQ(outcome_specs(Anchor::validate(on(1, "all"), known)), "ok");

  // An unknown structure is reported without compiling the selection.
  const Anchor unknown = on(2, "resname");
  // The anchor is built before the count is read, so the comparison covers validation alone.
  // Comparing with a stored count instead of zero keeps the test independent of selections
  // compiled earlier.
  const std::uint64_t before = Selection::compile_count();
  EXPECT_EQ(outcome_specs(Anchor::validate(unknown, known)), kUnknown);
  EXPECT_EQ(Selection::compile_count(), before);

  // The structure is known here, so validation goes on to compile the text. `resname` without a
  // value fails, and the compiler's own message follows on a second line of the error.
  const std::string broken = outcome_specs(Anchor::validate(on(1, "resname"), known));
  EXPECT_EQ(broken, kPrefix +
                        "selection \"resname\" does not compile\n"
                        "error[TREVANIX-E4001]: selection column requires at least one value "
                        "(offset: 0)");
}

TEST(ScienceValidation, MeasurementsReportTheFirstFailingAnchor) {
  const StructureMap known = structures();
  // Two anchors are bad for different reasons: index 2 has a NaN coordinate and index 3 names
  // unknown structure 9. Repairing them one at a time shows that the earlier one is reported first
  // and the later one next.
  MeasurementSpec dihedral{MeasurementSpec::Dihedral{
      {world_anchor(0, 0, 0), world_anchor(1, 0, 0), world_anchor(kSpecsNaN, 0, 0), on(9, "all")}}};
  EXPECT_EQ(outcome_specs(MeasurementSpec::validate(dihedral, known)), kWorld);
  std::get<MeasurementSpec::Dihedral>(dihedral.value).anchors[2] = world_anchor(1, 1, 0);
  EXPECT_EQ(outcome_specs(MeasurementSpec::validate(dihedral, known)), kUnknown);
  std::get<MeasurementSpec::Dihedral>(dihedral.value).anchors[3] = on(1, "all");
  EXPECT_EQ(outcome_specs(MeasurementSpec::validate(dihedral, known)), "ok");
  // Coincident anchors are the lowering's concern.
  const MeasurementSpec same{
      MeasurementSpec::Distance{{world_anchor(1, 2, 3), world_anchor(1, 2, 3)}}};
  EXPECT_EQ(outcome_specs(MeasurementSpec::validate(same, known)), "ok");
}

TEST(ScienceValidation, Trajectories) {
  const StructureMap known = structures();
  struct Case {
    std::uint64_t structure;
    std::uint64_t frames;
    std::optional<double> step;
    std::string expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // An absent step passes, but a given one must be finite and above zero, so the smallest denormal
  // is accepted and 0.0 is not. No frames and an unknown structure share one message.
  const std::vector<Case> cases = {
      {1, 1, std::nullopt, "ok"},
      {1, 100, 0.5, "ok"},
      {1, 1, std::numeric_limits<double>::denorm_min(), "ok"},
      {1, 0, 0.5, kFrames},
      {2, 10, 0.5, kFrames},
      {1, 10, 0.0, kStep},
      {1, 10, -1.0, kStep},
      {1, 10, inf, kStep},
      {1, 10, std::numeric_limits<double>::quiet_NaN(), kStep},
  };
  for (const auto& c : cases) {
    TrajectorySpec t;
    t.structure = StructureId{c.structure};
    t.source = source("t");
    t.frame_count = c.frames;
    t.time_step = c.step;
    t.time_unit = "";  // any unit passes, empty included
    EXPECT_EQ(outcome_specs(TrajectorySpec::validate(t, known)), c.expected)
        << c.structure << " " << c.frames << " " << c.step.value_or(-99);
  }
}

TEST(ScienceValues, ClonesAreDeepAndEqual) {
  const AnnotationSpec annotation{on(1, "resi 5"), "label", Color{1, 2, 3, 4}};
  AnnotationSpec copy = annotation.clone();
  EXPECT_EQ(copy, annotation);
  // Changes the selection inside the copy's anchor, the deepest part of the value. The original
  // must still read `resi 5`, which would fail if the two shared it.
  std::get<Anchor::Selection>(copy.anchor.value).selection = Selection("water");
  EXPECT_EQ(std::get<Anchor::Selection>(annotation.anchor.value).selection.text(), "resi 5");
  const Label label{annotation};
  EXPECT_EQ(label.clone().spec, annotation);
  const Volume volume{good_volume()};
  EXPECT_EQ(volume.clone(), volume);
  // Floats compare by value: a NaN coordinate is never equal to itself.
  EXPECT_NE(world_anchor(kSpecsNaN, 0, 0), world_anchor(kSpecsNaN, 0, 0));
  // The two zeros differ in their bits but are equal as floats, so comparing anchors by their
  // bytes would break this.
  EXPECT_EQ(world_anchor(-0.0f, 0, 0), world_anchor(0.0f, 0, 0));
}

TEST(ScienceValues, BindingsShareTheirArrays) {
  ScienceBindings bindings;
  // The lookup creates the entry, and the reference fills it in place, so `bindings` itself holds
  // the data before it is copied.
  TrajectoryBinding& binding = bindings.trajectory_bindings["abc"];
  binding.source.content_hash = "abc";
  binding.start = TrajectoryFrame{
      0, 0.0f, std::make_shared<const std::vector<math::Vec3>>(2, math::Vec3{})};
  // Both frames point at one position array, so start and end differ in index and time but not in
  // storage.
  binding.end = TrajectoryFrame{9, 4.5f, binding.start.positions};
  const ScienceBindings copy = bindings;
  // Compares addresses, not contents: copying the bindings must copy the pointer and not the
  // positions. The array is const, so neither holder can change it through this pointer.
  EXPECT_EQ(copy.trajectory_bindings.at("abc").start.positions.get(),
            bindings.trajectory_bindings.at("abc").start.positions.get());
  EXPECT_EQ(copy.trajectory_bindings.at("abc").end.index, 9u);
  EXPECT_TRUE(copy.density_bindings.empty());
}

}  // namespace
}  // namespace vexora::api
