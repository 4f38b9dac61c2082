// Times selection on one structure read beforehand, through the structure
// front door's selection path (compile, lower, evaluate with a fresh spatial
// resolver per call, as `Structure::select` does): best and median of N runs
// per query, and the median CPU time of the process over each run (every
// thread's), steadier than the clock on a loaded machine. SELECT_THREADS=1
// runs on a pool of one thread.
// Prints one JSON line per query.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/query/execution/query.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE.cif RUNS QUERY...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = trevanix::cif::read_with_metadata(text, trevanix::core::ReadOptions{});
  if (!read.ok()) {
    std::fprintf(stderr, "read failed: %s\n", read.error()[0].text().c_str());
    return 1;
  }
  const trevanix::core::Structure& structure = read.value().structure;
  const trevanix::SelectPolicy policy = trevanix::default_select_policy();
  const trevanix::query::Groups groups;
  const char* threads = std::getenv("SELECT_THREADS");
  trevanix::core::ExecutionContext context =
      threads != nullptr && std::atoi(threads) == 1
          ? trevanix::core::ExecutionContext(
                trevanix::core::MemoryBudget{trevanix::core::kDefaultMemoryBudgetBytes},
                trevanix::core::SharedPool::start(trevanix::core::PoolStartup{1, {}}))
          : trevanix::core::ExecutionContext();
  const auto cpu_seconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
  };
  for (int q = 3; q < argc; ++q) {
    std::vector<double> times;
    std::vector<double> cpu;
    std::uint64_t atoms = 0;
    std::string failure;
    for (int i = 0; i < runs && failure.empty(); ++i) {
      const double cpu_start = cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      auto query = trevanix::query::Query::compile(argv[q]);
      if (!query.ok()) {
        failure = query.error()[0].text();
        break;
      }
      auto selected =
          trevanix::select_with_options(structure, query.value(), policy, groups, context);
      const auto stop = std::chrono::steady_clock::now();
      cpu.push_back(cpu_seconds() - cpu_start);
      if (!selected.ok()) {
        failure = selected.error()[0].text();
        break;
      }
      atoms = selected.value().atoms.len();
      times.push_back(std::chrono::duration<double>(stop - start).count());
    }
    if (!failure.empty()) {
      std::printf("{\"query\": \"%s\", \"error\": \"%s\"}\n", argv[q], failure.c_str());
    } else {
      std::sort(times.begin(), times.end());
      std::sort(cpu.begin(), cpu.end());
      std::printf(
          "{\"query\": \"%s\", \"seconds\": %.6f, \"median\": %.6f, \"cpu_median\": %.6f, "
          "\"atoms\": %llu}\n",
          argv[q], times.front(), times[times.size() / 2], cpu[cpu.size() / 2],
          static_cast<unsigned long long>(atoms));
    }
  }
  return 0;
}
