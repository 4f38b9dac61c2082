/*
 * Gathers the built models of one MMTF file into a single structure. take_frame lifts a model's
 * coordinates out, and same_topology tells whether a model agrees with the first one in the
 * compared counts, bonds, chains, residues and atoms. dense_ensemble stores the collected frames
 * over the first model's topology. build_ragged_after_mismatch instead turns those frames back
 * into full structures, adds the model that differed, and builds the rest from the decoded file.
 */
#include "trevanix/pdb/mmtf/ensemble.hpp"

#include <limits>

#include "trevanix/core/structure/handles.hpp"
#include "trevanix/pdb/mmtf/model_builder.hpp"

namespace trevanix::pdb::mmtf::reader {

using core::err;

namespace {

// Held in 64 bits, so a table length is compared with it before any narrowing.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t atom_end(std::span<const core::AtomChunk> chunks) {
  // Takes the chunks as ordered by atom, so the last one's end covers them all. No chunks give 0,
  // which leaves a loop over atoms nothing to do.
  return chunks.empty() ? 0 : chunks.back().atoms.end;
}

// Symbols of two records are compared as texts: each record has its own
// dictionary, so equal texts may carry different ids.
bool same_text(const core::Interner& a_dict, core::SymbolId a, const core::Interner& b_dict,
               core::SymbolId b) {
  return a_dict.resolve(a) == b_dict.resolve(b);
}

bool same_optional_text(const core::Interner& a_dict, core::OptionalSymbol a,
                        const core::Interner& b_dict, core::OptionalSymbol b) {
  // An absent symbol becomes nullopt: two absent ones match, and an absent one differs from any
  // text that resolves.
  const auto at = a.has_value() ? a_dict.resolve(*a.get()) : std::nullopt;
  const auto bt = b.has_value() ? b_dict.resolve(*b.get()) : std::nullopt;
  return at == bt;
}

// One atom's name, element, alternate location and charge, as compared, and
// whether its position is recorded: a dense frame keeps only positions, so a
// model that leaves a position of the first model unrecorded (or records one
// the first leaves out) must stand as a member of its own.
struct AtomKey {
  std::optional<std::string_view> name;
  std::optional<std::uint8_t> element;
  std::optional<std::string_view> alt;
  std::optional<std::int8_t> charge;
  bool position_recorded = false;
  friend bool operator==(const AtomKey&, const AtomKey&) = default;
};

AtomKey atom_key(std::span<const core::AtomChunk> chunks, const core::Interner& dict,
                 std::uint32_t atom) {
  AtomKey key;
  const auto chunk_index = core::chunk_of(chunks, atom);
  // An atom that no chunk covers keeps the default key, so it equals another uncovered atom.
  if (!chunk_index) return key;
  const core::AtomChunk& chunk = chunks[*chunk_index];
  // Columns are indexed from the chunk's own start: in a chunk starting at atom 100, atom 103 is
  // row 3.
  const std::uint32_t row = atom - chunk.atoms.start;
  if (const auto name = chunk.atom_name_at(row)) key.name = dict.resolve(*name);
  key.element = chunk.element_at(row);
  // alt_id holds the symbol id plus one, with 0 for none: a stored 8 means symbol 7.
  if (const auto alt = chunk.alt_id.get(row); alt && *alt != 0) key.alt = dict.resolve(*alt - 1);
  // A charge not marked Present stays out of the key, so its placeholder number cannot make two
  // atoms differ.
  if (const auto charge = chunk.formal_charge_at(row);
      charge && charge->second == core::Presence::Present) {
    key.charge = charge->first;
  }
  key.position_recorded = core::marks_present(chunk.coord_validity, row);
  return key;
}

// Must pass before push_model, which narrows the chain count to 32 bits without a check of its
// own.
LowerResult<void> check_chain_count(const core::StructureData& record) {
  if (record.topology.chains.len() > kU32Max) {
    return err(schema_error("MMTF index exceeds unsigned 32-bit range")
                   .with_context("field", "chain count"));
  }
  return {};
}

}  // namespace

