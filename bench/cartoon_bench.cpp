// Times the cartoon of one large structure on one thread: generate_structure
// with recolouring (by secondary structure) and padding, the first call on a
// fresh mesh and warm calls on the reused mesh (median of N). Prints JSON
// lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "vexora/geometry/cartoon/recolor.hpp"
#include "vexora/geometry/cartoon/ribbon_mesh.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vexora::geometry::RibbonMesh;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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
  const int runs = std::max(1, std::atoi(argv[2]));
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = trevanix::read_buffer(std::string_view(text), std::string_view(argv[1]),
                                    trevanix::core::ReadOptions{});
  if (!read.ok()) {
    std::fprintf(stderr, "read failed\n");
    return 1;
  }
  const trevanix::core::Structure structure = std::move(read).value().structure;
  const auto& residues = structure->topology.residues;
  const auto& chains = structure->topology.chains;

  // The two atom-table columns the recolouring reads, and the chain offsets.
  const std::uint32_t atom_count = structure.atom_count();
  std::vector<vexora::core::Rgba8> colors(atom_count, vexora::core::Rgba8{144, 144, 144, 255});
  std::vector<std::uint32_t> residue_of(atom_count, 0);
  for (std::uint32_t r = 0; r < residues.len(); ++r) {
    for (std::uint32_t a = 0; a < residues.atom_count[r]; ++a)
      residue_of[residues.first_atom[r] + a] = r;
  }
  std::vector<std::uint32_t> chain_starts;
  for (std::size_t c = 0; c < chains.len(); ++c) chain_starts.push_back(chains.first_residue[c]);
  chain_starts.push_back(static_cast<std::uint32_t>(residues.len()));
  // Alternating helix and strand stretches stand in for assigned codes.
  std::vector<vexora::geometry::SecondaryStructure> secondary(residues.len());
  for (std::size_t r = 0; r < secondary.size(); ++r) {
    secondary[r] = (r / 8) % 3 == 0   ? vexora::geometry::SecondaryStructure::Helix
                   : (r / 8) % 3 == 1 ? vexora::geometry::SecondaryStructure::Strand
                                      : vexora::geometry::SecondaryStructure::Coil;
  }

  const auto selection = vexora::core::AtomSelection::all();
  const auto style = vexora::geometry::ribbon_style_for(vexora::core::RepresentationKind::Cartoon,
                                                        1.0f, 0.3f, std::nullopt);
  vexora::geometry::RibbonAppearance appearance;
  appearance.color_source.kind = vexora::geometry::RibbonColorSource::Kind::SecondaryStructure;

  const auto cartoon = [&](RibbonMesh& mesh) {
    const auto start = Clock::now();
    if (!mesh.generate_structure(structure, selection, secondary, style).ok()) std::abort();
    vexora::geometry::recolor_ribbon_with_appearance(mesh.vertices, {colors, residue_of},
                                                     chain_starts, secondary, std::nullopt,
                                                     std::nullopt, appearance);
    mesh.pad_static_deformations();
    return seconds_since(start);
  };

  std::vector<double> first;
  std::vector<double> warm;
  std::size_t vertices = 0;
  for (int i = 0; i < runs; ++i) {
    RibbonMesh mesh;
    first.push_back(cartoon(mesh));
    warm.push_back(cartoon(mesh));
    vertices = mesh.vertices.size();
  }
  std::printf(
      "{\"atoms\": %u, \"residues\": %zu, \"vertices\": %zu, \"first_s\": %.5f, \"warm_s\": "
      "%.5f}\n",
      atom_count, residues.len(), vertices, median(first), median(warm));
  return 0;
}
