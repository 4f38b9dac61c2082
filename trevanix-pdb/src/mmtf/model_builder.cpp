#include "trevanix/pdb/mmtf/model_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/element/element.hpp"

namespace trevanix::pdb::mmtf::reader {

using core::Diagnostic;
using core::err;

namespace {

constexpr std::uint32_t kNoAtom = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kBuilderU32Max = std::numeric_limits<std::uint32_t>::max();

Diagnostic negative_count() { return schema_error("MMTF count or index is negative"); }

Diagnostic out_of_u32(std::string_view field) {
  return schema_error("MMTF index exceeds unsigned 32-bit range").with_context("field", field);
}

Diagnostic refused(std::string_view message, const core::TableError& e) {
  return schema_error(message).with_context("cause", e.text());
}

template <class T>
const T* at(const std::optional<std::vector<T>>& list, std::uint64_t index) {
  return list && index < list->size() ? &(*list)[index] : nullptr;
}

std::uint8_t atomic_number(const Group& type, std::size_t i) {
  if (!type.element_list || i >= type.element_list->size()) return 0;
  const auto element = core::Element::from_symbol((*type.element_list)[i]);
  return element ? element->z : 0;
}

// The texts a model interns, looked up once each instead of once per atom
// or group. Each slot is filled by its first use, at the point where the
// build interns that text, and a repeated intern of a known text only
// returns its id: the ids, and the first failure, are those of interning
// every time.
class SymbolCache {
 public:
  explicit SymbolCache(std::size_t group_types) : types_(group_types) {}

  // The atomic numbers of a group type's atoms (0 where unknown).
  std::span<const std::uint8_t> elements(const Group& type, std::size_t type_index) {
    Type& t = types_[type_index];
    if (!t.seen) {
      t.seen = true;
      t.names.assign(type.atom_name_list.size(), kUnset);
      t.elements.resize(type.atom_name_list.size());
      for (std::size_t i = 0; i < t.elements.size(); ++i) t.elements[i] = atomic_number(type, i);
    }
    return t.elements;
  }

  // After elements() of the same type.
  LowerResult<core::SymbolId> atom_name(core::StructureData& record, const Group& type,
                                        std::size_t type_index, std::size_t i) {
    core::SymbolId& slot = types_[type_index].names[i];
    if (slot == kUnset) {
      auto id = intern(record, type.atom_name_list[i]);
      if (!id) return err(std::move(id).error());
      slot = *id;
    }
    return slot;
  }

  LowerResult<core::SymbolId> group_name(core::StructureData& record, const Group& type,
                                         std::size_t type_index) {
    core::SymbolId& slot = types_[type_index].comp;
    if (slot == kUnset) {
      auto id = intern(record, type.group_name);
      if (!id) return err(std::move(id).error());
      slot = *id;
    }
    return slot;
  }

  // A one-byte code (alternate location or insertion code): none for 0,
  // the one-character text's symbol for 1 to 127.
  LowerResult<core::OptionalSymbol> byte_symbol(core::StructureData& record, std::uint8_t byte) {
    if (byte == 0) return core::OptionalSymbol();
    if (byte >= 128) return err(schema_error("MMTF character is not ASCII"));
    core::SymbolId& slot = bytes_[byte];
    if (slot == kUnset) {
      const char text = static_cast<char>(byte);
      auto id = intern(record, std::string_view(&text, 1));
      if (!id) return err(std::move(id).error());
      slot = *id;
    }
    return core::OptionalSymbol(slot);
  }

