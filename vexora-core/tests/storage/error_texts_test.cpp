// Every variant's display text against the golden table of expected texts
// (tests/golden/error_texts.tsv), written out by hand so that a change of a
// text in the code shows as a difference here.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vexora/core/dataset/error.hpp"
#include "vexora/core/representation/kind.hpp"
#include "vexora/core/storage/error.hpp"

namespace vexora::core {
namespace {

// Splits each line at its first tab, so an expected text may hold further tabs but no raw line
// break. A file that cannot be opened gives an empty map and no failure here, so the caller has to
// test for emptiness.
std::map<std::string, std::string> read_golden() {
  std::ifstream in(std::string(VX_TEST_SOURCE_DIR) + "/golden/error_texts.tsv");
  std::map<std::string, std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    // A key cannot begin with '#', because such a line is dropped before it is split.
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      // ADD_FAILURE fails the test but lets the loop go on, so one run reports each malformed
      // line.
      ADD_FAILURE() << "malformed golden line: " << line;
      continue;
    }
    // emplace keeps the first text of a repeated key and returns false in second. Plain assignment
    // would let the later line win unnoticed.
    const bool fresh = rows.emplace(line.substr(0, tab), line.substr(tab + 1)).second;
    EXPECT_TRUE(fresh) << "repeated golden case " << line.substr(0, tab);
  }
  return rows;
}

// Pairs a golden key with the error that must produce its text. A key gets a suffix where one
// variant has several texts, as with the four SurfaceComponent rows. A new variant needs a row
// here, a golden line and a higher count in the test below.
std::vector<std::pair<std::string, CoreError>> core_cases() {
  using E = CoreError;
  // Some arguments are chosen to strain the formatting: 5000000000 does not fit in 32 bits, so a
  // narrowed value would show. The quote, backslash and line break for AbsentAnnotation test
  // special characters. Since a golden text is a single line, the line break case can match only
  // if text() keeps it on one line.
  std::vector<std::pair<std::string, CoreError>> cases = {
      {"CoreError/SurfaceComponent/0", E::surface_threshold_not_finite("probe")},
      {"CoreError/SurfaceComponent/1", E::surface_threshold_not_positive("probe")},
      {"CoreError/SurfaceComponent/2", E::surface_voxel_threshold_zero()},
      {"CoreError/SurfaceComponent/3", E::surface_maximum_zero()},
      {"CoreError/GpuLimit", E::gpu_limit("BVH node table", 5000000000u, 536870911u)},
      {"CoreError/StructureRead", E::structure_read("bad header")},
      {"CoreError/StructureRead/from-dataset",
       E::structure_read(DatasetError::too_many_rows("chain"))},
      {"CoreError/AbsentAnnotation", E::absent_annotation("a\"b\\c")},
      {"CoreError/AbsentAnnotation/newline", E::absent_annotation("x\ny")},
      {"CoreError/InvalidDensityVolume", E::invalid_density_volume("grid is empty")},
      {"CoreError/InvalidClipping", E::invalid_clipping("plane normal is zero")},
      {"CoreError/InvalidSelection", E::invalid_selection("Trevanix query evaluation failed")},
      {"CoreError/InvalidInteraction", E::invalid_interaction("endpoints coincide")},
      {"CoreError/InvalidTrajectorySegment",
       E::invalid_trajectory_segment("trajectory atom count must match the placed topology")},
      {"CoreError/InvalidPropertyMapping",
       E::invalid_property_mapping(
           "atom property length must equal the owning structure atom count")},
      {"CoreError/InvalidAttributeColumn", E::invalid_attribute_column("column is empty")},
      {"CoreError/InvalidGenericBatch", E::invalid_generic_batch("batch is empty")},
      {"CoreError/InvalidAnnotation", E::invalid_annotation("anchor is missing")},
      {"CoreError/InvalidMesh", E::invalid_mesh("index out of range")},
      {"CoreError/InvalidEnsemble", E::invalid_ensemble("no members")},
      {"CoreError/InvalidStructuralDifference",
       E::invalid_structural_difference("atom counts differ")},
      {"CoreError/InvalidSegmentation", E::invalid_segmentation("labels are missing")},
      {"CoreError/InvalidSceneDescription", E::invalid_scene_description("unknown structure 4")},
      {"CoreError/InvalidPrimitive", E::invalid_primitive("radius is negative")},
      {"CoreError/InvalidScreenOverlay", E::invalid_screen_overlay("size is zero")},
      {"CoreError/InvalidTimeline", E::invalid_timeline("keys are unordered")},
      {"CoreError/InvalidVisualProgram", E::invalid_visual_program("x")},
      {"CoreError/EmptySelection", E::empty_selection()},
      {"CoreError/StaleHandle", E::stale_handle()},
  };
  // The cast relies on the kinds being numbered from 0 without gaps. A kind added within the count
  // gets its case here by itself and then fails until the golden table has a line for its debug
  // text.
  for (std::size_t k = 0; k < kRepresentationKindCount; ++k) {
    const auto kind = static_cast<RepresentationKind>(k);
    cases.emplace_back("CoreError/UnavailableRepresentation/" + std::string(debug_text(kind)),
                       E::unavailable_representation(kind));
  }
  return cases;
}

