/*
 * Evaluates an atom query against one structure and returns the selected atoms. The text overload
 * of Structure::select compiles its input and calls the query overload, which passes
 * default-constructed groups and a new execution context to select_with_options. That function
 * builds a spatial resolver, lowers the query to a physical plan and evaluates the plan over the
 * whole structure. One list of warnings travels along: it starts with the query's own, is handed
 * to lowering, and is then moved into the evaluation context. A step that fails ends the call with
 * its findings.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include "trevanix/front/compiled_query.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/query/execution/plan.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix {

using core::err;

namespace {

// Stable by code number, then class (errors before warnings of one number).
void sort_by_number(std::vector<core::Diagnostic>& findings) {
  if (findings.size() < 2) return;
  std::stable_sort(findings.begin(), findings.end(), [](const core::Diagnostic& a, const core::Diagnostic& b) {
    return std::pair(a.code.number, a.code.code_class) < std::pair(b.code.number, b.code.code_class);
  });
}

}  // namespace

// Periodic search is off here, so these defaults also work for a structure that has no cell.
SelectPolicy default_select_policy() {
  SelectPolicy policy;
  policy.analysis.relative_tolerance = 1e-9;
  policy.analysis.absolute_tolerance = 1e-12;
  policy.analysis.namespace_mode = 1;
  policy.periodic = false;
  return policy;
}

// select_with_options passes these values on every call, so nothing in a caller's SelectPolicy
// changes them.
spatial::SpatialPolicy default_spatial_policy() {
  spatial::SpatialPolicy policy;
  policy.brute_force_pair_limit = 250'000;
  policy.kd_target_minimum = 20'000;
  policy.kd_query_ratio = 8;
  policy.neighbor_skin.cutoff_ratio = 0.2F;
  policy.neighbor_skin.minimum = 0.5F;
  policy.cell_grid.maximum_cell_count = 1'000'000;
  policy.cell_grid.edge_growth_factor = 2.0F;
  policy.kd_periodic.maximum_image_count = 4096;
  policy.backend = spatial::SpatialBackend::Automatic;
  return policy;
}

core::Result<QuerySelection, core::Findings> select_with_options(const core::Structure& structure,
                                                                 const query::Query& query,
                                                                 const SelectPolicy& policy,
                                                                 const query::Groups& groups,
                                                                 core::ExecutionContext& context) {
  // Stays empty unless the policy is periodic, and the resolver is then built without a box.
  std::optional<spatial::PeriodicBox> box;
  if (policy.periodic) {
    // A periodic request on a structure without a cell is refused; it does not fall back to a
    // search without images.
    if (!structure->cell) return err(core::Findings::from(core::Diagnostic(core::Code::E(5004))));
    auto built = spatial::PeriodicBox::from_cell(*structure->cell);
    if (!built) return err(core::Findings::from(built.error().into_diagnostic()));
    box = std::move(built).value();
  }
  // A fresh resolver per call: its index cache dies with it.
  const spatial::StructureSpatial resolver(structure, context, std::move(box), default_spatial_policy());
  // Evaluation starts from every atom of the structure, so the plan alone decides what is left
  // out.
  const core::AtomSelection domain = core::AtomSelection::all(structure.atom_count());

  std::vector<core::Diagnostic> warnings = query.warnings();
  const query::PhysicalExprPtr plan =
      query::plan::lower(query.expression(), structure.data(), policy.analysis.namespace_mode, warnings);
  sort_by_number(warnings);

  query::Context evaluation(structure.data(), policy.analysis, groups, &resolver, std::move(warnings));
  auto selected = evaluation.eval_physical(*plan, domain);
  if (!selected) return err(core::Findings::from(std::move(selected).error()));
  // Findings added during evaluation would stand behind the ones sorted above, so the whole list
  // is sorted once more before it is returned.
  sort_by_number(evaluation.warnings);
  return QuerySelection{std::move(selected).value(), std::move(evaluation.warnings)};
}

namespace handle {

core::Result<selection::Selection, core::Findings> Structure::select(std::string_view text,
                                                                     const SelectPolicy& policy) const {
  auto compiled = compile_query(text);
  if (!compiled) return err(std::move(compiled).error());
  return select(compiled.value(), policy);
}

core::Result<selection::Selection, core::Findings> Structure::select(const query::Query& query,
                                                                     const SelectPolicy& policy) const {
  core::ExecutionContext context;
  const query::Groups groups;
  auto selected = select_with_options(structure_, query, policy, groups, context);
  if (!selected) return err(std::move(selected).error());
  // Only the atoms are taken from the result, and its warnings are dropped; a caller who needs
  // them has to use select_with_options. The generation is stored so that selection::is_stale_for
  // can compare it later.
  return selection::Selection{std::move(selected).value().atoms, Structure(structure_), structure_->generation};
}

}  // namespace handle

}  // namespace trevanix
