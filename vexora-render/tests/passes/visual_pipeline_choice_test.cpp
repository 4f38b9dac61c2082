// The pipeline choice of a visual-program family, over pipelines that are
// plain numbers: base, entity and fragment members, and the specialised
// pipelines a cache holds.
#include "vexora/render/passes/visual_pipeline_choice.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vexora::render::visual_pipeline_choice_test {
namespace {

using Cache = SpecializedPipelines<int>;

constexpr std::array<int, 3> kMembers{100, 101, 102};
constexpr int kSpecialised = 7;

SpecializationKey key(std::uint64_t identity, std::uint8_t form = kSpecializedForm) {
  return {"sphere", identity, form};
}

TEST(VisualPipelineChoice, FragmentProgramsTakeTheirCompiledPipelineElseTheFragmentMember) {
  Cache cache(4);
  cache.insert_compiled(key(1), kSpecialised, 1);
  cache.record_not_compiled(key(2), 1, "instruction-limit:65");
  // A key without a specialisation must never be looked up: a pipeline
  // filed under such a key would otherwise be chosen.
  cache.insert_compiled(key(3, kNoSpecialization), kSpecialised, 1);
  namespace s = slot_shading;
  struct Case {
    std::string name;
    std::uint8_t shading;
    SpecializationKey key;
    int want;
  };
  const std::vector<Case> cases{
      {"no program", 0, key(1), 100},
      {"clipped, no program", s::kClipped, key(1), 100},
      {"entity program", s::kVisualProgram, key(1), 101},
      {"entity program with a compiled key", s::kVisualProgram | s::kWireBonds, key(1), 101},
      {"fragment program, compiled", s::kVisualProgram | s::kFragmentProgram, key(1),
       kSpecialised},
      {"fragment bit alone, compiled", s::kFragmentProgram, key(1), kSpecialised},
      {"fragment program, refused", s::kVisualProgram | s::kFragmentProgram, key(2), 102},
      {"fragment program, still compiling", s::kVisualProgram | s::kFragmentProgram, key(9),
       102},
      {"fragment program, no specialisation",
       s::kVisualProgram | s::kFragmentProgram, key(3, kNoSpecialization), 102},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_visual_pipeline(kMembers, c.shading, c.key, cache), c.want) << c.name;
    const int member = choose_visual_member(kMembers, c.shading);
    EXPECT_EQ(member, c.want == kSpecialised ? 102 : c.want) << c.name;
  }
  EXPECT_EQ(cache.use_counter(), 0u) << "choosing stamps nothing";
}

}  // namespace
}  // namespace vexora::render::visual_pipeline_choice_test
