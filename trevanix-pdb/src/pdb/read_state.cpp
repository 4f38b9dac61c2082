#include "read_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/topology/table_error.hpp"
#include "trevanix/pdb/pdb/hybrid36.hpp"
#include "trevanix/pdb/pdb/text_field.hpp"

namespace trevanix::pdb {

using core::Code;
using core::Diagnostic;
using core::Presence;
using core::SymbolId;

namespace {

constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// A residue number a 32-bit sequence column can hold; the smallest 32-bit
// value is that column's marker for "unknown", so it does not count.
bool fits_i32(std::int64_t v) {
  return v > std::numeric_limits<std::int32_t>::min() &&
         v <= std::numeric_limits<std::int32_t>::max();
}

core::OptionalI32 sequence_number(std::int64_t v) {
  return fits_i32(v) ? core::OptionalI32(static_cast<std::int32_t>(v)) : core::OptionalI32();
}

// Floats agree when equal; a NaN agrees with nothing.
bool same_value(double a, double b) { return a == b; }

}  // namespace

ReadState::ReadState(const core::ReadOptions& options, core::Format dialect)
    : options_(&options), dialect_(dialect) {}

ReadState::ReadState(const core::ReadOptions& options, core::Format dialect,
                     const Prologue& prologue)
    : ReadState(options, dialect) {
  data_.entry = prologue.entry;
  data_.cell = prologue.cell;
  shared_headers_ = prologue.headers;
  shared_conect_ = prologue.conect;
  // The prologue's findings come first, as if its lines had been read here.
  // Once the collector would drop every one that is left, they are counted.
  const std::vector<Diagnostic>& findings = prologue.findings;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const core::Severity worst_left = prologue.worst_from[i];
    if (findings_.drops(worst_left)) {
      findings_.count_dropped(worst_left, findings.size() - i);
      break;
    }
    push(findings[i]);
  }
}

Prologue ReadState::read_prologue(std::span<const Line> lines, const core::ReadOptions& options,
                                  core::Format dialect) {
  ReadState state(options, dialect);
  // A line makes at most four findings (the targets of a CONECT line), so
  // none is dropped and the list keeps its push order.
  state.findings_ = core::Diagnostics::with_capacity(4 * lines.size() + 1);
  for (const Line& line : lines) state.line(line);
  Prologue out;
  out.entry = std::move(state.data_.entry);
  out.cell = state.data_.cell;
  out.findings = state.findings_.retained();
  out.worst_from.resize(out.findings.size());
  for (std::size_t i = out.findings.size(); i-- > 0;) {
    const core::Severity here = out.findings[i].severity;
    out.worst_from[i] = i + 1 < out.findings.size() ? std::max(here, out.worst_from[i + 1]) : here;
  }
  if (!state.headers_.empty()) {
    out.headers = std::make_shared<const PdbHeaders>(std::move(state.headers_));
  }
  if (!state.conect_.empty()) {
    auto conect = std::make_shared<ConectPairs>();
    conect->pairs.reserve(state.conect_.size());
    conect->distinct_of.reserve(state.conect_.size());
    std::unordered_map<std::uint64_t, std::uint32_t> seen;
    for (const ConectPair& pair : state.conect_) {
      conect->pairs.push_back(ConectPairs::Pair{pair.source, pair.target, pair.span});
      const std::uint64_t key = (std::uint64_t{pair.source} << 32) | pair.target;
      const auto next = static_cast<std::uint32_t>(conect->distinct.size());
      const auto [found, fresh] = seen.try_emplace(key, next);
      if (fresh) {
        const std::uint32_t id = found->second;
        conect->distinct.emplace_back(pair.source, pair.target);
        conect->lines.push_back(0);
        conect->by_serial.emplace_back(pair.source, id);
        if (pair.target != pair.source) conect->by_serial.emplace_back(pair.target, id);
      }
      ++conect->lines[found->second];
      conect->distinct_of.push_back(found->second);
    }
    std::sort(conect->by_serial.begin(), conect->by_serial.end());
    out.conect = std::move(conect);
  }
  return out;
}

