// Helpers shared by the PDB reader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/pdb/read.hpp"

namespace trevanix::pdb::test {

// Binary mode keeps carriage returns as they are in the file, and the stream buffer iterators do
// not skip white space. A file that cannot be opened gives nullopt, which is distinct from an
// empty one.
inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string testdata(std::string_view name) {
  return std::string(VX_TESTDATA_DIR) + "/" + std::string(name);
}

// The cast does not check the range; the tests pass 0, 1 or 2.
inline core::ReadOptions options(std::uint8_t strictness = 1) {
  core::ReadOptions o;
  o.strictness = static_cast<core::Strictness>(strictness);
  return o;
}

using ReadResult = core::Result<core::ReadSuccess, core::Findings>;

inline ReadResult read_text(std::string_view text, const core::ReadOptions& o = options(),
                            core::Format dialect = core::Format::Pdb) {
  return read_as(text, o, dialect);
}

// The findings of a read, whichever way it went.
inline const core::Findings& findings_of(const ReadResult& r) {
  return r.ok() ? r.value().findings : r.error();
}

// The pointers refer to findings held by the result and are good only while it lives unchanged.
// They keep the order of the findings, and no match gives an empty vector.
inline std::vector<const core::Diagnostic*> with_code(const ReadResult& r, core::Code code) {
  std::vector<const core::Diagnostic*> out;
  for (const auto& d : findings_of(r)) {
    if (d.code == code) out.push_back(&d);
  }
  return out;
}

inline std::vector<const core::Diagnostic*> with_message(const ReadResult& r,
                                                         std::string_view message) {
  std::vector<const core::Diagnostic*> out;
  for (const auto& d : findings_of(r)) {
    if (d.effective_message() == message) out.push_back(&d);
  }
  return out;
}

inline std::string describe(const core::Findings& findings) {
  std::string out;
  for (const auto& d : findings) {
    out += d.text();
    for (const auto& c : d.context) out += " [" + std::string(c.label) + "=" + c.value + "]";
    out += "\n";
  }
  return out;
}

// One ATOM or HETATM line laid out in the PDB columns.
struct AtomLine {
  std::string record = "ATOM";
  int serial = 1;
  // The name fills all four columns; the leading blank puts the one-letter element C in the
  // second.
  std::string name = " CA ";
  char alt = ' ';
  std::string res_name = "ALA";
  char chain = 'A';
  std::string res_num = "1";
  char ins = ' ';
  // Numbers are held as text so that a test can leave a field blank or malformed.
  std::string x = "1.000", y = "2.000", z = "3.000";
  std::string occupancy = "1.00", b_factor = "10.00";
  std::string element = " C";
  std::string tail;  // from column 79 on

  std::string text() const {
    char buf[128];
    // The widths are minimums, so a longer value pushes the later columns right. Values that fit
    // give 78 columns, with x in 31 to 38. The tail is added outside the buffer and is not cut by
    // its size.
    std::snprintf(buf, sizeof buf, "%-6s%5d %-4s%c%3s %c%4s%c   %8s%8s%8s%6s%6s          %2s",
                  record.c_str(), serial, name.c_str(), alt, res_name.c_str(), chain,
                  res_num.c_str(), ins, x.c_str(), y.c_str(), z.c_str(), occupancy.c_str(),
                  b_factor.c_str(), element.c_str());
    return std::string(buf) + tail + "\n";
  }
};

// The placeholder keeps a missing label apart from an empty one.
inline std::string chain_text(const core::Structure& s, std::uint32_t chain) {
  return std::string(core::ChainRef(s, chain).label().value_or("<none>"));
}

// The residue table holds a reference to the name, which the structure has to resolve into text.
inline std::string residue_name(const core::Structure& s, std::uint32_t residue) {
  return std::string(s.resolve(s->topology.residues.label_comp_id[residue]).value_or("<none>"));
}

}  // namespace trevanix::pdb::test
