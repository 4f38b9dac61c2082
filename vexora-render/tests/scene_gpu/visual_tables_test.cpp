// The scene-wide visual tables on lavapipe: interned programs, the parameter
// arena, the property table's word layout, its incremental uploads and its
// timeline materialisations.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/scene_gpu/visual_parameter_table.hpp"
#include "vexora/render/scene_gpu/visual_program_table.hpp"
#include "vexora/render/scene_gpu/visual_property_table.hpp"
#include "vexora/render/scene_gpu/visual_result_layout.hpp"

namespace vexora::render::visual_tables_test {
namespace {

using core::visual::ValueKind;
using core::visual::VisualOutput;
using core::visual::VisualProgram;
using core::visual::VisualProgramBuilder;
using testing::CountingQueue;
using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::device;
using Program = std::shared_ptr<const VisualProgram>;

// The bit pattern of a quiet f32 NaN, which the table uses for a missing value. The tests compare
// words and not floats, because a NaN never compares equal to itself.
constexpr std::uint32_t kNan = 0x7fc00000u;

// The layouts of one built GPU scene, shared by every test.
const WebGpuDevice::BindGroupLayout& timeline_layout() {
  static std::optional<GpuScene<WebGpuDevice>> scene = [] {
    auto built = testing::build_scene(device().device, EngineConfig{});
    EXPECT_TRUE(built.scene.has_value());
    return std::move(built.scene);
  }();
  return scene->layout(kAttributeTimelineLayout);
}

// Counts in 32-bit words, while the read-back helper takes bytes.
std::vector<std::uint32_t> read_words(const WebGpuBuffer& buffer, std::uint64_t words) {
  return testing::words(webgpu::testing::read_storage_buffer(device(), buffer, 4 * words));
}

// A program whose output `output` is the sum of `references` (attribute
// columns or atom properties), each read as a scalar.
struct Read {
  // Takes precedence over the property. When it is empty, the property must be set, since
  // program_of then dereferences it unchecked.
  std::optional<core::AttributeHandle> attribute;
  // The kind the program expects: 0 for f32, 1 for u32. It may differ from the kind the attribute
  // stores, which is how a mismatch is tested. Property reads ignore it.
  std::uint32_t value_kind = 0;
  std::optional<core::AtomPropertyHandle> property;
};

// Builds one sum over all reads and feeds it to every output, so each output depends on every
// column. The reads must not be empty, because the sum is dereferenced without a check. Their
// order matters too: it fixes the order of the offsets in a domain binding.
Program program_of(const std::vector<Read>& reads, std::vector<VisualOutput> outputs) {
  VisualProgramBuilder b;
  std::optional<core::visual::types::ScalarExpr> sum;
  for (const Read& read : reads) {
    auto value = read.attribute ? b.attribute(*read.attribute, read.value_kind)
                                : b.property(*read.property);
    EXPECT_TRUE(value.ok());
    if (!sum) {
      sum = value.value();
    } else {
      sum = b.add(*sum, value.value()).value();
    }
  }
  for (VisualOutput output : outputs) {
    // A colour output cannot take the scalar sum directly, so the sum becomes the weight of a mix
    // between two constant colours. The constants do not vary, so the output still depends on the
    // columns.
    if (output == VisualOutput::BaseColor) {
      auto grey = b.color(1, 1, 1, 1).value();
      auto other = b.color(0, 0, 0, 1).value();
      auto mixed = b.mix_color(grey, other, *sum);
      EXPECT_TRUE(mixed.ok());
      EXPECT_TRUE(b.set_output(output, mixed.value()).ok());
    } else {
      EXPECT_TRUE(b.set_output(output, *sum).ok());
    }
  }
  auto finished = std::move(b).finish();
  EXPECT_TRUE(finished.ok());
  return std::make_shared<const VisualProgram>(std::move(finished).value());
}

// Stores a representation that carries only a program. The program is shared, so a test can keep
// its own pointer for asking about bindings later.
core::RepresentationHandle add_program(core::Scene& scene, Program program) {
  core::StoredRepresentation stored;
  stored.visual_program = std::move(program);
  const auto handle = scene.representations.insert(stored);
  // The insert and the raised revision belong together: the revision is the scene's mark that its
  // representations changed.
  scene.raise_revision(core::kRepresentationsRevision);
  return handle;
}

// Values are raw words whatever the kind, so float data has to pass through float_words first. The
// domain names the owner; {0, 5, 0} is used below for the atoms of structure 5, and a column binds
// only where the domains agree.
core::AttributeHandle add_attribute(core::Scene& scene, std::uint8_t kind,
                                    std::vector<std::uint32_t> values,
                                    std::array<std::uint32_t, 3> domain = {0, 0, 0}) {
  core::StoredAttribute attribute;
  attribute.kind = kind;
  attribute.values = std::move(values);
  attribute.domain = domain;
  const auto handle = scene.attributes.insert(std::move(attribute));
  scene.raise_revision(core::kVisualAttributesRevision);
  return handle;
}

std::vector<std::uint32_t> float_words(std::initializer_list<float> values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

// Bundles a property table with the ledger and frame number that its syncs share. They live as
// long as the table, since both the incremental uploads and the materialisations depend on what
// earlier syncs left behind. It stays an aggregate, so a test can supply a ledger with a small
// budget.
struct Table {
  VisualPropertyTable<WebGpuDevice> table;
  DerivedCache ledger;
  // Advanced by hand: a test moves it on to make earlier ledger bookings older than new ones.
  std::uint64_t frame = 1;

  RenderResult<bool> sync(const core::Scene& scene, int* writes = nullptr) {
    // A fresh counter for each call, so the reported number covers this sync alone.
    CountingQueue queue{device().queue};
    auto done = table.sync(device().device, queue, scene, timeline_layout(), ledger, frame);
    if (writes != nullptr) *writes = queue.writes;
    return done;
  }
  // Reads the words in use and not the whole capacity. The buffer is optional, so a sync must have
  // succeeded before.
  std::vector<std::uint32_t> words() { return read_words(*table.properties, table.words()); }
};

TEST(VisualTables, EmptySceneHoldsTheMissingWordAndZero) {
  core::Scene scene;
  Table t;
  auto done = t.sync(scene);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_TRUE(done.value());
  EXPECT_EQ(t.table.capacity, 256u);
  // Word 0 is what an unresolved reference reads: its offset stays 0 and so leads to NaN. Word 1
  // holds zero. Real columns therefore start at word 2.
  EXPECT_EQ(t.words(), (std::vector<std::uint32_t>{kNan, 0}));
  int writes = -1;
  ASSERT_TRUE(t.sync(scene, &writes).ok());
  EXPECT_EQ(writes, 0);

  VisualParameterTable<WebGpuDevice> parameters;
  // Reserving nothing still makes a buffer, which leaves something to bind in a scene without
  // parameters.
  auto reserved = parameters.reserve(device().device, 0);
  ASSERT_TRUE(reserved.ok());
  EXPECT_TRUE(reserved.value());
  EXPECT_EQ(parameters.capacity, 256u);
  // One reservation fits into the 256 bytes already there, so nothing is replaced and the
  // generation stays.
  EXPECT_FALSE(parameters.reserve(device().device, 1).value());
  // Three need 3 * 256 = 768 bytes, which grows to 1024. The new buffer raises the generation to
  // 2, so anything bound to the old one can be told to rebind.
  EXPECT_TRUE(parameters.reserve(device().device, 3).value());
  EXPECT_EQ(parameters.capacity, 1024u);
  EXPECT_EQ(parameters.generation, 2u);
}

TEST(VisualTables, ParameterArenaBeyondTheDeviceLimitFails) {
  testing::StorageLimitGuard guard(device().device, 512, 8);
  VisualParameterTable<WebGpuDevice> parameters;
  // 768 bytes are needed against a limit of 512.
  auto reserved = parameters.reserve(device().device, 3);
  ASSERT_FALSE(reserved.ok());
  EXPECT_EQ(reserved.error().text(),
            "resource \"visual parameter arena\" exceeds device limit 512");
  // A failed first reservation leaves no buffer behind.
  EXPECT_FALSE(parameters.parameters.has_value());
}

TEST(VisualTables, EqualProgramsInternOnceAndChangedOnesAppend) {
  core::Scene scene;
  const auto property = core::AtomPropertyHandle{core::RawHandle{0, 0}};
  VisualProgramTable<WebGpuDevice> table;
  const Program first = program_of({{std::nullopt, 0, property}}, {VisualOutput::RadiusScale});
  const Program same = program_of({{std::nullopt, 0, property}}, {VisualOutput::RadiusScale});
  const Program changed = program_of({{std::nullopt, 0, property}}, {VisualOutput::WidthScale});
  // The two programs must have different owners. Otherwise the next checks could pass by identity
  // without comparing any content.
  ASSERT_NE(first->owner(), same->owner());
  EXPECT_TRUE(table.intern(first).value());
  // False means nothing was appended: an equal program is already in the arena.
  EXPECT_FALSE(table.intern(same).value());
  EXPECT_TRUE(table.intern(changed).value());
  ASSERT_EQ(table.programs.size(), 2u);
  // This program was never stored itself, yet its base is found through its equal.
  EXPECT_EQ(table.instruction_base(*same), 0u);
  // Programs lie back to back, so the second starts right after the last instruction of the first.
  EXPECT_EQ(table.instruction_base(*changed), first->instructions().size());
  EXPECT_EQ(table.instructions.size(),
            first->instructions().size() + changed->instructions().size());
  // The arena holds the GPU form: opcode, then the stage in word 3.
  const auto& instruction = changed->instructions()[0];
  EXPECT_EQ(table.instructions[first->instructions().size()][0], instruction.opcode);
  EXPECT_EQ(table.instructions[first->instructions().size()][3], instruction.stage);
}

TEST(VisualTables, ResultLayoutSumsItsLanes) {
  struct Case {
    std::vector<VisualOutput> outputs;
    std::uint64_t rows;
    std::array<std::uint32_t, 4> layout;
    std::uint32_t words;
  };
  // Every program here reads an atom property, which keeps its outputs per entity. A uniform
  // output would need no lane.
  const auto property = core::AtomPropertyHandle{core::RawHandle{0, 0}};
  // The layout holds the lane mask, a zero, the start of the position offset lane, and the rows.
  // In the first case 10 colour words come first, so the offset lane starts at 10 and adds 3 words
  // per row: 10 + 30 = 40. In the third, three outputs need only two lanes (mask 10 = 8 + 2),
  // because two of them share one. The last case has 2^32 rows: the row count and the word total
  // both stop at 0xffffffff instead of wrapping to a small number.
  const std::vector<Case> cases{
      {{VisualOutput::BaseColor, VisualOutput::PositionOffset}, 10, {17, 0, 10, 10}, 40},
      {{VisualOutput::Roughness}, 7, {4, 0, kVisualMissing, 7}, 7},
      {{VisualOutput::Emission, VisualOutput::RadiusScale, VisualOutput::SilhouetteSoftness},
       5,
       {10, 0, kVisualMissing, 5},
       10},
      {{VisualOutput::PositionOffset}, 0x1'0000'0000ull, {16, 0, 0, 0xffffffffu}, 0xffffffffu},
  };
  for (const Case& c : cases) {
    const Program program = program_of({{std::nullopt, 0, property}}, c.outputs);
    const auto layout = result_layout(*program, c.rows);
    EXPECT_EQ(layout, c.layout);
    EXPECT_EQ(result_words(layout), c.words);
  }
}

TEST(VisualTables, ColumnsAreSharedPerReferenceAndMatchTheirDomain) {
  core::Scene scene;
  // Domain kind 0 with index 5. The property below belongs to the structure with the same index,
  // so both resolve in one domain.
  const std::array<std::uint32_t, 3> atoms_of_5{0, 5, 0};
  const auto a = add_attribute(scene, 0, float_words({1, 2, 3}), atoms_of_5);
  const auto p = scene.atom_properties.insert(
      core::StoredAtomProperty{core::AtomProperty{core::StructureHandle{core::RawHandle{5, 0}},
                                                  {7.0f, 8.0f},
                                                  {}},
                               3});
  const Program one = program_of({{a, 0, std::nullopt}}, {VisualOutput::RadiusScale});
  // Reads the property first and the attribute second, the reverse of their order in the table.
  // That separates a program's read order from the column order.
  const Program two = program_of({{std::nullopt, 0, p}, {a, 0, std::nullopt}},
                                 {VisualOutput::RadiusScale});
  const Program wrong_kind = program_of({{a, 1, std::nullopt}}, {VisualOutput::RadiusScale});
  add_program(scene, one);
  add_program(scene, two);
  add_program(scene, wrong_kind);
  Table t;
  auto done = t.sync(scene);
  ASSERT_TRUE(done.ok()) << done.error().text();
  // One column for the attribute, one for the property; the u32 reading of
  // the f32 attribute has none.
  ASSERT_EQ(t.table.columns.size(), 2u);
  EXPECT_EQ(t.table.columns[0].value_offset, 2u);
  // The attribute takes words 2 to 4, so the property follows at 5 and ends the table after 7
  // words.
  EXPECT_EQ(t.table.columns[1].value_offset, 5u);
  EXPECT_EQ(t.words(), (std::vector<std::uint32_t>{kNan, 0, std::bit_cast<std::uint32_t>(1.0f),
                                                   std::bit_cast<std::uint32_t>(2.0f),
                                                   std::bit_cast<std::uint32_t>(3.0f),
                                                   std::bit_cast<std::uint32_t>(7.0f),
                                                   std::bit_cast<std::uint32_t>(8.0f)}));
  struct Case {
    VisualDomain domain;
    const Program* program;
    std::array<std::uint32_t, 4> offsets;
    std::array<std::uint32_t, 4> layouts;
  };
  // Offsets follow the order in which the program reads: the second program gets 5 for the
  // property, then 2 for the attribute. A read that finds no column in the domain gets offset 0
  // and layout 0, so it lands on the NaN in word 0.
  const std::vector<Case> cases{
      {{0, 5, 0}, &one, {2, 0, 0, 0}, {1, 0, 0, 0}},
      {{0, 5, 0}, &two, {5, 2, 0, 0}, {1, 1, 0, 0}},
      // Another structure: neither the attribute nor the property is its own.
      {{0, 6, 0}, &two, {0, 0, 0, 0}, {0, 0, 0, 0}},
      // The points of the same owner index are another domain.
      {{1, 5, 0}, &two, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{0, 5, 0}, &wrong_kind, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto binding = offsets_for_domain(t.table.columns, scene, c.domain, c.program->get());
    EXPECT_EQ(binding.offsets, c.offsets) << c.domain.kind << " " << c.domain.index;
    EXPECT_EQ(binding.layouts, c.layouts) << c.domain.kind << " " << c.domain.index;
  }
  // Without a program there is nothing to resolve, and every offset stays 0.
  EXPECT_EQ(offsets_for_domain(t.table.columns, scene, {0, 5, 0}, nullptr).offsets,
            (std::array<std::uint32_t, 4>{}));
}

// A three-entity f32 timeline attribute at factor 0.25.
core::AttributeHandle add_timeline(core::Scene& scene) {
  // The attribute's own values are zeros and differ from both frames. An upload of these instead
  // of the frames would show in the table's words.
  const auto a = add_attribute(scene, 0, float_words({0, 0, 0}));
  // The start frame, the end frame, the stamp and the factor. Both frames have as many values as
  // the attribute.
  scene.temporal_attributes[a] =
      core::TemporalAttribute{float_words({1, 2, 3}), float_words({5, 6, 7}), 1, 0.25f};
  return a;
}

TEST(VisualTables, TimelinesAreMaterialisedOnlyForSeveralEvaluations) {
  // Materialising computes the blended column once into extra words, which pays off only when it
  // would otherwise be blended more than once. Two programs reading the timeline count as several
  // evaluations, and so does one program using it for both BaseColor and RadiusScale.
  struct Case {
    std::vector<std::vector<VisualOutput>> programs;
    bool materialised;
  };
  const std::vector<Case> cases{
      {{{VisualOutput::BaseColor}}, false},
      {{{VisualOutput::SilhouetteSoftness}}, false},
      {{{VisualOutput::BaseColor}, {VisualOutput::Opacity}}, true},
      {{{VisualOutput::BaseColor, VisualOutput::RadiusScale}}, true},
  };
  for (const Case& c : cases) {
    core::Scene scene;
    const auto a = add_timeline(scene);
    std::vector<Program> programs;
    for (const auto& outputs : c.programs) {
      programs.push_back(program_of({{a, 0, std::nullopt}}, outputs));
      add_program(scene, programs.back());
    }
    Table t;
    ASSERT_TRUE(t.sync(scene).ok());
    ASSERT_EQ(t.table.columns.size(), 1u);
    const PropertyColumn& column = t.table.columns[0];
    const auto binding = offsets_for_domain(t.table.columns, scene, {0, 0, 0}, programs[0].get());
    // A timeline has a two-word header, so its values start at word 4 and not at 2.
    EXPECT_EQ(column.value_offset, 4u);
    // The header holds the start of the end frame and the factor. The start frame fills words 4 to
    // 6 and the end frame words 7 to 9, so the first header word is 7.
    std::vector<std::uint32_t> expected{kNan, 0, 7, std::bit_cast<std::uint32_t>(0.25f)};
    const auto start = float_words({1, 2, 3});
    const auto end = float_words({5, 6, 7});
    expected.insert(expected.end(), start.begin(), start.end());
    expected.insert(expected.end(), end.begin(), end.end());
    if (c.materialised) {
      // The binding now points past both frames at the output range, words 10 to 12. Its layout is
      // that of a plain column, so a reader needs no blending.
      EXPECT_EQ(binding.offsets[0], 10u);
      EXPECT_EQ(binding.layouts[0], 1u);
      ASSERT_EQ(t.table.timelines.size(), 1u);
      // Three entities fit into one workgroup.
      EXPECT_EQ(t.table.timelines[0].dispatch, (std::array<std::uint32_t, 2>{1, 1}));
      EXPECT_EQ(t.table.words(), 13u);
      // Start frame, end frame, output and entity count, with the offsets in words.
      EXPECT_EQ(attribute_timeline_config(column).offsets,
                (std::array<std::uint32_t, 4>{4, 7, 10, 3}));
      EXPECT_TRUE(t.ledger.contains(DerivedCacheKey{AttributeTimelineKey{a.raw.index, 0}}));
    } else {
      EXPECT_EQ(binding.offsets[0], 4u);
      // The binding stays on the start frame, and the flag tells the reader to blend with the end
      // frame by means of the header.
      EXPECT_EQ(binding.layouts[0], 1u | visual_column::kTemporal);
      EXPECT_TRUE(t.table.timelines.empty());
    }
    auto words = t.words();
    // Drops the output range of a materialised column, so both kinds of case compare the same ten
    // words. What the output range holds is not checked here.
    words.resize(expected.size());
    EXPECT_EQ(words, expected);
  }
}

TEST(VisualTables, AnEvictedMaterialisationFallsBackToATimeline) {
  core::Scene scene;
  const auto a = add_timeline(scene);
  const Program program =
      program_of({{a, 0, std::nullopt}}, {VisualOutput::BaseColor, VisualOutput::RadiusScale});
  add_program(scene, program);
  // A budget of 16 bytes has room for this column's output of 3 * 4 = 12 bytes, so the first sync
  // does materialise it.
  Table t{VisualPropertyTable<WebGpuDevice>{}, DerivedCache{16}};
  ASSERT_TRUE(t.sync(scene).ok());
  ASSERT_TRUE(t.table.columns[0].materialised());
  // A newer booking of the whole budget pushes the older one out.
  t.frame = 2;
  ASSERT_TRUE(t.ledger.retain(DerivedCacheKey{core::PointBatchHandle{}}, 4, 16, 2));
  // The column's 12 bytes do not fit beside the 16 bytes booked for this frame. The sync has to
  // drop the timeline dispatch and bind the frames again; keeping the old binding would leave
  // readers on an output that is no longer booked.
  ASSERT_TRUE(t.sync(scene).ok());
  EXPECT_FALSE(t.table.columns[0].materialised());
  EXPECT_TRUE(t.table.timelines.empty());
  const auto binding = offsets_for_domain(t.table.columns, scene, {0, 0, 0}, program.get());
  EXPECT_EQ(binding.layouts[0], 1u | visual_column::kTemporal);
}

TEST(VisualTables, ANewColumnMovesTheStateColumnsBehindIt) {
  core::Scene scene;
  // Static, so the structure file is loaded once and its provider outlives the asset made from it.
  static const core::MolecularSource provider = core::testing::provider_for("1aki.cif");
  auto asset = core::StructureAsset::from_source(provider, 1);
  ASSERT_TRUE(asset.ok());
  const auto s = scene.add_asset(std::move(asset).value());
  // Three state words with stamp 1. They are written straight into the scene, so the stamp is what
  // identifies this version of them.
  scene.atom_states[s] = core::Column<std::uint32_t>{{1, 2, 4}, 1};
  Table t;
  ASSERT_TRUE(t.sync(scene).ok());
  ASSERT_EQ(t.table.states.size(), 1u);
  // With no property columns, the states follow directly after the two fixed words.
  EXPECT_EQ(t.table.states[0].word_offset, 2u);
  EXPECT_EQ(t.words(), (std::vector<std::uint32_t>{kNan, 0, 1, 2, 4}));

  const auto a = add_attribute(scene, 1, {9, 9});
  add_program(scene, program_of({{a, 1, std::nullopt}}, {VisualOutput::RadiusScale}));
  ASSERT_TRUE(t.sync(scene).ok());
  // States lie behind all property columns, so the two new attribute words push them from 2 to 4.
  // An offset taken before a sync that changes the layout is stale afterwards, and the state words
  // have to be written again at their new place.
  EXPECT_EQ(t.table.states[0].word_offset, 4u);
  EXPECT_EQ(t.words(), (std::vector<std::uint32_t>{kNan, 0, 9, 9, 1, 2, 4}));

  // New state words alone are written by their stamp.
  scene.atom_states[s] = core::Column<std::uint32_t>{{8, 8, 8}, 2};
  int writes = 0;
  ASSERT_TRUE(t.sync(scene, &writes).ok());
  // The layout is unchanged, so only the state words go out.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(t.words(), (std::vector<std::uint32_t>{kNan, 0, 9, 9, 8, 8, 8}));
}

TEST(VisualTables, UploadsWriteOnlyWhatChanged) {
  core::Scene scene;
  const auto timeline = add_timeline(scene);
  const auto plain = add_attribute(scene, 0, float_words({1, 1, 1, 1, 1, 1, 1, 1}));
  // One program with one output is a single evaluation, so the timeline is not materialised. The
  // words are the header at 2, the frames at 4 and 7, and the plain column from 10 to 17.
  add_program(scene, program_of({{timeline, 0, std::nullopt}, {plain, 0, std::nullopt}},
                                {VisualOutput::BaseColor}));
  Table t;
  ASSERT_TRUE(t.sync(scene).ok());
  int writes = -1;
  auto unchanged = t.sync(scene, &writes);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_FALSE(unchanged.value());
  EXPECT_EQ(writes, 0);

  // A factor-only change: one write of the factor word.
  auto& frames = scene.temporal_attributes[timeline];
  frames.factor = 0.75f;
  frames.stamp = 2;
  auto factor = t.sync(scene, &writes);
  ASSERT_TRUE(factor.ok());
  EXPECT_TRUE(factor.value());
  EXPECT_EQ(writes, 1);
  // Word 3 is the second header word of the first column. The frames did not change and are not
  // sent again.
  EXPECT_EQ(t.words()[3], std::bit_cast<std::uint32_t>(0.75f));

  // Two edits before one sync: both ranges land, because the revision
  // moved by two and the whole column is rewritten.
  core::StoredAttribute& values = *scene.attributes.get(plain);
  // The base is word 10. It remains valid for the rest of the test, because the edits below change
  // contents and not the layout.
  const std::uint32_t base = t.table.columns[1].value_offset;
  values.values[0] = values.values[1] = std::bit_cast<std::uint32_t>(2.0f);
  // The range is half open: 0 to 2 covers values 0 and 1. Only one range is kept, so the second
  // edit overwrites this one.
  values.changed_start = 0;
  values.changed_end = 2;
  ++values.revision;
  values.values[5] = values.values[6] = std::bit_cast<std::uint32_t>(3.0f);
  values.changed_start = 5;
  values.changed_end = 7;
  ++values.revision;
  ASSERT_TRUE(t.sync(scene).ok());
  auto words = t.words();
  // Had only the last range been uploaded, the first two values would still read 1.
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + base, words.begin() + base + 8),
            float_words({2, 2, 1, 1, 1, 3, 3, 1}));

  // One edit: only its range is written.
  values.values[7] = std::bit_cast<std::uint32_t>(4.0f);
  values.changed_start = 7;
  values.changed_end = 8;
  ++values.revision;
  // The revision is exactly one ahead of the uploaded one, so the recorded range describes the
  // whole difference and can be trusted for a partial write.
  ASSERT_TRUE(t.sync(scene, &writes).ok());
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(t.words()[base + 7], std::bit_cast<std::uint32_t>(4.0f));

  // A source that no longer holds the expected kind reads missing.
  values.kind = 1;
  ASSERT_TRUE(t.sync(scene).ok());
  words = t.words();
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + base, words.begin() + base + 8),
            std::vector<std::uint32_t>(8, kNan));
}

