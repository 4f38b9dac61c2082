// Searches over a million atoms stream their pairs: memory stays
// proportional to the atoms, never to the pairs (a 20 Å search over all
// atoms has hundreds of millions of them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "planning/structure_fixture.hpp"
#include "real_files/mmcif_fixture.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix::spatial {
namespace {

using core::AtomSelection;
using query::SpatialRequest;

// The tiled test structure of a million atoms, made once per machine.
std::string big_cif() {
  const auto path = std::filesystem::temp_directory_path() / "trevanix-spatial-big-1000000.cif";
  if (!std::filesystem::exists(path)) {
    const std::string tmp = path.string() + ".part";
    const std::string command = "python3 " + std::string(VX_TESTDATA_DIR) +
                                "/../tools/make-big-cif.py --atoms 1000000 -o " + tmp +
                                " > /dev/null";
    if (std::system(command.c_str()) != 0) {
      return "";
    }
    std::filesystem::rename(tmp, path);
  }
  return path.string();
}

// Peak resident memory since the last reset, in bytes (Linux).
std::uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

// Lowers the recorded peak to the current resident size, so the next peak
// belongs to what runs after it.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::uint64_t current_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

constexpr std::uint64_t kAllowance = 256ULL * 1024 * 1024;

TEST(BigStructureMemory, DistanceSearchesStayWithinAQuarterGigabyte) {
  const std::string path = big_cif();
  ASSERT_FALSE(path.empty()) << "could not make the million-atom file";
  const auto read = testing_fixture::read_mmcif_coordinates(path);
  ASSERT_TRUE(read.has_value());
  ASSERT_GE(read->positions.size(), 1000000U);
  std::vector<std::uint32_t> waters;
  for (std::uint32_t i = 0; i < read->residue_names.size(); ++i) {
    if (read->residue_names[i] == "HOH") {
      waters.push_back(i);
    }
  }
  const auto n = static_cast<std::uint32_t>(read->positions.size());
  const core::Structure structure = testing_fixture::structure_of(read->positions);
  const AtomSelection all = AtomSelection::all(n);
  const AtomSelection water = AtomSelection::from_sorted(waters);
  const AtomSelection rest = all.difference(water);
  // The automatic choice for the waters is the kd-tree: Q < T / 8.
  ASSERT_LT(water.len(), rest.len() / 8);
  ASSERT_GT(water.len(), SpatialPolicy{}.brute_force_pair_limit / rest.len());

  core::ExecutionContext context;
  ASSERT_TRUE(reset_peak_rss());
  const std::uint64_t before = current_rss();
  AtomSelection iso_kd;
  {
    SpatialPolicy kd;
    kd.backend = SpatialBackend::KdTree;
    const StructureSpatial spatial(structure, context, std::nullopt, kd);
    auto within_all =
        spatial.resolve(SpatialRequest{SpatialRequest::Within{true, 20.0F, all, all}});
    ASSERT_TRUE(within_all) << testing_fixture::finding_text(within_all.error());
    EXPECT_EQ(within_all->len(), n);
  }
  {
    const StructureSpatial spatial(structure, context, std::nullopt);
    auto near_water =
        spatial.resolve(SpatialRequest{SpatialRequest::Within{false, 20.0F, water, rest}});
    ASSERT_TRUE(near_water) << testing_fixture::finding_text(near_water.error());
    EXPECT_GT(near_water->len(), 0U);
    auto iso = spatial.resolve(SpatialRequest{SpatialRequest::IsoLayer{3.2F, 20.0F, water, rest}});
    ASSERT_TRUE(iso) << testing_fixture::finding_text(iso.error());
    iso_kd = *iso;
  }
  const std::uint64_t peak = peak_rss();
  EXPECT_LT(peak - before, kAllowance) << "peak " << peak << " from " << before;

  SpatialPolicy cells;
  cells.backend = SpatialBackend::CellList;
  const StructureSpatial spatial(structure, context, std::nullopt, cells);
  auto iso_cells =
      spatial.resolve(SpatialRequest{SpatialRequest::IsoLayer{3.2F, 20.0F, water, rest}});
  ASSERT_TRUE(iso_cells);
  EXPECT_GT(iso_kd.len(), 0U);
  EXPECT_EQ(testing_fixture::ids(iso_kd), testing_fixture::ids(*iso_cells));
}

}  // namespace
}  // namespace trevanix::spatial
