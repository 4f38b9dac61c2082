/*
 * Turns struct_conn rows into a bond table by matching the names of both partners to atoms reached
 * through the chains, with E3006 for rows that cannot be matched. read() builds keys for the
 * accepted rows, and resolve() registers them in two maps, fills these in one pass over the atoms
 * and makes a bond where both partners have a unique atom. With an EnsembleConnections, the rows
 * are indexed once by text hash, each model looks at its candidate rows only, and findings other
 * than ambiguous ones wait for report(). That call must follow the last model, because a partner
 * found in any model clears the row's findings for it in the others.
 */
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

// Folds ASCII letters only, so the result does not depend on the locale.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A null value, a non-integer and a number outside 32 bits all come back as nullopt, so callers
// treat them as absent.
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
  // For '1' this gives names such as "ptnr1_label_asym_id". The alternate location alone carries
  // the "pdbx_" prefix and has no author variant, so both key forms share it.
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

// The names are built on first use and then reused, which spares string building for every row and
// lookup.
const PartnerItems& items_of(Partner partner) {
  static const PartnerItems first('1');
  static const PartnerItems second('2');
  return partner == Partner::First ? first : second;
}

// The label form falls back to the author number when the row has no label one.
// for_each_atom_key() does the same for atoms, and the two must stay in step, or residues without
// a label number would never match.
std::optional<std::int32_t> partner_seq(const Category& c, std::uint64_t row,
                                        const PartnerItems& items, KeyForm form) {
  if (form == KeyForm::Label) {
    if (const auto seq = integer_i32(c.value(items.label_seq, row))) return seq;
  }
  return integer_i32(c.value(items.auth_seq, row));
}

// Counts matches for requested keys and ignores other atoms. State 0 means not seen, 1 exactly one
// atom, 2 more than one. `atom` is overwritten at each match, so it identifies the partner only in
// state 1.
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

// The partners are bits 1 and 2 of a mask, so 3 stands for both.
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
    // Unlike the candidate lookup, this key includes the alternate location, because
    // SkippedAtoms::record() hashes it too.
    const auto key = SkippedAtoms::key(asym.view(), partner_seq(c, row, items, form), comp.view(),
                                       atom.view(), alt.as_optional());
    if (skipped.contains(key)) return true;
  }
  return false;
}

// The text of `item` at `row` when it is a present, non-empty identifier.
std::optional<std::string_view> text_of(const Category& c, const std::string& item,
                                        std::uint64_t row) {
  const CifValue* v = c.value(item, row);
  if (v == nullptr) return std::nullopt;
  const Identifier text = v->as_identifier();
  if (!text) return std::nullopt;
  return text.view();
}

