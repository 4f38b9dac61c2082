/*
 * Checks RowDomain, a tagged handle that says which table a row belongs to. The debug text must
 * name both the table and the handle, and the ordering must let domains serve as map keys without
 * mixing tables that share a handle type. The accessors return a handle when the table matches and
 * nothing otherwise.
 */
#include "vexora/core/scene/rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vexora::core {
namespace {

TEST(RowDomain, DebugTextNamesTheVariantAndItsHandle) {
  const struct {
    RowDomain domain;
    const char* text;
  } cases[] = {
      {RowDomain::atoms(StructureHandle{{1, 0}}),
       "Atoms(StructureHandle(RawHandle { index: 1, generation: 0 }))"},
      {RowDomain::points(PointBatchHandle{{2, 5}}),
       "Points(PointBatchHandle(RawHandle { index: 2, generation: 5 }))"},
      {RowDomain::instances(InstanceBatchHandle{{0, 1}}),
       "Instances(InstanceBatchHandle(RawHandle { index: 0, generation: 1 }))"},
      {RowDomain::template_parts(InstanceBatchHandle{{0, 1}}),
       "TemplateParts(InstanceBatchHandle(RawHandle { index: 0, generation: 1 }))"},
      {RowDomain::relations(RelationBatchHandle{{7, 0}}),
       "Relations(RelationBatchHandle(RawHandle { index: 7, generation: 0 }))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.domain), c.text);
}

TEST(RowDomain, KeysOrderByVariantThenHandleAndKeepTheirTables) {
  const auto h = InstanceBatchHandle{{3, 0}};
  // Same handle, different tables: distinct keys.
  std::map<RowDomain, int> visuals;
  // Keys go in out of order. Sorted iteration must put atoms first, index 2 before index 9, then
  // instances, then template parts, which reads back as -1, 0, 1, 2.
  visuals[RowDomain::instances(h)] = 1;
  visuals[RowDomain::template_parts(h)] = 2;
  visuals[RowDomain::atoms(StructureHandle{{9, 9}})] = 0;
  visuals[RowDomain::atoms(StructureHandle{{2, 0}})] = -1;
  ASSERT_EQ(visuals.size(), 4u);
  auto it = visuals.begin();
  EXPECT_EQ(it->second, -1);
  EXPECT_EQ((++it)->second, 0);
  EXPECT_EQ((++it)->second, 1);
  EXPECT_EQ((++it)->second, 2);

  EXPECT_EQ(RowDomain::template_parts(h).instance_batch(), h);
  // The table is checked before the handle is given out, so a domain is not read as a structure by
  // accident.
  EXPECT_FALSE(RowDomain::template_parts(h).structure().has_value());
  EXPECT_FALSE(RowDomain::atoms(StructureHandle{}).relation_batch().has_value());
}

}  // namespace
}  // namespace vexora::core