 private:
  // No text interns to the absent symbol's value.
  static constexpr core::SymbolId kUnset = core::kAbsentSymbol;
  struct Type {
    bool seen = false;
    core::SymbolId comp = kUnset;
    std::vector<core::SymbolId> names;
    std::vector<std::uint8_t> elements;
  };
  std::vector<Type> types_;
  std::array<core::SymbolId, 128> bytes_ = [] {
    std::array<core::SymbolId, 128> unset{};
    unset.fill(kUnset);
    return unset;
  }();
};

// The group bonds a model pushes when it keeps every atom: of each group,
// the pairs of its type whose positions are both inside the type. A skipped
// hydrogen only drops pairs, so this bounds the pushes in every case. The
// sum saturates; a bound past what memory could hold reserves nothing.
std::size_t group_bond_bound(const Decoded& decoded, const ModelRange& range) {
  const File& f = decoded.file;
  std::vector<std::uint64_t> per_type(f.group_list.size());
  for (std::size_t t = 0; t < per_type.size(); ++t) {
    const Group& type = f.group_list[t];
    const std::size_t type_atoms = type.atom_name_list.size();
    for (std::size_t b = 0; b + 1 < type.bond_atom_list.size(); b += 2) {
      const std::int32_t p = type.bond_atom_list[b];
      const std::int32_t q = type.bond_atom_list[b + 1];
      if (p >= 0 && q >= 0 && static_cast<std::size_t>(p) < type_atoms &&
          static_cast<std::size_t>(q) < type_atoms) {
        ++per_type[t];
      }
    }
  }
  std::uint64_t total = 0;
  const std::uint64_t end = std::min<std::uint64_t>(range.group_start + range.group_count,
                                                    decoded.group_types.size());
  for (std::uint64_t g = range.group_start; g < end; ++g) {
    const std::int32_t t = decoded.group_types[g];
    if (t < 0 || static_cast<std::size_t>(t) >= per_type.size()) continue;
    total += per_type[static_cast<std::size_t>(t)];
    if (total > kBuilderU32Max) return 0;
  }
  return static_cast<std::size_t>(total);
}

// Of each group type, the positions in its bond list of the pairs inside
// the type, in pair order (smaller position, then larger) and, among equal
// pairs, in list order: a group's bonds pushed in this order come out of the
// bond table's stable sort as they went in. Each type's order is made on
// its first use.
class PairOrders {
 public:
  explicit PairOrders(std::size_t group_types) : orders_(group_types) {}

  std::span<const std::uint32_t> of(const Group& type, std::size_t type_index) {
    std::optional<std::vector<std::uint32_t>>& slot = orders_[type_index];
    if (!slot) {
      slot.emplace();
      const std::size_t type_atoms = type.atom_name_list.size();
      const auto key = [&](std::uint32_t b) {
        const auto p = static_cast<std::uint32_t>(type.bond_atom_list[b]);
        const auto q = static_cast<std::uint32_t>(type.bond_atom_list[b + 1]);
        return std::make_pair(std::min(p, q), std::max(p, q));
      };
      for (std::size_t b = 0; b + 1 < type.bond_atom_list.size(); b += 2) {
        const std::int32_t p = type.bond_atom_list[b];
        const std::int32_t q = type.bond_atom_list[b + 1];
        if (p >= 0 && q >= 0 && static_cast<std::size_t>(p) < type_atoms &&
            static_cast<std::size_t>(q) < type_atoms) {
          slot->push_back(static_cast<std::uint32_t>(b));
        }
      }
      std::stable_sort(slot->begin(), slot->end(),
                       [&](std::uint32_t x, std::uint32_t y) { return key(x) < key(y); });
    }
    return *slot;
  }

