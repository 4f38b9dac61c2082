// Whole BinaryCIF files assembled from column descriptions, for reader
// tests that vary one column, mask or category at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/msgpack_builder.hpp"

namespace bcif_test {

// The type is the numeric code of the element type; the helpers below use 3 for Int32 and 33 for
// Float64.
inline Bytes byte_array_step(std::uint64_t type) {
  Bytes b;
  b.map(2).str("kind").str("ByteArray").str("type").uint(type);
  return b;
}

// One-step chain [ByteArray type].
inline Bytes byte_array_chain(std::uint64_t type) {
  Bytes b;
  b.arr(1).add(byte_array_step(type));
  return b;
}

// An encoding chain, already complete as a msgpack array, with the raw bytes it applies to. The
// payload has no bin header yet; data_bytes adds it. Nothing checks that the two agree, which
// damaged_column relies on.
struct EncodedData {
  Bytes chain;
  std::vector<std::uint8_t> payload;
};

struct ColumnSpec {
  std::string name;
  EncodedData data;
  // One Int32 per row when present: 0 for a value, 2 for "?". Without it the file carries nil.
  std::optional<EncodedData> mask;
};

inline EncodedData int32_data(const std::vector<std::int32_t>& values) {
  EncodedData d{byte_array_chain(3), {}};
  for (const std::int32_t v : values) {
    const auto bytes = le<std::int32_t>({v});
    d.payload.insert(d.payload.end(), bytes.begin(), bytes.end());
  }
  return d;
}

inline EncodedData float64_data(const std::vector<double>& values) {
  EncodedData d{byte_array_chain(33), {}};
  for (const double v : values) {
    const auto bytes = le<double>({v});
    d.payload.insert(d.payload.end(), bytes.begin(), bytes.end());
  }
  return d;
}

// A StringArray over the distinct texts in first-seen order.
inline EncodedData string_data(const std::vector<std::string>& values) {
  // For "A", "B", "A" the distinct texts are "A", "B", the indices 0, 1, 0, the joined text "AB"
  // and the offsets 0, 1, 2.
  std::vector<std::string> distinct;
  std::vector<std::int32_t> indices;
  for (const auto& v : values) {
    // A linear search, so the work grows with rows times distinct texts; fine for the small
    // columns built here.
    std::size_t i = 0;
    while (i < distinct.size() && distinct[i] != v) ++i;
    if (i == distinct.size()) distinct.push_back(v);
    indices.push_back(static_cast<std::int32_t>(i));
  }
  std::string text;
  // Starting at 0 gives one more offset than there are texts, and text i runs from offsets[i] up
  // to offsets[i + 1]. Offsets count bytes, not characters.
  std::vector<std::int32_t> offsets = {0};
  for (const auto& s : distinct) {
    text += s;
    offsets.push_back(static_cast<std::int32_t>(text.size()));
  }
  // Only the payload is wanted; the matching chain is written separately as offsetEncoding.
  std::vector<std::uint8_t> offset_bytes = int32_data(offsets).payload;
  Bytes step;
  // The 5 must equal the number of keys written below, or the reader would take what follows the
  // step for part of it.
  step.map(5).str("kind").str("StringArray");
  step.str("dataEncoding").add(byte_array_chain(3));
  step.str("stringData").str(text);
  step.str("offsetEncoding").add(byte_array_chain(3));
  step.str("offsets").bin(offset_bytes);
  Bytes chain;
  chain.arr(1).add(step);
  // The column's own payload is just the indices. The texts and offsets travel inside the step.
  return EncodedData{chain, int32_data(indices).payload};
}

// Masked rows still need an entry in values, since the mask only marks rows and does not shorten
// the data.
inline ColumnSpec int_column(std::string name, const std::vector<std::int32_t>& values,
                             std::optional<std::vector<std::int32_t>> mask = std::nullopt) {
  ColumnSpec c{std::move(name), int32_data(values), std::nullopt};
  if (mask) c.mask = int32_data(*mask);
  return c;
}

inline ColumnSpec float_column(std::string name, const std::vector<double>& values,
                               std::optional<std::vector<std::int32_t>> mask = std::nullopt) {
  ColumnSpec c{std::move(name), float64_data(values), std::nullopt};
  if (mask) c.mask = int32_data(*mask);
  return c;
}

inline ColumnSpec text_column(std::string name, const std::vector<std::string>& values,
                              std::optional<std::vector<std::int32_t>> mask = std::nullopt) {
  ColumnSpec c{std::move(name), string_data(values), std::nullopt};
  if (mask) c.mask = int32_data(*mask);
  return c;
}

// A column whose chain cannot decode (a ByteArray of Int32 over 3 bytes).
inline ColumnSpec damaged_column(std::string name) {
  // Three bytes are not a whole number of four-byte integers.
  return ColumnSpec{std::move(name), EncodedData{byte_array_chain(3), {1, 2, 3}}, std::nullopt};
}

struct CategorySpec {
  std::string name;
  std::uint64_t rows = 0;
  // The row count is given separately and not compared with the columns, so callers must keep the
  // two in step.
  std::vector<ColumnSpec> columns;
};

inline Bytes data_bytes(const EncodedData& d) {
  Bytes b;
  b.map(2).str("encoding").add(d.chain).str("data").bin(d.payload);
  return b;
}

inline Bytes category_bytes(const CategorySpec& c) {
  Bytes b;
  // arr writes only the header, and the loop below must then append exactly that many columns.
  b.map(3).str("name").str(c.name).str("rowCount").uint(c.rows).str("columns").arr(
      static_cast<std::uint32_t>(c.columns.size()));
  for (const ColumnSpec& col : c.columns) {
    // Ends on the key "mask", so both branches below have to write exactly one value. Nil for a
    // missing mask keeps the map at its three entries.
    b.map(3).str("name").str(col.name).str("data").add(data_bytes(col.data)).str("mask");
    if (col.mask) {
      b.add(data_bytes(*col.mask));
    } else {
      b.nil();
    }
  }
  return b;
}

// Blocks of categories; block i is called "B<i>".
inline Bytes bcif_file(const std::vector<std::vector<CategorySpec>>& blocks) {
  Bytes b;
  b.map(1).str("dataBlocks").arr(static_cast<std::uint32_t>(blocks.size()));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The first block is named "B0". As with columns, the count announced here is filled by the
    // loop that follows.
    b.map(2).str("header").str("B" + std::to_string(i)).str("categories").arr(
        static_cast<std::uint32_t>(blocks[i].size()));
    for (const CategorySpec& c : blocks[i]) b.add(category_bytes(c));
  }
  return b;
}