SymbolId ReadState::intern(std::string_view text, std::uint64_t key) {
  InternMemo* memo = nullptr;
  if (text.size() <= 8) {
    const std::uint64_t h = (key ^ text.size()) * 0x9E3779B97F4A7C15ULL;
    memo = &memo_[h >> 56];
    if (memo->length == text.size() && memo->key == key) return memo->symbol;
  }
  auto symbol = data_.dictionary.intern(text);
  if (!symbol) {
    push(Diagnostic(Code::E(1901)).with_message("the identifier dictionary is full"));
    return 0;
  }
  if (memo) *memo = InternMemo{key, static_cast<std::uint8_t>(text.size()), *symbol};
  return *symbol;
}

void ReadState::line(const Line& line) {
  const std::string_view name = record_name(line.text);
  // Atom records first: they are nearly every line, and never kept.
  if (name == "ATOM" || name == "HETATM") {
    if (model_state_ == 2) return;
    return atom_line(line, name.size() == 6,
                     parse_atom(line.text, dialect_, options_->infer_elements));
  }
  if (is_metadata_record(name)) {
    headers_.push_back(PdbHeaderRecord{std::string(name), std::string(line.text)});
  }
  if (name.size() < 3 || name.size() > 6) return;
  if (name == "TER") return close_chain();
  if (name == "MODEL") return model_record(line);
  if (name == "ENDMDL") return close_chain();
  if (name == "TITLE") return title(line);
  if (name == "HEADER") return header(line);
  if (name == "EXPDTA") return method(line);
  if (name == "CRYST1") return cell(line);
  if (name == "CONECT") return conect(line);
}

// ---------------------------------------------------------------------------
// Atom records

void ReadState::reserve_atoms(std::uint32_t n) {
  builder_.builder().reserve(n);
  builder_.set_batching(n >= core::BatchedChunkBuilder::kBatchAtoms);
}

void ReadState::atom_line(const Line& line, bool het, const ParsedAtom& f) {
  if (model_state_ == 2) return;
  if (model_state_ == 0) {
    model_state_ = 1;
    model_numbers_.push_back(model_number_);
  }

  const std::uint8_t element = f.element;
  if (!f.element_named) {
    push(Diagnostic(Code::W(3203))
             .with_context("atom name", f.name)
             .with_context("inferred", core::ELEMENT_SYMBOLS[element])
             .at(line.span()));
  }
  if (element == 1 && options_->skip_hydrogens) return;

  const SymbolId chain = intern(f.chain, f.chain_key);
  const auto& number = f.res_number;
  if (!number) {
    push(Diagnostic(Code::E(1202))
             .with_message("residue number could not be read")
             .at(line.span()));
    return;
  }
  const core::OptionalSymbol ins_code =
      f.ins_code.empty() ? core::OptionalSymbol() : core::OptionalSymbol(intern(f.ins_code));
  const SymbolId name = intern(f.name, f.name_key);
  const SymbolId res_name = intern(f.res_name, f.res_name_key);
  std::uint32_t alt_id = 0;
  if (!f.alt_loc.empty()) {
    const SymbolId alt = intern(f.alt_loc);
    if (alt == core::kAbsentSymbol) {
      push(Diagnostic(Code::E(1901))
               .with_message("alternate-location identifier exceeds its encoding"));
      return;
    }
    alt_id = alt + 1;
  }
  const ResidueKey key{*number, chain, ins_code};

  if (dense_started_) {
    later_model_atom(line, f, het, key, name, res_name, alt_id);
    return;
  }

  read_extras(line, f.extras);

  if (!chain_open_ || chain != chain_id_) {
    close_chain();
    chain_open_ = true;
    chain_id_ = chain;
    chain_first_residue_ = residues_;
  }
  if (!residue_open_ || !(key == residue_)) {
    close_residue();
    residue_open_ = true;
    residue_ = key;
    const core::OptionalI32 seq = sequence_number(*number);
    const core::ResidueRow row{res_name, res_name, seq, seq, ins_code, het};
    if (data_.topology.residues.push(row, first_atoms_, first_atoms_)) {
      ++residues_;
    } else {
      push(Diagnostic(Code::E(3001)));
    }
  }
  if (residues_ == 0) {
    push(Diagnostic(Code::E(1901))
             .with_message("atom row could not be assigned to a residue")
             .at(line.span()));
    return;
  }

  core::AtomInput atom;
  atom.position = position_of(line, f);
  atom.occupancy = f.occupancy.value_or(1.0f);
  atom.occupancy_presence = f.occupancy ? Presence::Present : Presence::Absent;
  atom.b_factor = f.b_factor.value_or(0.0f);
  atom.b_factor_presence = f.b_factor ? Presence::Present : Presence::Absent;

  const SymbolId component = data_.topology.residues.label_comp_id[residues_ - 1];
  if (component != res_name) {
    push(Diagnostic(Code::W(3012))
             .with_context("component", data_.dictionary.resolve(component).value_or(""))
             .with_context("alternate component", f.res_name)
             .at(line.span()));
    atom.alternate_component_id = res_name;
  }

  const std::uint32_t serial = f.serial;

  atom.element = element;
  atom.atom_name = name;
  atom.auth_atom_name = name;
  atom.alt_id = alt_id;
  atom.residue = residues_ - 1;
  atom.atom_site_id = serial;
  atom.formal_charge = 0;
  atom.formal_charge_presence = Presence::Absent;
  builder_.push(atom);

  // The extras are stored only with their atom, so that the annotation
  // entries stay aligned with the atoms even when a line is dropped late.
  if (dialect_ == core::Format::Pqr || dialect_ == core::Format::Pdbqt) {
    const auto& e = f.extras;
    charges_.emplace_back(e.charge.value_or(0.0), e.charge ? Presence::Present : Presence::Absent);
    if (dialect_ == core::Format::Pqr) {
      radii_.emplace_back(e.radius.value_or(0.0), e.radius ? Presence::Present : Presence::Absent);
    } else if (e.atom_type) {
      atom_types_.emplace_back(intern(*e.atom_type), Presence::Present);
    } else {
      atom_types_.emplace_back(0, Presence::Absent);
    }
  }

  ++first_atoms_;
  ++model_atoms_;
  atom_stored_ = true;
}

