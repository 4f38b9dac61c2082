#include "trevanix/bcif/writer/atoms.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "trevanix/bcif/writer/float_column.hpp"
#include "trevanix/bcif/writer/integer_column.hpp"
#include "trevanix/bcif/writer/row_walk.hpp"
#include "trevanix/bcif/writer/text_column.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace trevanix::bcif::writer::atoms {

using core::err;

namespace {

using TextValue = std::variant<std::string_view, Absent>;
using IntegerValue = std::variant<std::int64_t, Absent>;
using FloatValue = std::variant<double, Absent>;

// A text column fed from optional structure text: none, an id that does not
// resolve and the empty text are all absent.
TextValue optional_text(std::optional<std::string_view> text, Absent absent) {
  if (!text || text->empty()) return absent;
  return *text;
}

TextValue optional_symbol(const AtomRowView& row, std::optional<core::OptionalSymbol> symbol,
                          Absent absent) {
  if (!symbol || !symbol->has_value()) return absent;
  return optional_text(row.data->resolve(symbol->raw()), absent);
}

IntegerValue optional_integer(std::optional<core::OptionalI32> value, Absent absent) {
  if (!value || !value->has_value()) return absent;
  return std::int64_t{value->raw()};
}

FloatValue optional_float(std::optional<float> value, double scale) {
  if (!value) return Absent::Question;
  return round_to(static_cast<double>(*value), scale);
}

const core::AtomChunk* chunk_of_row(const AtomRowView& row) {
  const auto chunks = row.data->chunk_list();
  const auto k = core::chunk_of(chunks, row.atom);
  return k ? &chunks[*k] : nullptr;
}

// A position is written only when it is recorded: the chunk's validity bit
// is set and the stored value is a number (a dense frame keeps NaN for an
// atom a model lacks).
FloatValue coordinate(const core::StructureData& data, std::uint32_t atom,
                      const std::optional<core::Point3>& position, std::size_t axis) {
  if (!position) return Absent::Question;
  const float v = (*position)[axis];
  if (std::isnan(v)) return Absent::Question;
  const auto chunks = data.chunk_list();
  const auto k = core::chunk_of(chunks, atom);
  if (!k || !core::marks_present(chunks[*k].coord_validity, atom - chunks[*k].atoms.start)) {
    return Absent::Question;
  }
  return round_to(static_cast<double>(v), 1000.0);
}

// The atom's position in a model's coordinates, as `projection::atom_row`
// takes it.
std::optional<core::Point3> position_of(const std::optional<core::Positions>& positions,
                                        std::uint32_t atom) {
  if (positions && atom < positions->size()) return (*positions)[atom];
  return std::nullopt;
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

TextValue element_symbol(const AtomRowView& row) {
  const core::AtomChunk* chunk = chunk_of_row(row);
  if (chunk == nullptr) return Absent::Question;
  const auto z = chunk->element_at(row.atom - chunk->atoms.start);
  if (!z) return Absent::Question;
  // Codes beyond the table read as no element, which is the empty text.
  if (*z >= upper_symbols().size()) return std::string_view();
  return std::string_view(upper_symbols()[*z]);
}

// Rows of a repeated model structure (see walk_rows) for a column whose
// value reads nothing of the position or the model number: the rows of the
// position before, copied.
struct RepeatRows {
  template <class Builder>
  void operator()(Builder& builder, const WalkModel&, std::uint64_t rows) const {
    builder.repeat_last(rows);
  }
};

template <class Builder, class Select, class Repeat = RepeatRows>
EncodeResult<BuiltColumn> column(std::string_view item, const core::Structure& structure,
                                 std::uint64_t row_count, Select select, Repeat repeat = {}) {
  Builder builder(item, row_count);
  const auto failed = walk_rows(
      structure,
      [&](const AtomRowView& row) {
        std::visit([&](auto value) { builder.push(value); }, select(row));
      },
      [&](const WalkModel& model, std::uint64_t rows) { repeat(builder, model, rows); });
  if (failed) return err(projection_diagnostic(*failed));
  const std::uint64_t rows = builder.rows();
  auto finished = std::move(builder).finish();
  if (!finished) return err(std::move(finished).error());
  return BuiltColumn{std::move(finished).value(), rows};
}

template <class Select>
EncodeResult<BuiltColumn> text_column(std::string_view item, const core::Structure& s,
                                      std::uint64_t rows, Select select) {
  return column<TextColumnBuilder>(item, s, rows, select);
}
template <class Select>
EncodeResult<BuiltColumn> integer_column(std::string_view item, const core::Structure& s,
                                         std::uint64_t rows, Select select) {
  return column<IntegerColumnBuilder>(item, s, rows, select);
}
template <class Select>
EncodeResult<BuiltColumn> float_column(std::string_view item, const core::Structure& s,
                                       std::uint64_t rows, Select select) {
  return column<FloatColumnBuilder>(item, s, rows, select);
}

// A Cartesian axis: each frame has positions of its own, so a repeated
// model structure is walked again for them, without projecting its atoms.
EncodeResult<BuiltColumn> coordinate_column(std::string_view item, const core::Structure& s,
                                            std::uint64_t rows, std::size_t axis) {
  return column<FloatColumnBuilder>(
      item, s, rows,
      [axis](const AtomRowView& row) {
        return coordinate(*row.data, row.atom, row.position, axis);
      },
      [axis](FloatColumnBuilder& builder, const WalkModel& model, std::uint64_t) {
        const core::StructureData& data = model.structure.data();
        for_each_walk_atom(data, [&](std::uint32_t atom) {
          std::visit([&](auto value) { builder.push(value); },
                     coordinate(data, atom, position_of(model.positions, atom), axis));
        });
      });
}

EncodeResult<BuiltColumn> model_number_column(std::string_view item, const core::Structure& s,
                                              std::uint64_t rows) {
  return column<IntegerColumnBuilder>(
      item, s, rows,
      [](const AtomRowView& row) -> IntegerValue { return std::int64_t{row.model_num}; },
      [](IntegerColumnBuilder& builder, const WalkModel& model, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) builder.push(std::int64_t{model.number});
      });
}

EncodeResult<BuiltColumn> element_column(const core::Structure& s, std::uint64_t rows) {
  return text_column("type_symbol", s, rows, element_symbol);
}

// Value selectors of the optional columns.
TextValue alt_id(const AtomRowView& row) {
  return optional_text(core::AtomRef(*row.data, row.atom).alt_label(), Absent::Dot);
}
TextValue entity_id(const AtomRowView& row) {
  const auto entity = row.chains->entity.get(row.chain);
  if (!entity) return Absent::Dot;
  return optional_symbol(row, row.data->topology.entities.id.get(*entity), Absent::Dot);
}
IntegerValue label_seq_id(const AtomRowView& row) {
  return optional_integer(row.residues->label_seq_id.get(row.residue), Absent::Dot);
}
TextValue insertion_code(const AtomRowView& row) {
  return optional_symbol(row, row.residues->ins_code.get(row.residue), Absent::Question);
}
FloatValue occupancy(const AtomRowView& row) {
  return optional_float(core::AtomRef(*row.data, row.atom).occupancy(), 100.0);
}
FloatValue b_factor(const AtomRowView& row) {
  return optional_float(core::AtomRef(*row.data, row.atom).b_factor(), 100.0);
}
// The author items: where the structure keeps no author value of its own
// (readers store an author atom name only where it differs from the label
// name), the value reading gave is the label's, and that is what is written,
// so that a reader taking author fields gets real names back.
IntegerValue auth_seq_id(const AtomRowView& row) {
  const auto auth = row.residues->auth_seq_id.get(row.residue);
  if (auth && auth->has_value()) return std::int64_t{auth->raw()};
  return label_seq_id(row);
}
TextValue auth_comp_id(const AtomRowView& row) {
  const TextValue auth =
      optional_symbol(row, row.residues->auth_comp_id.get(row.residue), Absent::Question);
  if (std::holds_alternative<std::string_view>(auth)) return auth;
  return row.component_id;
}
TextValue auth_asym_id(const AtomRowView& row) {
  const TextValue auth =
      optional_symbol(row, row.chains->auth_asym_id.get(row.chain), Absent::Question);
  if (std::holds_alternative<std::string_view>(auth)) return auth;
  return row.label_asym_id;
}
TextValue auth_atom_id(const AtomRowView& row) {
  const TextValue auth =
      optional_text(core::AtomRef(*row.data, row.atom).auth_name(), Absent::Question);
  if (std::holds_alternative<std::string_view>(auth)) return auth;
  return row.atom_name;
}

}  // namespace

