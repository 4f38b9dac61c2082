// The science lowering on a real core store: anchor positions and shared
// selections, owners, measured values and labels, annotations, interaction
// edges, volumes and trajectories, each refusal in its variant.
#include "vexora/api/science/lower.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "science/science_fixture.hpp"

namespace vexora::api {
namespace {

using core::AtomSelection;
using math::Vec3;
using testing::LoweringWorld;
using testing::selected;
using testing::world;

// Lowering is driven one function at a time: a test fills a LoweringWorld with placed structures,
// bindings or document items, takes a context from it, calls into lower, and then reads both the
// returned value and the world's store. Results carry the caller's id paired with a handle, and
// that handle is what the tests use to fetch the stored object. The store and the selection map
// are shared between calls on one world, so table-driven tests build a new world per case to keep
// counts such as labels.len() meaningful. Refusals are compared by their full text, which makes
// the wording part of the contract.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string text_of(const Error& e) { return e.text(); }

// Coordinates are picked so that different subsets have different centroids: all three give (3,
// 4/3, 4/3), atoms 1 and 2 give (4, 1, 0.5), atoms 0 and 2 give (3, 1, 1.5). Changing a value here
// breaks the expected centres in the position tests.
std::vector<Vec3> three_atoms() { return {{1, 2, 3}, {3, 2, 1}, {5, 0, 0}}; }

TEST(LowerPositions, WorldAnchorIgnoresPlacementAndSelectionAnchorUsesIt) {
  LoweringWorld w;
  // Atom 0 sits at (1, 2, 3) in the structure's own frame. The placement adds 10 to x, so the
  // selection anchor must come out at (11, 2, 3), while the world anchor with the same numbers
  // stays put.
  w.place(StructureId{4}, three_atoms(), {{"index 0", AtomSelection::sorted({0})}},
          math::Mat4::translation({10, 0, 0}));
  auto ctx = w.context();
  const std::vector<Anchor> anchors{world(1, 2, 3), selected(4, "index 0")};
  auto p = lower::positions(ctx, anchors);
  ASSERT_TRUE(p.ok()) << text_of(p.error());
  EXPECT_EQ(p.value()[0], (Vec3{1, 2, 3}));
  EXPECT_EQ(p.value()[1], (Vec3{11, 2, 3}));
}

TEST(LowerPositions, CentroidVisitsEachFormAndSkipsIndicesPastTheAtoms) {
  // Ranges exclude their end: {0, 1} covers atom 0 alone and {2, 9} is cut to atom 2 because there
  // are three atoms. The centre is therefore ((1+5)/2, (2+0)/2, (3+0)/2) = (3, 1, 1.5); an
  // inclusive end would pull in atom 1 as well.
  const std::vector<core::IndexRange> ranges{{0, 1}, {2, 9}};
  Roaring bitmap;
  bitmap.add(1);
  bitmap.add(2);
  // Index 70 has no atom behind it. It must drop out of both the sum and the divisor, or the
  // centre of atoms 1 and 2 would no longer be (4, 1, 0.5).
  bitmap.add(70);
  struct Case {
    const char* text;
    AtomSelection atoms;
    Vec3 centre;
  };
  // The text is just the key under which the provider's table holds the selection, so "index 0"
  // may stand for atoms 1, 3 and 4. Of those only atom 1 exists, which makes its own position the
  // centre.
  const Case cases[] = {
      {"all", AtomSelection::all(), {3, 4.0f / 3.0f, 4.0f / 3.0f}},
      {"index 1", AtomSelection::range(1, 40), {4, 1, 0.5f}},
      {"index 2", AtomSelection::ranges(ranges), {3, 1, 1.5f}},
      {"index 0", AtomSelection::sorted({1, 3, 4}), {3, 2, 1}},
      {"water", AtomSelection::bitmap(bitmap), {4, 1, 0.5f}},
  };
  for (const Case& c : cases) {
    LoweringWorld w;
    w.place(StructureId{1}, three_atoms(), {{c.text, c.atoms}});
    auto ctx = w.context();
    const std::vector<Anchor> anchors{selected(1, c.text)};
    auto p = lower::positions(ctx, anchors);
    ASSERT_TRUE(p.ok()) << c.text << ": " << text_of(p.error());
    // Exact equality works because the sums are small whole numbers, divided once; 4.0f / 3.0f in
    // the table is the same single float division. Averaging in another way, for example by
    // scaling each atom first, could change the last bit.
    EXPECT_EQ(p.value()[0], c.centre) << c.text;
  }
}

TEST(LowerPositions, SelectionsWithoutAtomsAreRefused) {
  // Three ways to end up with nothing: an empty selection, indices that all lie past the last atom
  // (2), and a range that starts one past it. Without the refusal the centroid would divide by
  // zero atoms.
  const AtomSelection none_of_them[] = {AtomSelection::empty(), AtomSelection::sorted({3, 7}),
                                        AtomSelection::range(3, 100)};
  for (const AtomSelection& atoms : none_of_them) {
    LoweringWorld w;
    w.place(StructureId{1}, three_atoms(), {{"none", atoms}});
    auto ctx = w.context();
    // The first anchor is valid on purpose: one unresolvable anchor fails the whole list instead
    // of giving a partial result.
    const std::vector<Anchor> anchors{world(0, 0, 0), selected(1, "none")};
    auto p = lower::positions(ctx, anchors);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(text_of(p.error()),
              "invalid scene specification: anchor selection resolves to no atoms");
  }
}

TEST(LowerPositions, UnboundStructureAndProviderFailures) {
  LoweringWorld w;
  // The selection table is left empty, so the provider itself has to turn down "all" further
  // below, even though the structure is bound.
  w.place(StructureId{1}, three_atoms(), {});
  auto ctx = w.context();
  const std::vector<Anchor> unbound{selected(2, "all")};
  auto a = lower::positions(ctx, unbound);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(text_of(a.error()), "invalid scene specification: anchor targets an unbound structure");
  const std::vector<Anchor> refused{selected(1, "all")};
  auto b = lower::positions(ctx, refused);
  ASSERT_FALSE(b.ok());
  // A failure raised by the provider keeps its Core kind, which lets callers tell it from a
  // malformed scene, reported as InvalidSpec.
  EXPECT_EQ(b.error().kind(), Error::Kind::Core);
  const std::vector<Anchor> bad_query{selected(1, "(((")};
  auto c = lower::positions(ctx, bad_query);
  ASSERT_FALSE(c.ok());
  // The malformed query fails while it is being hashed for the selection key, and that error is
  // passed on as it is. Comparing with stable_hash's own error ties the two together without
  // fixing the message here.
  EXPECT_EQ(c.error(), Selection("(((").stable_hash().error());
  EXPECT_EQ(c.error().kind(), Error::Kind::InvalidSpec);
}

TEST(LowerPositions, AnchorsAndRepresentationTargetsShareOneStoredSelection) {
  LoweringWorld w;
  auto provider = w.place(StructureId{3}, three_atoms(), {{"index 0", AtomSelection::sorted({0})}});
  // What the representation lowering left behind for its target.
  auto target = w.store.add_structure_selection(w.placed.at(StructureId{3}),
                                                AtomSelection::sorted({0}));
  ASSERT_TRUE(target.ok());
  auto key = lower::selection_key(StructureId{3}, Selection("index 0"));
  ASSERT_TRUE(key.ok());
  // The key joins the structure id and the hash of the query. The id has to be part of it because
  // the same text picks different atoms in different structures.
  EXPECT_EQ(key.value(), "3:" + *Selection("index 0").stable_hash());
  // Seeding the map under this key stands in for an earlier lowering pass. Both annotations must
  // now find the entry, so the provider is never asked (0 calls) and the store keeps its single
  // selection.
  w.selections.emplace(key.value(), target.value());

  w.document.annotations[AnnotationId{1}] = AnnotationSpec{selected(3, "index 0"), "a", {}};
  w.document.annotations[AnnotationId{2}] = AnnotationSpec{selected(3, "index 0"), "b", {}};
  auto ctx = w.context();
  auto lowered = lower::all(ctx);
  ASSERT_TRUE(lowered.ok()) << text_of(lowered.error());
  EXPECT_EQ(lowered.value().annotations.size(), 2u);
  EXPECT_EQ(w.store.selections.len(), 1u);
  EXPECT_EQ(w.selections.size(), 1u);
  EXPECT_EQ(provider->select_calls, 0);
}

TEST(LowerPositions, TwoAnnotationsStoreOneSelection) {
  LoweringWorld w;
  auto provider = w.place(StructureId{3}, three_atoms(), {{"index 0", AtomSelection::sorted({0})}});
  w.document.annotations[AnnotationId{1}] = AnnotationSpec{selected(3, "index 0"), "a", {}};
  w.document.annotations[AnnotationId{5}] = AnnotationSpec{selected(3, "index 0"), "b", {}};
  auto ctx = w.context();
  auto lowered = lower::all(ctx);
  ASSERT_TRUE(lowered.ok()) << text_of(lowered.error());
  EXPECT_EQ(w.store.selections.len(), 1u);
  // Nothing is seeded this time, so the first annotation asks the provider and records the handle;
  // the second reuses it. A second call would mean the lookup by key had been bypassed.
  EXPECT_EQ(provider->select_calls, 1);
  ASSERT_EQ(lowered.value().annotations.size(), 2u);
  // Ids are carried through from the document and need not be consecutive: the second entry is 5,
  // not 2.
  EXPECT_EQ(lowered.value().annotations[1].first, AnnotationId{5});
}

TEST(LowerOwner, WorldAnchorIsOwnedByTheFirstLiveStructure) {
  LoweringWorld w;
  // Id 9 is placed before id 2 so that store order and id order disagree. With ascending ids the
  // test could not tell which of the two rules picks the owner.
  w.place(StructureId{9}, three_atoms(), {});
  w.place(StructureId{2}, three_atoms(), {});
  // The first slot of the store, not the lowest structure id.
  auto ctx = w.context();
  auto label = lower::annotation(ctx, AnnotationId{1}, AnnotationSpec{world(0, 0, 0), "x", {}});
  ASSERT_TRUE(label.ok()) << text_of(label.error());
  const auto* object = w.store.labels.get(label.value().second);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->owner(), w.placed.at(StructureId{9}));