void ReadState::read_extras(const Line& line, const VariantFields& extras) {
  if (dialect_ == core::Format::Pqr) {
    if (!extras.charge || !extras.radius) {
      push(Diagnostic(Code::E(1202))
               .with_message("PQR charge or radius could not be read")
               .at(line.span()));
    }
  } else if (dialect_ == core::Format::Pdbqt) {
    if (!extras.charge || !extras.atom_type) {
      push(Diagnostic(Code::E(1202))
               .with_message("PDBQT charge or atom type could not be read")
               .at(line.span()));
    }
  }
}

std::optional<core::Point3> ReadState::position_of(const Line& line, const ParsedAtom& f) {
  if (!f.position) {
    push(Diagnostic(Code::E(1202)).with_message("a coordinate could not be read").at(line.span()));
  }
  return f.position;
}

void ReadState::close_residue() {
  if (residues_ == 0) return;
  core::ResidueTable& table = data_.topology.residues;
  const std::uint32_t last = residues_ - 1;
  if (last >= table.len() || last >= table.atom_count.size()) {
    push(Diagnostic(Code::E(3001)).with_context("cause", core::missing_row_text("residue")));
    return;
  }
  const std::uint32_t first = table.first_atom[last];
  if (first > first_atoms_) {
    push(Diagnostic(Code::E(3001))
             .with_context("cause", core::TableError::reversed_range("residue").text()));
    return;
  }
  if (table.atom_count[last] != first_atoms_ - first) {
    table.atom_count.make_unique()[last] = first_atoms_ - first;
  }
}

void ReadState::close_chain() {
  close_residue();
  const bool was_open = chain_open_;
  chain_open_ = false;
  residue_open_ = false;
  if (!was_open || residues_ == chain_first_residue_) return;
  if (!entity_created_) {
    const SymbolId id = intern("1");
    auto entity = data_.topology.entities.push_with_optional_id(id, core::EntityKind::Unknown,
                                                                core::OptionalSymbol(), {});
    if (!entity) {
      push(Diagnostic(Code::E(3001)).with_context("cause", entity.error().text()));
      return;
    }
    entity_created_ = true;
    entity_ = *entity;
  }
  const core::ChainRow row{chain_id_, chain_id_, entity_, core::PolymerKind::None};
  if (!data_.topology.chains.push(row, chain_first_residue_, residues_)) {
    push(Diagnostic(Code::E(3001)));
  }
}

