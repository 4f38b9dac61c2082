#include "trevanix/bcif/writer/atom_site_rows.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "trevanix/bcif/writer/atoms.hpp"
#include "trevanix/bcif/writer/float_column.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace trevanix::bcif::writer::atoms {

using core::err;

namespace {

// An item name of the category, by column number.
std::string_view item(std::size_t index) { return kItems[index]; }

// The column's encoded mask joined to its encoded values.
EncodeResult<document::EncodedColumn> with_mask(std::string_view name,
                                                EncodeResult<EncodedData> data,
                                                const MaskBuilder& mask) {
  if (!data) return err(std::move(data).error());
  auto encoded_mask = encode_mask(mask);
  if (!encoded_mask) return err(std::move(encoded_mask).error());
  return document::EncodedColumn{std::string(name), std::move(data).value(),
                                 std::move(encoded_mask).value()};
}

// The element symbols in ASCII capitals; code 0 is the empty text.
const std::array<std::string, 119>& upper_symbols() {
  static const std::array<std::string, 119> table = [] {
    std::array<std::string, 119> out;
    for (std::size_t z = 0; z < out.size(); ++z) {
      std::string s(core::ELEMENT_SYMBOLS[z]);
      for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      out[z] = std::move(s);
    }
    return out;
  }();
  return table;
}

// The atom's chunk and its row in it; none when no chunk holds the atom.
struct ChunkRow {
  const core::AtomChunk* chunk = nullptr;
  std::uint32_t row = 0;
};

ChunkRow chunk_row(const core::StructureData& data, std::uint32_t atom) {
  const auto chunks = data.chunk_list();
  const auto k = core::chunk_of(chunks, atom);
  if (!k) return {};
  return {&chunks[*k], atom - chunks[*k].atoms.start};
}

// The text of an optional symbol: none, an id that does not resolve and the
// empty text are all no text.
std::optional<std::string_view> symbol_text(const core::StructureData& data,
                                            std::optional<core::OptionalSymbol> symbol) {
  if (!symbol || !symbol->has_value()) return std::nullopt;
  const auto text = data.resolve(symbol->raw());
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// A symbol column of a chunk whose value may be the absent marker.
std::optional<std::string_view> chunk_symbol_text(
    const core::StructureData& data,
    const std::optional<core::EncodedColumn<std::uint32_t>>& column, std::uint32_t row) {
  if (!column) return std::nullopt;
  const auto id = column->get(row);
  if (!id || *id == core::kAbsentSymbol) return std::nullopt;
  const auto text = data.resolve(*id);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Every text of the category is borrowed from the structure's dictionary
// or is a static text, so the columns may find repeats by address.
void push_text(TextColumnBuilder& column, std::optional<std::string_view> text, Absent absent) {
  if (text) {
    column.push_stable(*text);
  } else {
    column.push(absent);
  }
}

// An occupancy or B-factor: written only when recorded.
void push_recorded(RoundedFloatColumn& column,
                   std::optional<std::pair<float, core::Presence>> value) {
  if (value && value->second == core::Presence::Present) {
    column.push(value->first);
  } else {
    column.push(Absent::Question);
  }
}

core::Diagnostic finished_twice() {
  return encoding_diagnostic(WriteError{"atom-site column was already finished"});
}

}  // namespace

template <class T>
EncodeResult<document::EncodedColumn> NarrowIntegerColumn<T>::finish(std::string_view name) && {
  // Integers are the stored 32-bit values widened to signed 64-bit.
  std::vector<std::int64_t> widened(values_.begin(), values_.end());
  std::vector<T>().swap(values_);
  return with_mask(name, encode_integers(widened), mask_);
}

template class NarrowIntegerColumn<std::uint32_t>;
template class NarrowIntegerColumn<std::int32_t>;

RoundedFloatColumn::RoundedFloatColumn(std::uint64_t expected_rows, double scale)
    : scale_(scale), mask_(expected_rows) {
  values_.reserve(expected_rows);
}

EncodeResult<document::EncodedColumn> RoundedFloatColumn::finish(std::string_view name) && {
  std::vector<double> rounded;
  rounded.reserve(values_.size());
  for (const float v : values_) rounded.push_back(round_to(static_cast<double>(v), scale_));
  std::vector<float>().swap(values_);
  return with_mask(name, encode_floats(rounded), mask_);
}

AtomSiteRows::AtomSiteRows(std::uint64_t expected_rows)
    : id_(std::in_place, expected_rows),
      label_seq_id_(std::in_place, expected_rows),
      auth_seq_id_(std::in_place, expected_rows),
      model_num_(std::in_place, expected_rows) {
  constexpr std::size_t kTextColumns[kTextCount] = {0, 2, 3, 4, 5, 6, 7, 9, 16, 17, 18};
  for (std::size_t t = 0; t < kTextCount; ++t) {
    text_[t].emplace(item(kTextColumns[t]), expected_rows);
  }
  constexpr double kScales[kFloatCount] = {1000.0, 1000.0, 1000.0, 100.0, 100.0};
  for (std::size_t f = 0; f < kFloatCount; ++f) float_[f].emplace(expected_rows, kScales[f]);
}

// A position is written only when it is recorded: the chunk's validity bit
// is set and the stored value is a number (a dense frame keeps NaN for an
// atom a model lacks). Each axis is judged alone.
void AtomSiteRows::push_coordinates(const std::optional<core::Point3>& position, bool recorded) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    RoundedFloatColumn& column = *float_[kX + axis];
    if (!recorded || !position || std::isnan((*position)[axis])) {
      column.push(Absent::Question);
    } else {
      column.push((*position)[axis]);
    }
  }
}

