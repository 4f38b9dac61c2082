// Geometric selections over a million atoms, one thread, index builds
// included in the times and reading excluded:
//   (a) all atoms within 5 Å of the waters (cell list)
//   (b) waters within 5 Å of the rest (kd-tree)
//   (c) all pairs within 5 Å (self-join candidate visit)
// Prints one line per case: name, median seconds, count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "real_files/mmcif_fixture.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/execution/spatial_request.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"
#include "trevanix/spatial/queries/visit.hpp"

using namespace trevanix;
using core::AtomSelection;
using query::SpatialRequest;
using spatial::SpatialBackend;
using spatial::SpatialPolicy;
using spatial::StructureSpatial;

namespace {

// Besides the median time, hands back through count what the last run returned; earlier values are
// overwritten, not summed. The clock stops before the time is stored, so growing the vector is not
// measured. For an even number of runs the upper middle time is taken: with 4 runs, the third
// smallest.
template <class F>
double median_seconds(int runs, std::uint64_t& count, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    count = run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    times.push_back(std::chrono::duration<double>(elapsed).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Visitor for case (c): it ignores both indices and tests no distance, so the total is simply how
// many pairs the visit hands over.
struct PairCounter {
  std::uint64_t pairs = 0;
  void operator()(std::uint32_t, std::uint32_t) { ++pairs; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s big.cif [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto read = spatial::testing_fixture::read_mmcif_coordinates(argv[1]);
  if (!read) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto n = static_cast<std::uint32_t>(read->positions.size());
  std::vector<std::uint32_t> water_list;
  // The position in residue_names is used as the atom index, so the names must run parallel to the
  // positions. Going upwards also leaves water_list ascending, as from_sorted needs.
  for (std::uint32_t i = 0; i < read->residue_names.size(); ++i) {
    if (read->residue_names[i] == "HOH") {
      water_list.push_back(i);
    }
  }
  // The structure starts empty and is given coordinates only; waters are told apart beforehand,
  // from the names in the fixture.
  core::StructureData data = core::StructureData::empty();
  auto block = core::CoordinateBlock::with_capacity(n);
  for (const auto& p : read->positions) {
    block.push(p);
  }
  data.coords = core::CoordinateStore::Single{std::move(block)};
  const core::Structure structure(std::move(data));
  const AtomSelection all = AtomSelection::all(n);
  const AtomSelection waters = AtomSelection::from_sorted(water_list);
  // Waters and rest split the atoms in two: each atom is in exactly one of them, so in case (b) no
  // water can match itself or another water.
  const AtomSelection rest = all.difference(waters);
  core::ExecutionContext context;

  const auto select = [&](SpatialBackend backend, const AtomSelection& domain,
                          const AtomSelection& target) -> std::uint64_t {
    SpatialPolicy policy;
    policy.backend = backend;
    // Made anew in each call, so every timed run pays for building its index. A resolver kept
    // between runs could answer from its cache and hide that cost.
    const StructureSpatial resolver(structure, context, std::nullopt, policy);  // empty cache
    auto r = resolver.resolve(SpatialRequest{SpatialRequest::Within{true, 5.0F, domain, target}});
    if (!r) {
      std::fprintf(stderr, "search failed\n");
      std::exit(1);
    }
    // The number of atoms selected from the domain, not of pairs: an atom near three target atoms
    // counts once.
    return r->len();
  };

  std::uint64_t count = 0;
  double t =
      median_seconds(runs, count, [&] { return select(SpatialBackend::CellList, all, waters); });
  std::printf("a %.6f %llu\n", t, static_cast<unsigned long long>(count));
  // The roles change here: the waters are the domain, so the count cannot exceed the number of
  // waters.
  t = median_seconds(runs, count, [&] { return select(SpatialBackend::KdTree, waters, rest); });
  std::printf("b %.6f %llu\n", t, static_cast<unsigned long long>(count));

  // The resolver and the index list are made once, outside the timing of case (c). The timed
  // callable takes only positions from the resolver and passes its own policy in the request.
  const StructureSpatial resolver(structure, context, std::nullopt);
  const std::vector<std::uint32_t> everyone = spatial::helpers::collect_selection_indices(all);
  t = median_seconds(runs, count, [&] {
    SpatialPolicy policy;
    policy.backend = SpatialBackend::CellList;
    const spatial::queries::visit::VisitRequest request{resolver.positions(), std::nullopt, all,
                                                        all, context, policy, 5.0F};
    // A new counter for each run keeps the printed count that of a single visit, whatever the
    // number of runs.
    PairCounter counter;
    if (!spatial::queries::visit::visit_indices(request, everyone, everyone, counter)) {
      std::fprintf(stderr, "visit failed\n");
      std::exit(1);
    }
    return counter.pairs;
  });
  std::printf("c %.6f %llu\n", t, static_cast<unsigned long long>(count));
  return 0;
}
