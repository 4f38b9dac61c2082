// Times PDB text -> Structure through read_as with default options: best of
// N runs over one file already in memory. Prints one line of JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "trevanix/pdb/pdb/read.hpp"

// Loads the file into a string first, so disk access is outside the timing, and parses that same
// string in every run. The atom count printed is that of the last run, and the first failed read
// ends the program.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.pdb [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const trevanix::core::ReadOptions options;
  // Starts far above any real duration, so the first run replaces it.
  double best = 1e300;
  std::uint32_t atoms = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto result = trevanix::pdb::read_as(text, options, trevanix::core::Format::Pdb);
    // The clock stops while `result` is still alive, so freeing the structure is not counted.
    const auto stop = std::chrono::steady_clock::now();
    if (!result.ok()) {
      std::fprintf(stderr, "read failed: %s\n", result.error()[0].text().c_str());
      return 1;
    }
    atoms = result.value().structure.atom_count();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  std::printf("{\"reader\": \"trevanix\", \"seconds\": %.4f, \"atoms\": %u, \"bytes\": %zu}\n",
              best,
              atoms, text.size());
  return 0;
}
