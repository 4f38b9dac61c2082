/*
 * Exercises a cache that answers a lookup by family, identity and form with either a compiled
 * pipeline or a not-compiled outcome and reason. Lookups through resolve leave recency alone, so
 * the tests age entries explicitly by passing a use number to insert_compiled or mark_used. Each
 * fake pipeline holds an integer, which lets a test tell which insertion a lookup returned.
 */
#include "vexora/render/engine/pipeline_cache.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vexora::render::pipeline_cache_test {
namespace {

// Move-only, like a real pipeline handle.
using FakePipeline = std::unique_ptr<int>;
using Cache = SpecializedPipelines<FakePipeline>;

SpecializationKey key(std::string_view family, std::uint64_t identity,
                      std::uint8_t form = kSpecializedForm) {
  return SpecializationKey{std::string(family), identity, form};
}

// Returns -1 for a key that has no compiled pipeline, so ids stored by the tests must never be -1.
int compiled_id(const Cache& cache, const SpecializationKey& k) {
  auto r = cache.resolve(k);
  const auto* c = std::get_if<Cache::Compiled>(&r);
  return c != nullptr ? *c->entry->pipeline : -1;
}

TEST(SpecializedPipelines, EmptyCacheResolvesNotCompiled) {
  const Cache cache(64);
  for (std::string_view family : kPipelineFamilies) {
    for (std::uint8_t form : {kSpecializedForm, kNoSpecialization}) {
      auto r = cache.resolve(key(family, 7, form));
      const auto* n = std::get_if<Cache::NotCompiled>(&r);
      ASSERT_NE(n, nullptr) << family;
      // Outcome 3 with this reason is the answer when nothing was recorded for the key.
      EXPECT_EQ(n->outcome, 3);
      EXPECT_EQ(n->reason, "not-compiled");
    }
  }
}

TEST(SpecializedPipelines, FormAndFamilyLengthMakeDistinctKeys) {
  Cache cache(64);
  cache.insert_compiled(key("sphere", 7), std::make_unique<int>(1), 1);
  EXPECT_EQ(compiled_id(cache, key("sphere", 7)), 1);
  EXPECT_EQ(compiled_id(cache, key("sphere", 7, kNoSpecialization)), -1);
  // "sphere" is a prefix of "sphere_clipped", so a comparison that stopped at the shorter name
  // would wrongly hit here.
  EXPECT_EQ(compiled_id(cache, key("sphere_clipped", 7)), -1);
  EXPECT_EQ(compiled_id(cache, key("sphere", 8)), -1);
  EXPECT_NE(key("sphere", 7), key("sphere_clipped", 7));
  EXPECT_NE(key("sphere", 7), key("sphere", 7, kNoSpecialization));
}

TEST(SpecializedPipelines, CompiledWinsAndResolveChangesNothing) {
  Cache cache(64);
  EXPECT_TRUE(cache.record_not_compiled(key("bond", 1), 1, "instruction-limit:65"));
  // The first record for a key stays: the second call returns false, and outcome 1 is still what
  // resolve reports.
  EXPECT_FALSE(cache.record_not_compiled(key("bond", 1), 2, "other"));
  auto r = cache.resolve(key("bond", 1));
  ASSERT_TRUE(std::holds_alternative<Cache::NotCompiled>(r));
  EXPECT_EQ(std::get<Cache::NotCompiled>(r).outcome, 1);
  EXPECT_EQ(std::get<Cache::NotCompiled>(r).reason, "instruction-limit:65");

  cache.insert_compiled(key("bond", 1), std::make_unique<int>(5), 4);
  EXPECT_EQ(compiled_id(cache, key("bond", 1)), 5);
  auto again = cache.resolve(key("bond", 1));
  // Still the 4 given at insertion, although two lookups came in between. The earlier failure
  // record also remains counted; the compiled entry merely outranks it.
  EXPECT_EQ(std::get<Cache::Compiled>(again).entry->last_use, 4u);
  EXPECT_EQ(cache.use_counter(), 0u);
  EXPECT_EQ(cache.not_compiled_count(), 1u);
}

TEST(SpecializedPipelines, AtCapacityEvictsLeastRecentlyUsed) {
  Cache cache(2);
  cache.insert_compiled(key("sphere", 1), std::make_unique<int>(1), cache.advance_use());
  cache.insert_compiled(key("sphere", 2), std::make_unique<int>(2), cache.advance_use());
  // Refreshing 1 leaves 2 as the oldest entry, so inserting 3 into a cache of two drops 2 rather
  // than the first one inserted.
  EXPECT_TRUE(cache.mark_used(key("sphere", 1), cache.advance_use()));
  cache.insert_compiled(key("sphere", 3), std::make_unique<int>(3), cache.advance_use());
  EXPECT_EQ(cache.compiled_count(), 2u);
  EXPECT_EQ(compiled_id(cache, key("sphere", 1)), 1);
  EXPECT_EQ(compiled_id(cache, key("sphere", 2)), -1);
  EXPECT_EQ(compiled_id(cache, key("sphere", 3)), 3);
  EXPECT_FALSE(cache.mark_used(key("sphere", 2), 9));
}

}  // namespace
}  // namespace vexora::render::pipeline_cache_test
