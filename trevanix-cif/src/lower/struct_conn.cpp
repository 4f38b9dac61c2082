#include "trevanix/cif/lower/struct_conn.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

#include "trevanix/core/bond/bond_table.hpp"

namespace trevanix::cif::bonds {

using core::AtomIndex;
using core::kAbsentSymbol;
using core::SymbolId;

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<std::int32_t> integer_i32(const CifValue* value) {
  const auto n = value ? value->as_integer() : std::nullopt;
  if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
      *n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*n);
}

// The item names of one partner.
struct PartnerItems {
  std::string label_asym, auth_asym, label_seq, auth_seq, label_comp, auth_comp, label_atom,
      auth_atom, alt;
  explicit PartnerItems(char n)
      : label_asym(std::string("ptnr") + n + "_label_asym_id"),
        auth_asym(std::string("ptnr") + n + "_auth_asym_id"),
        label_seq(std::string("ptnr") + n + "_label_seq_id"),
        auth_seq(std::string("ptnr") + n + "_auth_seq_id"),
        label_comp(std::string("ptnr") + n + "_label_comp_id"),
        auth_comp(std::string("ptnr") + n + "_auth_comp_id"),
        label_atom(std::string("ptnr") + n + "_label_atom_id"),
        auth_atom(std::string("ptnr") + n + "_auth_atom_id"),
        alt(std::string("pdbx_ptnr") + n + "_label_alt_id") {}
};

const PartnerItems& items_of(Partner partner) {
  static const PartnerItems first('1');
  static const PartnerItems second('2');
  return partner == Partner::First ? first : second;
}

std::optional<std::int32_t> partner_seq(const Category& c, std::uint64_t row,
                                        const PartnerItems& items, KeyForm form) {
  if (form == KeyForm::Label) {
    if (const auto seq = integer_i32(c.value(items.label_seq, row))) return seq;
  }
  return integer_i32(c.value(items.auth_seq, row));
}

void bump(KeyMap& map, const AtomKey& key, AtomIndex atom) {
  const auto found = map.find(key);
  if (found == map.end()) return;
  found->second.state = found->second.state == 0 ? 1 : 2;
  found->second.atom = atom;
}

bool ambiguous(const KeyMap& map, const std::optional<AtomKey>& key) {
  if (!key) return false;
  const auto found = map.find(*key);
  return found != map.end() && found->second.state == 2;
}

std::uint8_t bit(Partner partner) { return partner == Partner::First ? 1 : 2; }

bool ambiguous_in(const Endpoint& endpoint, const KeyMap& label_map, const KeyMap& auth_map) {
  return ambiguous(label_map, endpoint.label) || ambiguous(auth_map, endpoint.auth);
}

// Whether an unresolved partner names a row the read left out on purpose:
// none of its keys is ambiguous and one of them is a skipped row's.
bool names_skipped_row(const Category& c, std::uint64_t row, Partner partner,
                       const Endpoint& endpoint, const KeyMap& label_map, const KeyMap& auth_map,
                       const SkippedAtoms& skipped) {
  if (skipped.empty()) return false;
  if (ambiguous_in(endpoint, label_map, auth_map)) return false;
  const PartnerItems& items = items_of(partner);
  const auto text = [&](const std::string& item) {
    const CifValue* v = c.value(item, row);
    return v ? v->as_identifier() : Identifier();
  };
  const Identifier alt = text(items.alt);
  for (const KeyForm form : {KeyForm::Label, KeyForm::Auth}) {
    const bool label = form == KeyForm::Label;
    const Identifier asym = text(label ? items.label_asym : items.auth_asym);
    const Identifier comp = text(label ? items.label_comp : items.auth_comp);
    const Identifier atom = text(label ? items.label_atom : items.auth_atom);
    if (!asym || !comp || !atom) continue;
    const auto key = SkippedAtoms::key(asym.view(), partner_seq(c, row, items, form), comp.view(),
                                       atom.view(), alt.as_optional());
    if (skipped.contains(key)) return true;
  }
  return false;
}

}  // namespace