// ---------------------------------------------------------------------------
// Models and dense frames

void ReadState::model_record(const Line& line) {
  // A plain decimal: hybrid-36 has no range for a width of 0, so only its
  // decimal reading applies.
  const auto serial = hybrid36::codec::decode(trimmed_field(line.text, 10, 14), 0);
  std::int32_t number = 0;
  if (serial && *serial >= std::numeric_limits<std::int32_t>::min() &&
      *serial <= std::numeric_limits<std::int32_t>::max()) {
    number = static_cast<std::int32_t>(*serial);
  } else {
    push(Diagnostic(Code::E(1202))
             .with_message("MODEL serial is absent or outside the supported range")
             .at(line.span()));
  }
  if (model_state_ == 2) return;
  if (model_state_ == 1) {
    if (options_->first_model_only) {
      model_state_ = 2;
      return;
    }
    close_chain();
    if (dense_started_) {
      finish_frame();
    } else {
      auto [chunks, block] = std::move(builder_.builder()).finish();
      data_.set_chunks(std::move(chunks));
      first_model_atoms_ = data_.atom_count();
      finished_blocks_.push_back(std::move(block));
      current_block_ = core::CoordinateBlock::with_capacity(first_model_atoms_);
      dense_started_ = true;
    }
    residue_open_ = false;
    chain_open_ = false;
    model_atoms_ = 0;
    frame_cursor_ = 0;
  }
  model_number_ = number;
  model_numbers_.push_back(number);
  model_state_ = 1;
}

void ReadState::finish_frame() {
  check_last_frame();
  finished_blocks_.push_back(std::move(current_block_));
  current_block_ = core::CoordinateBlock::with_capacity(first_model_atoms_);
}

void ReadState::check_last_frame() {
  if (dense_started_ && model_atoms_ != first_model_atoms_) frames_mismatch_ = true;
}

void ReadState::later_model_atom(const Line& line, const ParsedAtom& f, bool het,
                                 const ResidueKey& key, SymbolId name, SymbolId res_name,
                                 std::uint32_t alt_id) {
  const std::optional<core::Point3> position = position_of(line, f);
  const auto& occupancy = f.occupancy;
  const auto& b_factor = f.b_factor;
  const std::uint32_t serial = f.serial;
  const std::uint8_t element = f.element;
  read_extras(line, f.extras);
  // Once the models are known to differ the text is read again, so further
  // comparisons would change nothing.
  if (!frames_mismatch_) {
    const bool agrees =
        agrees_with_first_model(model_atoms_, element, key, name, res_name, alt_id, het,
                                occupancy.value_or(1.0f),
                                occupancy ? Presence::Present : Presence::Absent,
                                b_factor.value_or(0.0f),
                                b_factor ? Presence::Present : Presence::Absent, serial,
                                position.has_value()) &&
        extras_agree(model_atoms_, f.extras);
    if (!agrees) frames_mismatch_ = true;
  }
  if (position) {
    current_block_.push(*position);
  } else {
    current_block_.push_missing();
  }
  ++model_atoms_;
  atom_stored_ = true;
}

