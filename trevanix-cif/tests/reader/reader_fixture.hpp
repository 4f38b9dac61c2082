// Shared helpers of the streaming reader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif::testing {

// One atom_site row of the small fixtures.
struct Atom {
  // Kept as text and written verbatim as the row's last regular value, so a test can also give a
  // model number that is no integer.
  std::string model = "1";
  std::string name = "N";
  int seq = 1;
  std::string asym = "A";
  float x = 1.0f;
};

// An atom_site loop of 13 items over `atoms`; `extra` adds an esd column.
inline std::string atom_site_loop(const std::vector<Atom>& atoms, bool extra = false) {
  std::string text =
      "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
      "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
      "_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n"
      "_atom_site.B_iso_or_equiv\n_atom_site.pdbx_PDB_model_num\n";
  // The extra name goes last because each row's extra value does; both depend on `extra`, so names
  // and values stay at 14 each.
  if (extra) text += "_atom_site.Cartn_x_esd\n";
  // Ids run on across models: two models of three atoms get 1 to 6, the second starting at 4.
  int id = 1;
  for (const Atom& a : atoms) {
    std::ostringstream row;
    // The type symbol is the name's first character, so "CA" is written as C; an empty name would
    // leave its row two values short.
    row << "ATOM " << id++ << ' ' << a.name.substr(0, 1) << ' ' << a.name << " ALA " << a.asym << ' ' << a.seq
        << ' ' << a.x << " 2.0 3.0 1.0 10.0 " << a.model;
    if (extra) row << " 0.01";
    text += row.str() + '\n';
  }
  return text;
}

// The same three atoms in every listed model.
inline std::vector<Atom> models_of_three(const std::vector<std::string>& numbers) {
  std::vector<Atom> atoms;
  for (const auto& m : numbers) {
    atoms.push_back({m, "N", 1, "A", 1.0f});
    atoms.push_back({m, "CA", 1, "A", 2.0f});
    atoms.push_back({m, "C", 1, "A", 3.0f});
  }
  return atoms;
}

// With no atoms the loop has its item names but no rows.
inline std::string entry(const std::vector<Atom>& atoms, bool extra = false) {
  return "data_test\n_entry.id TEST\n" + atom_site_loop(atoms, extra);
}

inline core::Result<ReadWithMetadata, core::Findings> read(std::string_view text,
                                                           const core::ReadOptions& options = {}) {
  return read_with_metadata(text, options);
}

inline std::vector<std::string> texts(const core::Findings& findings) {
  std::vector<std::string> out;
  for (const auto& d : findings) out.push_back(d.text());
  return out;
}

// The pointers refer into `list`, in its order, so it must outlive the result; don't pass a
// temporary.
inline std::vector<const core::Diagnostic*> with_code(const core::Findings& list, core::Code code) {
  std::vector<const core::Diagnostic*> out;
  for (const auto& d : list) {
    if (d.code == code) out.push_back(&d);
  }
  return out;
}

// Copies the column in row order, so the result doesn't depend on the structure's lifetime.
inline std::vector<std::int32_t> model_numbers(const core::Structure& s) {
  const auto values = s->topology.models.model_num.values();
  return {values.begin(), values.end()};
}

// Binary mode keeps line endings as stored. A file that can't be opened gives an empty string,
// just as an empty file does.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string testdata(std::string_view name) { return std::string(VX_TESTDATA_DIR) + "/" + std::string(name); }

// The texts of every finding, for failure messages.
inline std::string listing(const core::Findings& findings) {
  std::string out;
  for (const auto& d : findings) out += d.text() + "\n";
  return out;
}

}  // namespace trevanix::cif::testing