const AtomSiteRows::ResidueValues& AtomSiteRows::residue_values(const AtomRowView& row) {
  if (residue_.table == row.residues && residue_.residue == row.residue) return residue_;
  const core::ResidueTable& table = *row.residues;
  const std::uint32_t r = row.residue;
  const auto integer = [](std::optional<core::OptionalI32> value) -> std::optional<std::int32_t> {
    if (!value || !value->has_value()) return std::nullopt;
    return value->raw();
  };
  residue_ = ResidueValues{&table,
                           r,
                           table.is_het(r),
                           integer(table.label_seq_id.get(r)),
                           integer(table.auth_seq_id.get(r)),
                           symbol_text(*row.data, table.ins_code.get(r)),
                           symbol_text(*row.data, table.auth_comp_id.get(r))};
  return residue_;
}

const AtomSiteRows::ChainValues& AtomSiteRows::chain_values(const AtomRowView& row) {
  if (chain_.table == row.chains && chain_.chain == row.chain) return chain_;
  const core::StructureData& data = *row.data;
  std::optional<std::string_view> entity;
  if (const auto e = row.chains->entity.get(row.chain)) {
    entity = symbol_text(data, data.topology.entities.id.get(*e));
  }
  chain_ = ChainValues{row.chains, row.chain, entity,
                       symbol_text(data, row.chains->auth_asym_id.get(row.chain))};
  return chain_;
}

void AtomSiteRows::push(const AtomRowView& row) {
  const core::StructureData& data = *row.data;
  const ChunkRow at{row.chunk, row.chunk_row};

  const ResidueValues& residue = residue_values(row);
  const ChainValues& chain = chain_values(row);

  text_[kGroup]->push_stable(residue.het ? std::string_view("HETATM") : std::string_view("ATOM"));
  id_->push(row.atom_site_id);

  // The element: none is absent; codes past the table read as the empty
  // text, which is present.
  std::optional<std::uint8_t> z;
  if (at.chunk != nullptr) z = at.chunk->element_at(at.row);
  if (!z) {
    text_[kTypeSymbol]->push(Absent::Question);
  } else {
    text_[kTypeSymbol]->push_stable(
        *z < upper_symbols().size() ? std::string_view(upper_symbols()[*z]) : std::string_view());
  }

  text_[kAtomId]->push_stable(row.atom_name);

  // 0 is no label; any other value is the label's symbol plus one.
  std::optional<std::string_view> alt;
  if (at.chunk != nullptr) {
    const auto stored = at.chunk->alt_id.get(at.row);
    if (stored && *stored != 0) alt = data.resolve(*stored - 1);
    if (alt && alt->empty()) alt.reset();
  }
  push_text(*text_[kAltId], alt, Absent::Dot);

  text_[kCompId]->push_stable(row.component_id);
  text_[kAsymId]->push_stable(row.label_asym_id);

  push_text(*text_[kEntityId], chain.entity, Absent::Dot);

  if (residue.label_seq) {
    label_seq_id_->push(*residue.label_seq);
  } else {
    label_seq_id_->push(Absent::Dot);
  }

  push_text(*text_[kInsCode], residue.ins_code, Absent::Question);

  // The row's position must also be marked recorded in the atom's chunk.
  const bool recorded =
      at.chunk != nullptr && core::marks_present(at.chunk->coord_validity, at.row);
  push_coordinates(row.position, recorded);

  if (at.chunk != nullptr) {
    push_recorded(*float_[kOccupancy], at.chunk->occupancy_at(at.row));
    push_recorded(*float_[kBFactor], at.chunk->b_factor_at(at.row));
  } else {
    float_[kOccupancy]->push(Absent::Question);
    float_[kBFactor]->push(Absent::Question);
  }

  // The author items: where the structure keeps no author value of its own
  // (readers store an author atom name only where it differs from the label
  // name), the value reading gave is the label's, and that is what is
  // written, so that a reader taking author fields gets real names back.
  if (residue.auth_seq) {
    auth_seq_id_->push(*residue.auth_seq);
  } else if (residue.label_seq) {
    auth_seq_id_->push(*residue.label_seq);
  } else {
    auth_seq_id_->push(Absent::Dot);
  }
  text_[kAuthCompId]->push_stable(residue.auth_comp ? *residue.auth_comp : row.component_id);
  text_[kAuthAsymId]->push_stable(chain.auth_asym ? *chain.auth_asym : row.label_asym_id);
  std::optional<std::string_view> auth_atom;
  if (at.chunk != nullptr) auth_atom = chunk_symbol_text(data, at.chunk->auth_atom_name, at.row);
  text_[kAuthAtomId]->push_stable(auth_atom ? *auth_atom : row.atom_name);

  model_num_->push(row.model_num);
}

