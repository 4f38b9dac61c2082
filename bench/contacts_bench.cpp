// All pairs within a cutoff over every atom of one structure read
// beforehand, through `geometry::atom_contacts` (sorted pairs), median of N
// runs, on all pool threads or on one. Prints one JSON line.
//   contacts_bench FILE.cif RUNS CUTOFF [threads|one]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/geometry/atom_contacts.hpp"

// Reads the structure once, then repeats the same contact search over the same positions and atom
// list. The thread pool is chosen before the loop and shared by the runs, while each run gets an
// execution context of its own. A failed read or search ends the program with status 1 and no JSON
// line.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE.cif RUNS CUTOFF [one]\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  const float cutoff = std::strtof(argv[3], nullptr);
  // Just the exact word "one" selects a single thread; any other fourth argument leaves the
  // process-wide pool in use.
  const bool one_thread = argc > 4 && std::string(argv[4]) == "one";
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = trevanix::cif::read_with_metadata(text, trevanix::core::ReadOptions{});
  if (!read.ok()) {
    std::fprintf(stderr, "read failed: %s\n", read.error()[0].text().c_str());
    return 1;
  }
  const trevanix::core::Structure& structure = read.value().structure;
  const trevanix::core::Positions flat = structure.positions();
  // The cast reads the flat floats as points, so `Point` must be laid out as three consecutive
  // floats. The length is a number of points, not of floats.
  const trevanix::spatial::Positions positions(
      reinterpret_cast<const trevanix::spatial::Point*>(flat.flat().data()), flat.size());
  std::vector<std::uint32_t> atoms(positions.size());
  // The list names every atom by index, 0 to n - 1, so the search is not narrowed to a subset.
  std::iota(atoms.begin(), atoms.end(), 0U);
  std::shared_ptr<trevanix::core::SharedPool> pool =
      one_thread ? trevanix::core::SharedPool::start(trevanix::core::PoolStartup{1, {}})
                 : trevanix::core::SharedPool::process_wide();
  std::vector<double> times;
  std::size_t pairs = 0;
  for (int i = 0; i < runs; ++i) {
    // The context is made before the clock starts, and a new one per run means each search begins
    // with a fresh memory budget.
    trevanix::core::ExecutionContext context(
        trevanix::core::MemoryBudget{trevanix::core::kDefaultMemoryBudgetBytes}, pool);
    const auto start = std::chrono::steady_clock::now();
    auto found = trevanix::geometry::atom_contacts(positions, atoms, cutoff, context);
    const auto stop = std::chrono::steady_clock::now();
    if (!found.ok()) {
      std::fprintf(stderr, "contacts failed\n");
      return 1;
    }
    pairs = found->size();
    times.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("{\"atoms\": %zu, \"threads\": %zu, \"seconds\": %.5f, \"pairs\": %zu}\n",
              positions.size(), one_thread ? std::size_t{1} : pool->threads(),
              times[times.size() / 2], pairs);
  return 0;
}