// Calls `visit(label, auth, atom)` for every atom reached through the
// chains with its label key and, where the chain has an author id, its
// author key (else nullptr): the keys a struct_conn partner must equal.
template <class Visit>
void for_each_atom_key(const core::StructureData& data, Visit&& visit) {
  const core::ChainTable& chains = data.topology.chains;
  const core::ResidueTable& residues = data.topology.residues;
  const auto chunks = data.chunk_list();
  // Remembers the chunk of the previous atom. Neighbouring atoms tend to share a chunk, so
  // chunk_of() runs only when an atom falls outside it.
  std::size_t cursor = 0;
  for (std::size_t c = 0; c < chains.len(); ++c) {
    const auto first = chains.first_residue.get(c);
    const auto count = chains.residue_count.get(c);
    const auto asym = chains.label_asym_id.get(c);
    if (!first || !count || !asym) continue;
    const auto auth_asym = chains.auth_asym_id.get(c).value_or(core::OptionalSymbol());
    // The sum is taken in 64 bits so that it cannot wrap, then cut to the table. A chain with
    // first residue 10 and count 5 in a table of 12 visits residues 10 and 11.
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{*first} + *count, residues.len());
    for (std::uint64_t res = *first; res < end; ++res) {
      const auto first_atom = residues.first_atom.get(res);
      const auto atom_count = residues.atom_count.get(res);
      const auto residue_name = residues.label_comp_id.get(res);
      if (!first_atom || !atom_count) continue;
      const auto label_seq = residues.label_seq_id.get(res).value_or(core::OptionalI32());
      const auto auth_seq = residues.auth_seq_id.get(res).value_or(core::OptionalI32());
      const auto auth_comp = residues.auth_comp_id.get(res).value_or(core::OptionalSymbol());
      // Must match the fallback in partner_seq().
      const std::optional<std::int32_t> label_key_seq =
          label_seq.has_value() ? label_seq.get() : auth_seq.get();
      const std::uint64_t atoms_end = std::uint64_t{*first_atom} + *atom_count;
      // The second bound keeps the cast below from truncating an index past 32 bits, should the
      // residue's range run that far.
      for (std::uint64_t a = *first_atom; a < atoms_end && a <= 0xFFFF'FFFFull; ++a) {
        const auto atom = static_cast<AtomIndex>(a);
        if (cursor >= chunks.size() || !chunks[cursor].atoms.contains(atom)) {
          const auto found = core::chunk_of(chunks, atom);
          if (!found) continue;
          cursor = *found;
        }
        const core::AtomChunk& chunk = chunks[cursor];
        // Chunk columns are indexed from the chunk's own start: atom 1005 in a chunk starting at
        // 1000 is row 5.
        const std::uint32_t row = atom - chunk.atoms.start;
        const auto name = chunk.atom_name_at(row);
        const auto alt = chunk.alt_id.get(row);
        // A chunk without this column reads as "no own component", while a failed read in an
        // existing column gives nullopt and skips the atom.
        const auto alternate = chunk.alternate_component_id
                                   ? chunk.alternate_component_id->get(row)
                                   : std::optional<std::uint32_t>(kAbsentSymbol);
        if (!name || !alt || !alternate) continue;
        // An atom's own component id wins over that of its residue.
        const std::optional<SymbolId> component =
            *alternate != kAbsentSymbol ? std::optional<SymbolId>(*alternate) : residue_name;
        if (!component) continue;
        // The stored alternate id is the label's symbol + 1, 0 for none.
        const std::optional<SymbolId> alt_key =
            *alt == 0 ? std::nullopt : std::optional<SymbolId>(*alt - 1);
        const AtomKey label{label_key_seq, alt_key, *asym, *component, *name};
        std::optional<AtomKey> auth;
        if (auth_asym.has_value()) {
          const auto auth_name = chunk.auth_atom_name ? chunk.auth_atom_name->get(row)
                                                      : std::optional<std::uint32_t>(kAbsentSymbol);
          if (auth_name) {
            // Missing author names fall back to the component and atom name of the label key, but
            // the sequence number does not: without an author number the key has none.
            auth = AtomKey{auth_seq.get(), alt_key, auth_asym.raw(),
                           auth_comp.has_value() ? auth_comp.raw() : *component,
                           *auth_name != kAbsentSymbol ? *auth_name : *name};
          }
        }
        visit(label, auth ? &*auth : nullptr, atom);
      }
    }
  }
}

// A key as its texts, without the alternate location: every key a partner
// could equal hashes alike, whatever the dictionary of the model.
std::optional<std::uint64_t> text_key(const AtomKey& key, const core::StructureData& data) {
  const auto asym = data.dictionary.resolve(key.asym);
  const auto comp = data.dictionary.resolve(key.comp);
  const auto atom = data.dictionary.resolve(key.atom);
  if (!asym || !comp || !atom) return std::nullopt;
  // Dropping the alternate location matches how prepare() fills atom_keys_. It can only let in
  // extra candidates, which resolve() then compares by their full keys.
  return SkippedAtoms::key(*asym, key.seq, *comp, *atom, std::nullopt);
}

// The keys hold symbols of this model's dictionary, so a connection must be rebuilt for every
// model and cannot be carried over to another.
Connection connection_of(const Category& struct_conn, std::uint64_t r,
                         const core::StructureData& data) {
  Connection connection;
  connection.partner1 = {row_key(struct_conn, r, Partner::First, KeyForm::Label, data),
                         row_key(struct_conn, r, Partner::First, KeyForm::Auth, data)};
  connection.partner2 = {row_key(struct_conn, r, Partner::Second, KeyForm::Label, data),
                         row_key(struct_conn, r, Partner::Second, KeyForm::Auth, data)};
  connection.row = r;
  connection.order = bond_order(struct_conn.value("pdbx_value_order", r));
  connection.provenance = bond_provenance(struct_conn.value("details", r));
  return connection;
}

}  // namespace

