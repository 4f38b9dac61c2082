// One timed mmCIF read, from path to Structure, in a process of its own.
// Prints {"bytes", "atoms", "seconds"} as one JSON line; exit status 1 when
// the read failed.

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

#include "trevanix/cif/reader/read.hpp"
#include "file_bytes.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cif-read-once FILE.cif\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::string> read_bytes = file_bytes(argv[1]);
  if (!read_bytes) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string& bytes = *read_bytes;
  const auto result = trevanix::cif::read_with_metadata(bytes, trevanix::core::ReadOptions{});
  const auto stop = std::chrono::steady_clock::now();
  if (!result) {
    std::fprintf(stderr, "read failed: %s\n",
                 result.error().empty() ? "" : result.error()[0].text().c_str());
    return 1;
  }
  // Atoms of every model, as the peer counts them.
  std::uint64_t atoms = 0;
  const auto& s = result->structure;
  if (const auto* ragged = s->coords.as_ragged()) {
    for (const auto& m : ragged->models) atoms += m.atom_count();
  } else if (const auto* dense = s->coords.as_dense()) {
    atoms = std::uint64_t{s.atom_count()} * dense->frames.size();
  } else {
    atoms = s.atom_count();
  }
  std::printf("{\"bytes\": %zu, \"atoms\": %llu, \"seconds\": %.6f}\n", bytes.size(),
              static_cast<unsigned long long>(atoms),
              std::chrono::duration<double>(stop - start).count());
  return 0;
}
