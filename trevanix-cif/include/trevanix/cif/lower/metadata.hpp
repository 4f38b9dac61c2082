// Block metadata lowering: the entry, cell, entities and struct_asym links
// of a data block, read into a structure record before (or, for a streaming
// read, after) its atoms. Bad metadata is never an error: what cannot be
// read stays unset. Only a refused table push is reported.
#pragma once

#include <memory>
#include <vector>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lower/asym_entity.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/core/topology/entity_kind.hpp"

namespace trevanix::cif {

// An empty record carrying the block's metadata, the collector for the rest
// of the read and the struct_asym links for the atom lowering.
struct PreparedModel {
  core::StructureData data;
  core::Diagnostics diagnostics;
  std::vector<AsymEntity> asym_entities;
};

// `findings` made earlier (by a parser, say) move into the new collector,
// whose ceiling is the larger of 10,000 and their number.
PreparedModel prepare_model(const DataBlock& block, bool skip_metadata,
                            std::vector<core::Diagnostic> findings);

namespace metadata {

// entity.type, compared exactly; anything else is Unknown.
core::EntityKind entity_kind(const CifValue* type);

// Entry id (entry.id, else the block name), title, resolution and method.
void read_entry(const DataBlock& block, core::StructureData& data);
// All six cell values, or no change at all.
void read_cell(const DataBlock& block, core::StructureData& data);
// Appends one entity per entity row with its entity_poly_seq monomers.
void read_entities(const DataBlock& block, core::StructureData& data,
                   core::Diagnostics& diagnostics);
// One link per readable struct_asym row, in row order; an entity id unknown
// to the entity table gets an Unknown entity of its own.
std::vector<AsymEntity> read_asym_entities(const DataBlock& block, core::StructureData& data,
                                           core::Diagnostics& diagnostics);
// Re-reads the metadata into a lowered record and rebuilds its chain table,
// so that chains lowered before the entity categories were seen get their
// entities. Residues, atoms and models are untouched.
void refresh(const DataBlock& block, bool skip_metadata, core::StructureData& data,
             core::Diagnostics& diagnostics);

// `refresh` for the many models of one read: what does not depend on a
// model (entry, cell, the block's entities and struct_asym links) is read
// once and shared, and each model pays for its own chains only. It stands
// for `refresh` on any record that began as a clone of `base`; when the
// block's texts were not all known to `base` (or reading them made a
// finding), each model is refreshed in full instead.
class SharedRefresh {
 public:
  // `block` must outlive this.
  SharedRefresh(const DataBlock& block, bool skip_metadata, const core::StructureData& base);
  ~SharedRefresh();
  SharedRefresh(SharedRefresh&&) noexcept = default;

  // What `refresh(block, skip_metadata, data, diagnostics)` does.
  void apply(core::StructureData& data, core::Diagnostics& diagnostics) const;
  // Whether the block's metadata is shared rather than read per model.
  bool shared() const { return read_ != nullptr; }

 private:
  struct Read;
  const DataBlock* block_;
  bool skip_metadata_;
  std::shared_ptr<const Read> read_;
};

}  // namespace metadata
}  // namespace trevanix::cif