std::size_t AtomKeyHash::operator()(const AtomKey& key) const {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  };
  mix(key.seq ? (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(*key.seq) : 0);
  mix(key.alt ? (std::uint64_t{1} << 32) | *key.alt : 0);
  mix(key.asym);
  mix(key.comp);
  mix(key.atom);
  return static_cast<std::size_t>(h);
}

std::optional<AtomIndex> Endpoint::resolve(const KeyMap& label_map, const KeyMap& auth_map) const {
  const auto unique = [](const KeyMap& map, const std::optional<AtomKey>& key) {
    if (!key || map.empty()) return std::optional<AtomIndex>();
    const auto found = map.find(*key);
    if (found == map.end() || found->second.state != 1) return std::optional<AtomIndex>();
    return std::optional<AtomIndex>(found->second.atom);
  };
  if (const auto atom = unique(label_map, label)) return atom;
  return unique(auth_map, auth);
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < 6 || prefix.size() < 6) return false;
  return equals_ignore_ascii_case(text.substr(0, 6), prefix.substr(0, 6));
}

bool accepts_connection(const Category& struct_conn, std::uint64_t row) {
  const CifValue* type = struct_conn.value("conn_type_id", row);
  const auto text = type ? type->as_text() : std::nullopt;
  if (!text) return true;
  for (const std::string_view prefix : {"covale", "disulf", "metalc", "modres"}) {
    if (starts_with_ignore_ascii_case(*text, prefix)) return true;
  }
  return false;
}

bool names_symmetry_mate(const Category& struct_conn, std::uint64_t row) {
  for (const std::string_view item : {"ptnr1_symmetry", "ptnr2_symmetry"}) {
    const CifValue* value = struct_conn.value(item, row);
    if (value == nullptr) continue;
    const Identifier text = value->as_identifier();
    if (text && text.view() != "1_555") return true;
  }
  return false;
}

core::BondOrder bond_order(const CifValue* value_order) {
  using core::BondOrder;
  const auto text = value_order ? value_order->as_text() : std::nullopt;
  if (!text) return BondOrder::Unknown;
  struct Name {
    std::string_view short_name, long_name;
    BondOrder order;
  };
  static constexpr std::array<Name, 5> kNames = {{{"sing", "single", BondOrder::Single},
                                                  {"doub", "double", BondOrder::Double},
                                                  {"trip", "triple", BondOrder::Triple},
                                                  {"quad", "quadruple", BondOrder::Quadruple},
                                                  {"arom", "aromatic", BondOrder::Aromatic}}};
  for (const Name& name : kNames) {
    if (equals_ignore_ascii_case(*text, name.short_name) ||
        equals_ignore_ascii_case(*text, name.long_name)) {
      return name.order;
    }
  }
  return BondOrder::Unknown;
}

core::BondProvenance bond_provenance(const CifValue* details) {
  using core::BondProvenance;
  const auto text = details ? details->as_text() : std::nullopt;
  if (!text) return BondProvenance::File;
  if (*text == "trevanix:ccd") return BondProvenance::ChemicalComponentDictionary;
  if (*text == "trevanix:inferred-distance") return BondProvenance::InferredDistance;
  if (*text == "trevanix:user") return BondProvenance::User;
  return BondProvenance::File;
}

std::optional<SymbolId> symbol(const Category& category, std::string_view item, std::uint64_t row,
                               const core::StructureData& data) {
  const CifValue* v = category.value(item, row);
  if (!v) return std::nullopt;
  const Identifier text = v->as_identifier();
  if (!text) return std::nullopt;
  return data.dictionary.get(text.view());
}

