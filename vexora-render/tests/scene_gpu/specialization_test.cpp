// Pipeline specialisation on lavapipe: the families a slot requests, the
// keys it gets, refusals recorded once, compilation through the stand-in
// sphere base with its sharing and least-recently-used eviction, and the
// device errors that belong to the image rather than to a key.
#include "vexora/render/scene_gpu/specialization.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gpu_test_support.hpp"
#include "vexora/core/representation/visual/builder.hpp"
#include "vexora/render/passes/registry.hpp"

namespace vexora::render::specialization_test {
namespace {

namespace cv = core::visual;
using testing::build_scene;
using webgpu::testing::device;
using K = core::RepresentationKind;
using Cache = SpecializedPipelines<webgpu::WebGpuPipeline>;

// Record buffers live in the record cache; slots only point at them.
const int kSpecRecordBuffers[3] = {1, 2, 3};

// Slots whose resources are plain flags: the request rules read only
// whether they are present.
struct SlotDevice {
  using Buffer = int;
  using BindGroup = int;
  using BindGroupLayout = int;
  using Blas = int;
  using Tlas = int;
  using TlasInstance = int;
};

// The defaults describe an opaque, drawn, resident spacefill slot with ten atoms and no bonds, so
// a case lists just the leading members it changes. The tables initialise it by position:
// reordering or inserting a member silently shifts the meaning of rows such as {K::Spacefill, 0,
// 10, 0, 0, 0}, where the last 0 is drawn.
struct SlotState {
  K kind = K::Spacefill;
  std::uint8_t flags = 0;
  std::uint32_t atoms = 10;
  std::uint32_t bonds = 0;
  std::uint8_t translucent = 0;
  std::uint8_t drawn = 1;
  bool resident = true;  // records, surface data, bind groups, cartoon indices
};

// Works for the flag-only slots and the real device's slots alike. It leaves out resident, because
// resources differ by device type: a test that needs a resident slot attaches them itself after
// this call.
template <class D>
void apply(GpuSlot<D>& slot, const SlotState& s) {
  slot.kind = s.kind;
  slot.flags = s.flags;
  slot.atom_count = s.atoms;
  slot.bond_count = s.bonds;
  slot.translucent = s.translucent;
  slot.draw_state = s.drawn;
}

// Checks the request rules without a GPU. Families are numbered by their position in
// kPipelineFamilies, and each row lists them in ascending order because the loop below collects
// them that way.
TEST(Specialization, FamiliesFollowTheSlotsKindStateAndFlags) {
  struct Case {
    std::string name;
    SlotState state;
    std::vector<std::size_t> families;
  };
  // Reading the flags off the rows: 2 turns family 0 into 1 for a clipped spacefill, 1 gives bonds
  // family 3 where ball and stick has 2, and 4 turns surface family 6 into 7. Flag 8 draws as
  // spheres: lines gain 0 and 8 beside their own 2 and 9, while a surface gets 0 and 8 in place of
  // 6.
  const std::vector<Case> cases{
      {"opaque spacefill", {}, {0, 8, 11}},
      {"clipped spacefill", {K::Spacefill, 2}, {1, 8, 11}},
      {"translucent spacefill", {K::Spacefill, 0, 10, 4, 1}, {}},
      {"not drawn", {K::Spacefill, 0, 10, 0, 0, 0}, {}},
      {"spacefill without atoms", {K::Spacefill, 0, 0}, {}},
      {"ball and stick", {K::BallAndStick, 0, 10, 4}, {0, 2, 8, 9, 11}},
      {"licorice with wire bonds", {K::Licorice, 1, 10, 4}, {0, 3, 8, 9, 11}},
      {"beads", {K::Beads}, {0, 8}},
      {"lines", {K::Lines, 0, 10, 4}, {2, 9}},
      {"lines drawn as spheres", {K::Lines, 8, 10, 4}, {0, 2, 8, 9}},
      {"points", {K::Points}, {4}},
      {"points not resident", {K::Points, 0, 10, 0, 0, 1, false}, {}},
      {"cartoon", {K::Cartoon, 0, 0}, {5, 10}},
      {"paper chain", {K::PaperChain, 0, 0}, {5, 10}},
      {"cartoon without indices", {K::Cartoon, 0, 0, 0, 0, 1, false}, {}},
      {"surface", {K::Surface}, {6, 11}},
      {"grid surface", {K::Surface, 4}, {7, 11}},
      {"surface drawn as spheres", {K::Surface, 8}, {0, 8, 11}},
      {"surface not resident", {K::Surface, 0, 10, 0, 0, 1, false}, {11}},
      {"translucent surface", {K::Surface, 0, 10, 0, 1}, {}},
      {"volume", {K::Volume}, {}},
  };
  for (const Case& c : cases) {
    GpuSlot<SlotDevice> slot;
    apply(slot, c.state);
    // Without these resources points and cartoons request nothing, but a surface still requests
    // family 11. The values 1 and 36 carry no meaning beyond being present and nonzero.
    if (c.state.resident) {
      slot.atom_records = &kSpecRecordBuffers[0];
      slot.surface_data = &kSpecRecordBuffers[2];
      slot.draw_bind_group = 1;
      slot.ribbon.indices = 1;
      slot.ribbon.bind_group = 1;
      slot.cartoon_index_count = 36;
    }
    const FamilyRequests requested = requested_families(slot);
    std::vector<std::size_t> got;
    // Turning the set flags into a list of indices makes a failing case print the family numbers
    // rather than a row of booleans.
    for (std::size_t f = 0; f < requested.size(); ++f) {
      if (requested[f]) got.push_back(f);
    }
    EXPECT_EQ(got, c.families) << c.name;
  }
}

TEST(Specialization, TheRayQueryOcclusionFamilyCompilesAsThePlainOne) {
  // Family 12 is the one index that maps elsewhere, to 11. The others must map to themselves, or a
  // key would be compiled from another family's base.
  for (std::size_t f = 0; f < kPipelineFamilies.size(); ++f) {
    EXPECT_EQ(compiled_family(f), f == 12 ? 11u : f) << kPipelineFamilies[f];
  }
}

// The slot argument lands in data[0], so instruction(1, 3.0f) and instruction(1, 4.0f) make
// programs that differ in that number alone. Opcode 1 compiles in the tests below; opcode 2 is
// refused there under the name "property".
cv::Instruction instruction(std::uint32_t opcode, float slot = 0.0f) {
  cv::Instruction i;
  i.opcode = opcode;
  i.kind = 1;
  i.data = {slot, 0, 0, 0};
  i.stage = 2;
  return i;
}

// A program of one colour constant as its base colour.
std::shared_ptr<const cv::VisualProgram> colour_program(float red) {
  // EXPECT is used throughout because the ASSERT macros return without a value and so can't appear
  // in a function that returns one. Calls with the same red give separate objects with equal
  // contents, which the sharing test relies on.
  cv::VisualProgramBuilder b;
  auto colour = b.color(red, 0.5f, 0.25f, 1.0f);
  EXPECT_TRUE(colour.ok());
  EXPECT_TRUE(b.set_output(cv::VisualOutput::BaseColor, colour.value()).ok());
  auto program = std::move(b).finish();
  EXPECT_TRUE(program.ok());
  return std::make_shared<const cv::VisualProgram>(std::move(program).value());
}

// GoogleTest builds a new fixture for each test, so scene, pipeline cache and bases start afresh.
// The device comes from a shared accessor and its compile counts keep running, which is why tests
// compare a count taken before with one taken after instead of expecting absolute numbers.
class SpecializationOnDevice : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can dereference scene
  // without checking it.
  void SetUp() override {
    auto built = build_scene(device().device, EngineConfig{});
    ASSERT_TRUE(built.scene.has_value());
    scene.emplace(std::move(*built.scene));
  }

