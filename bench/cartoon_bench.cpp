// Times the cartoon of one large structure: the structure asset with its
// secondary-structure assignment, on one thread and on the oneTBB pool, then
// on one thread generate_structure with recolouring (by secondary structure)
// and padding, the first call on a fresh mesh and warm calls on the reused
// mesh. Medians of N runs, printed as JSON lines.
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
#include "trevanix/core/structure/structure_data.hpp"
#include "vexora/core/dataset/asset.hpp"
#include "vexora/geometry/cartoon/recolor.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vexora::geometry::RibbonMesh;

// Measures two stages in turn and prints a JSON line for each. The first builds the asset
// repeatedly from one provider, which is loaded outside the clock. One further asset then supplies
// the residue codes, chain starts and atoms that the second stage needs for its mesh and colours.
// Both stages collect their seconds in vectors that `median` reduces to one figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order is kept. The vector must not be empty; for an even count the
// upper middle value is returned, index 2 of 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE.cif RUNS\n", argv[0]);
    return 2;
  }
  // `atoi` gives 0 for text that is not a number; the lower bound of 1 keeps every vector passed
  // to `median` filled.
  const int runs = std::max(1, std::atoi(argv[2]));
  const auto provider = std::make_shared<vexora::core::testing::LibraryProvider>(
      vexora::core::testing::read_structure(argv[1]), 1);
  const trevanix::core::Structure structure = provider->trevanix()->core();
  // A structure without atoms counts as a failed read and ends the run before anything is timed.
  if (structure.atom_count() == 0) {
    std::fprintf(stderr, "read failed\n");
    return 1;
  }

  const auto build_asset = [&] {
    const auto start = Clock::now();
    auto asset = vexora::core::StructureAsset::from_source(provider, 1);
    // The time is taken before the check and the move, so it covers `from_source` alone.
    const double s = seconds_since(start);
    if (!asset.ok()) std::abort();
    return std::make_pair(s, std::move(asset).value());
  };
  std::vector<double> pool;
  std::vector<double> serial;
  for (int i = 0; i < runs; ++i) pool.push_back(build_asset().first);
  {
    // The limit holds while `one` is alive. The block confines it to the serial runs, and the pool
    // runs above finish before it exists.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (int i = 0; i < runs; ++i) serial.push_back(build_asset().first);
  }
  const vexora::core::StructureAsset asset = build_asset().second;
  std::vector<vexora::geometry::SecondaryStructure> secondary;
  std::size_t helix = 0;
  // Each code becomes one entry of `secondary`, in residue order, and code 2 adds to the helix
  // count: codes 2, 0, 2 count 2.
  for (const std::uint8_t c : asset.residue_codes().values) {
    secondary.push_back(static_cast<vexora::geometry::SecondaryStructure>(c));
    helix += c == 2;
  }
  const auto chain_starts = vexora::core::view(asset.hierarchy()->chain_residue_start);
  std::printf(
      "{\"step\": \"asset\", \"residues\": %zu, \"helix_residues\": %zu, \"one_thread_s\": %.5f, "
      "\"pool_s\": %.5f}\n",
      secondary.size(), helix, median(serial), median(pool));

  const auto selection = vexora::core::AtomSelection::all();
  const auto style = vexora::geometry::ribbon_style_for(vexora::core::RepresentationKind::Cartoon,
                                                        1.0f, 0.3f, std::nullopt);
  vexora::geometry::RibbonAppearance appearance;
  appearance.color_scheme = vexora::core::ColorScheme::SecondaryStructure{};

  const auto cartoon = [&](RibbonMesh& mesh) {
    const auto start = Clock::now();
    if (!mesh.generate_structure(structure, selection, secondary, style).ok()) std::abort();
    // Recolouring works on `mesh.vertices`, so it has to follow the generation that fills them.
    // The returned time covers generation, recolouring and padding together.
    vexora::geometry::recolor_ribbon_with_appearance(mesh.vertices, *asset.atoms(), chain_starts,
                                                     secondary, std::nullopt, std::nullopt,
                                                     appearance);
    mesh.pad_static_deformations();
    return seconds_since(start);
  };

  std::vector<double> first;
  std::vector<double> warm;
  std::size_t vertices = 0;
  for (int i = 0; i < runs; ++i) {
    // Declaring the mesh inside the loop gives each run one first call and one warm call on that
    // same mesh.
    RibbonMesh mesh;
    first.push_back(cartoon(mesh));
    warm.push_back(cartoon(mesh));
    vertices = mesh.vertices.size();
  }
  std::printf(
      "{\"step\": \"cartoon\", \"atoms\": %u, \"vertices\": %zu, \"first_s\": %.5f, "
      "\"warm_s\": %.5f}\n",
      structure.atom_count(), vertices, median(first), median(warm));
  return 0;
}