  // A world anchor names no structure, so with nothing placed there is no owner to fall back on
  // and the item is refused instead of being stored without one.
  LoweringWorld empty;
  auto none = empty.context();
  auto refused = lower::annotation(none, AnnotationId{1}, AnnotationSpec{world(0, 0, 0), "x", {}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(text_of(refused.error()),
            "invalid scene specification: a scientific item requires a bound structure");
}

MeasurementSpec distance(Anchor a, Anchor b) {
  return MeasurementSpec{MeasurementSpec::Distance{{a, b}}};
}
// The middle anchor is the vertex: the angle is measured between the directions from b to a and
// from b to c.
MeasurementSpec angle(Anchor a, Anchor b, Anchor c) {
  return MeasurementSpec{MeasurementSpec::Angle{{a, b, c}}};
}
// The line from b to c is the axis; the value is the signed turn about it from a's side to d's
// side.
MeasurementSpec dihedral(Anchor a, Anchor b, Anchor c, Anchor d) {
  return MeasurementSpec{MeasurementSpec::Dihedral{{a, b, c, d}}};
}

TEST(LowerMeasurement, ValuesLabelsAndRefusals) {
  struct Case {
    MeasurementSpec spec;
    float value;
    const char* label;
    const char* name;
    const char* error;
  };
  // An empty error string marks a case that must succeed. The two good dihedrals differ only in
  // the sign of the last point's y, which flips 90 to -90 and so pins the sign convention. The
  // refused dihedral has four distinct points, but its first three lie on the z axis and span no
  // plane; it gets the same message as coinciding points.
  const Case cases[] = {
      {distance(world(0, 0, 0), world(3, 4, 0)), 5.0f, "5.00 \xC3\x85", "vexora:distance", ""},
      {angle(world(1, 0, 0), world(0, 0, 0), world(0, 1, 0)), 90.0f, "90.0\xC2\xB0",
       "vexora:angle", ""},
      {dihedral(world(1, 0, 0), world(0, 0, 0), world(0, 0, 1), world(0, 1, 1)), 90.0f,
       "90.0\xC2\xB0", "vexora:dihedral", ""},
      {dihedral(world(1, 0, 0), world(0, 0, 0), world(0, 0, 1), world(0, -1, 1)), -90.0f,
       "-90.0\xC2\xB0", "vexora:dihedral", ""},
      {distance(world(1, 1, 1), world(1, 1, 1)), 0, "", "",
       "invalid scene specification: distance anchors must resolve to distinct finite positions"},
      {angle(world(0, 0, 0), world(0, 0, 0), world(0, 1, 0)), 0, "", "",
       "invalid scene specification: angle anchors must resolve to distinct finite positions"},
      {dihedral(world(0, 0, 0), world(0, 0, 1), world(0, 0, 2), world(0, 1, 2)), 0, "", "",
       "invalid scene specification: dihedral anchors must resolve to distinct finite positions"},
      {distance(world(0, 0, 0), world(kNaN, 0, 0)), 0, "", "",
       "invalid scene specification: distance anchors must resolve to distinct finite positions"},
  };
  for (const Case& c : cases) {
    LoweringWorld w;
    w.place(StructureId{1}, three_atoms(), {});
    auto ctx = w.context();
    auto r = lower::measurement(ctx, MeasurementId{4}, c.spec);
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(text_of(r.error()), c.error);
      // Validation comes before storing, so a refused measurement leaves no label behind.
      EXPECT_EQ(w.store.labels.len(), 0u);
      continue;
    }
    ASSERT_TRUE(r.ok()) << text_of(r.error());
    EXPECT_EQ(r.value().first, MeasurementId{4});
    const auto* object = w.store.labels.get(r.value().second);
    ASSERT_NE(object, nullptr);
    const auto& m = std::get<core::annotation::Measurement>(object->value);
    // The comparison is exact, so the inputs are chosen to have clean results, such as 3-4-5 for
    // the distance and right angles for the others.
    EXPECT_EQ(m.value(), c.value) << c.label;
    EXPECT_EQ(*m.label(), c.label);
    EXPECT_EQ(*m.name(), c.name);
    EXPECT_EQ(m.owner(), w.placed.at(StructureId{1}));
    // The point array has four slots whatever the kind. Slots from count() on must repeat point 0,
    // so a reader that walks all four meets valid positions; for a dihedral the loop does not run.
    for (std::size_t i = m.count(); i < 4; ++i) {
      EXPECT_EQ(m.points()[i].position, m.points()[0].position);
    }
  }
}

TEST(LowerMeasurement, DistanceRepeatsTheFirstPointInUnusedSlots) {
  LoweringWorld w;
  w.place(StructureId{1}, three_atoms(), {});
  auto ctx = w.context();
  auto r = lower::measurement(ctx, MeasurementId{1}, distance(world(0, 0, 0), world(3, 4, 0)));
  ASSERT_TRUE(r.ok());
  const auto& m =
      std::get<core::annotation::Measurement>(w.store.labels.get(r.value().second)->value);
  // Two anchors give a count of 2, so slots 2 and 3 are filler. Readers have to go by count() or
  // kind(), since a filler point looks like any other point.
  EXPECT_EQ(m.count(), 2);
  EXPECT_EQ(m.kind(), core::annotation::MeasurementKind::distance);
  EXPECT_EQ(m.points()[1].position, (Vec3{3, 4, 0}));
  EXPECT_EQ(m.points()[2].position, (Vec3{0, 0, 0}));
  EXPECT_EQ(m.points()[3].position, (Vec3{0, 0, 0}));
  // A world anchor is a bare position, so its point must not claim to refer to an atom.
  EXPECT_FALSE(m.points()[1].references_atom());
}

TEST(LowerAnnotation, TextLimits) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The limit counts bytes and includes 4096 itself. Text made only of spaces is refused like
  // empty text, but leading non-ASCII bytes followed by a letter are accepted and stored
  // untrimmed. The hex escape before the x ends there because x is not a hexadecimal digit.
  const Case cases[] = {
      {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
      {"   ", false},
      {"", false},
      {"\xE2\x80\x83x", true},
  };
  for (const Case& c : cases) {
    LoweringWorld w;
    w.place(StructureId{1}, three_atoms(), {});
    auto ctx = w.context();
    auto r = lower::annotation(ctx, AnnotationId{2}, AnnotationSpec{world(1, 2, 3), c.text, {}});
    // The size is printed instead of the text, which keeps a failure on the 4096-byte cases
    // readable.
    ASSERT_EQ(r.ok(), c.ok) << c.text.size();
    if (!c.ok) {
      EXPECT_EQ(text_of(r.error()),
                "invalid annotation or measurement: annotation text must contain 1 to 4096 bytes");
      // The text limit is enforced by the core label type, hence the Core kind here and not
      // InvalidSpec.
      EXPECT_EQ(r.error().kind(), Error::Kind::Core);
      continue;
    }
    const auto& label =
        std::get<core::annotation::TextLabel>(w.store.labels.get(r.value().second)->value);
    EXPECT_EQ(*label.text, c.text);
    EXPECT_EQ(label.point.position, (Vec3{1, 2, 3}));
    // The spec supplies only an anchor and a text, so colour, size and visibility are the values
    // that lowering fills in itself.
    EXPECT_EQ(label.color, (std::array<std::uint8_t, 4>{242, 174, 55, 255}));
    EXPECT_EQ(label.size, 6.0f);
    EXPECT_TRUE(label.visible);
  }
}

ScientificInteractionSpec edge(InteractionKind kind, Anchor a, Anchor b) {
  return ScientificInteractionSpec{kind, {a, b}};
}

TEST(LowerInteraction, CoincidenceThresholdAndStoredEdge) {
  LoweringWorld w;
  w.place(StructureId{1}, three_atoms(), {});
  auto ctx = w.context();
  // A gap of 1e-4 is not zero, so it gets past the check for distinct endpoints and is stopped by
  // the interaction's own minimum distance. The accepted gap further down is 1e-3, which places
  // the threshold between the two.
  auto near = lower::interaction(
      ctx, ScientificInteractionId{1},
      edge(InteractionKind::contact, world(0, 0, 0), world(1e-4f, 0, 0)));
  ASSERT_FALSE(near.ok());
  EXPECT_EQ(text_of(near.error()),
            "invalid molecular interaction: interaction anchors must not coincide");
  // Identical endpoints report a different error from nearly identical ones. The distinctness
  // check must therefore run first; otherwise a gap of zero would also be reported as coinciding
  // anchors.
  auto same = lower::interaction(ctx, ScientificInteractionId{1},
                                 edge(InteractionKind::contact, world(2, 0, 0), world(2, 0, 0)));
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(text_of(same.error()),
            "invalid scene specification: interaction endpoints must resolve to distinct finite "
            "positions");
  EXPECT_EQ(w.store.interactions.len(), 0u);

  auto apart = lower::interaction(
      ctx, ScientificInteractionId{6},
      edge(InteractionKind::cation_pi, world(0, 0, 0), world(1e-3f, 0, 0)));
  ASSERT_TRUE(apart.ok()) << text_of(apart.error());
  EXPECT_EQ(apart.value().first, ScientificInteractionId{6});
  const core::InteractionEdge* stored = w.store.interactions.get(apart.value().second);
  ASSERT_NE(stored, nullptr);
  EXPECT_FLOAT_EQ(stored->distance, 0.001f);
  // Style is a code shared by several kinds: cation_pi is stored as 2, the same as pi_stacking.
  // The original kind cannot be read back from the stored edge's style.
  EXPECT_EQ(stored->style, 2u);
  EXPECT_EQ(*stored->name, "vexora:explicit");
  EXPECT_EQ(stored->structure, w.placed.at(StructureId{1}));
  EXPECT_EQ(stored->b, (Vec3{1e-3f, 0, 0}));
  EXPECT_TRUE(stored->flag);
}

TEST(LowerInteraction, StyleCodes) {
  // Seven kinds map onto five codes: pi_stacking and cation_pi share 2, hydrophobic and contact
  // share 3. The numbers are written out so that reordering the enum cannot shift them unnoticed.
  const std::pair<InteractionKind, std::uint32_t> codes[] = {
      {InteractionKind::hydrogen_bond, 0}, {InteractionKind::salt_bridge, 1},
      {InteractionKind::pi_stacking, 2},   {InteractionKind::cation_pi, 2},
      {InteractionKind::hydrophobic, 3},   {InteractionKind::metal_coordination, 4},
      {InteractionKind::contact, 3},
  };
  for (const auto& [kind, code] : codes) EXPECT_EQ(lower::style_code(kind), code);
}

// A bound 4 x 4 x 4 grid "h" and the volume describing it.
struct BoundVolume {
  VolumeSpec spec;
  DensityBinding binding;