bool ReadState::agrees_with_first_model(std::uint32_t atom, std::uint8_t element,
                                        const ResidueKey& key, SymbolId name, SymbolId res_name,
                                        std::uint32_t alt_id, bool het, float occupancy,
                                        Presence occupancy_presence, float b_factor,
                                        Presence b_factor_presence, std::uint32_t serial,
                                        bool position_recorded) {
  const auto chunks = data_.chunk_list();
  while (frame_cursor_ < chunks.size() && chunks[frame_cursor_].atoms.end <= atom) ++frame_cursor_;
  if (frame_cursor_ >= chunks.size() || !chunks[frame_cursor_].atoms.contains(atom)) return false;
  const core::AtomChunk& chunk = chunks[frame_cursor_];
  const std::uint32_t row = atom - chunk.atoms.start;
  const core::Topology& topology = data_.topology;

  const auto residue = chunk.residue_at(row, topology.residues);
  if (!residue) return false;
  const auto chain = topology.chains.containing(*residue);
  if (!chain) return false;

  if (chunk.element_at(row) != element) return false;
  if (chunk.atom_name_at(row) != name) return false;
  if (chunk.alt_id.get(row) != alt_id) return false;
  const std::uint32_t stored_serial =
      chunk.atom_site_id ? chunk.atom_site_id->get(row).value_or(0) : 0;
  if (stored_serial != serial) return false;
  // A frame holds only positions: an atom whose position one model records
  // and the other does not makes the models differ.
  if (core::marks_present(chunk.coord_validity, row) != position_recorded) return false;

  const auto stored_occupancy = chunk.occupancy_at(row);
  if (!stored_occupancy || !same_value(stored_occupancy->first, occupancy) ||
      (stored_occupancy->second == Presence::Present) !=
          (occupancy_presence == Presence::Present)) {
    return false;
  }
  const auto stored_b = chunk.b_factor_at(row);
  if (!stored_b || !same_value(stored_b->first, b_factor) ||
      (stored_b->second == Presence::Present) != (b_factor_presence == Presence::Present)) {
    return false;
  }

  const std::uint32_t alternate =
      chunk.alternate_component_id
          ? chunk.alternate_component_id->get(row).value_or(core::kAbsentSymbol)
          : core::kAbsentSymbol;
  const SymbolId component =
      alternate != core::kAbsentSymbol ? alternate : topology.residues.label_comp_id[*residue];
  if (component != res_name) return false;

  const core::OptionalI32 stored_number = topology.residues.auth_seq_id[*residue];
  if (stored_number.has_value() ? stored_number.raw() != key.number : fits_i32(key.number)) {
    return false;
  }
  if (topology.residues.ins_code[*residue] != key.ins_code) return false;
  if (topology.residues.is_het(*residue) != het) return false;
  return topology.chains.label_asym_id[*chain] == key.chain;
}

bool ReadState::extras_agree(std::uint32_t atom, const VariantFields& extras) const {
  auto agrees = [](const std::vector<std::pair<double, Presence>>& entries, std::uint32_t i,
                   const std::optional<double>& value) {
    if (i >= entries.size()) return false;
    const auto& [stored, presence] = entries[i];
    if ((presence == Presence::Present) != value.has_value()) return false;
    return same_value(stored, value.value_or(0.0));
  };
  if (dialect_ == core::Format::Pqr) {
    return agrees(charges_, atom, extras.charge) && agrees(radii_, atom, extras.radius);
  }
  if (dialect_ == core::Format::Pdbqt) {
    if (!agrees(charges_, atom, extras.charge)) return false;
    if (atom >= atom_types_.size()) return false;
    const auto& [stored, presence] = atom_types_[atom];
    if (presence != Presence::Present || !extras.atom_type) {
      return (presence != Presence::Present) && !extras.atom_type;
    }
    // Looked up, never interned: a later model must not grow the dictionary.
    return data_.dictionary.get(*extras.atom_type) == std::optional<SymbolId>(stored);
  }
  return true;
}

// ---------------------------------------------------------------------------
// CONECT

void ReadState::conect(const Line& line) {
  const auto source = hybrid36::codec::decode(field(line.text, 6, 11), 5);
  if (!source || *source < 0 || *source > kMaxU32) {
    push(Diagnostic(Code::E(1202))
             .with_message("CONECT source serial could not be read")
             .at(line.span()));
    return;
  }
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string_view text = trimmed_field(line.text, 11 + 5 * k, 16 + 5 * k);
    if (text.empty()) continue;
    const auto target = hybrid36::codec::decode(text, 5);
    if (!target || *target < 0 || *target > kMaxU32) {
      push(Diagnostic(Code::E(1202))
               .with_message("CONECT target serial could not be read")
               .at(line.span()));
      continue;
    }
    conect_.push_back(ConectPair{static_cast<std::uint32_t>(*source),
                                 static_cast<std::uint32_t>(*target), line.span()});
  }
}

