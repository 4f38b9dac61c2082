// Structure: the shared, immutable handle through which the rest of the
// system reads a finished structure record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/symbol/symbol_id.hpp"
#include "trevanix/core/topology/row_index.hpp"

namespace trevanix::core {

class StructureData;
class Structure;
class AtomRef;
class ResidueRef;
class ChainRef;

// The positions of one frame as (x, y, z) triples in atom order, borrowed
// from a coordinate block.
class Positions {
 public:
  Positions() = default;
  explicit Positions(std::span<const float> flat) : flat_(flat.first(flat.size() / 3 * 3)) {}

  std::size_t size() const { return flat_.size() / 3; }
  bool empty() const { return flat_.empty(); }
  Point3 operator[](std::size_t atom) const {
    return Point3{flat_[atom * 3], flat_[atom * 3 + 1], flat_[atom * 3 + 2]};
  }
  // Three floats per atom.
  std::span<const float> flat() const { return flat_; }

 private:
  std::span<const float> flat_;
};

// The structure to read for a model, and the model index to read in it.
struct ModelSnapshot;

class Structure {
 public:
  // Freezes the record; nothing changes it afterwards.
  explicit Structure(StructureData data);

  const StructureData& data() const { return *data_; }
  const StructureData* operator->() const { return data_.get(); }
  const StructureData& operator*() const { return *data_; }
  // Whether both handles share one record.
  bool same_record(const Structure& other) const { return data_ == other.data_; }
  long use_count() const { return data_.use_count(); }

  // The end of the last chunk's atom range; 0 without chunks.
  std::uint32_t atom_count() const;
  // Canonical ids from the shared table, larger ids from this structure's
  // dictionary; none for the absent marker and for ids it does not hold.
  std::optional<std::string_view> resolve(SymbolId id) const;

  // The single block, or a dense store's first frame; empty otherwise.
  Positions positions() const;
  // Single: model 0 only. Dense: frame `model`. Ragged: none.
  std::optional<Positions> model_positions(std::uint32_t model) const;
  // Ragged: the model's own structure with model 0. Otherwise this structure
  // for a model below the model rows, or for model 0 of a single store or
  // a dense store of exactly one frame.
  std::optional<ModelSnapshot> model_snapshot(std::uint32_t model) const;

  AtomRef atom(AtomIndex atom) const;
  ResidueRef residue(std::uint32_t residue) const;
  ChainRef chain(ChainIndex chain) const;

 private:
  std::shared_ptr<const StructureData> data_;
};

struct ModelSnapshot {
  Structure structure;
  std::uint32_t model = 0;
};

}  // namespace trevanix::core