std::size_t AtomKeyHash::operator()(const AtomKey& key) const {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  const auto mix = [&h](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  };
  // Bit 32 marks a present value, so sequence 0 mixes in 0x100000000 and an absent one 0. The cast
  // to 32 bits matters for negative numbers: -1 becomes 0x1FFFFFFFF instead of filling the upper
  // half through sign extension.
  mix(key.seq ? (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(*key.seq) : 0);
  mix(key.alt ? (std::uint64_t{1} << 32) | *key.alt : 0);
  mix(key.asym);
  mix(key.comp);
  mix(key.atom);
  return static_cast<std::size_t>(h);
}

// Tries the label key first and the author key only if the label gives no unique atom. A label key
// matched by two atoms therefore still resolves when the author key fits exactly one.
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

// Compares just the first six characters and is false if either text is shorter. "COVALE_BASE"
// thus matches "covale", while "coval" does not.
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < 6 || prefix.size() < 6) return false;
  return equals_ignore_ascii_case(text.substr(0, 6), prefix.substr(0, 6));
}

// A row without a connection type is accepted. Other types, such as "hydrog" for hydrogen bonds,
// make no entry in the bond table.
bool accepts_connection(const Category& struct_conn, std::uint64_t row) {
  const CifValue* type = struct_conn.value("conn_type_id", row);
  const auto text = type ? type->as_text() : std::nullopt;
  if (!text) return true;
  for (const std::string_view prefix : {"covale", "disulf", "metalc", "modres"}) {
    if (starts_with_ignore_ascii_case(*text, prefix)) return true;
  }
  return false;
}

// "1_555" is the identity operator without a cell shift, so the partner is the atom as stored. A
// value such as "2_655" means a copy that the model does not hold, and the row is passed over
// without a finding. An absent operator counts as the identity.
bool names_symmetry_mate(const Category& struct_conn, std::uint64_t row) {
  for (const std::string_view item : {"ptnr1_symmetry", "ptnr2_symmetry"}) {
    const CifValue* value = struct_conn.value(item, row);
    if (value == nullptr) continue;
    const Identifier text = value->as_identifier();
    if (text && text.view() != "1_555") return true;
  }
  return false;
}

// Accepts the short and the long name in any case. Absent or unlisted text gives Unknown, not
// Single.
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

// The tags are compared exactly, including case. Free text in `details`, or none at all, means the
// bond came from the file.
core::BondProvenance bond_provenance(const CifValue* details) {
  using core::BondProvenance;
  const auto text = details ? details->as_text() : std::nullopt;
  if (!text) return BondProvenance::File;
  if (*text == "trevanix:ccd") return BondProvenance::ChemicalComponentDictionary;
  if (*text == "trevanix:inferred-distance") return BondProvenance::InferredDistance;
  if (*text == "trevanix:user") return BondProvenance::User;
  return BondProvenance::File;
}

// Looks the text up without adding it, as the dictionary is const here. A name the model never
// stored gives nullopt.
std::optional<SymbolId> symbol(const Category& category, std::string_view item, std::uint64_t row,
                               const core::StructureData& data) {
  const CifValue* v = category.value(item, row);
  if (!v) return std::nullopt;
  const Identifier text = v->as_identifier();
  if (!text) return std::nullopt;
  return data.dictionary.get(text.view());
}

// Chain, component and atom name are required, and without one of them there is no key. Sequence
// number and alternate location may be absent, but they still take part in the comparison, so an
// absent one does not act as a wildcard.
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

// Partners with the same key share one entry, since try_emplace leaves an existing one alone.
// Requests must come before the pass over the atoms, because bump() ignores keys it does not find.
void request(KeyMap& map, const std::optional<AtomKey>& key) {
  if (key) map.try_emplace(*key, Match{});
}