  // The reference points into the scene's slot container, which a later add_slot may grow. The
  // tests below finish with one reference before adding another slot.
  GpuSlot<webgpu::WebGpuDevice>& add_slot(const SlotState& state,
                                         std::shared_ptr<const cv::VisualProgram> program) {
    auto& slot = scene->slots.emplace_back();
    apply(slot, state);
    slot.visual_program = std::move(program);
    return slot;
  }

  // Settles the whole scene as an image would, taking programs from the slots' visual_program and
  // identities from their fingerprints.
  RenderResult<void> settle() {
    return scene->settle_specializations(device().device, bases);
  }

  // Settles a single slot with a raw instruction list, bypassing the program builder and the
  // slot's own visual_program. The caller picks the identity that goes into the keys, so different
  // programs in one test need different identities.
  RenderResult<void> settle_with(GpuSlot<webgpu::WebGpuDevice>& slot,
                                 const std::vector<cv::Instruction>& program,
                                 std::uint64_t identity = 7) {
    return settle_slot_specializations(*scene, device().device, bases, slot,
                                       SpecializationProgram{identity, program});
  }

  // Returns a copy of the counts, so a value saved earlier doesn't move as the device compiles
  // more.
  webgpu::CompilationCounts compilations() const { return device().device.compilations(); }

