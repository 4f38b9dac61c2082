// Test fixture only: reads the cell parameters and the atom_site Cartesian
// coordinates of a small mmCIF file, enough to build indexes over real
// structures. It knows nothing of CIF beyond that: single-line values,
// quoted tokens without embedded quotes, one atom_site loop.
#pragma once

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/spatial/model/positions.hpp"

namespace trevanix::spatial::testing_fixture {

// Reads one mmCIF file in a single pass, splitting each line into tokens and steering by two
// flags: inside a loop header, or inside the atom rows. Header lines fix which column holds each
// coordinate, and the rows that follow are read through those positions. Cell items are gathered
// on the side and handed over at the end. An unopened file, an atom header without x, y and z, or
// a row of the wrong width gives nullopt; a file with no atom rows gives empty positions.
struct CellParameters {
  std::array<double, 3> lengths{};
  std::array<double, 3> angles{};
};

struct MmcifCoordinates {
  // Set only when six cell items were read, so test it before use; a file with five of them still
  // returns its positions.
  std::optional<CellParameters> cell;
  std::vector<Point> positions;
  // Per row, when the file has the columns: label_comp_id and model number.
  std::vector<std::string> residue_names;
  std::vector<int> models;
};

inline std::vector<std::string> tokens_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::size_t end = i;
    if (line[i] == '\'' || line[i] == '"') {
      end = line.find(line[i], i + 1);
      // The token keeps its quotes, so 'A B' is one token of five characters. An unclosed quote
      // runs to the end of the line.
      end = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') {
        ++end;
      }
    }
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

inline std::optional<MmcifCoordinates> read_mmcif_coordinates(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  MmcifCoordinates out;
  CellParameters cell;
  int cell_items = 0;
  const char* cell_names[6] = {"_cell.length_a",    "_cell.length_b",   "_cell.length_c",
                               "_cell.angle_alpha", "_cell.angle_beta", "_cell.angle_gamma"};
  std::vector<std::string> columns;
  bool in_loop_header = false;
  bool in_atom_rows = false;
  int x = -1;
  int y = -1;
  int z = -1;
  int comp = -1;
  int model = -1;
  const auto add_row = [&](const std::vector<std::string>& row) {
    out.positions.push_back(Point{std::stof(row[x]), std::stof(row[y]), std::stof(row[z])});
    if (comp >= 0) {
      out.residue_names.push_back(row[comp]);
    }
    if (model >= 0) {
      out.models.push_back(std::stoi(row[model]));
    }
  };
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> tokens = tokens_of(line);
    if (tokens.empty()) {
      continue;
    }
    if (in_atom_rows) {
      // The line that ends the rows is not consumed: it falls through to the checks below, so a
      // loop_ right after the atoms still opens a header. Reading tokens[0][0] is valid because
      // tokens_of yields no empty token.
      if (tokens[0] == "#" || tokens[0] == "loop_" || tokens[0][0] == '_') {
        in_atom_rows = false;
      } else {
        if (tokens.size() != columns.size()) {
          return std::nullopt;  // a row this fixture cannot read
        }
        add_row(tokens);
        continue;
      }
    }
    if (tokens[0] == "loop_") {
      in_loop_header = true;
      columns.clear();
      continue;
    }
    if (in_loop_header && tokens[0].rfind("_atom_site.", 0) == 0) {
      const std::string item = tokens[0].substr(11);
      // Taken before the push, so it is the column's own index: with two names already stored,
      // Cartn_x gets 2.
      const int at = static_cast<int>(columns.size());
      x = item == "Cartn_x" ? at : x;
      y = item == "Cartn_y" ? at : y;
      z = item == "Cartn_z" ? at : z;
      comp = item == "label_comp_id" ? at : comp;
      model = item == "pdbx_PDB_model_num" ? at : model;
      columns.push_back(item);
      continue;
    }
    // First data row of the atom_site loop. The coordinate columns are checked here once; later
    // rows need only the width check.
    if (in_loop_header && !columns.empty() && tokens[0][0] != '_') {
      in_loop_header = false;
      if (x < 0 || y < 0 || z < 0 || tokens.size() != columns.size()) {
        return std::nullopt;
      }
      add_row(tokens);
      in_atom_rows = true;
      continue;
    }
    // Names of another category keep the header open; that loop's first data row closes it, so its
    // values are not taken for atoms.
    in_loop_header = in_loop_header && tokens[0][0] == '_' && columns.empty();
    for (int k = 0; k < 6; ++k) {
      if (tokens.size() >= 2 && tokens[0] == cell_names[k]) {
        (k < 3 ? cell.lengths[k] : cell.angles[k - 3]) = std::stod(tokens[1]);
        ++cell_items;
      }
    }
  }
  if (cell_items == 6) {
    out.cell = cell;
  }
  return out;
}

}  // namespace trevanix::spatial::testing_fixture
