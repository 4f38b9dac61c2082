// The lowering over a range of typed-column rows remembers each column
// dictionary entry's symbol; it must give exactly what the row-at-a-time
// lowering gives through the virtual row interface: the same symbols in the
// same order, the same tables, findings and coordinate bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "trevanix/cif/atom_site/columnar_row.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"

namespace trevanix::cif {
namespace {

using Kind = ColumnarAtomRow::Kind;

class HandRow final : public ColumnarAtomRow {
 public:
  HandRow() : ColumnarAtomRow(0) {}
  void set(Field field, const Column& column) { set_column(field, column); }
};

// Typed columns built by hand; the storage stays put while rows are read.
struct Table {
  std::uint64_t rows = 0;
  std::deque<std::vector<SharedText>> dictionaries;
  std::deque<std::vector<std::uint8_t>> storage;
  HandRow row;

  template <class T>
  const void* store(const std::vector<T>& values) {
    std::vector<std::uint8_t>& bytes = storage.emplace_back(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes.data();
  }

  ColumnarAtomRow::Column with_mask(ColumnarAtomRow::Column c,
                                    const std::vector<std::uint8_t>& mask) {
    if (!mask.empty()) {
      c.mask = static_cast<const std::uint8_t*>(store(mask));
      c.mask_size = mask.size();
    }
    return c;
  }

  // `texts` entries that are none become null dictionary entries.
  void text(Field field, Kind kind, const std::vector<std::optional<std::string>>& texts,
            const std::vector<std::uint32_t>& indices, const std::vector<std::uint8_t>& mask = {}) {
    std::vector<SharedText>& dictionary = dictionaries.emplace_back();
    for (const auto& t : texts) {
      dictionary.push_back(t ? std::make_shared<const std::string>(*t) : SharedText());
    }
    ColumnarAtomRow::Column c;
    c.kind = kind;
    c.size = indices.size();
    c.dictionary = &dictionary;
    if (kind == Kind::TextU8) {
      c.values = store(std::vector<std::uint8_t>(indices.begin(), indices.end()));
    } else if (kind == Kind::TextU16) {
      c.values = store(std::vector<std::uint16_t>(indices.begin(), indices.end()));
    } else {
      c.values = store(indices);
    }
    row.set(field, with_mask(c, mask));
  }

  template <class T>
  void numbers(Field field, Kind kind, const std::vector<T>& values,
               const std::vector<std::uint8_t>& mask = {}) {
    ColumnarAtomRow::Column c;
    c.kind = kind;
    c.size = values.size();
    c.values = store(values);
    row.set(field, with_mask(c, mask));
  }

  // Coordinates x = row, y = 2 row, z = -row as F32.
  void coordinates() {
    std::vector<float> x, y, z;
    for (std::uint64_t r = 0; r < rows; ++r) {
      x.push_back(static_cast<float>(r) + 0.25f);
      y.push_back(2.0f * static_cast<float>(r));
      z.push_back(-static_cast<float>(r));
    }
    numbers(Field::CartnX, Kind::F32, x);
    numbers(Field::CartnY, Kind::F32, y);
    numbers(Field::CartnZ, Kind::F32, z);
  }
};

// How a table is lowered: row() of every row through the virtual
// interface; rows() in two ranges split at `split`; or rows() over the
// whole range, side by side where the builder can, as a one-model read does.
enum class Path { RowByRow, Rows, SideBySide };

struct Lowered {
  LoweredModel model;
  std::vector<AtomSignature> signatures;
  bool side_by_side = false;
};

Lowered lower(Table& t, const core::ReadOptions& options, Path path,
              std::optional<std::uint32_t> dictionary_capacity, std::uint64_t split,
              bool signatures = true) {
  core::StructureData data = core::StructureData::empty();
  if (dictionary_capacity) data.dictionary = core::Interner(*dictionary_capacity);
  AtomBuilder builder(std::move(data), core::Diagnostics(), options, {});
  builder.set_record_signatures(signatures);
  if (path == Path::SideBySide) {
    builder.set_side_by_side_rows(0);
    builder.rows(t.row, 0, t.rows);
  } else if (path == Path::Rows) {
    builder.rows(t.row, 0, std::min(split, t.rows));
    builder.rows(t.row, std::min(split, t.rows), t.rows);
  } else {
    for (std::uint64_t r = 0; r < t.rows; ++r) {
      t.row.set_row(r);
      builder.row(static_cast<const AtomSiteRow&>(t.row));
    }
  }
  std::vector<AtomSignature> recorded(builder.signatures().begin(), builder.signatures().end());
  const bool side_by_side = builder.lowered_side_by_side();
  return Lowered{std::move(builder).finish(), std::move(recorded), side_by_side};
}

Lowered lower(Table& t, const core::ReadOptions& options, bool fast,
              std::optional<std::uint32_t> dictionary_capacity, std::uint64_t split) {
  return lower(t, options, fast ? Path::Rows : Path::RowByRow, dictionary_capacity, split);
}

std::vector<std::uint32_t> bits_of(const core::CoordinateBlock& block) {
  std::vector<std::uint32_t> bits;
  for (const float v : block.flat()) bits.push_back(std::bit_cast<std::uint32_t>(v));
  return bits;
}

std::vector<std::vector<std::uint32_t>> coordinate_bits(const core::CoordinateStore& store) {
  std::vector<std::vector<std::uint32_t>> frames;
  if (const auto* single = store.as_single()) frames.push_back(bits_of(single->block));
  if (const auto* dense = store.as_dense()) {
    for (const auto& frame : dense->frames) frames.push_back(bits_of(frame));
  }
  return frames;
}

std::vector<std::string> dictionary_texts(const core::StructureData& data) {
  std::vector<std::string> texts;
  const std::uint32_t n = data.dictionary.local_count();
  for (std::uint32_t i = 0; i < n; ++i) {
    texts.emplace_back(data.resolve(core::kCanonicalCount + i).value_or("<none>"));
  }
  return texts;
}

void expect_same(const Lowered& fast, const Lowered& slow) {
  const core::StructureData& a = fast.model.data;
  const core::StructureData& b = slow.model.data;
  EXPECT_EQ(dictionary_texts(a), dictionary_texts(b));
  EXPECT_EQ(fast.model.diagnostics.retained(), slow.model.diagnostics.retained());
  EXPECT_EQ(fast.model.diagnostics.suppressed(), slow.model.diagnostics.suppressed());
  EXPECT_EQ(fast.signatures, slow.signatures);
  EXPECT_EQ(fast.model.skipped.size(), slow.model.skipped.size());
  EXPECT_EQ(coordinate_bits(fast.model.coordinates), coordinate_bits(slow.model.coordinates));

  const auto& ra = a.topology.residues;
  const auto& rb = b.topology.residues;
  EXPECT_TRUE(ra.first_atom == rb.first_atom && ra.atom_count == rb.atom_count &&
              ra.label_comp_id == rb.label_comp_id && ra.auth_comp_id == rb.auth_comp_id &&
              ra.label_seq_id == rb.label_seq_id && ra.auth_seq_id == rb.auth_seq_id &&
              ra.ins_code == rb.ins_code && ra.het == rb.het)
      << "residues differ";
  const auto& ca = a.topology.chains;
  const auto& cb = b.topology.chains;
  EXPECT_TRUE(ca.first_residue == cb.first_residue && ca.residue_count == cb.residue_count &&
              ca.label_asym_id == cb.label_asym_id && ca.auth_asym_id == cb.auth_asym_id &&
              ca.entity == cb.entity && ca.polymer_kind == cb.polymer_kind)
      << "chains differ";
  EXPECT_EQ(a.topology.entities.len(), b.topology.entities.len());
  EXPECT_TRUE(a.topology.models.model_num == b.topology.models.model_num);

  const auto chunks_a = a.chunk_list();
  const auto chunks_b = b.chunk_list();
  ASSERT_EQ(chunks_a.size(), chunks_b.size());
  for (std::size_t i = 0; i < chunks_a.size(); ++i) {
    const core::AtomChunk& x = chunks_a[i];
    const core::AtomChunk& y = chunks_b[i];
    EXPECT_TRUE(x.atoms == y.atoms && x.model == y.model && x.element == y.element &&
                x.atom_name == y.atom_name && x.auth_atom_name == y.auth_atom_name &&
                x.alternate_component_id == y.alternate_component_id && x.alt_id == y.alt_id &&
                x.residue == y.residue && x.occupancy_validity == y.occupancy_validity &&
                x.b_factor_validity == y.b_factor_validity && x.formal_charge == y.formal_charge &&
                x.formal_charge_validity == y.formal_charge_validity &&
                x.atom_site_id == y.atom_site_id && x.coord_validity == y.coord_validity)
        << "chunk " << i << " differs";
    for (std::uint32_t r = 0; r < x.atoms.size(); ++r) {
      const auto oa = x.occupancy_at(r);
      const auto ob = y.occupancy_at(r);
      const auto ba = x.b_factor_at(r);
      const auto bb = y.b_factor_at(r);
      ASSERT_TRUE(oa && ob && ba && bb);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(oa->first), std::bit_cast<std::uint32_t>(ob->first));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(ba->first), std::bit_cast<std::uint32_t>(bb->first));
    }
  }
}

using Indices = std::vector<std::uint32_t>;
using Mask = std::vector<std::uint8_t>;

// Twelve rows over two chains whose texts the columns share in different
// dictionary orders, with first sightings interleaved across columns and new
// texts appearing late: an auth atom name equal to another row's label
// name, a residue component equal to another column's text, alternate ids
// "", "A" and "B", an alternate component, a repeated atom name and an
// unknown type symbol.
void shared_texts(Table& t) {
  t.rows = 12;
  t.text(Field::GroupPdb, Kind::TextU8, {"ATOM", "HETATM"}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1});
  t.text(Field::TypeSymbol, Kind::TextU8, {"N", "C", "Xx", "o", "FE"},
         {0, 1, 1, 3, 0, 1, 2, 3, 4, 4, 1, 2});
  t.text(Field::LabelAtomId, Kind::TextU16, {"N", "CA", "C", "O", "FE", "CB", "OXT"},
         {0, 1, 2, 3, 0, 1, 5, 6, 4, 4, 2, 1});
  t.text(Field::AuthAtomId, Kind::TextU32, {"OXT", "CA", "N", "C", "O", "FE", "CX"},
         {2, 1, 3, 4, 2, 6, 6, 0, 5, 5, 3, 1});
  t.text(Field::LabelAltId, Kind::TextU8, {"", "A", "B"}, {0, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0});
  t.text(Field::LabelCompId, Kind::TextU8, {"ALA", "GLY", "SER", "HEM", "FE"},
         {0, 0, 0, 0, 1, 2, 1, 2, 3, 4, 3, 3});
  t.text(Field::AuthCompId, Kind::TextU8, {"GLY", "ALA", "HEM", "FE"},
         {1, 1, 1, 1, 0, 0, 0, 0, 2, 3, 2, 2});
  t.text(Field::LabelAsymId, Kind::TextU8, {"A", "B"}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1});
  t.text(Field::AuthAsymId, Kind::TextU8, {"B", "A"}, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0});
  t.text(Field::LabelEntityId, Kind::TextU8, {"1", "2"}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1});
  t.text(Field::PdbxPdbInsCode, Kind::TextU8, {"?", "X", "ALA"},
         {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
         {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  t.numbers<std::int32_t>(Field::AtomId, Kind::I32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  t.numbers<std::int16_t>(Field::LabelSeqId, Kind::I16, {1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2});
  t.numbers<std::int16_t>(Field::AuthSeqId, Kind::I16, {5, 5, 5, 5, 6, 6, 6, 6, 1, 1, 2, 2});
  t.coordinates();
  t.numbers<float>(Field::Occupancy, Kind::F32, {1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1});
  t.numbers<double>(Field::BIsoOrEquiv, Kind::F64,
                    {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
  t.numbers<std::int8_t>(Field::PdbxFormalCharge, Kind::I8, {0, 0, 0, -1, 0, 0, 0, 0, 2, 3, 0, 0});
}

// Masks of every byte (".", "?", and one no value may have) in text, integer
// and float columns; a row past a column's values; an index past its
// dictionary; a null dictionary entry.
void masked_values(Table& t) {
  t.rows = 10;
  t.text(Field::TypeSymbol, Kind::TextU8, {"C", std::nullopt, "N"}, {0, 1, 2, 7, 0, 0, 2, 0, 0, 0},
         {0, 0, 0, 0, 1, 2, 3, 0, 0, 0});
  t.text(Field::LabelAtomId, Kind::TextU8, {"CA", "N", std::nullopt},
         {0, 1, 2, 9, 0, 1, 0, 1, 0, 1},
         {0, 0, 0, 0, 0, 0, 1, 2, 3, 0});
  t.text(Field::AuthAtomId, Kind::TextU8, {"N", "CA"}, {1, 0, 1, 0, 1, 0, 1, 0, 1},
         {0, 2, 0, 1, 0, 0, 0, 0, 0, 0});
  t.text(Field::LabelAltId, Kind::TextU8, {"A", std::nullopt, ""}, {0, 1, 2, 5, 0, 0, 0, 0, 0, 0},
         {1, 0, 0, 0, 2, 3, 0, 0, 0, 0});
  t.text(Field::LabelCompId, Kind::TextU8, {"ALA", "GLY"}, {0, 0, 0, 0, 1, 1, 1, 0, 0, 4},
         {0, 0, 1, 0, 0, 2, 0, 3, 0, 0});
  t.text(Field::LabelAsymId, Kind::TextU8, {"A"}, {0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 1, 0, 0});
  t.numbers<std::int32_t>(Field::LabelSeqId, Kind::I32, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4},
                          {0, 0, 1, 0, 2, 0, 3, 0, 0, 0});
  t.numbers<std::int64_t>(Field::AuthSeqId, Kind::I64, {1, 1, 1, 2, 2, 2, 3});
  t.coordinates();
  t.numbers<float>(Field::CartnY, Kind::F32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                   {0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  t.numbers<float>(Field::Occupancy, Kind::F32, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
                   {0, 1, 2, 3, 0, 0, 0, 0, 0, 0});
  t.numbers<std::int16_t>(Field::BIsoOrEquiv, Kind::I16, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                          {0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
  t.numbers<std::int64_t>(Field::PdbxFormalCharge, Kind::I64, {0, 200, -129, 1, 0, 0, 0, 0, 0, 0},
                          {0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
}

// Identifier columns stored as numbers: names, components, chains and
// alternate ids read as printed integers and floats.
void numeric_identifiers(Table& t) {
  t.rows = 8;
  t.numbers<std::int32_t>(Field::LabelAtomId, Kind::I32, {1, 2, 1, 2, 1, 2, 3, 3});
  t.numbers<double>(Field::AuthAtomId, Kind::F64, {1.0, 2.5, 1.0, 2.0, 1.0, 2.0, 3.0, 4.0});
  t.numbers<std::int16_t>(Field::LabelCompId, Kind::I16, {7, 7, 7, 7, 8, 8, 8, 9});
  t.numbers<float>(Field::LabelAsymId, Kind::F32, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 2.0f, 2.0f});
  t.numbers<std::int8_t>(Field::LabelAltId, Kind::I8, {0, 0, 1, 1, 0, 0, 0, 0},
                         {1, 1, 0, 0, 1, 1, 1, 1});
  t.numbers<std::int8_t>(Field::PdbxPdbInsCode, Kind::I8, {0, 0, 0, 0, 0, 0, 4, 4});
  t.numbers<std::int32_t>(Field::LabelSeqId, Kind::I32, {1, 1, 1, 1, 2, 2, 3, 3});
  t.text(Field::TypeSymbol, Kind::TextU8, {"C"}, {0, 0, 0, 0, 0, 0, 0, 0});
  t.coordinates();
}

// Two models over the same atoms, the second differing in one atom name.
void two_models(Table& t) {
  t.rows = 8;
  t.text(Field::TypeSymbol, Kind::TextU8, {"N", "C", "H"}, {0, 1, 1, 2, 0, 1, 1, 2});
  t.text(Field::LabelAtomId, Kind::TextU8, {"N", "CA", "C", "H", "CB"}, {0, 1, 2, 3, 0, 1, 4, 3});
  t.text(Field::LabelCompId, Kind::TextU8, {"ALA"}, {0, 0, 0, 0, 0, 0, 0, 0});
  t.text(Field::LabelAsymId, Kind::TextU8, {"A"}, {0, 0, 0, 0, 0, 0, 0, 0});
  t.numbers<std::int32_t>(Field::LabelSeqId, Kind::I32, {1, 1, 1, 1, 1, 1, 1, 1});
  t.numbers<std::int8_t>(Field::PdbxPdbModelNum, Kind::I8, {1, 1, 1, 1, 2, 2, 2, 2});
  t.coordinates();
}

// Many distinct atom names, so that a small dictionary fills up mid-file.
void many_names(Table& t) {
  t.rows = 24;
  std::vector<std::optional<std::string>> names;
  Indices name_rows;
  Indices comp_rows;
  Indices alt_rows;
  for (std::uint32_t r = 0; r < 24; ++r) {
    names.push_back("Q" + std::to_string(r % 9));
    name_rows.push_back(r % 9);
    comp_rows.push_back(r / 8);
    alt_rows.push_back(r % 3);
  }
  t.text(Field::LabelAtomId, Kind::TextU8, names, name_rows);
  t.text(Field::AuthAtomId, Kind::TextU16, names, name_rows);
  t.text(Field::LabelCompId, Kind::TextU8, {"LIG", "XYZ", "ZZZ"}, comp_rows);
  t.text(Field::LabelAltId, Kind::TextU8, {"", "P", "R"}, alt_rows);
  t.text(Field::LabelAsymId, Kind::TextU8, {"K"}, Indices(24, 0));
  t.text(Field::TypeSymbol, Kind::TextU8, {"C"}, Indices(24, 0));
  t.numbers<std::int32_t>(Field::LabelSeqId, Kind::I32, {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                                         2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3});
  t.coordinates();
}

// The same with every float column 32-bit and unmasked, the B factors
// ending after `b_rows` rows.
void plain_floats(Table& t, std::size_t b_rows) {
  shared_texts(t);
  std::vector<float> b;
  for (std::size_t r = 0; r < b_rows; ++r) b.push_back(10.5f + static_cast<float>(r));
  t.numbers<float>(Field::BIsoOrEquiv, Kind::F32, b);
}

struct Case {
  std::string name;
  std::function<void(Table&)> build;
  std::function<void(core::ReadOptions&)> options;
  std::optional<std::uint32_t> dictionary_capacity;
};

TEST(ColumnarRows, SameResultAsRowByRowLowering) {
  const auto none = [](core::ReadOptions&) {};
  const auto infer = [](core::ReadOptions& o) { o.infer_elements = true; };
  const auto file_order = [](core::ReadOptions& o) {
    o.infer_elements = true;
    o.file_order_boundaries = true;
  };
  const auto no_hydrogens = [](core::ReadOptions& o) { o.skip_hydrogens = true; };
  const auto first_model = [](core::ReadOptions& o) { o.first_model_only = true; };
  const std::vector<Case> cases = {
      {"shared texts", shared_texts, none, std::nullopt},
      {"shared texts, inferred elements", shared_texts, infer, std::nullopt},
      {"masked values", masked_values, infer, std::nullopt},
      {"masked values, file order", masked_values, file_order, std::nullopt},
      {"numeric identifiers", numeric_identifiers, none, std::nullopt},
      {"plain floats", [](Table& t) { plain_floats(t, 12); }, none, std::nullopt},
      {"plain floats ending early", [](Table& t) { plain_floats(t, 8); }, none, std::nullopt},
      {"two models", two_models, none, std::nullopt},
      {"two models without hydrogens", two_models, no_hydrogens, std::nullopt},
      {"two models, first only", two_models, first_model, std::nullopt},
      {"dictionary full mid-file", many_names, none, 5},
      {"dictionary full before the first text", many_names, none, 0},
      {"dictionary full, shared texts", shared_texts, none, 4},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t split : {std::uint64_t{0}, std::uint64_t{5}}) {
      SCOPED_TRACE(c.name + ", split at " + std::to_string(split));
      core::ReadOptions options;
      c.options(options);
      Table fast_table;
      c.build(fast_table);
      Table slow_table;
      c.build(slow_table);
      const Lowered fast = lower(fast_table, options, true, c.dictionary_capacity, split);
      const Lowered slow = lower(slow_table, options, false, c.dictionary_capacity, split);
      expect_same(fast, slow);
    }
  }
}

// The comparison above is only as strong as what the cases reach: the full
// dictionary must push one finding per failed text in both paths, many
// times over, and the shared texts must intern the auth name and the
// alternate component.
TEST(ColumnarRows, CasesReachTheMemoisedPaths) {
  core::ReadOptions options;
  Table full;
  many_names(full);
  const Lowered f = lower(full, options, true, 5, 0);
  std::size_t full_findings = 0;
  for (const auto& d : f.model.diagnostics.retained()) {
    if (d.code == core::Code::E(1901)) ++full_findings;
  }
  // 5 local texts fit; every later row fails at least its name and auth name.
  EXPECT_GT(full_findings, 24u);

  Table shared;
  shared_texts(shared);
  const Lowered s = lower(shared, options, true, std::nullopt, 0);
  const auto texts = dictionary_texts(s.model.data);
  for (const char* text : {"CX", "HEM"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
  std::size_t alternate = 0;
  for (const auto& d : s.model.diagnostics.retained()) {
    if (d.code == core::Code::W(3012)) ++alternate;
  }
  // SER twice in the residue named GLY, the second time with its symbol
  // known; the second FE repeats an atom name and so starts a residue of its
  // own.
  EXPECT_EQ(alternate, 2u);
}


// The columns of a long one-model file: four chains over two entities,
// residues of 1 to 14 atoms (waters among them) and one of 150, alternate
// locations that repeat an atom name under another id, author names that
// differ from the label names now and then, insertion codes, charges and
// HETATM groups. Texts are shared across columns in different dictionary
// orders. `change` may spoil one row before the columns are stored.
struct LongFile {
  // Texts no structure holds before its first row, so that the order in
  // which they are interned shows. "CQ" twice: some residues use one entry,
  // the rest the other.
  std::vector<std::optional<std::string>> names{"NQ", "CQ", "C9", "O9", "CB9", "OG9", "AQ", "FE9",
                                                "OX9", "O19", "CQ", "CD9", "CE9", "NZ9", "OH9"};
  Indices group, type, name, auth_name, alt, comp, auth_comp, asym, auth_asym, entity, ins;
  Mask alt_mask, ins_mask, auth_name_mask, charge_mask;
  std::vector<std::int32_t> label_seq, auth_seq, atom_id;
  std::vector<std::int8_t> charge, model;
  std::vector<float> x, y, z, occupancy, b;

  void atom(std::uint32_t chain, std::uint32_t residue, std::uint32_t component,
            std::uint32_t atom_name, std::uint32_t alt_id) {
    const std::uint32_t r = static_cast<std::uint32_t>(name.size());
    group.push_back(component >= 3 ? 1 : 0);
    // N C O C C O C FE O O C by name; the hydrogen-free file types every atom.
    static constexpr std::uint32_t kTypes[] = {0, 1, 1, 2, 1, 2, 1, 3, 2, 2, 1};
    type.push_back(kTypes[atom_name % 11]);
    name.push_back(atom_name);
    auth_name.push_back(r % 97 == 0 ? 3 : atom_name % 11);
    auth_name_mask.push_back(r % 89 == 5 ? 1 : 0);
    alt.push_back(alt_id);
    // Now and then an empty id, which is no id.
    alt_mask.push_back(alt_id == 0 && r % 13 != 0 ? 1 : 0);
    comp.push_back(component);
    auth_comp.push_back(component == 4 ? 0 : component + 1);
    asym.push_back(chain);
    auth_asym.push_back(3 - chain);
    entity.push_back(chain % 2);
    ins.push_back(residue % 7 == 3 ? 1 : 0);
    ins_mask.push_back(residue % 7 == 3 ? 0 : 2);
    label_seq.push_back(static_cast<std::int32_t>(residue + 1));
    auth_seq.push_back(static_cast<std::int32_t>(residue + 10));
    atom_id.push_back(static_cast<std::int32_t>(r + 1));
    charge.push_back(static_cast<std::int8_t>(r % 5 == 0 ? -1 : 0));
    charge_mask.push_back(r % 3 == 0 ? 2 : 0);
    model.push_back(1);
    x.push_back(static_cast<float>(r % 101) * 0.5f);
    y.push_back(static_cast<float>(r % 37) - 18.25f);
    z.push_back(r % 211 == 0 ? -0.0f : static_cast<float>(r) * 0.01f);
    occupancy.push_back(alt_id == 0 ? 1.0f : 0.5f);
    b.push_back(static_cast<float>(r % 50) + 0.125f);
  }

  explicit LongFile(std::uint32_t atoms) {
    std::uint32_t residue = 0;
    for (std::uint32_t chain = 0; name.size() < atoms; chain = (chain + 1) % 4, residue = 0) {
      const std::uint32_t chain_atoms = atoms / 4 + 1;
      const std::size_t chain_end = std::min<std::size_t>(atoms, name.size() + chain_atoms);
      while (name.size() < chain_end) {
        ++residue;
        if (residue == 40 && chain == 1) {
          // A residue past the names a residue scans before it hashes them.
          for (std::uint32_t a = 0; a < 150 && name.size() < chain_end; ++a) {
            atom(chain, residue, 2, 15 + a, 0);
          }
          continue;
        }
        if (residue % 9 == 0) {
          atom(chain, residue, 3, 9, 0);  // a water
          continue;
        }
        const std::uint32_t count = 1 + (residue * 7) % 14;
        const std::uint32_t component = residue % 5 == 4 ? 4 : residue % 3;
        for (std::uint32_t a = 0; a < count && name.size() < chain_end; ++a) {
          if (residue % 11 == 5 && a == 4) {
            atom(chain, residue, component, a, 1);
            if (name.size() < chain_end) atom(chain, residue, component, a, 2);
          } else {
            const std::uint32_t atom_name = a == 1 && residue % 4 == 0 ? 10 : a < 10 ? a : a + 1;
            atom(chain, residue, component, atom_name, 0);
          }
        }
      }
    }
    for (std::uint32_t a = 0; a < 150; ++a) names.push_back("X" + std::to_string(a));
  }

  void store(Table& t) const {
    t.rows = name.size();
    t.text(Field::GroupPdb, Kind::TextU8, {"ATOM", "HETATM"}, group);
    t.text(Field::TypeSymbol, Kind::TextU8, {"N", "C", "O", "FE"}, type);
    t.text(Field::LabelAtomId, Kind::TextU16, names, name);
    t.text(Field::AuthAtomId, Kind::TextU8, {"NQ", "CQ", "C9", "HQM", "CB9", "OG8", "AQ", "FE9",
                                             "OX8", "O19", "CQ"},
           auth_name, auth_name_mask);
    t.text(Field::LabelAltId, Kind::TextU8, {"", "AQ", "BQ"}, alt, alt_mask);
    t.text(Field::LabelCompId, Kind::TextU8, {"SQR", "GQY", "AQA", "WQT", "HQM"}, comp);
    t.text(Field::AuthCompId, Kind::TextU8, {"HQM", "SQR", "GQY", "AQA", "WQT"}, auth_comp);
    t.text(Field::LabelAsymId, Kind::TextU8, {"BQ", "AQ", "CQ", "DQ"}, asym);
    t.text(Field::AuthAsymId, Kind::TextU8, {"DQ", "XQ", "BQ", "YQ"}, auth_asym);
    t.text(Field::LabelEntityId, Kind::TextU8, {"E1", "E2"}, entity);
    t.text(Field::PdbxPdbInsCode, Kind::TextU8, {"?", "IQ"}, ins, ins_mask);
    t.numbers<std::int32_t>(Field::LabelSeqId, Kind::I32, label_seq);
    t.numbers<std::int32_t>(Field::AuthSeqId, Kind::I32, auth_seq);
    t.numbers<std::int32_t>(Field::AtomId, Kind::I32, atom_id);
    t.numbers<std::int8_t>(Field::PdbxFormalCharge, Kind::I8, charge, charge_mask);
    t.numbers<std::int8_t>(Field::PdbxPdbModelNum, Kind::I8, model);
    t.numbers<float>(Field::CartnX, Kind::F32, x);
    t.numbers<float>(Field::CartnY, Kind::F32, y);
    t.numbers<float>(Field::CartnZ, Kind::F32, z);
    t.numbers<float>(Field::Occupancy, Kind::F32, occupancy);
    t.numbers<float>(Field::BIsoOrEquiv, Kind::F32, b);
  }
};

struct LongCase {
  std::string name;
  std::function<void(LongFile&)> change;
  bool side_by_side;  // whether the file is plain enough to lower on the pool
  std::function<void(core::ReadOptions&)> options = [](core::ReadOptions&) {};
  std::optional<std::uint32_t> dictionary_capacity = std::nullopt;
};

// A row far into the file, past the first block of rows the pool scans.
constexpr std::size_t kLateRow = 19'001;

TEST(ColumnarRows, SideBySideSameResultAsRowByRow) {
  const auto late_residue_row = [](const LongFile& f) {
    // A row inside a residue of several atoms, at or past kLateRow.
    std::size_t r = kLateRow;
    while (f.label_seq[r + 1] != f.label_seq[r] || f.label_seq[r - 1] != f.label_seq[r]) ++r;
    return r;
  };
  const std::vector<LongCase> cases = {
      {"plain", [](LongFile&) {}, true},
      {"no model column", [](LongFile& f) { f.model.clear(); }, true},
      {"model 7 throughout", [](LongFile& f) { f.model.assign(f.model.size(), 7); }, true},
      {"every insertion code and author name absent",
       [](LongFile& f) {
         f.ins_mask.assign(f.ins_mask.size(), 1);
         f.auth_name_mask.assign(f.auth_name_mask.size(), 2);
       },
       true},
      {"a repeated atom name in a residue",
       [&](LongFile& f) {
         const std::size_t r = late_residue_row(f);
         f.name[r + 1] = f.name[r];
         f.alt[r + 1] = f.alt[r];
         f.alt_mask[r + 1] = f.alt_mask[r];
       },
       false},
      {"a second component in a residue",
       [&](LongFile& f) {
         const std::size_t r = late_residue_row(f);
         f.comp[r] = f.comp[r] == 0 ? 1 : 0;
       },
       false},
      {"an unknown type symbol", [](LongFile& f) { f.type[kLateRow] = 9; }, false},
      {"a second model", [](LongFile& f) { f.model[kLateRow] = 2; }, false},
      {"a null atom name entry", [](LongFile& f) { f.names[5] = std::nullopt; }, false},
      {"a number past the coordinates", [](LongFile& f) { f.b.pop_back(); }, false},
      {"hydrogens skipped", [](LongFile&) {}, false,
       [](core::ReadOptions& o) { o.skip_hydrogens = true; }},
      {"a dictionary too small", [](LongFile&) {}, false, [](core::ReadOptions&) {}, 20},
  };
  const LongFile base(21'000);
  const bool threads = tbb::this_task_arena::max_concurrency() > 1;
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    LongFile file = base;
    c.change(file);
    core::ReadOptions options;
    c.options(options);
    Table pool_table;
    file.store(pool_table);
    Table row_table;
    file.store(row_table);
    const Lowered pool =
        lower(pool_table, options, Path::SideBySide, c.dictionary_capacity, 0, false);
    const Lowered rows =
        lower(row_table, options, Path::RowByRow, c.dictionary_capacity, 0, false);
    EXPECT_EQ(pool.side_by_side, threads && c.side_by_side);
    expect_same(pool, rows);
    // The file spans several chunks, chains and residues.
    EXPECT_GE(rows.model.data.chunk_list().size(), 5u);
    EXPECT_GE(rows.model.data.topology.chains.len(), 4u);
  }
  // On one thread the rows are lowered one by one.
  Table one_thread;
  base.store(one_thread);
  tbb::task_arena arena(1);
  arena.execute([&] {
    EXPECT_FALSE(lower(one_thread, core::ReadOptions{}, Path::SideBySide, std::nullopt, 0, false)
                     .side_by_side);
  });
}

// The side-by-side path must not be taken where a later model or
// signatures are compared atom by atom, nor after rows already lowered.
TEST(ColumnarRows, SideBySideOnlyForAFreshOneModelBuilder) {
  const LongFile file(21'000);
  Table t;
  file.store(t);
  core::ReadOptions options;
  if (tbb::this_task_arena::max_concurrency() < 2) GTEST_SKIP() << "one thread";
  EXPECT_FALSE(lower(t, options, Path::SideBySide, std::nullopt, 0, true).side_by_side);
  AtomBuilder builder(core::StructureData::empty(), core::Diagnostics(), options, {});
  builder.set_record_signatures(false);
  builder.set_side_by_side_rows(0);
  builder.rows(t.row, 0, 10);
  builder.rows(t.row, 10, t.rows);
  EXPECT_FALSE(builder.lowered_side_by_side());
  AtomBuilder short_range(core::StructureData::empty(), core::Diagnostics(), options, {});
  short_range.set_record_signatures(false);
  short_range.set_side_by_side_rows(t.rows + 1);
  short_range.rows(t.row, 0, t.rows);
  EXPECT_FALSE(short_range.lowered_side_by_side());
}
}  // namespace
}  // namespace trevanix::cif