// `keys` must be sorted, as prepare() leaves them. Several rows can share a hash, for instance
// bonds from one metal atom, so the whole run of equal hashes is appended.
void EnsembleConnections::look_up(const std::vector<Key>& keys, std::uint64_t hash,
                                  std::vector<std::uint32_t>& out) {
  auto it = std::lower_bound(keys.begin(), keys.end(), Key{hash, 0});
  for (; it != keys.end() && it->hash == hash; ++it) out.push_back(it->index);
}

// Only the first call does any work. Later models reuse its rows, which keeps the indices stable
// from one model to the next.
void EnsembleConnections::prepare(const Category& struct_conn) {
  if (prepared_) return;
  prepared_ = true;
  const std::size_t count = struct_conn.row_count();
  for (std::size_t r = 0; r < count; ++r) {
    if (!accepts_connection(struct_conn, r) || names_symmetry_mate(struct_conn, r)) continue;
    if (rows_.size() >= std::numeric_limits<std::uint32_t>::max()) break;
    // The index counts accepted rows, not file rows: if row 0 is rejected and row 1 accepted, row
    // 1 gets index 0. Row::row keeps the file position for the diagnostics.
    const auto index = static_cast<std::uint32_t>(rows_.size());
    rows_.push_back(Row{r, bond_provenance(struct_conn.value("details", r)),
                        bond_order(struct_conn.value("pdbx_value_order", r))});
    for (const Partner partner : {Partner::First, Partner::Second}) {
      const PartnerItems& items = items_of(partner);
      const auto alt = text_of(struct_conn, items.alt, r);
      for (const KeyForm form : {KeyForm::Label, KeyForm::Auth}) {
        const bool label = form == KeyForm::Label;
        const auto asym = text_of(struct_conn, label ? items.label_asym : items.auth_asym, r);
        const auto comp = text_of(struct_conn, label ? items.label_comp : items.auth_comp, r);
        const auto atom = text_of(struct_conn, label ? items.label_atom : items.auth_atom, r);
        if (!asym || !comp || !atom) continue;
        const auto seq = partner_seq(struct_conn, r, items, form);
        // Each usable name is stored twice: without the alternate location to meet text_key(), and
        // with it to meet the keys of SkippedAtoms.
        atom_keys_.push_back(Key{SkippedAtoms::key(*asym, seq, *comp, *atom, std::nullopt), index});
        skipped_keys_.push_back(Key{SkippedAtoms::key(*asym, seq, *comp, *atom, alt), index});
      }
    }
  }
  // look_up() searches by bisection and needs this order.
  std::sort(atom_keys_.begin(), atom_keys_.end());
  std::sort(skipped_keys_.begin(), skipped_keys_.end());
  found_.assign(rows_.size(), 0);
}

