/*
 * Reads the value of one column for one atom row, as a number, as text or as a symbol id, with an
 * empty optional usually standing for a missing value. Data stored per atom is reached by turning
 * the global atom index into a chunk and a row within it. Text for symbol columns is found in two
 * steps, first the id and then its resolved text. Masses and radii come from constant tables
 * indexed by atomic number, once the element has been read from the chunk. Chain, residue name and
 * atom name must be mapped to their label or auth form before they are read.
 */
#include "trevanix/query/language/predicate/values.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "trevanix/core/element/element.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"

namespace trevanix::query {
namespace {

// Indexed by atomic number, so slot 0 is a filler that mass() refuses to return and slot 6 holds
// carbon's 12.011. There must be an entry for each number up to core::kMaxAtomicNumber.
constexpr std::array<double, 119> kMasses = {
    0,       1.008,        4.002602, 6.94,        9.0121831, 10.81,      12.011,  14.007,
    15.999,  18.998403163, 20.1797,  22.98976928, 24.305,    26.9815385, 28.085,  30.973761998,
    32.06,   35.45,        39.948,   39.0983,     40.078,    44.955908,  47.867,  50.9415,
    51.9961, 54.938044,    55.845,   58.933194,   58.6934,   63.546,     65.38,   69.723,
    72.63,   74.921595,    78.971,   79.904,      83.798,    85.4678,    87.62,   88.90584,
    91.224,  92.90637,     95.95,    98,          101.07,    102.9055,   106.42,  107.8682,
    112.414, 114.818,      118.71,   121.76,      127.6,     126.90447,  131.293, 132.90545196,
    137.327, 138.90547,    140.116,  140.90766,   144.242,   145,        150.36,  151.964,
    157.25,  158.92535,    162.5,    164.93033,   167.259,   168.93422,  173.045, 174.9668,
    178.49,  180.94788,    183.84,   186.207,     190.23,    192.217,    195.084, 196.966569,
    200.592, 204.38,       207.2,    208.9804,    209,       210,        222,     223,
    226,     227,          232.0377, 231.03588,   238.02891, 237,        244,     243,
    247,     247,          251,      252,         257,       258,        259,     266,
    267,     268,          269,      270,         277,       278,        281,     282,
    285,     286,          289,      290,         293,       294,        294,
};

struct RadiusEntry {
  // Has to equal an entry of core::ELEMENT_SYMBOLS exactly, case included; make_set skips an entry
  // that matches none without any error.
  std::string_view symbol;
  float radius;
};

// Set A: 28 elements.
constexpr RadiusEntry kSetA[] = {
    {"H", 1.20f},  {"He", 1.40f}, {"Li", 1.81f}, {"C", 1.70f},  {"N", 1.55f},  {"O", 1.52f},
    {"F", 1.47f},  {"Ne", 1.54f}, {"Na", 2.27f}, {"Mg", 1.73f}, {"Si", 2.10f}, {"P", 1.80f},
    {"S", 1.80f},  {"Cl", 1.75f}, {"Ar", 1.88f}, {"K", 2.75f},  {"Ga", 1.87f}, {"As", 1.85f},
    {"Se", 1.90f}, {"Br", 1.83f}, {"Kr", 2.02f}, {"In", 1.93f}, {"Sn", 2.17f}, {"Te", 2.06f},
    {"I", 1.98f},  {"Xe", 2.16f}, {"Tl", 1.96f}, {"Pb", 2.02f},
};
// Used for radius model 1. An element that is not listed, such as Na, has no radius under this
// model; there is no default.
constexpr RadiusEntry kSet1[] = {
    {"C", 1.80f}, {"N", 1.80f}, {"O", 1.60f}, {"H", 1.00f},  {"F", 1.55f},
    {"P", 2.10f}, {"S", 2.00f}, {"W", 1.40f}, {"Cl", 1.75f},
};
// Used for radius model 2, with the same rule for elements that are not listed.
constexpr RadiusEntry kSet2[] = {
    {"C", 2.00f}, {"N", 1.85f}, {"O", 1.70f}, {"H", 1.25f},
    {"F", 1.47f}, {"P", 2.15f}, {"S", 2.00f}, {"Cl", 2.00f},
};
// Set B: 94 elements.
constexpr RadiusEntry kSetB[] = {
    {"H", 1.20f},  {"He", 1.43f}, {"Li", 2.12f}, {"Be", 1.98f}, {"B", 1.91f},  {"C", 1.77f},
    {"N", 1.66f},  {"O", 1.50f},  {"F", 1.46f},  {"Ne", 1.58f}, {"Na", 2.50f}, {"Mg", 2.51f},
    {"Al", 2.25f}, {"Si", 2.19f}, {"P", 1.90f},  {"S", 1.89f},  {"Cl", 1.82f}, {"Ar", 1.94f},
    {"K", 2.73f},  {"Ca", 2.62f}, {"Sc", 2.58f}, {"Ti", 2.46f}, {"V", 2.42f},  {"Cr", 2.45f},
    {"Mn", 2.45f}, {"Fe", 2.44f}, {"Co", 2.40f}, {"Ni", 2.40f}, {"Cu", 2.38f}, {"Zn", 2.39f},
    {"Ga", 2.32f}, {"Ge", 2.29f}, {"As", 1.88f}, {"Se", 1.82f}, {"Br", 1.86f}, {"Kr", 2.07f},
    {"Rb", 3.21f}, {"Sr", 2.84f}, {"Y", 2.75f},  {"Zr", 2.52f}, {"Nb", 2.56f}, {"Mo", 2.45f},
    {"Tc", 2.44f}, {"Ru", 2.46f}, {"Rh", 2.44f}, {"Pd", 2.15f}, {"Ag", 2.53f}, {"Cd", 2.49f},
    {"In", 2.43f}, {"Sn", 2.42f}, {"Sb", 2.47f}, {"Te", 1.99f}, {"I", 2.04f},  {"Xe", 2.28f},
    {"Cs", 3.48f}, {"Ba", 3.03f}, {"La", 2.98f}, {"Ce", 2.88f}, {"Pr", 2.92f}, {"Nd", 2.95f},
    {"Sm", 2.90f}, {"Eu", 2.87f}, {"Gd", 2.83f}, {"Tb", 2.79f}, {"Dy", 2.87f}, {"Ho", 2.81f},
    {"Er", 2.83f}, {"Tm", 2.79f}, {"Yb", 2.80f}, {"Lu", 2.74f}, {"Hf", 2.63f}, {"Ta", 2.53f},
    {"W", 2.57f},  {"Re", 2.49f}, {"Os", 2.48f}, {"Ir", 2.41f}, {"Pt", 2.29f}, {"Au", 2.32f},
    {"Hg", 2.45f}, {"Tl", 2.47f}, {"Pb", 2.60f}, {"Bi", 2.54f}, {"Rn", 2.40f}, {"Ac", 2.80f},
    {"Th", 2.93f}, {"Pa", 2.88f}, {"U", 2.71f},  {"Np", 2.82f}, {"Pu", 2.81f}, {"Am", 2.83f},
    {"Cm", 3.05f}, {"Bk", 3.40f}, {"Cf", 3.05f}, {"Es", 2.70f},
};

// A radius set indexed by atomic number: a presence flag and a 32-bit radius.
struct RadiusSet {
  // Needed because radius holds 0 for an element that is not listed, and that 0 would otherwise be
  // taken for a real radius.
  std::array<bool, 119> present{};
  std::array<float, 119> radius{};
};

// Turns a list of symbols into a table indexed by atomic number by searching ELEMENT_SYMBOLS for
// each entry, so {"C", 1.70f} fills slot 6. The search starts at 1 to keep slot 0 unset. If a
// symbol were listed twice, the later entry would win.
template <std::size_t N>
RadiusSet make_set(const RadiusEntry (&entries)[N]) {
  RadiusSet set;
  for (const auto& e : entries) {
    for (std::size_t z = 1; z < core::ELEMENT_SYMBOLS.size(); ++z) {
      if (core::ELEMENT_SYMBOLS[z] == e.symbol) {
        set.present[z] = true;
        set.radius[z] = e.radius;
      }
    }
  }
  return set;
}

// The order of the array is the numbering of the models: 0 is set A, 1 and 2 are the short lists
// and 3 is set B. The model is not checked here, so the caller must have refused values above 3,
// as radius() does.
const RadiusSet& radius_set(std::uint8_t model) {
  // Built once; read-only afterwards.
  static const std::array<RadiusSet, 4> sets = {make_set(kSetA), make_set(kSet1), make_set(kSet2),
                                                make_set(kSetB)};
  return sets[model];
}

std::optional<std::uint8_t> element_of(const std::optional<ChunkRow>& at) {
  if (!at) return std::nullopt;
  return at->chunk->element_at(at->row);
}

// Reads one coordinate of an atom, with axis 0, 1 or 2 for x, y or z. The validity marks are
// addressed by the row within the chunk but the coordinate block by the global atom index, so the
// two must not be swapped.
std::optional<double> position_part(const core::StructureData& structure,
                                    const std::optional<ChunkRow>& at, core::AtomIndex atom,
                                    int axis) {
  if (!at || !core::marks_present(at->chunk->coord_validity, at->row)) return std::nullopt;
  const core::CoordinateBlock* block = structure.coords.primary_block();
  if (block == nullptr) return std::nullopt;
  const auto p = block->position(atom);
  if (!p) return std::nullopt;
  return static_cast<double>((*p)[static_cast<std::size_t>(axis)]);
}

// Calls get with the chunk and the row and keeps the number only if its mark is Present. A number
// with another mark is dropped, so it cannot take part in a comparison.
template <class Get>
std::optional<double> present_float(const std::optional<ChunkRow>& at, Get get) {
  if (!at) return std::nullopt;
  const auto value = get(*at->chunk, at->row);
  if (!value || value->second != core::Presence::Present) return std::nullopt;
  return static_cast<double>(value->first);
}

// The reserved absent id gives no text at all rather than empty text, which callers can tell
// apart.
std::optional<std::string_view> text_of(const core::StructureData& structure,
                                        std::optional<core::SymbolId> id) {
  if (!id || *id == core::kAbsentSymbol) return std::nullopt;
  return structure.resolve(*id);
}

// Indexed by the numeric value of the stored entity kind, so the order here must follow those
// values. The last entry is also the fallback.
constexpr std::string_view kEntityKinds[] = {"polymer", "non-polymer", "water", "branched",
                                             "unknown"};

}  // namespace

// Uses the chunk attached to the row if there is one and otherwise finds it from the atom index.
// The row in the result counts from the start of the chunk: atom 130 in a chunk that starts at 100
// has row 30.
std::optional<ChunkRow> chunk_row(const core::StructureData& structure, const AtomRow& row) {
  if (row.chunk != nullptr) return ChunkRow{row.chunk, row.atom - row.chunk->atoms.start};
  const auto chunks = structure.chunk_list();
  const auto k = core::chunk_of(chunks, row.atom);
  if (!k) return std::nullopt;
  return ChunkRow{&chunks[*k], row.atom - chunks[*k].atoms.start};
}

// Accepts a real or an integer annotation. A name that is not found, a column of another type and
// a value not marked Present all come back as missing.
std::optional<double> annotation_number(const core::StructureData& structure, std::string_view name,
                                        core::AtomIndex atom) {
  const core::AtomAnnotation* annotation = structure.annotations.get(name);
  if (annotation == nullptr) return std::nullopt;
  if (const auto* real = std::get_if<core::AnnotationColumn<double>>(annotation)) {
    const auto v = real->get(atom);
    if (!v || v->second != core::Presence::Present) return std::nullopt;
    return v->first;
  }
  if (const auto* integer = std::get_if<core::AnnotationColumn<std::int64_t>>(annotation)) {
    const auto v = integer->get(atom);
    if (!v || v->second != core::Presence::Present) return std::nullopt;
    // A double holds each integer up to 2^53 in size exactly. Beyond that, 2^53 + 1 would round to
    // 2^53 and compare equal to the wrong number, so larger values count as missing.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (v->first < -kExact || v->first > kExact) return std::nullopt;
    return static_cast<double>(v->first);
  }
  return std::nullopt;
}

namespace values {

std::optional<double> mass(std::uint8_t z) {
  if (z == 0 || z > core::kMaxAtomicNumber) return std::nullopt;
  return kMasses[z];
}

std::optional<double> radius(std::uint8_t z, std::uint8_t radius_model) {
  if (z == 0 || z > core::kMaxAtomicNumber || radius_model > 3) return std::nullopt;
  const RadiusSet& set = radius_set(radius_model);
  if (!set.present[z]) return std::nullopt;
  return static_cast<double>(set.radius[z]);
}

// Works in two steps: the first switch needs only the indexes in the row or an annotation and so
// avoids the chunk lookup, the second reads from the chunk. A column in neither, such as a text
// column, gives nothing.
std::optional<double> numeric(const core::StructureData& structure, const AtomRow& row,
                              Column column, std::uint8_t radius_model) {
  switch (column) {
    case Column::Index:
      return static_cast<double>(row.atom);
    case Column::ByNumber:
      // Counts from 1, so the atom at index 0 has number 1. Adding after the conversion to double
      // keeps the sum from wrapping in the index type.
      return static_cast<double>(row.atom) + 1.0;
    case Column::ResidueIndex:
      return static_cast<double>(row.residue);
    case Column::ChainIndex:
      return static_cast<double>(row.chain);
    // Both model columns are constants, this one counted from 0 and the next from 1, so atoms
    // cannot be told apart by them.
    case Column::ModelIndex:
      return 0.0;
    case Column::Model:
      return 1.0;
    case Column::Charge:
      return annotation_number(structure, "charge", row.atom);
    case Column::Plddt:
      return annotation_number(structure, "plddt", row.atom);
    case Column::Pae:
      return annotation_number(structure, "pae", row.atom);
    default:
      break;
  }
  const auto at = chunk_row(structure, row);
  switch (column) {
    case Column::AtomSiteId: {
      if (!at || !at->chunk->atom_site_id) return std::nullopt;
      const auto id = at->chunk->atom_site_id->get(at->row);
      if (!id) return std::nullopt;
      return static_cast<double>(*id);
    }
    case Column::X:
      return position_part(structure, at, row.atom, 0);
    case Column::Y:
      return position_part(structure, at, row.atom, 1);
    case Column::Z:
      return position_part(structure, at, row.atom, 2);
    case Column::Mass: {
      const auto z = element_of(at);
      return z ? mass(*z) : std::nullopt;
    }
    case Column::Radius: {
      const auto z = element_of(at);
      return z ? radius(*z, radius_model) : std::nullopt;
    }
    case Column::FormalCharge: {
      // The chunk's own value wins. The annotation is the fallback, also when the chunk has a
      // value that is not marked Present.
      if (at) {
        const auto v = at->chunk->formal_charge_at(at->row);
        if (v && v->second == core::Presence::Present) return static_cast<double>(v->first);
      }
      return annotation_number(structure, "formalcharge", row.atom);
    }
    case Column::BFactor:
      return present_float(
          at, [](const core::AtomChunk& c, std::uint32_t r) { return c.b_factor_at(r); });
    case Column::Occupancy:
      return present_float(
          at, [](const core::AtomChunk& c, std::uint32_t r) { return c.occupancy_at(r); });
    default:
      return std::nullopt;
  }
}

}  // namespace values

// Mode 0 picks the label form and mode 1 the auth form; a higher mode leaves the column as it is.
// Other columns pass through unchanged, including the label and auth forms themselves, so applying
// this twice gives the same result as once.
Column resolved_column(Column column, std::uint8_t namespace_mode) {
  if (namespace_mode > 1) return column;
  const bool label = namespace_mode == 0;
  switch (column) {
    case Column::Chain:
      return label ? Column::LabelChain : Column::AuthChain;
    case Column::ResidueName:
      return label ? Column::LabelResidueName : Column::AuthResidueName;
    case Column::AtomName:
      return label ? Column::LabelAtomName : Column::AuthAtomName;
    default:
      return column;
  }
}

// Symbol columns go through symbol_value and text_of; the rest are worked out here. The result is
// a view that owns no text, so a caller that wants to keep it beyond the structure's life needs a
// copy.
std::optional<std::string_view> text_resolved(const core::StructureData& structure,
                                              const AtomRow& row, Column column) {
  const auto& chains = structure.topology.chains;
  const auto& residues = structure.topology.residues;
  switch (column) {
    case Column::LabelChain:
    case Column::AuthChain:
    case Column::LabelResidueName:
    case Column::AuthResidueName:
    case Column::LabelAtomName:
    case Column::AuthAtomName:
    case Column::Entity:
    case Column::SegmentId:
      return text_of(structure, symbol_value(structure, row, column));
    case Column::AlternateLocation: {
      const auto id = symbol_value(structure, row, column);
      // A missing alternate location is a value of its own here, the empty text, unlike the symbol
      // columns above, where it gives nothing. Two atoms without one therefore share a key when
      // grouped by text. The insertion code below follows the same rule.
      if (!id) return std::string_view();
      return structure.resolve(*id).value_or(std::string_view());
    }
    case Column::InsertionCode: {
      const auto id = symbol_value(structure, row, column);
      if (!id) return std::string_view();
      return structure.resolve(*id).value_or(std::string_view());
    }
    case Column::EntityType: {
      const auto entity = chains.entity.get(row.chain);
      // A chain without an entity, an entity without a kind and a kind beyond the list all read as
      // "unknown", so this column has text for each row.
      if (!entity) return kEntityKinds[4];
      const auto kind = structure.topology.entities.kind.get(*entity);
      if (!kind) return kEntityKinds[4];
      const auto k = static_cast<std::size_t>(*kind);
      return k < std::size(kEntityKinds) ? kEntityKinds[k] : kEntityKinds[4];
    }
    case Column::Element: {
      const auto z = element_of(chunk_row(structure, row));
      if (!z) return std::nullopt;
      // A number above the maximum falls back to slot 0 instead of indexing past the known
      // elements.
      return core::ELEMENT_SYMBOLS[*z <= core::kMaxAtomicNumber ? *z : 0];
    }
    case Column::RecordType:
      return residues.is_het(row.residue) ? std::string_view("HETATM") : std::string_view("ATOM");
    default:
      return std::nullopt;
  }
}

// Finds the symbol id behind a text column. The first switch reads the chain, residue and
// annotation tables with the row's indexes, and only the columns of the second switch need the
// atom's chunk. Columns in neither give nothing.
std::optional<core::SymbolId> symbol_value(const core::StructureData& structure, const AtomRow& row,
                                           Column column) {
  const auto& chains = structure.topology.chains;
  const auto& residues = structure.topology.residues;
  // Turns the reserved absent id into an empty optional, so that callers have one kind of missing
  // value to test for.
  const auto present = [](std::optional<core::SymbolId> id) -> std::optional<core::SymbolId> {
    if (!id || *id == core::kAbsentSymbol) return std::nullopt;
    return id;
  };
  switch (column) {
    case Column::LabelChain:
      return present(chains.label_asym_id.get(row.chain));
    case Column::AuthChain: {
      const auto id = chains.auth_asym_id.get(row.chain);
      // Two steps can come up empty: the lookup for this chain, and the entry it finds, which may
      // itself hold no id.
      return id ? id->get() : std::nullopt;
    }
    case Column::AuthResidueName: {
      const auto id = residues.auth_comp_id.get(row.residue);
      return id ? id->get() : std::nullopt;
    }
    case Column::InsertionCode: {
      const auto id = residues.ins_code.get(row.residue);
      return id ? id->get() : std::nullopt;
    }
    case Column::Entity: {
      const auto entity = chains.entity.get(row.chain);
      if (!entity) return std::nullopt;
      const auto id = structure.topology.entities.id.get(*entity);
      return id ? id->get() : std::nullopt;
    }
    case Column::SegmentId: {
      const core::AtomAnnotation* segid = structure.annotations.get("segid");
      if (segid == nullptr) return std::nullopt;
      const auto* symbols = std::get_if<core::AnnotationColumn<core::SymbolId>>(segid);
      if (symbols == nullptr) return std::nullopt;
      const auto v = symbols->get(row.atom);
      if (!v || v->second != core::Presence::Present) return std::nullopt;
      return present(v->first);
    }
    default:
      break;
  }
  const auto at = chunk_row(structure, row);
  if (!at) return std::nullopt;
  switch (column) {
    case Column::LabelResidueName: {
      // A component id stored for the atom overrides the name of its residue. If the column is
      // missing or marks this atom as absent, the name comes from the residue.
      if (at->chunk->alternate_component_id) {
        const auto own = at->chunk->alternate_component_id->get(at->row);
        if (own && *own != core::kAbsentSymbol) return *own;
      }
      const auto r = at->chunk->residue_at(at->row, residues);
      if (!r) return std::nullopt;
      return present(residues.label_comp_id.get(*r));
    }
    case Column::LabelAtomName:
      return present(at->chunk->atom_name_at(at->row));
    case Column::AuthAtomName: {
      // Same pattern as the residue name: the atom's own auth name first, then the plain atom
      // name, so a file of atoms without auth names still gives an answer.
      if (at->chunk->auth_atom_name) {
        const auto id = at->chunk->auth_atom_name->get(at->row);
        if (id && *id != core::kAbsentSymbol) return *id;
      }
      return present(at->chunk->atom_name_at(at->row));
    }
    case Column::AlternateLocation: {
      const auto e = at->chunk->alt_id.get(at->row);
      if (!e || *e == 0) return std::nullopt;
      // Stored ids are shifted up by one so that 0 can mean no alternate location: a stored 8
      // stands for symbol 7.
      return *e - 1;
    }
    case Column::Element: {
      const auto z = at->chunk->element_at(at->row);
      if (!z) return std::nullopt;
      // The chunk holds an atomic number rather than a symbol id, so the id is looked up from the
      // element's text.
      return structure.dictionary.get(core::ELEMENT_SYMBOLS[*z <= core::kMaxAtomicNumber ? *z : 0]);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace trevanix::query
