/*
 * Maps atom_site item names to field ids and back through one table of names indexed by id.
 * Parsing picks candidates by name length, then compares the whole name exactly, case included, so
 * an unknown name gives no field.
 */
#include "trevanix/cif/atom_site/field.hpp"

#include <array>

namespace trevanix::cif {
namespace {

// Entry i must be the name of the field with id i, since both directions index by id. A missing
// entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, Field::kCount> kItemNames = {
    "group_PDB",     "id",           "type_symbol",   "label_atom_id",     "auth_atom_id",
    "label_alt_id",  "label_comp_id", "auth_comp_id",  "label_asym_id",     "auth_asym_id",
    "label_entity_id", "label_seq_id", "auth_seq_id",  "pdbx_PDB_ins_code", "Cartn_x",
    "Cartn_y",       "Cartn_z",      "occupancy",     "B_iso_or_equiv",    "pdbx_formal_charge",
    "pdbx_PDB_model_num",
};

std::optional<Field> match(std::string_view name, Field::Id id) {
  if (name == kItemNames[id]) return Field(id);
  return std::nullopt;
}

}  // namespace

// A new item needs a line under its length here as well as a table entry; without it the name is
// not recognised, though item_name() still gives it.
std::optional<Field> Field::from_item(std::string_view name) {
  // The lengths settle most names; the candidates of one length differ early.
  switch (name.size()) {
    case 2:
      return match(name, AtomId);
    case 7:
      if (name.substr(0, 6) != "Cartn_") return std::nullopt;
      switch (name[6]) {
        case 'x':
          return Field(CartnX);
        case 'y':
          return Field(CartnY);
        case 'z':
          return Field(CartnZ);
        default:
          return std::nullopt;
      }
    case 9:
      if (auto f = match(name, GroupPdb)) return f;
      return match(name, Occupancy);
    case 11:
      if (auto f = match(name, TypeSymbol)) return f;
      return match(name, AuthSeqId);
    case 12:
      if (auto f = match(name, AuthAtomId)) return f;
      if (auto f = match(name, LabelAltId)) return f;
      if (auto f = match(name, AuthCompId)) return f;
      if (auto f = match(name, AuthAsymId)) return f;
      return match(name, LabelSeqId);
    case 13:
      if (auto f = match(name, LabelAtomId)) return f;
      if (auto f = match(name, LabelCompId)) return f;
      return match(name, LabelAsymId);
    case 14:
      return match(name, BIsoOrEquiv);
    case 15:
      return match(name, LabelEntityId);
    case 17:
      return match(name, PdbxPdbInsCode);
    case 18:
      if (auto f = match(name, PdbxFormalCharge)) return f;
      return match(name, PdbxPdbModelNum);
    default:
      return std::nullopt;
  }
}

// An id outside the table gives an empty name instead of reading past the array.
std::string_view Field::item_name() const {
  if (id >= kCount) return {};
  return kItemNames[id];
}

}  // namespace trevanix::cif
