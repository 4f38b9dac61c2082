// Times, on one thread and on the data-parallel pool limited to 8 threads,
// the structure asset build (secondary structure included), the sphere
// hierarchy build over every atom and the GPU packing of every atom, for
// one structure read beforehand: median of N runs each.
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/library_provider.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/core/scene/atom_packing.hpp"
#include "vexora/math/bounds/bvh.hpp"

namespace {

// Sorts the run times and takes the element at index n / 2 without averaging: with 5 runs the
// third smallest, with 4 runs also the third, the upper of the two middle ones. The callable's
// return value is dropped, so callers pass results out through captured references.
template <class F>
double median_seconds(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE RUNS\n", argv[0]);
    return 2;
  }
  // atoi gives 0 for text that is not a number, and max lifts that or a negative count to 1, so
  // median_seconds has at least one time to index.
  const int runs = std::max(1, std::atoi(argv[2]));
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto read =
      trevanix::read_buffer(bytes, std::string_view(argv[1]), trevanix::core::ReadOptions{});
  if (!read.ok()) {
    std::fprintf(stderr, "read failed\n");
    return 1;
  }
  // One provider serves both thread counts and every asset build, so the file is read once and no
  // timing below includes it.
  auto provider = std::make_shared<vexora::core::testing::LibraryProvider>(
      std::move(read).value().structure, 1);
  std::printf("atoms %zu\n", provider->coordinates().size());

  for (int threads : {1, 8}) {
    // The limit holds while this object lives. It ends with the loop body, so the pass with 1
    // thread does not hold back the pass with 8.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::size_t helix = 0;
    const double asset_s = median_seconds(runs, [&] {
      auto asset = vexora::core::StructureAsset::from_source(provider, 1);
      // The scan for code 2 runs inside the timed callable, so asset_s includes it; each run
      // overwrites the count rather than adding to it.
      helix = std::count(asset.value().residue_codes().values.begin(),
                         asset.value().residue_codes().values.end(), std::uint8_t{2});
    });
    // The assets built in the timed runs die with each run. This one is built outside the timing
    // and stays alive for the hierarchy and packing steps below.
    auto asset = vexora::core::StructureAsset::from_source(provider, 1).value();
    vexora::math::BvhBuildScratch scratch;
    std::size_t nodes = 0;
    const double bvh_s = median_seconds(runs, [&] {
      auto bvh = vexora::math::build_bvh(
          vexora::math::SphereBounds{provider->coordinates(), asset.atoms()->radius.values},
          scratch);
      nodes = bvh.bvh->nodes.size();
    });
    // The steps of the build, timed apart.
    const vexora::math::SphereBounds spheres{provider->coordinates(), asset.atoms()->radius.values};
    // The steps feed each other and must keep this order: the bounds go into the keys, the sorted
    // keys into build_range, and its tree into thread_escapes.
    vexora::math::Aabb scene;
    const double bounds_s =
        median_seconds(runs, [&] { scene = vexora::math::scene_bounds(spheres); });
    const double keys_s =
        median_seconds(runs, [&] { vexora::math::collect_keys(spheres, scene, scratch.keys); });
    // Sorting changes scratch.keys, so the unsorted order is kept here and put back at the start
    // of each run. Without that, every run after the first would sort keys already in order.
    std::vector<vexora::math::MortonEntry> unsorted = scratch.keys;
    const double sort_s = median_seconds(runs, [&] {
      scratch.keys = unsorted;
      vexora::math::sort_by_code(scratch.keys, scratch.sort_scratch);
    });
    vexora::math::Bvh tree;
    const double range_s = median_seconds(runs, [&] {
      // Each run has to start from an empty tree, or nodes would pile up from run to run. A binary
      // tree with one leaf per key has 2n - 1 nodes, so for 1000 keys the 1999 nodes fit in the
      // 2000 reserved.
      tree.nodes.clear();
      tree.indices.clear();
      tree.nodes.reserve(2 * scratch.keys.size());
      tree.indices.reserve(scratch.keys.size());
      tree.nodes.emplace_back();
      (void)vexora::math::build_range(scratch.keys, spheres, 0, scratch.keys.size(), 0, tree);
    });
    // Works on the tree left by the last build_range run, and every repeat goes over that same
    // tree.
    const double escapes_s = median_seconds(runs, [&] { tree.thread_escapes(scratch.stack); });
    std::printf(
        "  steps: bounds %.1f ms, keys %.1f ms, sort (with copy) %.1f ms, build_range %.1f ms, "
        "escapes %.1f ms\n",
        bounds_s * 1e3, keys_s * 1e3, sort_s * 1e3, range_s * 1e3, escapes_s * 1e3);
    const vexora::core::Representation rep{};
    std::vector<vexora::core::AtomGpu> records;
    // The records live outside the callable so that the size left by the last run can be printed
    // below.
    const double pack_s = median_seconds(runs, [&] {
      (void)vexora::core::pack_selection(
          vexora::core::AtomSelection::all(), asset.atom_count(),
          vexora::core::AtomPackInputs::of(asset, asset.residue_codes().values, rep), records);
    });
    std::printf(
        "threads %d: asset+secondary %.1f ms (%zu helix residues) | build_bvh %.1f ms (%zu "
        "nodes) | pack %.1f ms (%zu records)\n",
        threads, asset_s * 1e3, helix, bvh_s * 1e3, nodes, pack_s * 1e3, records.size());
  }
  return 0;
}
