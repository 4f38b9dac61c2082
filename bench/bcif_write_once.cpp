// Timed BinaryCIF writes of one structure read once through the front door:
// the read is not timed, each of REPEATS writes is. Prints the atom count,
// the output size, the FNV-1a hash of the bytes (to see that two builds
// wrote the same file) and every write's seconds, as one JSON line; exit
// status 1 when the read or a write failed. The CPU seconds of each write
// are printed too: on a busy machine they move less than the wall time.
//
//   bcif-write-once FILE [REPEATS]   (default 5)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "file_bytes.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bcif-write-once FILE [REPEATS]\n");
    return 2;
  }
  const int repeats = argc == 3 ? std::atoi(argv[2]) : 5;
  const std::optional<std::string> bytes = file_bytes(argv[1]);
  if (!bytes || repeats < 1) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  auto read = trevanix::read_buffer(*bytes, std::string(argv[1]), trevanix::core::ReadOptions{});
  if (!read.ok()) {
    std::fprintf(stderr, "read failed\n");
    return 1;
  }
  const trevanix::handle::Structure structure(read.value().structure);
  std::vector<double> seconds;
  std::vector<double> cpu;
  std::size_t size = 0;
  std::uint64_t hash = 1469598103934665603ULL;
  for (int i = 0; i < repeats; ++i) {
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const auto written = trevanix::write_bcif(structure);
    const auto stop = std::chrono::steady_clock::now();
    cpu.push_back(cpu_seconds() - cpu_start);
    if (!written.ok()) {
      std::fprintf(stderr, "write failed: %s\n",
                   written.error().size() == 0 ? "" : written.error()[0].text().c_str());
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
    if (i == 0) {
      size = written.value().size();
      for (const std::uint8_t b : written.value()) hash = (hash ^ b) * 1099511628211ULL;
    }
  }
  std::printf("{\"atoms\": %u, \"bytes\": %zu, \"fnv1a\": \"%016llx\", \"seconds\": [",
              read.value().structure.atom_count(), size, static_cast<unsigned long long>(hash));
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    std::printf("%s%.6f", i == 0 ? "" : ", ", seconds[i]);
  }
  std::printf("], \"cpu_seconds\": [");
  for (std::size_t i = 0; i < cpu.size(); ++i) std::printf("%s%.6f", i == 0 ? "" : ", ", cpu[i]);
  std::printf("]}\n");
  return 0;
}
