// Small structures for the cartoon tests, written as mmCIF text and read
// through the structure library's front door.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace vexora::geometry::testing {

struct CifAtom {
  std::string name;
  std::string comp;
  std::string chain;
  int seq = 1;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  std::optional<float> b_factor;  // "?" when absent
};

// One covalent link between two atoms named by (chain, seq, comp, atom).
struct CifBond {
  std::string chain1, comp1, atom1;
  int seq1;
  std::string chain2, comp2, atom2;
  int seq2;
};

// Nine significant digits bring a float back unchanged from text, so tests can compare coordinates
// closely. Even -1.17549435e-38 fits easily into the 32 bytes.
inline std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// Writes one _atom_site row per atom in the given order, all in entity 1 and model 1, and a second
// loop for the links. Values belong to tags by position, so a column added to the header needs its
// value at the same place in each row.
inline std::string mini_cif(const std::vector<CifAtom>& atoms,
                            const std::vector<CifBond>& bonds = {}) {
  std::ostringstream out;
  out << "data_TEST\n_entry.id "
         "TEST\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
         "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
         "_atom_site.label_entity_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site."
         "Cartn_y\n"
         "_atom_site.Cartn_z\n_atom_site.B_iso_or_equiv\n_atom_site.pdbx_PDB_model_num\n";
  int id = 1;
  for (const CifAtom& a : atoms) {
    // The element is the first letter of the name, so C1' becomes C, and a two-letter element
    // cannot be expressed. Names go between double quotes because nucleotide names such as C1'
    // contain a single quote.
    out << "ATOM " << id++ << " " << a.name.substr(0, 1) << " \"" << a.name << "\" " << a.comp
        << " " << a.chain << " 1 " << a.seq << " " << number(a.x) << " " << number(a.y) << " "
        << number(a.z) << " " << (a.b_factor ? number(*a.b_factor) : std::string("?")) << " 1\n";
  }
  // A loop without values is not valid in mmCIF, so the whole loop is left out when there are no
  // links.
  if (!bonds.empty()) {
    out << "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
           "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n_struct_conn.ptnr1_"
           "label_seq_id\n"
           "_struct_conn.ptnr1_label_atom_id\n_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_"
           "label_comp_id\n"
           "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n";
    int n = 1;
    for (const CifBond& b : bonds) {
      out << "covale" << n++ << " covale " << b.chain1 << " " << b.comp1 << " " << b.seq1 << " \""
          << b.atom1 << "\" " << b.chain2 << " " << b.comp2 << " " << b.seq2 << " \"" << b.atom2
          << "\"\n";
    }
  }
  return out.str();
}

inline trevanix::core::Structure read_cif(const std::string& text) {
  auto read = trevanix::read_buffer(std::string_view(text), std::string_view("test.cif"),
                                    trevanix::core::ReadOptions{});
  // A failed read leaves no structure to return. The failure is recorded with the full text first,
  // because abort then ends the whole test program and not just the current test.
  if (!read.ok()) {
    ADD_FAILURE() << "mini mmCIF did not read: " << read.error().size() << " findings\n" << text;
    std::abort();
  }
  return std::move(read).value().structure;
}

inline std::string testdata_path(const std::string& name) {
  return std::string(VX_TESTDATA_DIR) + "/" + name;
}

// The structure of a file of the shared test data; none when it is missing.
inline std::optional<trevanix::core::Structure> read_testdata(const std::string& name) {
  // Binary mode keeps the bytes as they are; text mode would change line ends on Windows.
  std::ifstream in(testdata_path(name), std::ios::binary);
  if (!in.good()) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto read = trevanix::read_buffer(std::string_view(bytes), std::string_view(name),
                                    trevanix::core::ReadOptions{});
  // A file that exists but does not read also gives none, so a caller cannot tell it from a
  // missing one.
  if (!read.ok()) return std::nullopt;
  return std::move(read).value().structure;
}

}  // namespace vexora::geometry::testing