// Fails the creation of the materialisation uniforms while armed.
struct FailingDevice {
  const WebGpuDevice& device;
  // Switched by the test between syncs, so the same table meets a working, a failing and again a
  // working device.
  bool armed = false;
  std::uint64_t max_storage_buffer_binding_size() const {
    return device.max_storage_buffer_binding_size();
  }
  gpu::GpuResult<WebGpuBuffer> create_buffer(const webgpu::BufferDesc& desc) const {
    // Matches one label only. Other buffers are still created, so the failure comes in the middle
    // of the sync and not at its start.
    if (armed && desc.label == "attribute timeline materialization configuration") {
      return trevanix::core::err(gpu::GpuError::resource_limit("injected", 0));
    }
    return device.create_buffer(desc);
  }
  webgpu::WebGpuBindGroup create_bind_group(const webgpu::BindGroupDesc& desc) const {
    return device.create_bind_group(desc);
  }
};

TEST(VisualTables, AFailedRewriteKeepsTheStampsAndIsRedone) {
  core::Scene scene;
  const auto a = add_timeline(scene);
  // Several outputs read the timeline, so it is materialised and needs the uniform buffer whose
  // creation can be made to fail.
  add_program(scene,
              program_of({{a, 0, std::nullopt}}, {VisualOutput::BaseColor, VisualOutput::Opacity,
                                                   VisualOutput::RadiusScale}));
  VisualPropertyTable<WebGpuDevice> table;
  DerivedCache ledger;
  FailingDevice failing{device().device};
  WebGpuQueue& queue = device().queue;
  ASSERT_TRUE(table.sync(failing, queue, scene, timeline_layout(), ledger, 1).ok());
  // A copy, since the next syncs may change the table's own stamps.
  const auto stamps = table.stamps;
  ASSERT_EQ(table.timelines.size(), 1u);

  // A program reading one more column relays out; the uniforms fail.
  const auto b = add_attribute(scene, 0, float_words({4}));
  add_program(scene,
              program_of({{a, 0, std::nullopt}, {b, 0, std::nullopt}}, {VisualOutput::WidthScale}));
  failing.armed = true;
  auto failed = table.sync(failing, queue, scene, timeline_layout(), ledger, 1);
  ASSERT_FALSE(failed.ok());
  // Stamps may only move once the whole rewrite has succeeded. If they had moved here, the next
  // sync would take the half-finished table for current and skip it.
  EXPECT_EQ(table.stamps, stamps);
  // The dispatches are gone as well, so none can run with offsets from the former layout.
  EXPECT_TRUE(table.timelines.empty());

  failing.armed = false;
  // The scene has not changed since the failure. The old stamps alone make this sync repeat the
  // rewrite and report a change.
  auto redone = table.sync(failing, queue, scene, timeline_layout(), ledger, 1);
  ASSERT_TRUE(redone.ok());
  EXPECT_TRUE(redone.value());
  EXPECT_EQ(table.timelines.size(), 1u);
  EXPECT_NE(table.stamps, stamps);
}

TEST(VisualTables, DispatchSizesFollowTheTwoDimensionalRule) {
  struct Case {
    std::uint64_t n;
    std::array<std::uint32_t, 2> size;
  };
  // A workgroup covers 64 items, and one dimension takes at most 65535 groups, the default WebGPU
  // limit. So 65 items need 2 groups, and 65535 * 64 still fit in one row. One item more needs
  // 65536 groups, split into 2 rows of 32768. The last case is that same count, 4194241, written
  // out. Zero items give an empty dispatch.
  const std::vector<Case> cases{{0, {0, 0}},
                                {1, {1, 1}},
                                {64, {1, 1}},
                                {65, {2, 1}},
                                {65535ull * 64, {65535, 1}},
                                {65535ull * 64 + 1, {32768, 2}},
                                {4194241, {32768, 2}}};
  for (const Case& c : cases) EXPECT_EQ(dispatch_2d(c.n), c.size) << c.n;
}

}  // namespace
}  // namespace vexora::render::visual_tables_test