std::vector<std::uint32_t> EnsembleConnections::rows_for(const core::StructureData& data,
                                                         const SkippedAtoms& skipped) const {
  std::vector<std::uint32_t> out;
  if (rows_.empty()) return out;
  // Each distinct key is looked up once, however many atoms share it.
  std::vector<std::uint64_t> hashes;
  for_each_atom_key(data, [&](const AtomKey& label, const AtomKey* auth, AtomIndex) {
    if (const auto h = text_key(label, data)) hashes.push_back(*h);
    if (auth != nullptr) {
      if (const auto h = text_key(*auth, data)) hashes.push_back(*h);
    }
  });
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  // A hash collision does no harm here: it adds a row whose partners both stay missing in
  // resolve(), which is what report() assumes for rows that were never listed.
  for (const std::uint64_t h : hashes) look_up(atom_keys_, h, out);
  for (const std::uint64_t h : skipped.keys()) look_up(skipped_keys_, h, out);
  // One row is often hit through several keys, so duplicates go. The ascending order carries over
  // to judged_, and report() relies on it when it merges two lists.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Marks where this model's judgements start in the shared list. end_model() closes the range, so
// calls to judged() belong between the two.
void EnsembleConnections::begin_model() { open_first_ = judged_.size(); }

// Bits add up over the models: the first partner found in one model and the second in another give
// 1 | 2 = 3.
void EnsembleConnections::found(std::uint32_t index, Partner partner) {
  if (index < found_.size()) found_[index] |= bit(partner);
}

// A row with nothing missing is recorded too, because report() takes a row without a record as
// missing both partners.
void EnsembleConnections::judged(std::uint32_t index, std::uint8_t missing) {
  judged_.push_back(Judged{index, missing});
}

void EnsembleConnections::end_model() {
  // order_ lists models as they are to be reported, while models_ holds each resolved one once.
  // The index must be taken before the push below.
  order_.push_back(static_cast<std::uint32_t>(models_.size()));
  models_.push_back(Model{open_first_, judged_.size()});
}

// Repeats the findings of an earlier model without resolving it again. An index that was never
// closed by end_model() is ignored.
void EnsembleConnections::repeat_model(std::size_t model) {
  if (model < models_.size()) order_.push_back(static_cast<std::uint32_t>(model));
}

// Replays the models in order_ and emits their findings by ascending row index, after first
// counting them so that dropped ones can be tallied without being built.
void EnsembleConnections::report(core::Diagnostics& diagnostics) const {
  if (rows_.empty()) return;
  const auto finding = [&](std::uint32_t index) {
    return core::Diagnostic(core::Code::E(3006))
        .with_category("struct_conn")
        .with_row(rows_[index].row);
  };
  const auto fails = [&](std::uint32_t index, std::uint8_t missing) {
    // A missing partner counts only if no model found it. With missing 3 and found 1, 3 & ~1 = 2
    // fails; with missing 1 and found 1 the result is 0 and the row passes.
    return (missing & ~found_[index]) != 0;
  };
  // A row a model did not judge was deferred there with both partners
  // missing: it fails unless some model resolved both.
  std::vector<std::uint32_t> unresolved;
  for (std::uint32_t i = 0; i < found_.size(); ++i) {
    if (found_[i] != 3) unresolved.push_back(i);
  }
  // How many findings each distinct model gives, so that a model giving
  // none costs nothing more, nor does any model once the ceiling drops
  // every further finding.
  std::vector<std::uint64_t> failing(models_.size(), 0);
  for (std::size_t m = 0; m < models_.size(); ++m) {
    std::uint64_t n = unresolved.size();
    for (std::size_t j = models_[m].first; j < models_[m].end; ++j) {
      const Judged& e = judged_[j];
      // The count starts with every unresolved row as failing. A judged row leaves that count and
      // returns only if its own record fails: with 5 unresolved rows, one judged with nothing
      // missing leaves 4.
      if (found_[e.index] != 3) --n;
      if (fails(e.index, e.missing)) ++n;
    }
    failing[m] = n;
  }
  // Index 0 exists because rows_ is not empty. It serves only to read the severity, which is the
  // same for all findings as they share one code.
  const core::Severity severity = finding(0).severity;
  for (std::size_t o = 0; o < order_.size(); ++o) {
    const Model& model = models_[order_[o]];
    std::uint64_t left = failing[order_[o]];
    if (left == 0) continue;
    std::size_t j = model.first;
    std::size_t k = 0;
    while (left > 0 && (j < model.end || k < unresolved.size())) {
      if (diagnostics.drops(severity)) {
        // Adds this model's remainder and the counts of the later ones in one step. With 4 left
        // here and 2 and 3 to come, 9 are counted as dropped.
        for (std::size_t later = o + 1; later < order_.size(); ++later) {
          left += failing[order_[later]];
        }
        diagnostics.count_dropped(severity, left);
        return;
      }
      // The next row in order: an unjudged unresolved one, or a judged one.
      if (k < unresolved.size() && (j == model.end || unresolved[k] < judged_[j].index)) {
        diagnostics.push(finding(unresolved[k++]));
        --left;
        continue;
      }
      const Judged& e = judged_[j++];
      // The judged row is also in the unresolved list, so both cursors move on. Otherwise it would
      // come up again as an unjudged row.
      if (k < unresolved.size() && unresolved[k] == e.index) ++k;
      if (fails(e.index, e.missing)) {
        diagnostics.push(finding(e.index));
        --left;
      }
    }
  }
}

namespace {

// Resolves `connections` against the atoms of `data`: bonds for the pairs
// found, E3006 for the rest, or with `ensemble` the judgement of each row
// (`indices[i]` the ensemble's index of `connections[i]`).
void resolve(const Category& struct_conn, const std::vector<Connection>& connections,
             core::StructureData& data, core::Diagnostics& diagnostics,
             const SkippedAtoms& skipped, EnsembleConnections* ensemble,
             const std::vector<std::uint32_t>& indices) {
  KeyMap label_map;
  KeyMap auth_map;
  // Each connection asks for at most two keys per map, one for each partner.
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
    for_each_atom_key(data, [&](const AtomKey& label, const AtomKey* auth, AtomIndex atom) {
      if (!label_map.empty()) bump(label_map, label, atom);
      if (auth != nullptr && !auth_map.empty()) bump(auth_map, *auth, atom);
    });
  }

  core::BondTableBuilder builder;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const Connection& c = connections[i];
    const auto a = c.partner1.resolve(label_map, auth_map);
    const auto b = c.partner2.resolve(label_map, auth_map);
    // A partner is noted even if the other one is missing, since found_ is kept per partner.
    if (ensemble) {
      if (a) ensemble->found(indices[i], Partner::First);
      if (b) ensemble->found(indices[i], Partner::Second);
    }
    std::uint8_t deferred = 0;
    if (a && b) {
      builder.push(*a, *b, c.order, c.provenance);
    } else {
      // A partner passes if it has an atom or names a row left out on purpose. If both pass
      // without both having atoms, the row yields neither a bond nor a finding.
      const bool first_passed = a || names_skipped_row(struct_conn, c.row, Partner::First,
                                                       c.partner1, label_map, auth_map, skipped);
      const bool second_passed = b || names_skipped_row(struct_conn, c.row, Partner::Second,
                                                        c.partner2, label_map, auth_map, skipped);
      if (!first_passed || !second_passed) {
        // An ambiguous name is reported at once, as a match in another model would not settle it
        // here. Its record then has nothing missing, so report() does not raise it a second time.
        if (ensemble && !ambiguous_in(c.partner1, label_map, auth_map) &&
            !ambiguous_in(c.partner2, label_map, auth_map)) {
          // With the first partner resolved and the second missing, this gives 0 | 2 = 2.
          deferred = static_cast<std::uint8_t>((first_passed ? 0 : 1) | (second_passed ? 0 : 2));
        } else {
          diagnostics.push(
              core::Diagnostic(core::Code::E(3006)).with_category("struct_conn").with_row(c.row));
        }
      }
    }
    if (ensemble) ensemble->judged(indices[i], deferred);
  }
  // Replaces the model's bond table even when no connection was resolved.
  data.bonds = std::move(builder).finish();
}

}  // namespace