  // Binding and spec are filled with the same values, so the pair is accepted as built and each
  // test breaks just what it needs.
  BoundVolume(std::array<std::uint32_t, 3> dims = {4, 4, 4}) {
    spec.source.content_hash = "h";
    spec.dimensions = dims;
    spec.spacing = {0.5f, 1, 2};
    spec.origin = {1, 2, 3};
    binding.source = spec.source;
    binding.dimensions = dims;
    binding.spacing = spec.spacing;
    binding.origin = spec.origin;
    // Widening the first factor makes the whole product a size_t multiplication instead of a
    // 32-bit one.
    std::vector<float> values(std::size_t{dims[0]} * dims[1] * dims[2]);
    // Values rise from -3 in steps of one, so the minimum is -3 and the maximum is count - 4. For
    // the default 64 values that is 60.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) - 3.0f;
    binding.values = std::make_shared<const std::vector<float>>(std::move(values));
  }
};

TEST(LowerVolume, RefusalsInCheckOrder) {
  struct Case {
    const char* what;
    void (*change)(BoundVolume&);
    const char* error;
  };
  // A change that should reach a later check is made to binding and spec alike, or the descriptor
  // comparison would catch it first. Some cases break several rules to fix the order: 70000 x 2 x
  // 2 also disagrees with the 64 bound values, yet the dimension message must win.
  const Case cases[] = {
      {"bound dims differ", [](BoundVolume& v) { v.binding.dimensions[2] = 5; },
       "invalid scene specification: density source 'h' does not match its descriptor"},
      {"negative zero origin bits",
       [](BoundVolume& v) {
         // -0.0f == 0.0f is true for floats, so a refusal here shows that origins are compared by
         // their bits.
         v.binding.origin[0] = -0.0f;
         v.spec.origin[0] = 0.0f;
       },
       "invalid scene specification: density source 'h' does not match its descriptor"},
      {"zero spacing",
       [](BoundVolume& v) { v.binding.spacing[1] = v.spec.spacing[1] = 0.0f; },
       "invalid density volume: origin and positive spacing must be finite"},
      {"too large",
       [](BoundVolume& v) {
         v.binding.dimensions = v.spec.dimensions = {70000, 2, 2};
       },
       "invalid density volume: dimensions must be between 2 and 65535"},
      {"63 values",
       [](BoundVolume& v) {
         v.binding.values = std::make_shared<const std::vector<float>>(63, 1.0f);
       },
       "invalid density volume: value count does not match dimensions"},
      {"tiny spacing",
       [](BoundVolume& v) { v.binding.spacing = v.spec.spacing = {0.001f, 0.001f, 0.001f}; },
       "invalid density volume: voxel transform must be finite and invertible"},
      {"NaN value",
       [](BoundVolume& v) {
         // The bound values are shared and const, so a case copies them, edits the copy and
         // installs a new pointer.
         auto values = *v.binding.values;
         values[17] = kNaN;
         v.binding.values = std::make_shared<const std::vector<float>>(std::move(values));
       },
       "invalid density volume: density values must be finite"},
  };
  for (const Case& c : cases) {
    LoweringWorld w;
    BoundVolume v;
    c.change(v);
    w.bindings.density_bindings["h"] = v.binding;
    auto ctx = w.context();
    auto r = lower::volume(ctx, VolumeId{1}, v.spec);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(text_of(r.error()), c.error) << c.what;
    EXPECT_EQ(w.store.volumes.len(), 0u);
  }
}

TEST(LowerVolume, UnboundVolumeIsSkipped) {
  LoweringWorld w;
  BoundVolume v;
  v.spec.dimensions = {70000, 2, 2};  // never checked without bound data
  auto ctx = w.context();
  auto r = lower::volume(ctx, VolumeId{1}, v.spec);
  ASSERT_TRUE(r.ok());
  // Success without a value means skipped, which callers must keep apart from an error: the data
  // may simply not be bound yet.
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(w.store.volumes.len(), 0u);
}

TEST(LowerVolume, StoredVolumeSharesValuesAndCountsBricks) {
  struct Case {
    std::array<std::uint32_t, 3> dims;
    std::array<std::uint32_t, 3> bricks;
  };
  // Bricks span 8 grid points per axis, rounded up: 8 points need 1 brick, 9 need 2, 16 need 2 and
  // 17 need 3. An axis shorter than 8 still takes one whole brick.
  const Case cases[] = {{{9, 8, 2}, {2, 1, 1}}, {{16, 17, 2}, {2, 3, 1}}, {{4, 4, 4}, {1, 1, 1}}};
  for (const Case& c : cases) {
    LoweringWorld w;
    BoundVolume v(c.dims);
    w.bindings.density_bindings["h"] = v.binding;
    auto ctx = w.context();
    auto r = lower::volume(ctx, VolumeId{3}, v.spec);
    ASSERT_TRUE(r.ok()) << text_of(r.error());
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->first, VolumeId{3});
    const auto& dense = std::get<core::DenseVolume>(w.store.volumes.get(r.value()->second)->data);
    EXPECT_EQ(dense.bricks, c.bricks);
    // Pointer equality shows that the store shares the bound buffer and does not copy the grid.
    EXPECT_EQ(dense.values.get(), v.binding.values.get());
    EXPECT_EQ(dense.value_count, v.binding.values->size());
    EXPECT_EQ(dense.min_value, -3.0f);
    EXPECT_EQ(dense.max_value, static_cast<float>(v.binding.values->size()) - 4.0f);
    ASSERT_NE(dense.brick_bounds, nullptr);
    // Two entries per brick: dimensions 16 x 17 x 2 give 2 x 3 x 1 = 6 bricks and thus 12 entries.
    EXPECT_EQ(dense.brick_bounds->size(), 2u * c.bricks[0] * c.bricks[1] * c.bricks[2]);
    // Grid point (1, 1, 1) lies at origin + spacing.
    EXPECT_EQ(dense.voxel_to_local.transform_point({1, 1, 1}), (Vec3{1.5f, 3, 5}));
    EXPECT_EQ(dense.voxel_to_local.c[15], 1.0f);
  }
}

// A structure of 100 atoms and a bound trajectory "h" of frames 2 and 5.
struct BoundTrajectory {
  LoweringWorld w;
  TrajectorySpec spec;
  TrajectoryBinding binding;

