// Helpers shared by the front door's tests: test data, findings and small
// mmCIF texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/diagnostic/diagnostics.hpp"

namespace trevanix::testing {

// VX_TESTDATA_DIR has to be defined when the including test is compiled.
inline std::string testdata_path(std::string_view name) { return std::string(VX_TESTDATA_DIR) + "/" + std::string(name); }

// Binary mode keeps the bytes unchanged. EXPECT does not stop the test: a file that cannot be
// opened records a failure and yields an empty vector.
inline std::vector<std::uint8_t> read_testdata(std::string_view name) {
  std::ifstream in(testdata_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The marker keeps a missing label distinct from one whose value is empty.
inline std::string context(const core::Diagnostic& d, std::string_view label) {
  const auto value = d.context_value(label);
  return value ? std::string(*value) : std::string("<absent>");
}

// Each finding ends in a newline, so no findings give an empty string.
inline std::string texts(const core::Findings& findings) {
  std::string out;
  for (const auto& d : findings) out += d.text() + "\n";
  return out;
}

// One atom per residue, one chain, one model; element column only when
// `with_type_symbol`. Coordinates spread the atoms 3 Å apart along x.
inline std::string atom_site_cif(std::size_t atoms, bool with_type_symbol, std::string_view entry_id = "TEST",
                                 std::string_view first_atom_id = "") {
  std::ostringstream out;
  // A data block needs a name, so an empty entry_id gives data_x and leaves out _entry.id.
  out << "data_" << (entry_id.empty() ? "x" : entry_id) << "\n";
  if (!entry_id.empty()) out << "_entry.id " << entry_id << "\n";
  out << "loop_\n_atom_site.group_PDB\n_atom_site.id\n";
  // This header and the "C " value below depend on the same flag; with only one of them, every
  // later column would shift.
  if (with_type_symbol) out << "_atom_site.type_symbol\n";
  out << "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
         "_atom_site.label_entity_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
         "_atom_site.Cartn_z\n_atom_site.pdbx_PDB_model_num\n";
  for (std::size_t i = 0; i < atoms; ++i) {
    // first_atom_id replaces the id of the first row only; the second row still gets 2.
    out << "ATOM " << (i == 0 && !first_atom_id.empty() ? std::string(first_atom_id) : std::to_string(i + 1)) << " ";
    if (with_type_symbol) out << "C ";
    // Values follow the header order: i = 2 gives residue 3 at x = 6, in chain A, entity 1, model
    // 1.
    out << "CA ALA A 1 " << (i + 1) << " " << 3.0 * static_cast<double>(i) << " 0 0 1\n";
  }
  return out.str();
}

}  // namespace trevanix::testing
