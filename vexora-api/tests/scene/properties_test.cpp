// Bound per-atom properties: each binding is held against its descriptor
// in the document before it is stored, and the conversion into the core
// property keeps the range of the finite values and, with units only, the
// semantics.
#include "vexora/api/scene/properties.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scene/fake_provider.hpp"
#include "vexora/api/scene/runtime.hpp"

namespace vexora::api::properties_test {
namespace {

using Op = PatchOperation;
// NaN marks a missing value in a binding; as a domain bound it makes a descriptor unequal even to
// a copy of itself.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string kUnresolved = "invalid scene specification: patch could not be resolved: ";

// Only the units vary here, so a case that needs another difference changes one field of a copy
// and leaves the rest equal. The source has a content hash but neither URI nor format, and the
// domain is 0 to 1.
PropertySpec descriptor(std::optional<std::string> units = std::nullopt) {
  return PropertySpec{
      StructureId{1}, DataSource{"sha", std::nullopt, std::nullopt}, {0, 1}, std::move(units)};
}

// The two default values match the two atoms of two_atom_scene(); a scene with another atom count
// needs its own values. The name is given apart from the map key, so that a case can make the two
// disagree.
ScalarPropertyBinding binding(std::string name, PropertySpec spec,
                              std::vector<float> values = {0.25f, 0.5f}) {
  return ScalarPropertyBinding{std::move(name), std::move(spec),
                               std::make_shared<const std::vector<float>>(std::move(values))};
}

Scene two_atom_scene() {
  auto provider = std::make_shared<testing::FakeProvider>(
      std::vector<math::Vec3>{{0, 0, 0}, {1, 0, 0}}, std::vector<core::SourceAtom>{{6, 0}, {6, 0}});
  return std::move(Scene::create(provider)).value();
}

// Any structural patch resolves the document with the scene's bindings.
SceneResult<void> resolve(Scene& scene) {
  // The representation itself does not matter. Adding it is a structural change, which makes
  // apply() resolve the whole document, and the scene's current revision as the base keeps the
  // revision check from refusing it first.
  RepresentationSpec drawn;
  drawn.common.structure = StructureId{1};
  return scene.apply(
      ScenePatch{scene.spec.revision, {{Op::AddRepresentation{RepresentationId{1}, drawn}}}});
}

// Descriptors and bindings are written straight into the scene, since they are checked when a
// patch resolves and not when they are set. A refused case must leave the store's identity and
// revision 0 as they were.
TEST(PropertyBindings, EachBindingIsHeldAgainstItsDescriptor) {
  struct Case {
    const char* name;
    std::map<std::string, PropertySpec> described;
    std::map<std::string, ScalarPropertyBinding> bound;
    std::string error;  // empty: resolves
  };
  // Differs from descriptor() by the URI alone, so a binding made from descriptor() must be
  // refused for that one field.
  PropertySpec with_uri = descriptor();
  with_uri.source.uri = "file:p";
  PropertySpec nan_domain = descriptor();
  nan_domain.domain = {kNan, 1};
  PropertySpec other_structure = descriptor();
  // The scene holds structure 1 only. Descriptor and binding both name structure 2, so they match
  // each other and the refusal can only come from the missing structure.
  other_structure.structure = StructureId{2};
  // The cases also fix which check speaks first. Binding 'b' against descriptor 'a' has equal
  // counts, one and one, and so reaches the lookup by name; a lone binding without any descriptor
  // has counts 1 and 0 and gets the count message, although its name is missing too. Where both
  // 'a' and 'b' are wrong, 'a' is reported, even though 'b' is listed first.
  const std::vector<Case> cases = {
      {"none", {}, {}, ""},
      {"matching", {{"x", descriptor()}}, {{"x", binding("x", descriptor())}}, ""},
      {"no descriptor of its name",
       {{"a", descriptor()}},
       {{"b", binding("b", descriptor())}},
       "invalid scene specification: property binding 'b' has no descriptor"},
      {"unequal counts",
       {{"a", descriptor()}, {"b", descriptor()}},
       {{"a", binding("a", descriptor())}},
       "invalid scene specification: property bindings must exactly match SceneSpec descriptors"},
      {"bound without a descriptor",
       {},
       {{"a", binding("a", descriptor())}},
       "invalid scene specification: property bindings must exactly match SceneSpec descriptors"},
      {"uri absent against present",
       {{"x", with_uri}},
       {{"x", binding("x", descriptor())}},
       "invalid scene specification: property binding 'x' does not match its descriptor"},
      {"units differ",
       {{"x", descriptor("K")}},
       {{"x", binding("x", descriptor())}},
       "invalid scene specification: property binding 'x' does not match its descriptor"},
      {"NaN domain never matches, even itself",
       {{"x", nan_domain}},
       {{"x", binding("x", nan_domain)}},
       "invalid scene specification: property binding 'x' does not match its descriptor"},
      {"the binding's own name differs from its key",
       {{"x", descriptor()}},
       {{"x", binding("y", descriptor())}},
       "invalid scene specification: property binding 'x' does not match its descriptor"},
      {"unknown structure",
       {{"x", other_structure}},
       {{"x", binding("x", other_structure)}},
       "invalid scene specification: property 'x' owns an unknown structure"},
      {"the smaller name reports",
       {{"a", with_uri}, {"b", with_uri}},
       {{"b", binding("b", descriptor())}, {"a", binding("a", descriptor())}},
       "invalid scene specification: property binding 'a' does not match its descriptor"},
      {"infinite value",
       {{"x", descriptor()}},
       {{"x", binding("x", descriptor(), {kInf, 0.5f})}},
       "invalid scene specification: property binding requires a name, source, matching atom "
       "rows, finite values or NaN missing values, a finite increasing domain, and non-empty "
       "units"},
      {"all NaN",
       {{"x", descriptor()}},
       {{"x", binding("x", descriptor(), {kNan, kNan})}},
       "invalid scene specification: property binding requires a name, source, matching atom "
       "rows, finite values or NaN missing values, a finite increasing domain, and non-empty "
       "units"},
  };
  for (const Case& c : cases) {
    Scene scene = two_atom_scene();
    scene.spec.properties = c.described;
    scene.property_bindings = c.bound;
    const std::uint64_t store = scene.store.identity();
    auto resolved = resolve(scene);
    if (c.error.empty()) {
      ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error().text();
      EXPECT_EQ(scene.property_handles.size(), c.bound.size()) << c.name;
      EXPECT_EQ(scene.store.atom_properties.len(), c.bound.size()) << c.name;
      continue;
    }
    ASSERT_FALSE(resolved.ok()) << c.name;
    // An invalid-specification cause follows the context without its prefix.
    const std::string prefix = "invalid scene specification: ";
    // rfind() from position 0 tests whether the text starts with the prefix. For the unknown
    // structure the cause becomes "property 'x' owns an unknown structure", which then follows
    // kUnresolved.
    const std::string cause =
        c.error.rfind(prefix, 0) == 0 ? c.error.substr(prefix.size()) : c.error;
    EXPECT_EQ(resolved.error().text(), kUnresolved + cause) << c.name;
    EXPECT_EQ(scene.store.identity(), store) << c.name;
    EXPECT_EQ(scene.spec.revision, 0u) << c.name;
  }
}

// The same values are bound twice, once with units and once without, so a difference between the
// two stored properties comes from the units or the name.
TEST(PropertyBindings, StoredPropertyCarriesRangeAndSemanticsOnlyWithUnits) {
  Scene scene = two_atom_scene();
  // Three values need three atoms, because a binding must have one row per atom; this scene
  // replaces the two-atom one.
  auto provider = std::make_shared<testing::FakeProvider>(
      std::vector<math::Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
      std::vector<core::SourceAtom>{{6, 0}, {6, 0}, {6, 0}});
  scene = std::move(Scene::create(provider)).value();
  scene.spec.properties = {{"temperature", descriptor("K")}, {"plain", descriptor()}};
  scene.property_bindings = {
      {"temperature", binding("temperature", descriptor("K"), {kNan, 2.0f, -1.0f})},
      {"plain", binding("plain", descriptor(), {kNan, 2.0f, -1.0f})}};
  auto resolved = resolve(scene);
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();

  const core::AtomProperty& with_units =
      scene.store.atom_properties.get(scene.property_handles.at("temperature"))->property;
  // The values NaN, 2 and -1 give the range -1 to 2: NaN is left out, and the descriptor's domain
  // of 0 to 1 is not used.
  EXPECT_EQ(with_units.range, (std::array<float, 2>{-1.0f, 2.0f}));
  ASSERT_TRUE(with_units.semantics);
  // The quantity is the property's name, the units come from the descriptor, and the provenance is
  // the content hash of its source.
  EXPECT_EQ(*with_units.semantics->quantity, "temperature");
  EXPECT_EQ(*with_units.semantics->units, "K");
  EXPECT_EQ(*with_units.semantics->provenance, "sha");
  EXPECT_EQ(*with_units.name, "temperature");
  EXPECT_EQ(with_units.owner, (*scene.store.structures.begin()).handle);
  ASSERT_EQ(with_units.scalars.size(), 3u);
  // The missing value keeps its row, so rows still line up with atoms. NaN is unequal to itself,
  // hence isnan().
  EXPECT_TRUE(std::isnan(with_units.scalars[0]));

  const core::AtomProperty& plain =
      scene.store.atom_properties.get(scene.property_handles.at("plain"))->property;
  EXPECT_EQ(plain.range, (std::array<float, 2>{-1.0f, 2.0f}));
  EXPECT_FALSE(plain.semantics);
}

// The conversion guards itself: a binding that skipped validation is
// refused with the core error of what is wrong with it.
TEST(NativeProperty, RefusesWhatValidationWouldHaveRefused) {
  struct Case {
    const char* name;
    ScalarPropertyBinding binding;
    std::string error;
  };
  // Blank means whitespace and not just empty: a tab and a no-break space count as well. With
  // units, the semantics are checked first, so a blank name gives the density volume error;
  // without units a blank name is reported by the property mapping.
  const std::vector<Case> cases = {
      {"blank units", binding("x", descriptor(" \t")),
       "invalid density volume: scalar quantity, units and provenance must be non-empty"},
      {"blank name with units", binding("\u00a0", descriptor("K")),
       "invalid density volume: scalar quantity, units and provenance must be non-empty"},
      {"blank name", binding(" ", descriptor()),
       "invalid property mapping: property name and values must be non-empty"},
      {"no values", binding("x", descriptor(), {}),
       "invalid property mapping: property name and values must be non-empty"},
      {"+inf", binding("x", descriptor(), {1.0f, kInf}),
       "invalid property mapping: property values may be finite or missing NaN, never infinite"},
      {"-inf", binding("x", descriptor(), {-kInf, 1.0f}),
       "invalid property mapping: property values may be finite or missing NaN, never infinite"},
      {"all NaN", binding("x", descriptor(), {kNan}),
       "invalid property mapping: property must contain at least one finite value"},
  };
  for (const Case& c : cases) {
    auto made = native_property(core::StructureHandle{}, c.binding);
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_EQ(made.error().text(), c.error) << c.name;
  }
  // The content hash serves as the provenance, which is part of the semantics. Units are set here
  // because without them no semantics are made.
  PropertySpec blank_source = descriptor("K");
  blank_source.source.content_hash = "  ";
  auto made = native_property(core::StructureHandle{}, binding("x", blank_source));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().text(),
            "invalid density volume: scalar quantity, units and provenance must be non-empty");
}

}  // namespace
}  // namespace vexora::api::properties_test