LowerResult<core::CoordinateBlock> take_frame(core::StructureData& record) {
  // The coordinates leave the record before their kind is checked, so after an error the record is
  // also left with an empty Single store.
  core::CoordinateStore taken = std::move(record.coords);
  record.coords = core::CoordinateStore::Single{};
  if (const auto* single = taken.as_single()) return single->block;
  return err(schema_error("MMTF model builder produced an ensemble"));
}

bool same_atom_topology(std::span<const core::AtomChunk> first_chunks,
                        const core::Interner& first_dictionary,
                        std::span<const core::AtomChunk> other_chunks,
                        const core::Interner& other_dictionary) {
  // Only the common range is compared: with ends 10 and 8, atoms 8 and 9 are not looked at. A
  // caller that needs equal lengths compares the counts first, as same_topology does.
  const std::uint32_t n = std::min(atom_end(first_chunks), atom_end(other_chunks));
  for (std::uint32_t atom = 0; atom < n; ++atom) {
    if (atom_key(first_chunks, first_dictionary, atom) !=
        atom_key(other_chunks, other_dictionary, atom)) {
      return false;
    }
  }
  return true;
}

bool same_topology(const core::StructureData& first, const core::StructureData& other) {
  const core::Interner& fd = first.dictionary;
  const core::Interner& od = other.dictionary;
  // The size checks come before the loops because those index both records with one counter.
  if (first.atom_count() != other.atom_count()) return false;
  const auto& fr = first.topology.residues;
  const auto& orr = other.topology.residues;
  const auto& fc = first.topology.chains;
  const auto& oc = other.topology.chains;
  if (fr.len() != orr.len() || fc.len() != oc.len()) return false;

  const auto& fb = first.bonds;
  const auto& ob = other.bonds;
  if (fb.size() != ob.size()) return false;
  // Bonds are compared row by row, so the same bonds in another order count as a difference.
  for (std::size_t k = 0; k < fb.size(); ++k) {
    if (fb.atom_a()[k] != ob.atom_a()[k] || fb.atom_b()[k] != ob.atom_b()[k] ||
        fb.order()[k] != ob.order()[k] || fb.provenance()[k] != ob.provenance()[k]) {
      return false;
    }
  }

  for (std::size_t c = 0; c < fc.len(); ++c) {
    // A value missing from an optional column is read as absent, so a column left out equals one
    // whose values are all absent.
    if (!same_text(fd, fc.label_asym_id[c], od, oc.label_asym_id[c]) ||
        !same_optional_text(fd, fc.auth_asym_id.get(c).value_or(core::OptionalSymbol()), od,
                            oc.auth_asym_id.get(c).value_or(core::OptionalSymbol())) ||
        fc.polymer_kind.get(c).value_or(core::PolymerKind::None) !=
            oc.polymer_kind.get(c).value_or(core::PolymerKind::None)) {
      return false;
    }
  }

  for (std::size_t r = 0; r < fr.len(); ++r) {
    const auto row = static_cast<std::uint32_t>(r);
    if (!same_text(fd, fr.label_comp_id[r], od, orr.label_comp_id[r]) ||
        fr.auth_seq_id.get(r).value_or(core::OptionalI32()) !=
            orr.auth_seq_id.get(r).value_or(core::OptionalI32()) ||
        fr.label_seq_id.get(r).value_or(core::OptionalI32()) !=
            orr.label_seq_id.get(r).value_or(core::OptionalI32()) ||
        !same_optional_text(fd, fr.ins_code.get(r).value_or(core::OptionalSymbol()), od,
                            orr.ins_code.get(r).value_or(core::OptionalSymbol())) ||
        fr.is_het(row) != orr.is_het(row)) {
      return false;
    }
  }

  return same_atom_topology(first.chunk_list(), fd, other.chunk_list(), od);
}

