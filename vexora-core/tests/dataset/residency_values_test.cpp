/*
 * Pins the exact debug text of the dataset's id, row and footprint values and of two enumerations,
 * so a change in wording, field order or enumerator order shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "vexora/core/dataset/chunk_footprint.hpp"
#include "vexora/core/dataset/ids.hpp"
#include "vexora/core/dataset/residency_phase.hpp"
#include "vexora/core/scene/entity_kind.hpp"

namespace vexora::core {
namespace {

TEST(ResidencyValues, DebugFormsNameTheTypeAndItsFields) {
  EXPECT_EQ(debug_text(DatasetId{4}), "DatasetId(4)");
  // The largest 64-bit value would print differently if it were narrowed or treated as signed.
  EXPECT_EQ(debug_text(LogicalRow{18446744073709551615u}), "LogicalRow(18446744073709551615)");
  EXPECT_EQ(debug_text(ChunkFootprint{1, 22, 333, 4444}),
            "ChunkFootprint { source_bytes: 1, host_bytes: 22, staging_bytes: 333, "
            "gpu_bytes: 4444 }");
}

TEST(ResidencyValues, EnumerationsPrintTheirNamesInOrder) {
  const char* phases[] = {"Absent", "Requested", "ReadyCpu", "Uploading", "Resident"};
  for (int i = 0; i < 5; ++i) {
    // Casting the index ties each name to its numeric value, so inserting or reordering
    // enumerators breaks the match.
    EXPECT_EQ(debug_text(static_cast<ResidencyPhase>(i)), phases[i]);
  }
  const char* kinds[] = {
      "Atom",  "Bond",        "Edge",  "Label",    "Primitive",    "Mesh",    "LigandPoseBatch",
      "Guide", "DynamicBond", "Point", "Instance", "TemplatePart", "Relation"};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(debug_text(static_cast<EntityKind>(i)), kinds[i]);
  }
}

}  // namespace
}  // namespace vexora::core