namespace {

// The serial map: atoms were pushed in order, so sorting by (serial, atom)
// and keeping the first of each serial keeps its first atom.
void keep_first_atom_per_serial(std::vector<std::pair<std::uint32_t, std::uint32_t>>& serials) {
  if (!std::is_sorted(serials.begin(), serials.end())) std::sort(serials.begin(), serials.end());
  serials.erase(std::unique(serials.begin(), serials.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                serials.end());
}

std::optional<std::uint32_t> atom_of_serial(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& serials, std::uint32_t serial) {
  const auto it = std::lower_bound(serials.begin(), serials.end(),
                                   std::pair<std::uint32_t, std::uint32_t>(serial, 0));
  if (it == serials.end() || it->first != serial) return std::nullopt;
  return it->second;
}

Diagnostic unresolved_pair(std::uint32_t source, std::uint32_t target, const core::ByteSpan& span) {
  return Diagnostic(Code::E(3006))
      .with_context("serial a", source)
      .with_context("serial b", target)
      .at(span);
}

}  // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> ReadState::serial_atoms() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> serials;
  serials.reserve(data_.atom_count());
  for (const core::AtomChunk& chunk : data_.chunk_list()) {
    if (!chunk.atom_site_id) continue;
    for (std::uint32_t row = 0; row < chunk.atoms.size(); ++row) {
      // 0 stands for a serial that is absent or does not fit.
      const std::uint32_t serial = chunk.atom_site_id->get(row).value_or(0);
      if (serial != 0) serials.emplace_back(serial, chunk.atoms.start + row);
    }
  }
  return serials;
}

void ReadState::resolve_bonds() {
  if (shared_conect_) return resolve_shared_bonds();
  if (conect_.empty()) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> serials = serial_atoms();
  keep_first_atom_per_serial(serials);
  core::BondTableBuilder bonds;
  for (const ConectPair& pair : conect_) {
    const auto a = atom_of_serial(serials, pair.source);
    const auto b = atom_of_serial(serials, pair.target);
    if (a && b) {
      bonds.push(*a, *b, core::BondOrder::Unknown, core::BondProvenance::File);
    } else {
      push(unresolved_pair(pair.source, pair.target, pair.span));
    }
  }
  data_.bonds = std::move(bonds).finish();
}

void ReadState::resolve_shared_bonds() {
  const ConectPairs& conect = *shared_conect_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> serials = serial_atoms();
  keep_first_atom_per_serial(serials);
  // The distinct pairs that name an atom of this model; no other pair can
  // resolve here.
  std::vector<std::uint32_t> named;
  for (const auto& entry : serials) {
    const std::uint32_t serial = entry.first;
    auto it = std::lower_bound(conect.by_serial.begin(), conect.by_serial.end(),
                               std::pair<std::uint32_t, std::uint32_t>(serial, 0));
    for (; it != conect.by_serial.end() && it->first == serial; ++it) named.push_back(it->second);
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());

  // A repeated line adds the same bond again, which the table drops: one
  // bond per distinct pair gives the same table.
  core::BondTableBuilder bonds;
  std::unordered_set<std::uint32_t> resolved;
  std::uint64_t resolved_lines = 0;
  for (const std::uint32_t id : named) {
    const auto a = atom_of_serial(serials, conect.distinct[id].first);
    const auto b = atom_of_serial(serials, conect.distinct[id].second);
    if (!a || !b) continue;
    bonds.push(*a, *b, core::BondOrder::Unknown, core::BondProvenance::File);
    resolved.insert(id);
    resolved_lines += conect.lines[id];
  }
  data_.bonds = std::move(bonds).finish();

  // Every other line is a finding, in file order; once the collector would
  // drop them, the rest are counted.
  const std::uint64_t unresolved_lines = conect.pairs.size() - resolved_lines;
  if (unresolved_lines == 0) return;
  const core::Severity unresolved = Diagnostic(Code::E(3006)).severity;
  std::uint64_t reported = 0;
  for (std::size_t i = 0; i < conect.pairs.size(); ++i) {
    if (resolved.contains(conect.distinct_of[i])) continue;
    if (findings_.drops(unresolved)) {
      findings_.count_dropped(unresolved, unresolved_lines - reported);
      return;
    }
    const ConectPairs::Pair& pair = conect.pairs[i];
    push(unresolved_pair(pair.source, pair.target, pair.span));
    ++reported;
  }
}

// ---------------------------------------------------------------------------
// Header records

void ReadState::header(const Line& line) {
  const std::string_view id = trimmed_field(line.text, 62, 66);
  if (!id.empty()) data_.entry.id = std::string(id);
}