 private:
  std::vector<std::optional<std::vector<std::uint32_t>>> orders_;
};

// Bonds are kept without a known order as Unknown.
core::BondOrder stored_order(std::optional<core::BondOrder> order) {
  return order.value_or(core::BondOrder::Unknown);
}

}  // namespace

LowerResult<ModelParts> build_model_atoms(
    const Decoded& decoded, bool skip_hydrogens, const core::StructureData& base,
    std::span<const std::uint32_t> chain_entities, const ModelRange& range, std::size_t file_bonds,
    const std::function<void(std::uint64_t)>& atoms_read, std::span<const GlobalBond> merged_bonds) {
  const File& f = decoded.file;
  ModelParts parts{base.clone(), {}, {}, {}};
  core::StructureData& record = parts.record;
  // The lowering bounds every count by numAtoms, a signed 32-bit number.
  const auto model_atoms = static_cast<std::uint32_t>(std::min(range.atom_count, kBuilderU32Max));
  // Atoms are kept in file order, so without skipped hydrogens each one's
  // index is its own, and no map is held.
  std::vector<std::uint32_t>& atom_map = parts.atom_map;
  if (skip_hydrogens) atom_map.assign(model_atoms, kNoAtom);
  std::uint32_t next_atom = 0;
  core::BondTableBuilder& bond_records = parts.bonds;
  // Room for every bond at once: grown by doubling, the list would at its
  // last growth hold its old and new storage together, the read's largest
  // moment.
  if (const std::size_t group_bonds = group_bond_bound(decoded, range);
      group_bonds > 0 || file_bonds > 0) {
    if (file_bonds <= kBuilderU32Max - group_bonds) bond_records.reserve(group_bonds + file_bonds);
  }
  core::ChunkBuilder& chunks = parts.chunks;
  chunks.reserve(model_atoms);
  auto& residues = record.topology.residues;
  auto& chains = record.topology.chains;
  SymbolCache symbols(f.group_list.size());
  // With every atom kept, the group bonds go in pair order and the file's
  // bonds (given sorted) between them, so the bond table finds its records
  // in order and needs no sort.
  const bool merging = !skip_hydrogens && !merged_bonds.empty();
  PairOrders pair_orders(merging ? f.group_list.size() : 0);
  std::size_t next_merged = 0;
  const auto pair_key = [](std::uint32_t a, std::uint32_t b) {
    return std::make_pair(std::min(a, b), std::max(a, b));
  };
  // Pushes the file's bonds whose pair comes before `bound`, as the bond
  // finish of a model without them in the build would.
  const auto push_merged_before = [&](std::pair<std::uint64_t, std::uint64_t> bound) {
    for (; next_merged < merged_bonds.size(); ++next_merged) {
      const GlobalBond& bond = merged_bonds[next_merged];
      const auto key = pair_key(bond.atom_a, bond.atom_b);
      if (std::pair<std::uint64_t, std::uint64_t>(key) >= bound) break;
      if (bond.atom_a >= range.atom_count || bond.atom_b >= range.atom_count) continue;
      bond_records.push(bond.atom_a, bond.atom_b, stored_order(bond.order),
                        core::BondProvenance::File);
    }
  };

  std::uint64_t group_cursor = range.group_start;
  std::uint64_t atom_cursor = range.atom_start;
  // Told every so many atoms, so the telling costs nothing per atom.
  constexpr std::uint64_t kReadStep = std::uint64_t{1} << 15;
  std::uint64_t next_told = atom_cursor + kReadStep;
  for (std::uint64_t c = range.chain_start; c < range.chain_start + range.chain_count; ++c) {
    if (c >= chain_entities.size()) return err(schema_error("chain has no entity mapping"));
    const std::uint32_t entity = chain_entities[c];
    const auto& kinds = record.topology.entities.kind;
    const core::EntityKind kind =
        entity < kinds.size() ? kinds.values()[entity] : core::EntityKind::Unknown;
    const bool polymer = kind == core::EntityKind::Polymer;

    if (residues.len() > kBuilderU32Max) return err(out_of_u32("residue index"));
    const auto chain_first_residue = static_cast<std::uint32_t>(residues.len());
    const std::int32_t group_total = f.groups_per_chain[c];
    if (group_total < 0) return err(negative_count());

    for (std::int32_t k = 0; k < group_total; ++k) {
      const std::uint64_t g = group_cursor;
      if (g >= decoded.group_types.size()) return err(schema_error("group type missing"));
      const std::int32_t type_index = decoded.group_types[g];
      if (type_index < 0) return err(negative_count());
      if (static_cast<std::size_t>(type_index) >= f.group_list.size()) {
        return err(schema_error("group type index is out of bounds"));
      }
      const Group& type = f.group_list[static_cast<std::size_t>(type_index)];
      const auto type_slot = static_cast<std::size_t>(type_index);
      const std::span<const std::uint8_t> elements = symbols.elements(type, type_slot);
      if (residues.len() > kBuilderU32Max) return err(out_of_u32("residue index"));
      const auto residue = static_cast<std::uint32_t>(residues.len());
      const std::uint32_t group_first_atom = next_atom;

      for (std::size_t i = 0; i < type.atom_name_list.size(); ++i) {
        const std::uint64_t a = atom_cursor + i;
        if (skip_hydrogens && elements[i] == 1) continue;
        if (a < range.atom_start) return err(schema_error("MMTF model atom offset underflows"));
        const std::uint64_t local = a - range.atom_start;
        if (local >= range.atom_count || local >= model_atoms) {
          return err(schema_error("MMTF model atom offset is out of bounds"));
        }
        if (skip_hydrogens) atom_map[local] = next_atom;

        core::AtomInput atom;
        auto name = symbols.atom_name(record, type, type_slot, i);
        if (!name) return err(std::move(name).error());
        atom.atom_name = *name;

        if (const std::uint8_t* alt = at(decoded.alt_locs, a)) {
          auto symbol = symbols.byte_symbol(record, *alt);
          if (!symbol) return err(std::move(symbol).error());
          if (symbol->has_value()) {
            if (*symbol->get() == core::kAbsentSymbol) {
              return err(schema_error("alternate-location identifier exceeds its encoding"));
            }
            atom.alt_id = *symbol->get() + 1;
          }
        }

        if (i >= type.formal_charge_list.size()) {
          return err(schema_error("group formal charge missing"));
        }
        const std::int32_t charge = type.formal_charge_list[i];
        if (charge < -128 || charge > 127) return err(schema_error("formal charge is outside i8"));
        atom.formal_charge = static_cast<std::int8_t>(charge);
        atom.formal_charge_presence = core::Presence::Present;

        if (a >= decoded.x.size()) return err(schema_error("x coordinate missing"));
        if (a >= decoded.y.size()) return err(schema_error("y coordinate missing"));
        if (a >= decoded.z.size()) return err(schema_error("z coordinate missing"));
        // A NaN or infinity in the float lists is no position: the atom is
        // kept with its position unrecorded, as a recorded one must be finite.
        const core::Point3 position{decoded.x[a], decoded.y[a], decoded.z[a]};
        if (std::isfinite(position[0]) && std::isfinite(position[1]) &&
            std::isfinite(position[2])) {
          atom.position = position;
        }

        atom.element = elements[i];
        if (const float* occupancy = at(decoded.occupancies, a)) {
          atom.occupancy = *occupancy;
          atom.occupancy_presence = core::Presence::Present;
        } else {
          atom.occupancy = 1.0f;
          atom.occupancy_presence = core::Presence::Absent;
        }
        if (const float* b_factor = at(decoded.b_factors, a)) {
          atom.b_factor = *b_factor;
          atom.b_factor_presence = core::Presence::Present;
        } else {
          atom.b_factor = 0.0f;
          atom.b_factor_presence = core::Presence::Absent;
        }

        if (decoded.atom_ids) {
          if (a >= decoded.atom_ids->size()) return err(schema_error("atom identifier missing"));
          const std::int32_t id = (*decoded.atom_ids)[a];
          if (id < 0) return err(schema_error("atom identifier is negative"));
          if (id == 0) {
            return err(schema_error("present MMTF atom identifier cannot be represented as zero"));
          }
          atom.atom_site_id = static_cast<std::uint32_t>(id);
        }

        atom.residue = residue;
        chunks.push(atom);
        ++next_atom;
      }

      core::ResidueRow row;
      auto comp = symbols.group_name(record, type, type_slot);
      if (!comp) return err(std::move(comp).error());
      row.label_comp_id = *comp;
      row.auth_comp_id = *comp;
      // An index of -1 means the group is outside the sequence: no number.
      if (const std::int32_t* seq = at(decoded.sequence_indices, g)) {
        if (*seq != -1 && *seq != std::numeric_limits<std::int32_t>::max()) {
          row.label_seq_id = core::OptionalI32(*seq + 1);
        }
      }
      if (g >= decoded.group_ids.size()) return err(schema_error("group id missing"));
      row.auth_seq_id = core::OptionalI32(decoded.group_ids[g]);
      if (const std::uint8_t* ins = at(decoded.ins_codes, g)) {
        auto symbol = symbols.byte_symbol(record, *ins);
        if (!symbol) return err(std::move(symbol).error());
        row.ins_code = *symbol;
      }
      row.het = !polymer;
      if (auto pushed = residues.push(row, group_first_atom, next_atom); !pushed) {
        return err(refused("residue table rejected a row", pushed.error()));
      }

      // Bonds inside the group, by positions relative to its first atom.
      if (atom_cursor < range.atom_start) {
        return err(schema_error("MMTF group atom offset underflows"));
      }
      const std::uint64_t group_offset = atom_cursor - range.atom_start;
      if (type.bond_atom_list.size() % 2 != 0) {
        return err(schema_error("group bond endpoint list has odd length"));
      }
      const std::size_t type_atoms = type.atom_name_list.size();
      if (merging) {
        for (std::size_t b = 0; b + 1 < type.bond_atom_list.size(); b += 2) {
          if (type.bond_atom_list[b] < 0 || type.bond_atom_list[b + 1] < 0) {
            return err(negative_count());
          }
        }
        for (const std::uint32_t b : pair_orders.of(type, type_slot)) {
          const auto [p, q] = pair_key(static_cast<std::uint32_t>(type.bond_atom_list[b]),
                                       static_cast<std::uint32_t>(type.bond_atom_list[b + 1]));
          const std::uint64_t lp = group_offset + p;
          const std::uint64_t lq = group_offset + q;
          if (lp < group_offset || lq < group_offset) {
            return err(schema_error("MMTF atom index overflows"));
          }
          if (lp >= range.atom_count || lq >= range.atom_count) continue;
          // Of equal pairs the group's goes first, as it was pushed first.
          push_merged_before({lp, lq});
          const auto order = bond_order(b / 2, type.bond_order_list, type.bond_resonance_list);
          bond_records.push(static_cast<std::uint32_t>(lp), static_cast<std::uint32_t>(lq),
                            stored_order(order), core::BondProvenance::File);
        }
        push_merged_before({group_offset + type_atoms, 0});
      }
      for (std::size_t b = 0; !merging && b + 1 < type.bond_atom_list.size(); b += 2) {
        const std::int32_t p = type.bond_atom_list[b];
        const std::int32_t q = type.bond_atom_list[b + 1];
        if (p < 0 || q < 0) return err(negative_count());
        // A position outside the group type would name an atom of another
        // group; such a bond is not the group's to give.
        if (static_cast<std::size_t>(p) >= type_atoms ||
            static_cast<std::size_t>(q) >= type_atoms) {
          continue;
        }
        const std::uint64_t lp = group_offset + static_cast<std::uint64_t>(p);
        const std::uint64_t lq = group_offset + static_cast<std::uint64_t>(q);
        if (lp < group_offset || lq < group_offset) {
          return err(schema_error("MMTF atom index overflows"));
        }
        if (lp >= range.atom_count || lq >= range.atom_count) continue;
        const std::uint32_t sa = skip_hydrogens ? atom_map[lp] : static_cast<std::uint32_t>(lp);
        const std::uint32_t sb = skip_hydrogens ? atom_map[lq] : static_cast<std::uint32_t>(lq);
        if (sa == kNoAtom || sb == kNoAtom) continue;
        const auto order = bond_order(b / 2, type.bond_order_list, type.bond_resonance_list);
        bond_records.push(sa, sb, stored_order(order), core::BondProvenance::File);
      }

      atom_cursor += type_atoms;
      ++group_cursor;
      if (atoms_read && atom_cursor >= next_told) {
        atoms_read(atom_cursor);
        next_told = atom_cursor + kReadStep;
      }
    }

    core::ChainRow chain;
    auto label = intern(record, decoded.chain_ids[c]);
    if (!label) return err(std::move(label).error());
    chain.label_asym_id = *label;
    if (const std::string* name = at(decoded.chain_names, c)) {
      auto auth = intern(record, *name);
      if (!auth) return err(std::move(auth).error());
      chain.auth_asym_id = *auth;
    }
    chain.entity = entity;
    chain.polymer_kind = polymer ? core::PolymerKind::Other : core::PolymerKind::None;
    if (residues.len() > kBuilderU32Max) return err(out_of_u32("residue count"));
    const auto chain_end_residue = static_cast<std::uint32_t>(residues.len());
    if (auto pushed = chains.push(chain, chain_first_residue, chain_end_residue); !pushed) {
      return err(refused("chain table rejected a row", pushed.error()));
    }
  }

  if (group_cursor != range.group_start + range.group_count ||
      atom_cursor != range.atom_start + range.atom_count) {
    return err(schema_error("MMTF model hierarchy traversal was inconsistent"));
  }
  push_merged_before({std::numeric_limits<std::uint64_t>::max(), 0});
  return parts;
}

LowerResult<core::StructureData> finish_model(ModelParts parts, std::span<const GlobalBond> bonds,
                                              std::size_t model_index, const ModelRange& range,
                                              std::vector<GlobalBond>* spent) {
  core::StructureData& record = parts.record;
  const std::vector<std::uint32_t>& atom_map = parts.atom_map;
  core::BondTableBuilder& bond_records = parts.bonds;
  const bool mapped = !atom_map.empty();
  for (const GlobalBond& bond : bonds) {
    if (bond.atom_a >= range.atom_count || bond.atom_b >= range.atom_count) continue;
    const std::uint32_t sa = mapped ? atom_map[bond.atom_a] : bond.atom_a;
    const std::uint32_t sb = mapped ? atom_map[bond.atom_b] : bond.atom_b;
    if (sa == kNoAtom || sb == kNoAtom) continue;
    bond_records.push(sa, sb, stored_order(bond.order), core::BondProvenance::File);
  }
  // Not needed past the bonds: freed before the chunks and the bond table
  // take their final form.
  std::vector<std::uint32_t>().swap(parts.atom_map);
  bonds = {};
  if (spent != nullptr) std::vector<GlobalBond>().swap(*spent);

  auto [chunk_list, block] = std::move(parts.chunks).finish();
  record.set_chunks(std::move(chunk_list));
  record.bonds = std::move(bond_records).finish();

  if (model_index > 2147483646u) return err(schema_error("too many models"));
  if (range.chain_count > kBuilderU32Max) return err(out_of_u32("chain count"));
  if (auto pushed = record.topology.models.push(static_cast<std::int32_t>(model_index + 1),
                                                static_cast<std::uint32_t>(range.chain_count));
      !pushed) {
    return err(refused("model table rejected a row", pushed.error()));
  }
  record.coords = core::CoordinateStore::Single{std::move(block)};
  return std::move(record);
}

LowerResult<core::StructureData> build_model_data(const Decoded& decoded, bool skip_hydrogens,
                                                  const core::StructureData& base,
                                                  std::span<const std::uint32_t> chain_entities,
                                                  std::span<const GlobalBond> bonds,
                                                  std::size_t model_index,
                                                  const ModelRange& range) {
  auto parts = build_model_atoms(decoded, skip_hydrogens, base, chain_entities, range, bonds.size());
  if (!parts) return err(std::move(parts).error());
  return finish_model(std::move(*parts), bonds, model_index, range);
}

}  // namespace trevanix::pdb::mmtf::reader