// An atom_site of runs of small alanine residues, one run per model number
// (none is written as "?"); row i of each run is atom i % 4 (N CA C O) of
// residue 1 + i / 4 in chain A. Ids count on across models as archive files
// do; coordinates differ between runs.
struct AtomSite {
  std::uint64_t rows = 0;
  std::vector<ColumnSpec> columns;

  // Replaces the column of the same name, or appends it.
  void set(ColumnSpec column) {
    // The first match is overwritten in place, so the column order stays the same. The row count
    // is left alone, so the new column should have as many values as before.
    for (ColumnSpec& c : columns) {
      if (c.name == column.name) {
        c = std::move(column);
        return;
      }
    }
    columns.push_back(std::move(column));
  }
  CategorySpec category() const { return CategorySpec{"atom_site", rows, columns}; }
  // Builds the bytes afresh on each call, so a file made earlier does not reflect a later set().
  Bytes file() const { return bcif_file({{category()}}); }
};

inline AtomSite atom_site_of(const std::vector<std::optional<std::int32_t>>& models) {
  static const char* const names[] = {"N", "CA", "C", "O"};
  static const char* const elements[] = {"N", "C", "C", "O"};
  AtomSite s;
  s.rows = models.size();
  std::vector<std::string> group, type, atom, comp, asym, entity;
  std::vector<std::int32_t> id, seq, model, model_mask;
  std::vector<double> x, y, z, occupancy, b;
  // Position within the current run; it picks the atom name and residue number, while ids and x
  // follow the row across the whole table.
  std::size_t in_run = 0;
  for (std::size_t r = 0; r < models.size(); ++r) {
    // Only the previous row is compared. Models 1, 1, 2, 1 therefore make three runs, and
    // neighbouring rows without a model number share one, since two empty optionals are equal.
    if (r > 0 && models[r] != models[r - 1]) in_run = 0;
    group.push_back("ATOM");
    id.push_back(static_cast<std::int32_t>(r + 1));
    type.push_back(elements[in_run % 4]);
    atom.push_back(names[in_run % 4]);
    comp.push_back("ALA");
    asym.push_back("A");
    entity.push_back("1");
    // Positions 0 to 3 give residue 1, and position 4 starts residue 2 with N again.
    seq.push_back(static_cast<std::int32_t>(1 + in_run / 4));
    // With three-atom models, row 6 is the first atom of the third model: x is 9.0 while y,
    // counted within the run, is back at 0.
    x.push_back(1.5 * static_cast<double>(r));
    y.push_back(0.25 * static_cast<double>(in_run));
    z.push_back(-2.0);
    occupancy.push_back(1.0);
    b.push_back(10.0 + static_cast<double>(in_run));
    // A row without a model number gets 0 as a filler, and the mask value 2 on the next line is
    // what marks it as unknown.
    model.push_back(models[r].value_or(0));
    model_mask.push_back(models[r] ? 0 : 2);
    ++in_run;
  }
  // Every vector has gained one entry per row, so all columns match the row count, including zero
  // for an empty list. The model column carries its mask even when no row is masked.
  s.columns = {
      text_column("group_PDB", group),
      int_column("id", id),
      text_column("type_symbol", type),
      text_column("label_atom_id", atom),
      text_column("label_comp_id", comp),
      text_column("label_asym_id", asym),
      text_column("label_entity_id", entity),
      int_column("label_seq_id", seq),
      float_column("Cartn_x", x),
      float_column("Cartn_y", y),
      float_column("Cartn_z", z),
      float_column("occupancy", occupancy),
      float_column("B_iso_or_equiv", b),
      int_column("pdbx_PDB_model_num", model, model_mask),
  };
  return s;
}

}  // namespace bcif_test