void ReadState::title(const Line& line) {
  metadata::append(data_.entry.title, trimmed_field(line.text, 10, 80));
}

void ReadState::method(const Line& line) {
  metadata::append(data_.entry.method, trimmed_field(line.text, 10, 79));
}

void ReadState::cell(const Line& line) {
  std::array<std::optional<double>, 6> v;
  constexpr std::array<std::pair<std::size_t, std::size_t>, 6> kColumns = {
      {{6, 15}, {15, 24}, {24, 33}, {33, 40}, {40, 47}, {47, 54}}};
  for (std::size_t i = 0; i < 6; ++i) {
    v[i] = parse_real(trimmed_field(line.text, kColumns[i].first, kColumns[i].second));
  }
  if (!v[0] || !v[1] || !v[2]) {
    push(Diagnostic(Code::E(1202)).with_message("cell lengths could not be read").at(line.span()));
    return;
  }
  // Lengths without angles are a truncated record, not an error.
  if (!v[3] || !v[4] || !v[5]) return;
  data_.cell = core::UnitCell{{*v[0], *v[1], *v[2]}, {*v[3], *v[4], *v[5]}};
}

// ---------------------------------------------------------------------------
// End of a read

void ReadState::build_annotations() {
  if (!charges_.empty()) {
    if (auto column = core::AnnotationColumn<double>::from_entries(charges_)) {
      data_.annotations.insert("charge", std::move(column).value());
    } else {
      push(Diagnostic(Code::E(6009)));
    }
  }
  if (!radii_.empty()) {
    if (auto column = core::AnnotationColumn<double>::from_entries(radii_)) {
      data_.annotations.insert("radius", std::move(column).value());
    } else {
      push(Diagnostic(Code::E(6009)));
    }
  }
  if (!atom_types_.empty()) {
    std::vector<SymbolId> symbols;
    std::vector<Presence> presence;
    symbols.reserve(atom_types_.size());
    presence.reserve(atom_types_.size());
    for (const auto& [symbol, state] : atom_types_) {
      symbols.push_back(symbol);
      presence.push_back(state);
    }
    if (auto mask = core::ValidityMask::try_from_iter(presence)) {
      data_.annotations.insert(
          "autodock_type", core::AnnotationColumn<SymbolId>(std::move(symbols), std::move(*mask)));
    } else {
      push(Diagnostic(Code::E(6009)));
    }
  }
}

core::Result<core::ReadSuccess, core::Findings> ReadState::finish() && {
  close_chain();
  check_last_frame();
  if (!atom_stored_) {
    push(Diagnostic(Code::E(1001)).with_message("the file contains no coordinate records"));
    return core::err(std::move(findings_).finish());
  }

  if (dense_started_) {
    finish_frame();
  } else {
    auto [chunks, block] = std::move(builder_.builder()).finish();
    data_.set_chunks(std::move(chunks));
    finished_blocks_.push_back(std::move(block));
  }
  // After the chunks: the serial map is read from them. Neither step above
  // makes findings, so the findings keep their order.
  resolve_bonds();
  build_annotations();
  if (shared_headers_) {
    data_.extensions.insert(kPdbHeadersKey, shared_headers_);
  } else if (!headers_.empty()) {
    data_.extensions.insert(kPdbHeadersKey,
                            std::make_shared<const PdbHeaders>(std::move(headers_)));
  }

  std::uint32_t chain_count = 0;
  if (data_.topology.chains.len() > std::numeric_limits<std::uint32_t>::max()) {
    push(Diagnostic(Code::E(1901))
             .with_message("the chain table exceeds the supported index range"));
  } else {
    chain_count = static_cast<std::uint32_t>(data_.topology.chains.len());
  }
  for (const std::int32_t number : model_numbers_) {
    if (!data_.topology.models.push(number, chain_count)) push(Diagnostic(Code::E(3001)));
  }

  if (finished_blocks_.size() == 1) {
    data_.coords = core::CoordinateStore::Single{std::move(finished_blocks_.front())};
  } else {
    data_.coords = core::CoordinateStore::Dense{std::move(finished_blocks_)};
  }

  core::Structure structure(std::move(data_));
  return options_->finish(std::move(structure), std::move(findings_).finish());
}

}  // namespace trevanix::pdb
