// Size of our BinaryCIF against the archive's for the same entry: each file
// is read, written again by our writer (connection ids on, type "covale")
// and both are measured: total bytes and the payload bytes (data and masks)
// of their "_atom_site" columns. Prints one line of JSON per file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/bcif/writer/structure.hpp"

namespace {

std::uint64_t atom_site_payload(const std::vector<std::uint8_t>& bytes) {
  auto file = trevanix::bcif::parse(bytes);
  if (!file.ok() || file->data_blocks.empty()) return 0;
  std::uint64_t total = 0;
  for (const auto& category : file->data_blocks[0].categories) {
    if (category.name != "_atom_site") continue;
    for (const auto& column : category.columns) {
      total += column.data.data.size();
      if (column.mask) total += column.mask->data.size();
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.bcif...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> archive((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
    auto read = trevanix::bcif::read(archive, trevanix::core::ReadOptions{});
    if (!read.ok()) {
      std::fprintf(stderr, "%s: read failed: %s\n", argv[i], read.error()[0].text().c_str());
      return 1;
    }
    trevanix::bcif::writer::CifWriteOptions options;
    options.generated_connection_ids = true;
    options.connection_type = "covale";
    std::vector<std::uint8_t> ours;
    auto written = trevanix::bcif::writer::write_structure_to_with_memory_limit(
        read->structure, options, ours, 100'000'000);
    if (!written.ok()) {
      std::fprintf(stderr, "%s: write failed: %s\n", argv[i], written.error()[0].text().c_str());
      return 1;
    }
    std::printf(
        "{\"file\": \"%s\", \"archive_bytes\": %zu, \"our_bytes\": %zu, \"archive_atom_site\": "
        "%llu, "
        "\"our_atom_site\": %llu}\n",
        argv[i], archive.size(), ours.size(),
        static_cast<unsigned long long>(atom_site_payload(archive)),
        static_cast<unsigned long long>(atom_site_payload(ours)));
  }
  return 0;
}