// With an ensemble the candidates come from its index, otherwise from a scan of all rows with the
// same two filters as in prepare().
void read(const Category& struct_conn, core::StructureData& data, core::Diagnostics& diagnostics,
          const SkippedAtoms& skipped, EnsembleConnections* ensemble) {
  std::vector<Connection> connections;
  std::vector<std::uint32_t> indices;
  if (ensemble) {
    // Must precede rows_for(), which gives an empty list as long as nothing is indexed.
    ensemble->prepare(struct_conn);
    // Only the rows that may name this model's atoms: the others have both
    // partners missing here, which the ensemble implies without a record.
    indices = ensemble->rows_for(data, skipped);
    connections.reserve(indices.size());
    for (const std::uint32_t index : indices) {
      connections.push_back(connection_of(struct_conn, ensemble->rows()[index].row, data));
    }
    ensemble->begin_model();
    resolve(struct_conn, connections, data, diagnostics, skipped, ensemble, indices);
    ensemble->end_model();
    return;
  }
  const std::size_t rows = struct_conn.row_count();
  for (std::size_t r = 0; r < rows; ++r) {
    if (!accepts_connection(struct_conn, r) || names_symmetry_mate(struct_conn, r)) continue;
    connections.push_back(connection_of(struct_conn, r, data));
  }
  // `indices` is empty here, which is fine because resolve() reads it only when it has an
  // ensemble.
  resolve(struct_conn, connections, data, diagnostics, skipped, nullptr, indices);
}

}  // namespace trevanix::cif::bonds
