// Writes of many-frame ensembles: the bytes stay what they were, and the
// time grows with the number of rows, not faster.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix {
namespace {

constexpr std::uint32_t kWriteFramesAtoms = 2'500;

core::Structure base() {
  auto read = read_buffer(testing::atom_site_cif(kWriteFramesAtoms, true), std::nullopt,
                          core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << testing::texts(read.error());
  return std::move(read).value().structure;
}

// `frames` frames whose positions all differ, one model row each.
handle::Structure ensemble(const core::Structure& single, std::uint32_t frames) {
  core::StructureData data = single->clone();
  const auto chains = static_cast<std::uint32_t>(single->topology.chains.len());
  data.topology.models = core::ModelTable{};
  core::CoordinateStore::Dense store;
  for (std::uint32_t f = 0; f < frames; ++f) {
    core::CoordinateBlock block = core::CoordinateBlock::with_capacity(kWriteFramesAtoms);
    for (std::uint32_t a = 0; a < kWriteFramesAtoms; ++a) {
      const float shift = 0.001f * static_cast<float>((f * 7 + a * 13) % 997);
      block.push({3.0f * static_cast<float>(a) + shift, -shift, 0.5f * shift});
    }
    store.frames.push_back(std::move(block));
    EXPECT_TRUE(data.topology.models.push(static_cast<std::int32_t>(f + 1), chains).ok());
  }
  data.coords = core::CoordinateStore(std::move(store));
  return handle::Structure(core::Structure(std::move(data)));
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

// CPU time of this process, so that other work on a busy machine does not
// count against the write.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The fastest of three writes, in CPU seconds.
double write_seconds(const handle::Structure& structure) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const double start = cpu_seconds();
    const auto written = write_bcif(structure);
    const double took = cpu_seconds() - start;
    EXPECT_TRUE(written.ok());
    best = std::min(best, took);
  }
  return best;
}

TEST(WriteBcifFrames, ManyFramesKeepTheirBytes) {
  const core::Structure single = base();
  for (const auto& [frames, size, hash] :
       std::vector<std::tuple<std::uint32_t, std::size_t, std::uint64_t>>{
           {1, 54506, 0x53694f8e2fcdbb75ULL},
           {40, 2010998, 0x091dbaf07d6336b0ULL},
           {97, 4870137, 0x63b8f57e89ab5ee0ULL}}) {
    SCOPED_TRACE(frames);
    const auto plain = write_bcif(ensemble(single, frames));
    ASSERT_TRUE(plain.ok()) << testing::texts(plain.error());
    EXPECT_EQ(plain->size(), size);
    EXPECT_EQ(fnv1a(*plain), hash);
    // The engine's write differs only in options here: no bonds, ids kept.
    const auto engine = write_bcif_for_engine(ensemble(single, frames));
    ASSERT_TRUE(engine.ok()) << testing::texts(engine.error());
    EXPECT_EQ(*engine, *plain);
  }
}

TEST(WriteBcifFrames, TimeGrowsLinearlyWithFrames) {
  // Four times the frames must take about four times the time; a walk or a
  // size pass repeated per frame would make it sixteen. The bound sits between
  // the two so that a busy machine cannot tip it either way.
  const core::Structure single = base();
  const double n = write_seconds(ensemble(single, 50));
  const double four = write_seconds(ensemble(single, 200));
  EXPECT_LT(four / n, 8.0) << n << " s for 50 frames, " << four << " s for 200";
  EXPECT_LT(four, 10.0) << "2,500 atoms x 200 frames";
}

}  // namespace
}  // namespace trevanix
