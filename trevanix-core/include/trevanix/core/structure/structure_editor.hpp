// StructureEditor: the working copy of a structure opened for editing. It
// shares every bulk column with the structure it was opened from and copies
// a column only when it first writes to it, so opening costs a few reference
// counts and the opened structure never changes.
#pragma once

#include <cstdint>
#include <string_view>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::core {

class StructureEditor {
 public:
  // Entry metadata, annotation and extension maps are copied; columns,
  // chunks, bonds, coordinate blocks and the dictionary are shared; cell,
  // generation and reservation carry over. Both change flags start cleared.
  explicit StructureEditor(const Structure& origin);

  const StructureData& data() const { return data_; }
  const Structure& origin() const { return origin_; }
  bool coordinates_changed() const { return coordinates_changed_; }
  bool topology_changed() const { return topology_changed_; }

  // Gives chain `chain` the label in both its label and author identifier.
  // Fails with E6006 (no such chain, context "chain"), E6007 (empty label),
  // E3014 (the structure carries extensions, context "extensions") or E1901
  // (dictionary full); a failed rename changes nothing.
  Result<void, Diagnostic> rename_chain(std::uint32_t chain, std::string_view label);

  // The findings that keep the working copy from becoming a structure: the
  // full structural validation after a topology change, else only the
  // coordinate checks. Empty when it may be finished.
  Findings validate() const;

  // Validates, then wraps the working copy as a new structure; the findings
  // when there are any. The editor is spent either way.
  Result<Structure, Findings> finish() &&;

 private:
  Structure origin_;
  StructureData data_;
  bool coordinates_changed_ = false;
  bool topology_changed_ = false;
};

}  // namespace trevanix::core