  BoundTrajectory() {
    w.place(StructureId{1}, std::vector<Vec3>(100, Vec3{}), {});
    spec.structure = StructureId{1};
    spec.source.content_hash = "h";
    spec.frame_count = 10;
    binding.source = spec.source;
    auto positions = std::make_shared<const std::vector<Vec3>>(100, Vec3{1, 1, 1});
    // Sample time 1.0 lies halfway between the frame times 0.5 and 1.5. Both frames share one
    // position buffer, whose 100 entries match the atom count of the structure.
    binding.start = TrajectoryFrame{2, 0.5f, positions};
    binding.end = TrajectoryFrame{5, 1.5f, positions};
    binding.sample_time = 1.0f;
  }
};

TEST(LowerTrajectory, RefusalsInCheckOrder) {
  using Positions = std::shared_ptr<const std::vector<Vec3>>;
  struct Case {
    const char* what;
    void (*change)(BoundTrajectory&);
    const char* error;
  };
  // Frame indices must rise and stay below frame_count, so with 10 frames the last usable index is
  // 9. The size cases show what is compared with what: a start frame of 99 is measured against the
  // structure, while an end frame of 50 passes that step and fails against the start frame. An
  // empty end frame is reported as empty before sizes are compared.
  const Case cases[] = {
      {"end equals start", [](BoundTrajectory& t) { t.binding.end.index = 2; },
       "invalid scene specification: trajectory source 'h' does not match its descriptor"},
      {"end at frame count", [](BoundTrajectory& t) { t.binding.end.index = 10; },
       "invalid scene specification: trajectory source 'h' does not match its descriptor"},
      {"NaN sample time", [](BoundTrajectory& t) { t.binding.sample_time = kNaN; },
       "invalid scene specification: trajectory source 'h' does not match its descriptor"},
      {"unbound structure", [](BoundTrajectory& t) { t.spec.structure = StructureId{8}; },
       "invalid scene specification: trajectory targets an unbound structure"},
      {"99 atoms",
       [](BoundTrajectory& t) {
         t.binding.start.positions = std::make_shared<const std::vector<Vec3>>(99, Vec3{});
       },
       "invalid scene specification: trajectory source 'h' holds 99 atoms but its structure has "
       "100"},
      {"NaN frame time", [](BoundTrajectory& t) { t.binding.start.time = kNaN; },
       "invalid trajectory segment: frame time must be finite"},
      {"no positions",
       [](BoundTrajectory& t) {
         t.binding.end.positions = std::make_shared<const std::vector<Vec3>>();
       },
       "invalid trajectory segment: frame positions must be non-empty and finite"},
      {"NaN position",
       [](BoundTrajectory& t) {
         auto p = *t.binding.end.positions;
         p[50].y = kNaN;
         t.binding.end.positions = std::make_shared<const std::vector<Vec3>>(std::move(p));
       },
       "invalid trajectory segment: frame positions must be non-empty and finite"},
      {"end frame of another size",
       [](BoundTrajectory& t) {
         t.binding.end.positions = Positions(std::make_shared<const std::vector<Vec3>>(50, Vec3{}));
       },
       "invalid trajectory segment: trajectory frames must have equal atom counts"},
  };
  for (const Case& c : cases) {
    BoundTrajectory t;
    c.change(t);
    // The binding is copied into the world only after the change, since a later edit to t.binding
    // would not reach the map.
    t.w.bindings.trajectory_bindings["h"] = t.binding;
    auto ctx = t.w.context();
    auto r = lower::trajectory(ctx, TrajectoryId{1}, t.spec);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(text_of(r.error()), c.error) << c.what;
    // A segment lives on the placed structure itself, so a refusal must leave that structure
    // without one.
    EXPECT_FALSE(t.w.store.structure(t.w.placed.at(StructureId{1}))->trajectory_segment);
  }
}

TEST(LowerTrajectory, BoundSegmentIsInstalledAndUnboundSkipped) {
  BoundTrajectory t;
  auto skipped_ctx = t.w.context();
  auto skipped = lower::trajectory(skipped_ctx, TrajectoryId{1}, t.spec);
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped.value().has_value());

