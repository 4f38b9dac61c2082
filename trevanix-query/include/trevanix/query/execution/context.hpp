// Context: the evaluation of one selection over one structure. It evaluates
// syntax trees (`eval`) and physical plans (`eval_physical`) within a domain
// of atoms and returns a subset of that domain (only `global` leaves it), or
// the first finding met. Warnings accumulate in `warnings` and do not stop
// the evaluation.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/execution/analysis_policy.hpp"
#include "trevanix/query/execution/plan.hpp"
#include "trevanix/query/execution/spatial_resolver.hpp"
#include "trevanix/query/language/expr.hpp"

namespace trevanix::query {

// Named atom sets a query may refer to with «group name».
using Groups = std::map<std::string, core::AtomSelection, std::less<>>;

using Selected = core::Result<core::AtomSelection, core::Diagnostic>;

class Context {
 public:
  // Borrows everything; all of it must outlive the context.
  Context(const core::StructureData& structure, const AnalysisPolicy& policy, const Groups& groups,
          const SpatialResolver* resolver, std::vector<core::Diagnostic> initial_warnings = {})
      : warnings(std::move(initial_warnings)),
        structure_(&structure),
        policy_(&policy),
        groups_(&groups),
        resolver_(resolver) {}

  std::vector<core::Diagnostic> warnings;

  Selected eval(const Expr& node, const core::AtomSelection& domain);
  // Evaluates the target within the same domain, then asks the resolver
  // once; without a resolver E4003 ("required" = "spatial resolver").
  Selected geometric(const Geometry& geometry, const core::AtomSelection& domain);
  Selected eval_physical(const PhysicalExpr& node, const core::AtomSelection& domain);

  const core::StructureData& structure() const { return *structure_; }
  const AnalysisPolicy& policy() const { return *policy_; }

 private:
  // A node without operands; evaluation walks the others (`eval`).
  Selected eval_leaf(const Expr& node, const core::AtomSelection& domain);
  Selected eval_symbols(const PhysicalExpr::Symbols& node, const core::AtomSelection& domain);
  // The target within `domain`, the search over `searched` (a subset of it).
  Selected geometric_within(const Geometry& geometry, const core::AtomSelection& domain,
                            const core::AtomSelection& searched);

  const core::StructureData* structure_;
  const AnalysisPolicy* policy_;
  const Groups* groups_;
  const SpatialResolver* resolver_;
};

// The structure front door's path for one compiled query: plan, evaluate over
// all atoms, and return the selection with the warnings sorted stably by
// code, or the first finding.
struct Evaluated {
  core::AtomSelection selection;
  std::vector<core::Diagnostic> warnings;
};
core::Result<Evaluated, core::Diagnostic> select(const Query& query,
                                                 const core::StructureData& structure,
                                                 const AnalysisPolicy& policy, const Groups& groups,
                                                 const SpatialResolver* resolver);

}  // namespace trevanix::query
