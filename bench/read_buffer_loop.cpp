// Reads one file through the front door N times from bytes in memory and
// prints each read's seconds (wall, and CPU of the calling thread: on a
// shared machine the part of a read other work cannot stretch) as one JSON
// line; the loop to profile our read
// path without the interpreter (valgrind --tool=callgrind, perf record).
//   read-buffer-loop FILE [N] [NAME]
// NAME (default: the file's name) is what the front door is told, as
// trevanix._native.read(data, name=NAME) does.

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_bytes.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/front/read_buffer.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: read-buffer-loop FILE [N] [NAME]\n");
    return 2;
  }
  const std::optional<std::string> read_bytes = file_bytes(argv[1]);
  if (!read_bytes) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string& bytes = *read_bytes;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  std::string name = argc > 3 ? argv[3] : argv[1];
  if (argc <= 3 && name.rfind('/') != std::string::npos) name = name.substr(name.rfind('/') + 1);

  const auto thread_cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  std::vector<double> seconds;
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = thread_cpu();
    const auto start = std::chrono::steady_clock::now();
    const auto result = trevanix::read_buffer(bytes, name, trevanix::core::ReadOptions{});
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(thread_cpu() - cpu_start);
    if (!result) {
      std::fprintf(stderr, "read failed: %s\n",
                   result.error().empty() ? "" : result.error()[0].text().c_str());
      return 1;
    }
  }
  std::printf("{\"bytes\": %zu, \"seconds\": [", bytes.size());
  for (std::size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.6f", i ? ", " : "", seconds[i]);
  std::printf("], \"thread_cpu\": [");
  for (std::size_t i = 0; i < cpu.size(); ++i) std::printf("%s%.6f", i ? ", " : "", cpu[i]);
  std::printf("]}\n");
  return 0;
}