LowerResult<void> push_model(core::StructureData& record, std::size_t model_index,
                             std::uint64_t chain_count) {
  // Model numbers start at 1 in a signed 32-bit field: index 2147483646 becomes 2147483647, the
  // largest that fits, and the next index is refused.
  if (model_index >= 2147483647u) return err(schema_error("too many models"));
  auto pushed = record.topology.models.push(static_cast<std::int32_t>(model_index + 1),
                                            static_cast<std::uint32_t>(chain_count));
  if (!pushed) {
    return err(
        schema_error("model table rejected a row").with_context("cause", pushed.error().text()));
  }
  return {};
}

LowerResult<core::Structure> dense_ensemble(core::StructureData first,
                                            std::vector<core::CoordinateBlock> frames) {
  // The model table is emptied so that the rows pushed below, one for each frame, are numbered
  // from 1 with no earlier row before them.
  first.topology.models = core::ModelTable{};
  if (auto chains = check_chain_count(first); !chains) return err(std::move(chains).error());
  const std::uint64_t chain_count = first.topology.chains.len();
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // Frames share the same chains, so each row repeats the full count: three frames over two
    // chains give models 1, 2 and 3 with two chains each.
    if (auto pushed = push_model(first, k, chain_count); !pushed) {
      return err(std::move(pushed).error());
    }
  }
  first.coords = core::CoordinateStore::Dense{std::move(frames)};
  return core::Structure(std::move(first));
}

// Members must end up in model order, which needs frames to hold one block for each model before
// mismatch. With mismatch 2 of 5 ranges, frames give members 0 and 1, mismatched is member 2, and
// models 3 and 4 are built here.
LowerResult<core::Structure> build_ragged_after_mismatch(
    const ModelContext& context, std::span<const std::vector<GlobalBond>> bonds,
    std::span<const ModelRange> ranges, const core::StructureData& first,
    std::vector<core::CoordinateBlock> frames, std::size_t mismatch,
    core::StructureData mismatched) {
  std::vector<core::Structure> members;
  members.reserve(ranges.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    core::StructureData copy = first.clone();
    // The clone brings the first model's table along; a fresh one lets this member carry its own
    // number, k + 1.
    copy.topology.models = core::ModelTable{};
    if (auto chains = check_chain_count(copy); !chains) return err(std::move(chains).error());
    if (auto pushed = push_model(copy, k, copy.topology.chains.len()); !pushed) {
      return err(std::move(pushed).error());
    }
    copy.coords = core::CoordinateStore::Single{std::move(frames[k])};
    members.emplace_back(std::move(copy));
  }
  members.emplace_back(std::move(mismatched));
  for (std::size_t j = mismatch + 1; j < ranges.size(); ++j) {
    // Later models are built whole and not compared with the first again. bonds is indexed by
    // model, so it needs an entry for each of these ranges.
    auto model = build_model_data(context.decoded, context.options.skip_hydrogens, context.base,
                                  context.chain_entities, bonds[j], j, ranges[j]);
    if (!model) return err(std::move(model).error());
    members.emplace_back(std::move(*model));
  }

  core::StructureData container = core::StructureData::empty();
  // There is a front member even when frames is empty, since mismatched was added. The reference
  // points into members, so cell and entry are copied before members is moved below.
  const core::StructureData& leader = members.front().data();
  container.cell = leader.cell;
  container.entry = leader.entry;
  for (std::size_t k = 0; k < members.size(); ++k) {
    if (k == 2147483647u) return err(schema_error("MMTF model count exceeds signed 32-bit range"));
    // The container's rows count 0 chains because the chains live in the members.
    auto pushed = container.topology.models.push(static_cast<std::int32_t>(k + 1), 0);
    if (!pushed) {
      return err(schema_error("model table rejected a row")
                     .with_context("cause", pushed.error().text()));
    }
  }
  container.coords = core::CoordinateStore::Ragged{std::move(members)};
  return core::Structure(std::move(container));
}

}  // namespace trevanix::pdb::mmtf::reader