std::optional<AtomKey> row_key(const Category& struct_conn, std::uint64_t row, Partner partner,
                               KeyForm form, const core::StructureData& data) {
  const PartnerItems& items = items_of(partner);
  const bool label = form == KeyForm::Label;
  const auto asym = symbol(struct_conn, label ? items.label_asym : items.auth_asym, row, data);
  if (!asym) return std::nullopt;
  const auto comp = symbol(struct_conn, label ? items.label_comp : items.auth_comp, row, data);
  const auto atom = symbol(struct_conn, label ? items.label_atom : items.auth_atom, row, data);
  if (!comp || !atom) return std::nullopt;
  AtomKey key;
  key.asym = *asym;
  key.seq = partner_seq(struct_conn, row, items, form);
  key.comp = *comp;
  key.atom = *atom;
  key.alt = symbol(struct_conn, items.alt, row, data);
  return key;
}

void request(KeyMap& map, const std::optional<AtomKey>& key) {
  if (key) map.try_emplace(*key, Match{});
}

void EnsembleConnections::found(std::uint64_t row, Partner partner) {
  if (row >= found_.size()) found_.resize(row + 1, 0);
  found_[row] |= bit(partner);
}

void EnsembleConnections::defer(std::uint64_t row, std::uint8_t missing) {
  deferred_.push_back(Deferred{row, missing});
}

void EnsembleConnections::defer_again(std::size_t first, std::size_t end) {
  end = std::min(end, deferred_.size());
  if (first >= end) return;
  // Appending from the vector itself: room first, so nothing moves mid-copy.
  deferred_.reserve(deferred_.size() + (end - first));
  for (std::size_t i = first; i < end; ++i) deferred_.push_back(deferred_[i]);
}

void EnsembleConnections::report(core::Diagnostics& diagnostics) const {
  for (const Deferred& d : deferred_) {
    const std::uint8_t somewhere = d.row < found_.size() ? found_[d.row] : 0;
    if ((d.missing & ~somewhere) == 0) continue;
    diagnostics.push(
        core::Diagnostic(core::Code::E(3006)).with_category("struct_conn").with_row(d.row));
  }
}

