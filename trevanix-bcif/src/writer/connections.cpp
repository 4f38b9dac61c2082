/*
 * Turns a structure's bonds into the _struct_conn category, or into no category when there are
 * none. The bonds come from bond_sources; endpoint resolves each partner to the texts a row must
 * have, collect_rows gathers the pairs, and encode pushes them into the column builders, with one
 * EndpointColumns for each partner. The bond index runs on across the sources, so a reported
 * reason points at one bond of the whole structure. check_bonds makes the same endpoint checks
 * without building columns. An Endpoint holds a pointer to its source's data, which must stay
 * alive until the row has been pushed.
 */
#include "trevanix/bcif/writer/connections.hpp"

#include <array>
#include <string>
#include <unordered_set>
#include <utility>

#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace trevanix::bcif::writer::connections {

using core::err;

namespace {

// The column names of one partner, kept as data so that EndpointColumns can serve both partners
// with the same code.
struct PartnerItems {
  std::string_view label_asym_id;
  std::string_view label_seq_id;
  std::string_view label_comp_id;
  std::string_view label_atom_id;
  std::string_view label_alt_id;
  std::string_view auth_asym_id;
  std::string_view auth_seq_id;
  std::string_view auth_comp_id;
  std::string_view ins_code;
};

// The partner number does not always lead: two of the names put pdbx_ before it, so joining one
// prefix to a common ending would not give them.
constexpr std::array<PartnerItems, 2> kPartnerItems = {{
    {"ptnr1_label_asym_id", "ptnr1_label_seq_id", "ptnr1_label_comp_id", "ptnr1_label_atom_id",
     "pdbx_ptnr1_label_alt_id", "ptnr1_auth_asym_id", "ptnr1_auth_seq_id", "ptnr1_auth_comp_id",
     "pdbx_ptnr1_PDB_ins_code"},
    {"ptnr2_label_asym_id", "ptnr2_label_seq_id", "ptnr2_label_comp_id", "ptnr2_label_atom_id",
     "pdbx_ptnr2_label_alt_id", "ptnr2_auth_asym_id", "ptnr2_auth_seq_id", "ptnr2_auth_comp_id",
     "pdbx_ptnr2_PDB_ins_code"},
}};

// Partner numbers start at 1. Any number other than 2 selects the first set, so the index stays in
// range.
const PartnerItems& items_of(std::uint8_t partner) { return kPartnerItems[partner == 2 ? 1 : 0]; }

ProjectionReason missing(std::uint64_t bond, std::uint8_t number, std::string_view item) {
  return reason::MissingBondEndpointItem{bond, number, item};
}

// An absent symbol, an id that does not resolve and an empty text all come back as none, which
// leaves callers a single case to handle with a marker or a label value.
std::optional<std::string_view> symbol_text(const core::StructureData& data,
                                            std::optional<core::OptionalSymbol> symbol) {
  if (!symbol || !symbol->has_value()) return std::nullopt;
  auto text = data.resolve(symbol->raw());
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::int32_t> number_of(std::optional<core::OptionalI32> value) {
  if (!value) return std::nullopt;
  return value->get();
}

// Orders without a code here, Unknown among them, give none, and encode then writes the question
// marker.
std::optional<std::string_view> order_text(core::BondOrder order) {
  switch (order) {
    case core::BondOrder::Single:
      return "SING";
    case core::BondOrder::Double:
      return "DOUB";
    case core::BondOrder::Triple:
      return "TRIP";
    case core::BondOrder::Quadruple:
      return "QUAD";
    case core::BondOrder::Aromatic:
      return "AROM";
    default:
      return std::nullopt;
  }
}

// Both atoms of a bond must exist before either partner is named.
std::optional<ProjectionReason> absent_atom(const core::StructureData& data, std::uint32_t a,
                                            std::uint32_t b, std::uint64_t bond) {
  const auto chunks = data.chunk_list();
  for (std::uint32_t atom : {a, b}) {
    if (!core::chunk_of(chunks, atom)) return reason::AbsentBondAtom{bond, atom};
  }
  return std::nullopt;
}

// One bond to be written. The partners stay in the order the bond table stores them, also when
// rows are merged.
struct Row {
  Endpoint first;
  Endpoint second;
  core::BondOrder order = core::BondOrder::Unknown;
};

// Appends one field of a partner identity; length-prefixed, so that no two
// identities share a key.
void key_field(std::string& key, std::string_view text) {
  // Without the length, the fields "A", "BC" and "AB", "C" would both join to "ABC"; with it they
  // give "1:A2:BC" and "2:AB1:C".
  key += std::to_string(text.size());
  key += ':';
  key += text;
}
void key_field(std::string& key, std::optional<std::int32_t> number) {
  // No number prints as a lone dot, so a missing number cannot match a stored one: none gives
  // "1:." and 12 gives "2:12".
  key_field(key, number ? std::to_string(*number) : std::string("."));
}

// Everything the row says about one partner.
std::string partner_key(const Endpoint& e) {
  const core::ResidueTable& residues = e.data->topology.residues;
  std::string key;
  key_field(key, e.chain_label);
  key_field(key, number_of(residues.label_seq_id.get(e.residue)));
  key_field(key, e.component);
  key_field(key, e.atom_name);
  // The alternate label is part of the identity, so bonds to two alternates of the same atom
  // remain separate rows. A missing label and an empty one both give "0:".
  key_field(key, core::AtomRef(*e.data, e.atom).alt_label().value_or(""));
  key_field(key,
            symbol_text(*e.data, e.data->topology.chains.auth_asym_id.get(e.chain)).value_or(""));
  key_field(key, number_of(residues.auth_seq_id.get(e.residue)));
  key_field(key, symbol_text(*e.data, residues.auth_comp_id.get(e.residue)).value_or(""));
  key_field(key, symbol_text(*e.data, residues.ins_code.get(e.residue)).value_or(""));
  return key;
}

// The rows of the category in order. Bond indices count across the sources;
// a ragged ensemble keeps one row per unordered pair of partners.
core::Result<std::vector<Row>, ProjectionReason> collect_rows(const core::Structure& structure) {
  const std::vector<core::Structure> sources = bond_sources(structure);
  // Models of a ragged ensemble bring their own bond tables, so the same bond can turn up once per
  // model. For other structures nothing is merged, and a bond stored twice gives two rows.
  const bool merge = structure->coords.as_ragged() != nullptr;
  std::vector<Row> rows;
  std::unordered_set<std::string> seen;
  std::uint64_t bond = 0;
  for (const core::Structure& source : sources) {
    const core::BondTable& bonds = source->bonds;
    const auto a = bonds.atom_a();
    const auto b = bonds.atom_b();
    const auto order = bonds.order();
    // The bond index advances even when the merge below skips a row, so it counts bonds read and
    // not rows kept, and it does not restart with the next source.
    for (std::size_t i = 0; i < bonds.size(); ++i, ++bond) {
      auto first = endpoint(source.data(), a[i], bond, 1);
      if (!first) return err(std::move(first).error());
      auto second = endpoint(source.data(), b[i], bond, 2);
      if (!second) return err(std::move(second).error());
      if (merge) {
        std::string k1 = partner_key(*first);
        std::string k2 = partner_key(*second);
        // Sorting the two keys makes A to B and B to A the same pair. Only the keys are swapped;
        // the endpoints are left as they were.
        if (k2 < k1) std::swap(k1, k2);
        // The first bond of a pair wins. The order is not in the key, so a later model that gives
        // the same pair another order adds no row.
        if (!seen.insert(k1 + '|' + k2).second) continue;
      }
      rows.push_back(Row{*first, *second, order[i]});
    }
  }
  return rows;
}

// Lets a run of finishes be written without a test after each one. Once failure is set, later
// calls return at once, so the first diagnostic survives and one check at the end is enough.
// Columns are appended on success, so the order of the calls is the order of the columns.
template <class Builder>
bool finish_into(Builder&& builder, std::vector<document::EncodedColumn>& out,
                 std::optional<core::Diagnostic>& failure) {
  if (failure) return false;
  auto column = std::move(builder).finish();
  if (!column) {
    failure = std::move(column).error();
    return false;
  }
  out.push_back(std::move(column).value());
  return true;
}

}  // namespace

// Goes from the atom to its chunk, from there to the residue, and then to the chain that contains
// it, stopping at the first required item that is missing or empty. Sequence numbers, alternate
// labels and author items are not checked here, because EndpointColumns::push has a marker or a
// label value for their absence.
core::Result<Endpoint, ProjectionReason> endpoint(const core::StructureData& data,
                                                  std::uint32_t atom, std::uint64_t bond,
                                                  std::uint8_t number) {
  const auto chunks = data.chunk_list();
  const auto k = core::chunk_of(chunks, atom);
  if (!k) return err(ProjectionReason(reason::AbsentBondAtom{bond, atom}));
  const core::AtomChunk& chunk = chunks[*k];
  // The chunk is asked by its own row, not by the atom index: atom 130 in a chunk that starts at
  // 100 is row 30.
  const auto residue = chunk.residue_at(atom - chunk.atoms.start, data.topology.residues);
  if (!residue) return err(missing(bond, number, "residue"));
  const auto chain = data.topology.chains.containing(*residue);
  // A residue that no chain contains is reported under label_asym_id, the item its chain would
  // have supplied.
  if (!chain) return err(missing(bond, number, "label_asym_id"));
  const auto label = data.resolve(data.topology.chains.label_asym_id[*chain]);
  if (!label || label->empty()) return err(missing(bond, number, "label_asym_id"));
  const core::AtomRef ref(data, atom);
  const auto component = ref.component_name();
  if (!component || component->empty()) return err(missing(bond, number, "label_comp_id"));
  const auto name = ref.name();
  if (!name || name->empty()) return err(missing(bond, number, "label_atom_id"));
  return Endpoint{&data, atom, *residue, *chain, *label, *component, *name};
}

EndpointColumns::EndpointColumns(std::uint8_t partner, std::uint64_t rows)
    : label_asym_id_(items_of(partner).label_asym_id, rows),
      label_seq_id_(items_of(partner).label_seq_id, rows),
      label_comp_id_(items_of(partner).label_comp_id, rows),
      label_atom_id_(items_of(partner).label_atom_id, rows),
      label_alt_id_(items_of(partner).label_alt_id, rows),
      auth_asym_id_(items_of(partner).auth_asym_id, rows),
      auth_seq_id_(items_of(partner).auth_seq_id, rows),
      auth_comp_id_(items_of(partner).auth_comp_id, rows),
      ins_code_(items_of(partner).ins_code, rows) {}

// Each of the nine columns gets exactly one entry per call, a value or a marker. A branch that
// pushed nothing would shift the later rows of that column against the others.
void EndpointColumns::push(const Endpoint& e) {
  const core::ResidueTable& residues = e.data->topology.residues;
  label_asym_id_.push(e.chain_label);
  if (const auto seq = number_of(residues.label_seq_id.get(e.residue))) {
    label_seq_id_.push(std::int64_t{*seq});
  } else {
    // In CIF a dot means not applicable and a question mark means unknown, so the two markers are
    // not interchangeable.
    label_seq_id_.push(Absent::Dot);
  }
  label_comp_id_.push(e.component);
  label_atom_id_.push(e.atom_name);
  const auto alt = core::AtomRef(*e.data, e.atom).alt_label();
  if (alt && !alt->empty()) {
    label_alt_id_.push(*alt);
  } else {
    label_alt_id_.push(Absent::Dot);
  }
  // The author items mirror their atom_site columns: a value the structure
  // does not keep apart from its label twin is written as the label's.
  if (const auto asym = symbol_text(*e.data, e.data->topology.chains.auth_asym_id.get(e.chain))) {
    auth_asym_id_.push(*asym);
  } else {
    auth_asym_id_.push(e.chain_label);
  }
  // With author number 45 and label number 12 this writes 45; with only the label number it writes
  // 12; with neither it writes a dot.
  if (const auto seq = number_of(residues.auth_seq_id.get(e.residue))) {
    auth_seq_id_.push(std::int64_t{*seq});
  } else if (const auto label_seq = number_of(residues.label_seq_id.get(e.residue))) {
    auth_seq_id_.push(std::int64_t{*label_seq});
  } else {
    auth_seq_id_.push(Absent::Dot);
  }
  if (const auto comp = symbol_text(*e.data, residues.auth_comp_id.get(e.residue))) {
    auth_comp_id_.push(*comp);
  } else {
    auth_comp_id_.push(e.component);
  }
  if (const auto code = symbol_text(*e.data, residues.ins_code.get(e.residue))) {
    ins_code_.push(*code);
  } else {
    ins_code_.push(Absent::Question);
  }
}

// Consumes the builders, so it can be called once. If one column fails, those finished before it
// are dropped and only the diagnostic is returned.
EncodeResult<std::vector<document::EncodedColumn>> EndpointColumns::finish() && {
  std::vector<document::EncodedColumn> out;
  out.reserve(kColumns);
  std::optional<core::Diagnostic> failure;
  finish_into(std::move(label_asym_id_), out, failure);
  finish_into(std::move(label_seq_id_), out, failure);
  finish_into(std::move(label_comp_id_), out, failure);
  finish_into(std::move(label_atom_id_), out, failure);
  finish_into(std::move(label_alt_id_), out, failure);
  finish_into(std::move(auth_asym_id_), out, failure);
  finish_into(std::move(auth_seq_id_), out, failure);
  finish_into(std::move(auth_comp_id_), out, failure);
  finish_into(std::move(ins_code_), out, failure);
  if (failure) return err(std::move(*failure));
  return out;
}

// A ragged ensemble is read through its models; any other structure is its own single source.
// check_bonds and collect_rows both take their order from here, which keeps their bond indices in
// step.
std::vector<core::Structure> bond_sources(const core::Structure& structure) {
  if (const auto* ragged = structure->coords.as_ragged()) return ragged->models;
  return {structure};
}

bool has_bonds(const core::Structure& structure) {
  for (const core::Structure& source : bond_sources(structure)) {
    if (source->bonds.size() > 0) return true;
  }
  return false;
}

// Gives the first reason the bonds cannot be written, or none. The connection type is not looked
// at here; encode tests that itself.
std::optional<ProjectionReason> check_bonds(const core::Structure& structure) {
  std::uint64_t bond = 0;
  for (const core::Structure& source : bond_sources(structure)) {
    const core::BondTable& bonds = source->bonds;
    const auto a = bonds.atom_a();
    const auto b = bonds.atom_b();
    for (std::size_t i = 0; i < bonds.size(); ++i, ++bond) {
      // Looking for both atoms first decides which reason is given: if the first atom lacks a name
      // and the second does not exist, the absent atom is reported, not the missing name.
      if (auto why = absent_atom(source.data(), a[i], b[i], bond)) return why;
      if (auto e = endpoint(source.data(), a[i], bond, 1); !e) return e.error();
      if (auto e = endpoint(source.data(), b[i], bond, 2); !e) return e.error();
    }
  }
  return std::nullopt;
}

EncodeResult<std::optional<EncodedCategory>> encode(const core::Structure& structure,
                                                    const CifWriteOptions& options) {
  // This test comes before the one for the connection type, so a structure without bonds can be
  // written with that option unset.
  if (!has_bonds(structure)) return std::optional<EncodedCategory>();
  if (!options.connection_type) return err(projection_diagnostic(reason::ConnectionTypeRequired{}));
  auto collected = collect_rows(structure);
  if (!collected) return err(projection_diagnostic(collected.error()));
  const std::vector<Row>& rows = *collected;
  const std::uint64_t n = rows.size();

  IntegerColumnBuilder id("id", n);
  TextColumnBuilder conn_type("conn_type_id", n);
  EndpointColumns partner1(1, n);
  EndpointColumns partner2(2, n);
  TextColumnBuilder value_order("pdbx_value_order", n);
  TextColumnBuilder details("details", n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const Row& row = rows[i];
    // Ids number the written rows from 1, so they have no gaps after merging and can differ from
    // the bond index used in reasons.
    id.push(static_cast<std::int64_t>(i + 1));
    conn_type.push(*options.connection_type);
    partner1.push(row.first);
    partner2.push(row.second);
    if (const auto text = order_text(row.order)) {
      value_order.push(*text);
    } else {
      value_order.push(Absent::Question);
    }
    details.push(Absent::Question);
  }

  EncodedCategory category{"_struct_conn", n, {}};
  // The four are id, conn_type_id, pdbx_value_order and details; the rest belong to the two
  // partners.
  category.columns.reserve(4 + 2 * EndpointColumns::kColumns);
  std::optional<core::Diagnostic> failure;
  finish_into(std::move(id), category.columns, failure);
  finish_into(std::move(conn_type), category.columns, failure);
  // A partner yields several columns at once, so finish_into does not fit; the loop keeps its rule
  // by hand and stops at the first failure.
  for (EndpointColumns* partner : {&partner1, &partner2}) {
    if (failure) break;
    auto columns = std::move(*partner).finish();
    if (!columns) {
      failure = std::move(columns).error();
      break;
    }
    for (auto& column : *columns) category.columns.push_back(std::move(column));
  }
  finish_into(std::move(value_order), category.columns, failure);
  finish_into(std::move(details), category.columns, failure);
  if (failure) return err(std::move(*failure));
  return std::optional<EncodedCategory>(std::move(category));
}

}  // namespace trevanix::bcif::writer::connections
