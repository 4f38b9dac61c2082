// The structure module's handle on a shared structure, and selection through
// the query engine with spatial search bound to that structure.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/execution/analysis_policy.hpp"
#include "trevanix/query/execution/context.hpp"
#include "trevanix/query/execution/query.hpp"
#include "trevanix/spatial/planning/spatial_policy.hpp"

namespace trevanix {

// What every selection of the structure module passes: the query engine's
// analysis policy (author identifiers by default) and the periodic switch,
// which the engine's policy record does not carry. When the switch is on,
// geometric selections treat the structure's unit cell as a periodic box.
struct SelectPolicy {
  query::AnalysisPolicy analysis{};
  bool periodic = false;
};

// The one policy value the structure module uses.
SelectPolicy default_select_policy();

// The spatial search settings of every selection.
spatial::SpatialPolicy default_spatial_policy();

// The atoms a compiled query selects, with the warnings of compiling,
// planning and evaluation, sorted stably by code number, then class.
struct QuerySelection {
  core::AtomSelection atoms;
  std::vector<core::Diagnostic> warnings;
};

// Evaluates a compiled query over all atoms of the structure with a fresh
// spatial resolver (its indexes are dropped with the call). Fails with the
// one finding that stopped it.
core::Result<QuerySelection, core::Findings> select_with_options(const core::Structure& structure,
                                                                 const query::Query& query,
                                                                 const SelectPolicy& policy,
                                                                 const query::Groups& groups,
                                                                 core::ExecutionContext& context);

namespace handle {
class Structure;
}

namespace selection {

// The result of a selection: the atoms, the structure they belong to and its
// coordinate generation when the selection was made.
struct Selection;

}  // namespace selection

namespace handle {

// One shared reference to an immutable structure.
class Structure {
 public:
  explicit Structure(core::Structure structure) : structure_(std::move(structure)) {}

  const core::Structure& core() const { return structure_; }

  // Compiles the text and selects with it; compile and evaluation warnings
  // are not reported.
  core::Result<selection::Selection, core::Findings> select(std::string_view text,
                                                            const SelectPolicy& policy = default_select_policy()) const;

  // Selects with an already compiled query, which is not compiled again;
  // its warnings and those of evaluation are not reported.
  core::Result<selection::Selection, core::Findings> select(const query::Query& query,
                                                            const SelectPolicy& policy = default_select_policy()) const;

 private:
  core::Structure structure_;
};

}  // namespace handle

namespace selection {

struct Selection {
  core::AtomSelection atoms;
  handle::Structure structure;
  std::uint64_t generation = 0;
};

}  // namespace selection

}  // namespace trevanix
