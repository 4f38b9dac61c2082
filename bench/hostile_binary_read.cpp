// One read of a BinaryCIF or MMTF file, in a process of its own, for
// hostile_binary.py. Prints {"outcome", "seconds"} as one JSON line; the
// caller takes the peak memory from the process's resource usage.

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "file_bytes.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/pdb/mmtf/reader.hpp"

namespace {

// Turns either result of a read, an atom count or a diagnostic, into one line of text that
// `escaped` makes fit for a JSON string. A rejected input is therefore a normal outcome with exit
// status 0; status 2 is for wrong usage or a file that cannot be opened.
std::string describe(const trevanix::core::Diagnostic& d) {
  std::string out = d.code.text();
  for (const char* label : {"limit", "value"}) {
    if (auto v = d.context_value(label)) out += std::string(" ") + label + "=" + std::string(*v);
  }
  if (d.message) out += " " + *d.message;
  return out;
}

// Quotes and backslashes get a backslash in front, and control characters become spaces, so a line
// break in a message cannot split the JSON line.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile_binary_read bcif|mmtf FILE\n");
    return 2;
  }
  const std::string_view format = argv[1];
  const std::optional<std::string> bytes = file_bytes(argv[2]);
  if (!bytes) {
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 2;
  }
  const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  // Any format word other than "bcif" is read as MMTF.
  if (format == "bcif") {
    const auto r = trevanix::bcif::read(input, trevanix::core::ReadOptions{});
    outcome = r ? "atoms " + std::to_string(r->structure.atom_count()) : describe(r.error()[0]);
  } else {
    const auto r = trevanix::pdb::mmtf::read_mmtf(input, trevanix::core::ReadOptions{});
    outcome = r ? "atoms " + std::to_string(r->atom_count()) : describe(r.error());
  }
  // The time also includes building the outcome text and destroying the read result, which ends
  // with its branch.
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("{\"outcome\": \"%s\", \"seconds\": %.4f}\n", escaped(outcome).c_str(), seconds.count());
  return 0;
}