void read(const Category& struct_conn, core::StructureData& data, core::Diagnostics& diagnostics,
          const SkippedAtoms& skipped, EnsembleConnections* ensemble) {
  std::vector<Connection> connections;
  const std::size_t rows = struct_conn.row_count();
  for (std::size_t r = 0; r < rows; ++r) {
    if (!accepts_connection(struct_conn, r) || names_symmetry_mate(struct_conn, r)) continue;
    Connection connection;
    connection.partner1 = {row_key(struct_conn, r, Partner::First, KeyForm::Label, data),
                           row_key(struct_conn, r, Partner::First, KeyForm::Auth, data)};
    connection.partner2 = {row_key(struct_conn, r, Partner::Second, KeyForm::Label, data),
                           row_key(struct_conn, r, Partner::Second, KeyForm::Auth, data)};
    connection.row = r;
    connection.order = bond_order(struct_conn.value("pdbx_value_order", r));
    connection.provenance = bond_provenance(struct_conn.value("details", r));
    connections.push_back(std::move(connection));
  }

  KeyMap label_map;
  KeyMap auth_map;
  label_map.reserve(connections.size() * 2);
  auth_map.reserve(connections.size() * 2);
  for (const Connection& c : connections) {
    request(label_map, c.partner1.label);
    request(label_map, c.partner2.label);
    request(auth_map, c.partner1.auth);
    request(auth_map, c.partner2.auth);
  }

  // One pass over the atoms reached through the chains.
  if (!label_map.empty() || !auth_map.empty()) {
    const core::ChainTable& chains = data.topology.chains;
    const core::ResidueTable& residues = data.topology.residues;
    const auto chunks = data.chunk_list();
    std::size_t cursor = 0;
    for (std::size_t c = 0; c < chains.len(); ++c) {
      const auto first = chains.first_residue.get(c);
      const auto count = chains.residue_count.get(c);
      const auto asym = chains.label_asym_id.get(c);
      if (!first || !count || !asym) continue;
      const auto auth_asym = chains.auth_asym_id.get(c).value_or(core::OptionalSymbol());
      const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{*first} + *count, residues.len());
      for (std::uint64_t res = *first; res < end; ++res) {
        const auto first_atom = residues.first_atom.get(res);
        const auto atom_count = residues.atom_count.get(res);
        const auto residue_name = residues.label_comp_id.get(res);
        if (!first_atom || !atom_count) continue;
        const auto label_seq = residues.label_seq_id.get(res).value_or(core::OptionalI32());
        const auto auth_seq = residues.auth_seq_id.get(res).value_or(core::OptionalI32());
        const auto auth_comp = residues.auth_comp_id.get(res).value_or(core::OptionalSymbol());
        const std::optional<std::int32_t> label_key_seq =
            label_seq.has_value() ? label_seq.get() : auth_seq.get();
        const std::uint64_t atoms_end = std::uint64_t{*first_atom} + *atom_count;
        for (std::uint64_t a = *first_atom; a < atoms_end && a <= 0xFFFF'FFFFull; ++a) {
          const auto atom = static_cast<AtomIndex>(a);
          if (cursor >= chunks.size() || !chunks[cursor].atoms.contains(atom)) {
            const auto found = core::chunk_of(chunks, atom);
            if (!found) continue;
            cursor = *found;
          }
          const core::AtomChunk& chunk = chunks[cursor];
          const std::uint32_t row = atom - chunk.atoms.start;
          const auto name = chunk.atom_name_at(row);
          const auto alt = chunk.alt_id.get(row);
          const auto alternate = chunk.alternate_component_id
                                     ? chunk.alternate_component_id->get(row)
                                     : std::optional<std::uint32_t>(kAbsentSymbol);
          if (!name || !alt || !alternate) continue;
          const std::optional<SymbolId> component =
              *alternate != kAbsentSymbol ? std::optional<SymbolId>(*alternate) : residue_name;
          if (!component) continue;
          // The stored alternate id is the label's symbol + 1, 0 for none.
          const std::optional<SymbolId> alt_key =
              *alt == 0 ? std::nullopt : std::optional<SymbolId>(*alt - 1);
          if (!label_map.empty()) {
            bump(label_map, AtomKey{label_key_seq, alt_key, *asym, *component, *name}, atom);
          }
          if (auth_asym.has_value() && !auth_map.empty()) {
            const auto auth_name = chunk.auth_atom_name ? chunk.auth_atom_name->get(row)
                                                        : std::optional<std::uint32_t>(kAbsentSymbol);
            if (!auth_name) continue;
            bump(auth_map,
                 AtomKey{auth_seq.get(), alt_key, auth_asym.raw(),
                         auth_comp.has_value() ? auth_comp.raw() : *component,
                         *auth_name != kAbsentSymbol ? *auth_name : *name},
                 atom);
          }
        }
      }
    }
  }

  core::BondTableBuilder builder;
  for (const Connection& c : connections) {
    const auto a = c.partner1.resolve(label_map, auth_map);
    const auto b = c.partner2.resolve(label_map, auth_map);
    if (ensemble) {
      if (a) ensemble->found(c.row, Partner::First);
      if (b) ensemble->found(c.row, Partner::Second);
    }
    if (a && b) {
      builder.push(*a, *b, c.order, c.provenance);
      continue;
    }
    const bool first_passed =
        a || names_skipped_row(struct_conn, c.row, Partner::First, c.partner1, label_map, auth_map, skipped);
    const bool second_passed =
        b || names_skipped_row(struct_conn, c.row, Partner::Second, c.partner2, label_map, auth_map, skipped);
    if (first_passed && second_passed) continue;
    if (ensemble && !ambiguous_in(c.partner1, label_map, auth_map) &&
        !ambiguous_in(c.partner2, label_map, auth_map)) {
      const std::uint8_t missing =
          static_cast<std::uint8_t>((first_passed ? 0 : 1) | (second_passed ? 0 : 2));
      ensemble->defer(c.row, missing);
      continue;
    }
    diagnostics.push(
        core::Diagnostic(core::Code::E(3006)).with_category("struct_conn").with_row(c.row));
  }
  data.bonds = std::move(builder).finish();
}

}  // namespace trevanix::cif::bonds
