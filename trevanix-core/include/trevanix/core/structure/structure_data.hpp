// StructureData: the complete in-memory record of one structure. Readers
// start from `empty()`, fill it and freeze it in a Structure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "trevanix/core/annotation/atom_annotations.hpp"
#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/column/shared_column.hpp"
#include "trevanix/core/execution/memory_reservation.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/entry_metadata.hpp"
#include "trevanix/core/structure/extension.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/symbol/interner.hpp"
#include "trevanix/core/topology/topology.hpp"

namespace trevanix::core {

// A number naming one state of a structure's coordinates; each finished
// coordinate edit raises it by one.
using CoordinateGeneration = std::uint64_t;

class StructureData {
 public:
  EntryMetadata entry;
  Topology topology;
  // In atom order; ranges ascend from 0 without gaps.
  SharedColumn<AtomChunk> chunks;
  BondTable bonds;
  AtomAnnotations annotations;
  ExtensionStore extensions;
  CoordinateStore coords;
  // Resolves every local symbol of this structure.
  Interner dictionary;
  std::optional<UnitCell> cell;
  CoordinateGeneration generation = 0;
  std::shared_ptr<const MemoryReservation> reservation;

  // Every field empty: no entry fields, empty tables, no chunks, a bond
  // table without bond information, a single empty coordinate block, a new
  // dictionary, no cell, generation 0, no reservation.
  static StructureData empty();

  // Reads the same and shares all bulk data: columns, chunks, bond columns
  // and the adjacency cell (an adjacency built through either is seen by
  // both), annotation and extension values, coordinate blocks or model
  // structures, the dictionary and the reservation.
  StructureData clone() const;

  StructureData(StructureData&&) = default;
  StructureData& operator=(StructureData&&) = default;

  std::span<const AtomChunk> chunk_list() const { return chunks.values(); }
  void set_chunks(std::vector<AtomChunk> list) {
    chunks = SharedColumn<AtomChunk>(std::move(list));
  }

  // The end of the last chunk's atom range; 0 without chunks.
  std::uint32_t atom_count() const;
  // See Structure::resolve.
  std::optional<std::string_view> resolve(SymbolId id) const;

 private:
  StructureData() = default;
  // Copies are made only by clone, which says what is shared.
  StructureData(const StructureData&) = default;
  StructureData& operator=(const StructureData&) = default;
};

}  // namespace trevanix::core
