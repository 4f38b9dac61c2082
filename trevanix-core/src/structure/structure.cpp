/*
 * Read access to one structure whose data sits behind a shared pointer to const, so nothing can
 * change it through this class. Coordinates come as a single block, as dense frames over one
 * topology, or as ragged models that are structures of their own. The accessors ask the coordinate
 * store for one layout after another and return an empty result when none fits. Atom counts and
 * symbol texts are forwarded to StructureData, which derives them from its chunk list and its
 * dictionary.
 */
#include "trevanix/core/structure/structure.hpp"

#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::core {

Structure::Structure(StructureData data)
    : data_(std::make_shared<const StructureData>(std::move(data))) {}

std::uint32_t Structure::atom_count() const { return data_->atom_count(); }

std::optional<std::string_view> Structure::resolve(SymbolId id) const { return data_->resolve(id); }

// Empty positions stand for the lack of a primary block, as with a dense store that has no frames.
Positions Structure::positions() const {
  const CoordinateBlock* block = data_->coords.primary_block();
  return block != nullptr ? Positions(block->flat()) : Positions();
}

std::optional<Positions> Structure::model_positions(std::uint32_t model) const {
  if (const auto* single = data_->coords.as_single()) {
    if (model != 0) return std::nullopt;
    return Positions(single->block.flat());
  }
  if (const auto* dense = data_->coords.as_dense()) {
    if (model >= dense->frames.size()) return std::nullopt;
    return Positions(dense->frames[model].flat());
  }
  return std::nullopt;
}

// A ragged model is already a structure, so its snapshot refers to model 0 inside it. For the
// other layouts the snapshot holds this structure and keeps the requested number.
std::optional<ModelSnapshot> Structure::model_snapshot(std::uint32_t model) const {
  if (const auto* ragged = data_->coords.as_ragged()) {
    if (model >= ragged->models.size()) return std::nullopt;
    return ModelSnapshot{ragged->models[model], 0};
  }
  if (model < data_->topology.models.len()) return ModelSnapshot{*this, model};
  // Reached for model 0 only when the topology has no model rows. One block or exactly one frame
  // still counts as model 0; two frames without rows give nullopt.
  if (model == 0) {
    const auto* dense = data_->coords.as_dense();
    if (data_->coords.as_single() != nullptr || (dense != nullptr && dense->frames.size() == 1)) {
      return ModelSnapshot{*this, 0};
    }
  }
  return std::nullopt;
}

// The index is passed on as given; no range check happens here or in the two accessors below.
AtomRef Structure::atom(AtomIndex atom) const { return AtomRef(*data_, atom); }
ResidueRef Structure::residue(std::uint32_t residue) const { return ResidueRef(*data_, residue); }
ChainRef Structure::chain(ChainIndex chain) const { return ChainRef(*data_, chain); }

const CoordinateBlock* CoordinateStore::primary_block() const {
  if (const auto* single = as_single()) return &single->block;
  if (const auto* dense = as_dense()) return dense->frames.empty() ? nullptr : &dense->frames[0];
  return nullptr;
}

StructureData StructureData::empty() { return StructureData(); }

StructureData StructureData::clone() const {
  // Every field's copy shares its bulk data: shared columns, chunks, bond
  // columns and adjacency cell, annotation and extension values, coordinate
  // lanes or model structures, the dictionary storage and the reservation.
  return StructureData(*this);
}

// The end of the last chunk's atom range is the total, which relies on the chunks being in atom
// order: ranges 0..100 and 100..150 give 150.
std::uint32_t StructureData::atom_count() const {
  const auto list = chunk_list();
  return list.empty() ? 0 : list.back().atoms.end;
}

std::optional<std::string_view> StructureData::resolve(SymbolId id) const {
  // The absent marker is answered here, so it never reaches the dictionary as if it were an
  // ordinary id.
  if (id == kAbsentSymbol) return std::nullopt;
  return dictionary.resolve(id);
}

}  // namespace trevanix::core