std::vector<std::pair<std::string, DatasetError>> dataset_cases() {
  using E = DatasetError;
  // These are 29 rows for 27 variants, as TooManyRows appears once for each of three levels. The
  // largest 64-bit and 32-bit unsigned values, 18446744073709551615 and 4294967295, would print as
  // -1 if formatted as signed numbers.
  return {
      {"DatasetError/EmptyRowSpan", E::empty_row_span()},
      {"DatasetError/RowSpanOverflow", E::row_span_overflow()},
      {"DatasetError/RowOutsideChunk", E::row_outside_chunk(18446744073709551615u, 3)},
      {"DatasetError/DuplicateChunk", E::duplicate_chunk(12)},
      {"DatasetError/AbsentParent", E::absent_parent(5, 4)},
      {"DatasetError/InvalidHierarchyLevel", E::invalid_hierarchy_level(6)},
      {"DatasetError/InvalidChunkBounds", E::invalid_chunk_bounds()},
      {"DatasetError/FootprintOverflow", E::footprint_overflow()},
      {"DatasetError/TooManyChunks", E::too_many_chunks()},
      {"DatasetError/MissingRootChunk", E::missing_root_chunk()},
      {"DatasetError/CompactFootprints", E::compact_footprints()},
      {"DatasetError/AbsentChunk", E::absent_chunk(9)},
      {"DatasetError/PayloadKindMismatch",
       E::payload_kind_mismatch(7, PayloadKind::Structure, PayloadKind::Mesh)},
      {"DatasetError/RowCountMismatch", E::row_count_mismatch(7, 4294967295u, 0)},
      {"DatasetError/InvalidPayload", E::invalid_payload("column length differs")},
      {"DatasetError/PayloadSizeOverflow", E::payload_size_overflow()},
      {"DatasetError/HostBytesTooSmall", E::host_bytes_too_small(2, 100, 4096)},
      {"DatasetError/NoDenseCoordinates", E::no_dense_coordinates()},
      {"DatasetError/TooManyAtoms", E::too_many_atoms()},
      {"DatasetError/TooManyRows/model", E::too_many_rows("model")},
      {"DatasetError/TooManyRows/chain", E::too_many_rows("chain")},
      {"DatasetError/TooManyRows/residue", E::too_many_rows("residue")},
      {"DatasetError/InvalidBrickShape", E::invalid_brick_shape()},
      {"DatasetError/InvalidBrickRange", E::invalid_brick_range()},
      {"DatasetError/DuplicateBrick", E::duplicate_brick()},
      {"DatasetError/InvalidLogicalVolume", E::invalid_logical_volume()},
      {"DatasetError/BrickOutsideVolume", E::brick_outside_volume()},
      {"DatasetError/VolumeSizeOverflow", E::volume_size_overflow()},
      {"DatasetError/DirtyGenerationExhausted", E::dirty_generation_exhausted()},
  };
}