double round_to(double value, double scale) { return std::round(value * scale) / scale; }

EncodeResult<BuiltColumn> build_column(std::size_t index, const core::Structure& s,
                                       std::uint64_t rows) {
  const std::string_view item = index < kItems.size() ? kItems[index] : std::string_view();
  switch (index) {
    case 0:
      return text_column(item, s, rows, [](const AtomRowView& row) -> TextValue {
        return row.residues->is_het(row.residue) ? "HETATM" : "ATOM";
      });
    case 1:
      return integer_column(item, s, rows, [](const AtomRowView& row) -> IntegerValue {
        return std::int64_t{row.atom_site_id};
      });
    case 2:
      return element_column(s, rows);
    case 3:
      return text_column(item, s, rows,
                         [](const AtomRowView& row) -> TextValue { return row.atom_name; });
    case 4:
      return text_column(item, s, rows, alt_id);
    case 5:
      return text_column(item, s, rows,
                         [](const AtomRowView& row) -> TextValue { return row.component_id; });
    case 6:
      return text_column(item, s, rows,
                         [](const AtomRowView& row) -> TextValue { return row.label_asym_id; });
    case 7:
      return text_column(item, s, rows, entity_id);
    case 8:
      return integer_column(item, s, rows, label_seq_id);
    case 9:
      return text_column(item, s, rows, insertion_code);
    case 10:
    case 11:
    case 12:
      return coordinate_column(item, s, rows, index - 10);
    case 13:
      return float_column(item, s, rows, occupancy);
    case 14:
      return float_column(item, s, rows, b_factor);
    case 15:
      return integer_column(item, s, rows, auth_seq_id);
    case 16:
      return text_column(item, s, rows, auth_comp_id);
    case 17:
      return text_column(item, s, rows, auth_asym_id);
    case 18:
      return text_column(item, s, rows, auth_atom_id);
    case 19:
      return model_number_column(item, s, rows);
    default:
      return err(encoding_diagnostic(WriteError{"atom-site column index is out of range"}));
  }
}

}  // namespace trevanix::bcif::writer::atoms