  // Builds the key a settled slot is expected to hold: family name, program identity and the
  // specialised form.
  static SpecializationKey key(std::size_t family, std::uint64_t identity) {
    return {std::string(kPipelineFamilies[family]), identity, kSpecializedForm};
  }

  // The outcome and reason of a key that has no pipeline.
  std::pair<int, std::string> not_compiled(const SpecializationKey& k) const {
    // The outcomes met in these tests are 1 for a program refused before compilation, 2 for a
    // shader that failed to compile and 3 for a key with no record. The -1 matches none of them,
    // so an unexpected pipeline fails the comparison with "compiled" in the message. The reason is
    // copied so it can be compared after later settles.
    const auto resolved = scene->pipelines.resolve(k);
    if (const auto* n = std::get_if<Cache::NotCompiled>(&resolved)) {
      return {n->outcome, std::string(n->reason)};
    }
    return {-1, "compiled"};
  }

  // A view, not a copy: a test that replaces it must keep its own array alive through the settle
  // calls.
  std::span<const SpecializationBase> bases = stand_in_specialization_bases();
  std::optional<GpuScene<webgpu::WebGpuDevice>> scene;
};

// Having no program must also undo earlier state: the key planted below has to be gone after
// settling, or the slot would go on naming a pipeline for a program it no longer has.
TEST_F(SpecializationOnDevice, ASlotWithoutAProgramGetsNoSpecialisationAndCompilesNothing) {
  auto& slot = add_slot({}, nullptr);
  slot.specializations[0] = key(0, 99);  // a stale key of an earlier image
  // This slot had a program and lost it before settling, which must come out the same as never
  // having had one.
  add_slot({}, colour_program(0.0f)).visual_program.reset();
  const auto before = compilations();
  ASSERT_TRUE(settle().ok());
  for (const auto& s : scene->slots) {
    for (const SpecializationKey& k : s.specializations) EXPECT_EQ(k.form, kNoSpecialization);
  }
  EXPECT_EQ(compilations(), before);
  // Zero shows that no cache entry was used either, not merely that nothing was compiled.
  EXPECT_EQ(scene->pipelines.use_counter(), 0u);
}

TEST_F(SpecializationOnDevice, RefusedProgramsAreRecordedOnceAndNothingIsCompiled) {
  struct Case {
    std::string name;
    std::vector<cv::Instruction> program;
    std::string reason;
  };
  std::vector<cv::Instruction> long_program(65, instruction(1));
  std::vector<cv::Instruction> property_at_3(6, instruction(1));
  // The odd instruction sits at index 3 of six, and the refusal must name that index:
  // "property@3".
  property_at_3[3] = instruction(2);
  const std::vector<Case> cases{{"65 instructions", long_program, "instruction-limit:65"},
                                {"property at 3", property_at_3, "unsupported-opcode:property@3"}};
  std::uint64_t identity = 100;
  for (const Case& c : cases) {
    auto& slot = add_slot({}, nullptr);
    const auto before = compilations();
    // The cases run under identities 101 and 102, so the second can't pick up the refusal stored
    // for the first.
    ++identity;
    // The second pass stands for the next image: it must meet the stored refusal and succeed
    // without adding another.
    for (int image = 0; image < 2; ++image) {
      ASSERT_TRUE(settle_with(slot, c.program, identity).ok()) << c.name;
    }
    EXPECT_EQ(compilations(), before) << c.name;
    for (std::size_t f = 0; f < kPipelineFamilies.size(); ++f) {
      // A default slot is an opaque spacefill, which requests families 0, 8 and 11. These get
      // their keys even though the program is refused; the cache then tells why no pipeline is
      // behind them.
      const bool requested = f == 0 || f == 8 || f == 11;
      EXPECT_EQ(slot.specializations[f].form, requested ? kSpecializedForm : kNoSpecialization)
          << c.name << " " << f;
      if (!requested) continue;
      EXPECT_EQ(slot.specializations[f], key(f, identity)) << c.name;
      EXPECT_EQ(not_compiled(key(f, identity)), (std::pair<int, std::string>{1, c.reason}))
          << c.name << " " << kPipelineFamilies[f];
    }
  }
  // Two programs times three families gives six. Settling each program twice would give twelve if
  // refusals were stored again.
  EXPECT_EQ(scene->pipelines.not_compiled_count(), 6u);
  EXPECT_EQ(scene->pipelines.compiled_count(), 0u);
  EXPECT_EQ(scene->pipelines.use_counter(), 0u) << "refusals stamp nothing";
}

// Translucency alone empties the request here: both slots are drawn, have atoms and carry a valid
// program.
TEST_F(SpecializationOnDevice, TranslucentSlotsRequestNothing) {
  add_slot({K::Spacefill, 0, 10, 0, 1}, colour_program(0.1f));
  add_slot({K::Surface, 0, 10, 0, 1}, colour_program(0.1f));
  const auto before = compilations();
  ASSERT_TRUE(settle().ok());
  for (const auto& s : scene->slots) {
    for (const SpecializationKey& k : s.specializations) EXPECT_EQ(k.form, kNoSpecialization);
  }
  EXPECT_EQ(compilations(), before);
}

TEST_F(SpecializationOnDevice, TheInputZeroSpherePipelineCompilesOnceAndIsShared) {
  EXPECT_EQ(not_compiled(key(0, 5)), (std::pair<int, std::string>{3, "not-compiled"}))
      << "an empty cache";
  const auto program = colour_program(0.3f);
  const std::uint64_t identity = program->fingerprint();
  add_slot({}, program);
  // Built separately from the first program, so sharing has to come from the equal fingerprint and
  // not from a common pointer.
  add_slot({K::BallAndStick, 0, 10, 4}, colour_program(0.3f));  // an equal program
  const auto before = compilations();
  // The spacefill slot requests 0, 8 and 11, the ball-and-stick slot 0, 2, 8, 9 and 11. That is
  // eight requests but five distinct keys, hence five compilations.
  ASSERT_TRUE(settle().ok());
  const auto after = compilations();
  // The sphere, bond, sphere-shadow and bond-shadow families and the traced
  // occlusion of the full quality levels, each once.
  EXPECT_EQ(after.shader_modules, before.shader_modules + 5);
  EXPECT_EQ(after.pipelines, before.pipelines + 5);
  for (const std::size_t family : {0u, 2u, 8u, 9u, 11u}) {
    SCOPED_TRACE(kPipelineFamilies[family]);
    const auto resolved = scene->pipelines.resolve(key(family, identity));
    ASSERT_TRUE(std::holds_alternative<Cache::Compiled>(resolved));
    EXPECT_TRUE(std::get<Cache::Compiled>(resolved).entry->pipeline.is_render());
  }
  const auto resolved = scene->pipelines.resolve(key(0, identity));
  for (const auto& s : scene->slots) {
    EXPECT_EQ(s.specializations[0], key(0, identity));
    EXPECT_EQ(s.specializations[8], key(8, identity));
    EXPECT_EQ(s.specializations[kAmbientOcclusionFamily], key(kAmbientOcclusionFamily, identity));
  }
  // Families without a base pipeline keep their keys unresolved.
  EXPECT_EQ(scene->slots[1].specializations[2], key(2, identity));
  // No slot here is a surface, so family 6 was not requested under this identity and has no
  // record.
  EXPECT_EQ(not_compiled(key(6, identity)), (std::pair<int, std::string>{3, "not-compiled"}));
  EXPECT_EQ(scene->pipelines.compiled_count(), 5u);
  // A later image only stamps the entry.
  const std::uint64_t stamp = std::get<Cache::Compiled>(resolved).entry->last_use;
  ASSERT_TRUE(settle().ok());
  EXPECT_EQ(compilations(), after);
  EXPECT_GT(std::get<Cache::Compiled>(scene->pipelines.resolve(key(0, identity)))
                .entry->last_use,
            stamp);
  ASSERT_TRUE(device().device.errors()->check().ok());

  // The input-0 program itself, through the slot step.
  auto& slot = add_slot({}, nullptr);
  // This goes through settle_with under identity 11, so the key is new to the cache and the
  // program is compiled rather than shared with the two slots above.
  ASSERT_TRUE(settle_with(slot, {instruction(1, 0.0f)}, 11).ok());
  EXPECT_TRUE(scene->pipelines.is_compiled(key(0, 11)));
}

TEST_F(SpecializationOnDevice, SurfaceSlotsCompileTheirUnionOrFieldFamily) {
  const auto program = colour_program(0.6f);
  const std::uint64_t identity = program->fingerprint();
  // Resident enough to be drawn: surface data and a group.
  const auto layout = device().device.create_bind_group_layout({"empty", {}});
  // Flag 0 selects kSurfaceFamily and flag 4 kGridSurfaceFamily. Both slots share one program, so
  // their keys differ by family name while the identity is the same.
  for (const std::uint8_t flags : {0, 4}) {
    auto& slot = add_slot({K::Surface, flags}, program);
    // The request rules look at whether surface data is present and nothing is drawn here, so any
    // live buffer of the scene will do.
    slot.surface_data = &scene->frame_uniforms;
    slot.draw_bind_group.emplace(
        device().device.create_bind_group({"empty", std::cref(layout), {}}));
  }
  ASSERT_TRUE(settle().ok());
  for (const std::size_t family : {kSurfaceFamily, kGridSurfaceFamily}) {
    SCOPED_TRACE(kPipelineFamilies[family]);
    const auto resolved = scene->pipelines.resolve(key(family, identity));
    ASSERT_TRUE(std::holds_alternative<Cache::Compiled>(resolved))
        << not_compiled(key(family, identity)).second;
    EXPECT_TRUE(std::get<Cache::Compiled>(resolved).entry->pipeline.is_render());
  }
  EXPECT_EQ(scene->slots[0].specializations[kSurfaceFamily], key(kSurfaceFamily, identity));
  EXPECT_EQ(scene->slots[1].specializations[kGridSurfaceFamily], key(kGridSurfaceFamily, identity));
  EXPECT_TRUE(device().device.errors()->check().ok());
}

TEST_F(SpecializationOnDevice, AtCapacityTheLeastRecentlyUsedEntryIsEvicted) {
  // Beads compile two families per program, their spheres and the spheres'
  // shadows, and no traced occlusion. Room for two programs.
  scene->pipelines = Cache(4);
  auto& slot = add_slot({K::Beads}, nullptr);
  // The three programs differ in data[0] and are settled under identities 1, 2 and 3.
  const std::vector<cv::Instruction> a{instruction(1, 0.0f)};
  const std::vector<cv::Instruction> b{instruction(1, 3.0f)};
  const std::vector<cv::Instruction> c{instruction(1, 4.0f)};
  ASSERT_TRUE(settle_with(slot, a, 1).ok());
  ASSERT_TRUE(settle_with(slot, b, 2).ok());
  ASSERT_TRUE(settle_with(slot, a, 1).ok());  // a is used again: b is the oldest
  // Taken after a's second settle, so the difference of 2 below is c's sphere and shadow pipelines
  // alone.
  const auto before = compilations();
  ASSERT_TRUE(settle_with(slot, c, 3).ok());
  EXPECT_EQ(compilations().pipelines, before.pipelines + 2);
  // Programs a and b fill the four places. Adding c's two entries drives out both of b's, leaving
  // identities 1 and 3 with two families each. The count stays at the capacity.
  EXPECT_EQ(scene->pipelines.compiled_count(), 4u);
  for (const std::size_t family : {0u, 8u}) {
    SCOPED_TRACE(kPipelineFamilies[family]);
    EXPECT_TRUE(scene->pipelines.is_compiled(key(family, 1)));
    EXPECT_FALSE(scene->pipelines.is_compiled(key(family, 2)));
    EXPECT_TRUE(scene->pipelines.is_compiled(key(family, 3)));
  }
}

// An error already waiting on the device must not be blamed on the key being compiled. It is
// returned to the caller, and the key stays without a record so that the next image can try it.
TEST_F(SpecializationOnDevice, APendingDeviceErrorIsReturnedAndTheKeyIsTriedAgain) {
  auto& opened = device();
  auto buffer = webgpu::testing::make_buffer(
      opened.device, 16, webgpu::BufferUsage::COPY_DST | webgpu::BufferUsage::STORAGE, "small");
  const std::array<std::byte, 16> bytes{};
  // The buffer holds 16 bytes and the write starts at 64. WebGPU reports this through the device's
  // error handling, not from the call, so it is still pending when the settle begins.
  opened.queue.write_buffer(buffer, 64, bytes);  // beyond the buffer's end
  auto& slot = add_slot({}, nullptr);
  const std::vector<cv::Instruction> program{instruction(1, 0.0f)};
  auto settled = settle_with(slot, program, 21);
  ASSERT_FALSE(settled.ok());
  EXPECT_EQ(settled.error().kind(), RenderError::Kind::Gpu);
  // rfind with position 0 can match at the start alone, so this tests for a prefix and leaves the
  // driver's own wording open.
  EXPECT_EQ(settled.error().text().rfind("GPU runtime operation failed: ", 0), 0u)
      << settled.error().text();
  EXPECT_FALSE(scene->pipelines.is_compiled(key(0, 21)));
  // A recorded failure would block the key for good, as the broken-base test shows. Here neither a
  // pipeline nor a failure may be stored.
  EXPECT_FALSE(scene->pipelines.is_not_compiled(key(0, 21)));
  // The first settle has consumed the pending error, so the same call now succeeds and compiles.
  ASSERT_TRUE(settle_with(slot, program, 21).ok());
  EXPECT_TRUE(scene->pipelines.is_compiled(key(0, 21)));
}

TEST_F(SpecializationOnDevice, ABrokenBaseIsRecordedAsACompilationFailureAndNotRetried) {
  std::string broken(bases[0].base_source);
  const std::string line = "  return sphere_opaque(in, ray, sphere_resolve(in, ray));";
  // Guards the replacement: if the base's wording changes, the test stops here instead of calling
  // replace with npos, which throws.
  ASSERT_NE(broken.find(line), std::string::npos);
  // The edit leaves the text well formed but passes a plain number where the resolved sphere is
  // expected, so the shader compiler has to reject it.
  broken.replace(broken.find(line), line.size(), "  return sphere_opaque(in, ray, 0.5);");
  SpecializationBase base = bases[0];
  base.base_source = broken;
  const std::array<SpecializationBase, 1> broken_bases{base};
  // bases now views this local array, whose base_source comes from the local string broken. Both
  // must stay in scope until the last settle.
  bases = broken_bases;
  auto& slot = add_slot({}, nullptr);
  const std::vector<cv::Instruction> program{instruction(1, 0.0f)};
  // The settle itself succeeds: a shader that doesn't compile is recorded under its key and
  // doesn't fail the image.
  ASSERT_TRUE(settle_with(slot, program, 31).ok());
  const auto [outcome, reason] = not_compiled(key(0, 31));
  EXPECT_EQ(outcome, 2);
  EXPECT_EQ(reason.rfind("shader compilation failed in \"sphere impostors generated\": ", 0), 0u)
      << reason;
  const auto before = compilations();
  ASSERT_TRUE(settle_with(slot, program, 31).ok());
  EXPECT_EQ(compilations(), before) << "not retried";
  EXPECT_EQ(not_compiled(key(0, 31)).second, reason);
  // The compile error must have been consumed with the key; left on the device, it would surface
  // in a later, unrelated operation.
  EXPECT_TRUE(device().device.errors()->check().ok());
}

// One compile against the lookup of a compiled key, the times printed for
// the record: a lookup is cheaper than a compile because it compiles nothing,
// which the device's counts show however busy the machine is.
TEST_F(SpecializationOnDevice, CompileAndLookupTimes) {
  auto& slot = add_slot({}, nullptr);
  const std::vector<cv::Instruction> program{instruction(1, 0.0f)};
  const auto before = compilations();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(settle_with(slot, program, 41).ok());
  const auto compiled = std::chrono::steady_clock::now();
  const auto after_compile = compilations();
  // Averaging over a thousand settles evens out the clock's resolution. The figure covers the
  // whole slot step with its request rules, not just the cache lookup.
  constexpr int kLookups = 1000;
  for (int i = 0; i < kLookups; ++i) ASSERT_TRUE(settle_with(slot, program, 41).ok());
  const auto looked_up = std::chrono::steady_clock::now();
  const double compile_ms = std::chrono::duration<double, std::milli>(compiled - start).count();
  const double lookup_us =
      std::chrono::duration<double, std::micro>(looked_up - compiled).count() / kLookups;
  std::printf("specialisation: one compile %.2f ms, one settled lookup %.3f us\n", compile_ms,
              lookup_us);
  // The times are printed and never asserted. The checks rest on the counts: they rise during the
  // first settle and stay put through the thousand that follow.
  EXPECT_GT(after_compile.shader_modules, before.shader_modules);
  EXPECT_GT(after_compile.pipelines, before.pipelines);
  EXPECT_EQ(compilations(), after_compile) << "a lookup compiles nothing";
}

}  // namespace
}  // namespace vexora::render::specialization_test