// Compares in both directions: each case made by the code must have a golden text, and each golden
// key must have been used by a case. The sets of kinds catch a variant that is absent from both
// sides, which the key comparison alone cannot see.
TEST(ErrorTexts, EveryVariantMatchesTheGoldenTable) {
  const auto golden = read_golden();
  // Stops the test at once, since otherwise each case would add its own failure for the same lost
  // file.
  ASSERT_FALSE(golden.empty()) << "golden table missing";
  std::set<std::string> checked;
  // The key is recorded before the lookup, so a case without a golden text still takes part in the
  // check for repeated keys. The early return keeps the end iterator from being dereferenced.
  auto check = [&](const std::string& key, const std::string& text) {
    EXPECT_TRUE(checked.insert(key).second) << "case listed twice: " << key;
    const auto it = golden.find(key);
    if (it == golden.end()) {
      ADD_FAILURE() << "no golden text for " << key;
      return;
    }
    EXPECT_EQ(text, it->second) << key;
  };

  std::set<CoreError::Kind> core_kinds;
  std::set<CoreError::SurfaceCase> surface_cases;
  for (const auto& [key, error] : core_cases()) {
    check(key, error.text());
    core_kinds.insert(error.kind());
    // The surface case is asked for only when the kind is SurfaceComponent, the one kind that is
    // divided further here.
    if (error.kind() == CoreError::Kind::SurfaceComponent) {
      surface_cases.insert(error.surface_case());
    }
  }
  std::set<DatasetError::Kind> dataset_kinds;
  for (const auto& [key, error] : dataset_cases()) {
    check(key, error.text());
    dataset_kinds.insert(error.kind());
  }
  // Covers the values 0 to 11. The bound is a literal, so a further payload kind is tested only
  // once it is raised.
  for (int k = 0; k < 12; ++k) {
    check("PayloadKind/" + std::to_string(k), std::string(debug_text(static_cast<PayloadKind>(k))));
  }

  // Every variant is covered, and the golden table holds no case the code lacks.
  EXPECT_EQ(core_kinds.size(), 25u);
  // The four surface cases share one kind, so the count of kinds above would stay at 25 if one of
  // them were dropped.
  EXPECT_EQ(surface_cases.size(), 4u);
  EXPECT_EQ(dataset_kinds.size(), 27u);
  // A golden line whose case was renamed or removed shows up here, because its key was never put
  // into checked.
  for (const auto& [key, text] : golden) EXPECT_EQ(checked.count(key), 1u) << "unchecked " << key;
}

// Pins the numeric values at chosen points of both enums. The last tags, 24 and 26, agree with 25
// and 27 kinds counted from 0. An enumerator inserted ahead of a pinned one shifts its number and
// fails here.
TEST(ErrorTexts, TagsFollowTheTableOrder) {
  EXPECT_EQ(static_cast<int>(CoreError::surface_maximum_zero().kind()), 0);
  EXPECT_EQ(static_cast<int>(CoreError::invalid_visual_program("").kind()), 21);
  EXPECT_EQ(static_cast<int>(
                CoreError::unavailable_representation(RepresentationKind::Points).kind()),
            24);
  EXPECT_EQ(static_cast<int>(DatasetError::payload_kind_mismatch(0, PayloadKind::Attribute,
                                                                 PayloadKind::Proxy)
                                 .kind()),
            12);
  EXPECT_EQ(static_cast<int>(DatasetError::dirty_generation_exhausted().kind()), 26);
}

TEST(ErrorTexts, VisualProgramErrorKeepsItsWholeText) {
  // Colons, quotes and line breaks of the builder's text pass through unchanged.
  const std::string text = "opcode 3: \"bad\" operand\nat 12";
  EXPECT_EQ(CoreError::invalid_visual_program(text).text(), "invalid visual program: " + text);
}

// The expected text is built from dataset.text(), so this test checks only the prefix and the
// wrapping. The wording of the dataset error itself is held by the golden table.
TEST(ErrorTexts, DatasetErrorBecomesStructureReadWithItsText) {
  const auto dataset = DatasetError::host_bytes_too_small(1, 2, 3);
  const auto core = CoreError::structure_read(dataset);
  EXPECT_EQ(core.kind(), CoreError::Kind::StructureRead);
  EXPECT_EQ(core.text(), "structure could not be read: " + dataset.text());
}

}  // namespace
}  // namespace vexora::core