void AtomSiteRows::repeat(const WalkModel& model, std::uint64_t rows) {
  // Nothing but the positions and the model number reads the model.
  for (auto& column : text_) column->repeat_last(rows);
  id_->repeat_last(rows);
  label_seq_id_->repeat_last(rows);
  auth_seq_id_->repeat_last(rows);
  float_[kOccupancy]->repeat_last(rows);
  float_[kBFactor]->repeat_last(rows);
  for (std::uint64_t i = 0; i < rows; ++i) model_num_->push(model.number);

  // Each frame has positions of its own: the model structure is walked
  // again for them, without projecting its atoms.
  const core::StructureData& data = model.structure.data();
  for_each_walk_atom(data, [&](std::uint32_t atom) {
    std::optional<core::Point3> position;
    if (model.positions && atom < model.positions->size()) position = (*model.positions)[atom];
    const ChunkRow at = chunk_row(data, atom);
    const bool recorded =
        at.chunk != nullptr && core::marks_present(at.chunk->coord_validity, at.row);
    push_coordinates(position, recorded);
  });
}

EncodeResult<BuiltColumn> AtomSiteRows::finish(std::size_t index) {
  const auto text = [&](TextItem t) -> EncodeResult<BuiltColumn> {
    if (!text_[t]) return err(finished_twice());
    const std::uint64_t rows = text_[t]->rows();
    auto finished = std::move(*text_[t]).finish();
    text_[t].reset();
    if (!finished) return err(std::move(finished).error());
    return BuiltColumn{std::move(finished).value(), rows};
  };
  const auto narrow = [&](auto& column) -> EncodeResult<BuiltColumn> {
    if (!column) return err(finished_twice());
    const std::uint64_t rows = column->rows();
    auto finished = std::move(*column).finish(item(index));
    column.reset();
    if (!finished) return err(std::move(finished).error());
    return BuiltColumn{std::move(finished).value(), rows};
  };
  switch (index) {
    case 0: return text(kGroup);
    case 1: return narrow(id_);
    case 2: return text(kTypeSymbol);
    case 3: return text(kAtomId);
    case 4: return text(kAltId);
    case 5: return text(kCompId);
    case 6: return text(kAsymId);
    case 7: return text(kEntityId);
    case 8: return narrow(label_seq_id_);
    case 9: return text(kInsCode);
    case 10: return narrow(float_[kX]);
    case 11: return narrow(float_[kY]);
    case 12: return narrow(float_[kZ]);
    case 13: return narrow(float_[kOccupancy]);
    case 14: return narrow(float_[kBFactor]);
    case 15: return narrow(auth_seq_id_);
    case 16: return text(kAuthCompId);
    case 17: return text(kAuthAsymId);
    case 18: return text(kAuthAtomId);
    case 19: return narrow(model_num_);
    default:
      return err(encoding_diagnostic(WriteError{"atom-site column index is out of range"}));
  }
}

}  // namespace trevanix::bcif::writer::atoms