  t.w.bindings.trajectory_bindings["h"] = t.binding;
  auto ctx = t.w.context();
  auto r = lower::trajectory(ctx, TrajectoryId{7}, t.spec);
  ASSERT_TRUE(r.ok()) << text_of(r.error());
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(r.value()->first, TrajectoryId{7});
  // The handle returned is that of the structure, because a trajectory is installed on it and has
  // no store entry of its own.
  EXPECT_EQ(r.value()->second, t.w.placed.at(StructureId{1}));
  const auto& segment = t.w.store.structure(r.value()->second)->trajectory_segment;
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->start().positions.get(), t.binding.start.positions.get());
  EXPECT_EQ(*segment->start().provenance, "vexora:trajectory");
  EXPECT_EQ(segment->end().index, 5u);
  // The blend factor comes from times, not frame indices: (1.0 - 0.5) / (1.5 - 0.5) = 0.5.
  EXPECT_EQ(segment->alpha(), 0.5f);
}

TEST(LowerAll, KindsAreLoweredInOrderAndTheFirstErrorWins) {
  LoweringWorld w;
  w.place(StructureId{1}, three_atoms(), {});
  BoundVolume v;
  v.binding.dimensions[0] = 5;  // the volume fails
  w.bindings.density_bindings["h"] = v.binding;
  w.document.volumes[VolumeId{2}] = v.spec;
  // The empty text would be refused too. Getting the volume's message shows that volumes are
  // lowered before annotations and that the first failure ends the run.
  w.document.annotations[AnnotationId{1}] = AnnotationSpec{world(0, 0, 0), "", {}};
  auto ctx = w.context();
  auto first = lower::all(ctx);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(text_of(first.error()),
            "invalid scene specification: density source 'h' does not match its descriptor");
  EXPECT_EQ(w.store.labels.len(), 0u);

  // With its binding gone the same volume is skipped instead of refused, so the rest of the
  // document can be lowered.
  w.bindings.density_bindings.clear();
  w.document.annotations[AnnotationId{1}].text = "ok";
  // Measurement 3 is inserted before 1, yet the result must list 1 first: output follows id order,
  // not insertion order.
  w.document.measurements[MeasurementId{3}] = distance(world(0, 0, 0), world(1, 0, 0));
  w.document.measurements[MeasurementId{1}] = distance(world(0, 0, 0), world(2, 0, 0));
  w.document.scientific_interactions[ScientificInteractionId{1}] =
      edge(InteractionKind::hydrogen_bond, world(0, 0, 0), world(0, 3, 0));
  auto ctx2 = w.context();
  auto lowered = lower::all(ctx2);
  ASSERT_TRUE(lowered.ok()) << text_of(lowered.error());
  EXPECT_TRUE(lowered.value().volumes.empty());
  ASSERT_EQ(lowered.value().measurements.size(), 2u);
  EXPECT_EQ(lowered.value().measurements[0].first, MeasurementId{1});
  EXPECT_EQ(lowered.value().interactions.size(), 1u);
  // Annotations and measurements share the label store: one annotation plus two measurements make
  // 3. The interaction is kept elsewhere and does not count.
  EXPECT_EQ(w.store.labels.len(), 3u);
}

}  // namespace
}  // namespace vexora::api
