/*
 * Checks that the atom annotation behind a query column exists and holds a usable value type, so
 * that evaluators can refuse a query before they scan atoms. Columns that are not backed by one of
 * the four annotations pass without a lookup, which lets a caller ask about whatever column it
 * has.
 */
#include "trevanix/query/execution/annotation.hpp"

#include <string_view>
#include <variant>

#include "execution/findings.hpp"

namespace trevanix::query {

core::Result<void, core::Diagnostic> require_available(const core::StructureData& structure,
                                                       Column column) {
  std::string_view name;
  bool symbols = false;
  switch (column) {
    case Column::SegmentId:
      name = "segid", symbols = true;
      break;
    case Column::Charge:
      name = "charge";
      break;
    case Column::Plddt:
      name = "plddt";
      break;
    case Column::Pae:
      name = "pae";
      break;
    default:
      return {};
  }
  const core::AtomAnnotation* annotation = structure.annotations.get(name);
  if (annotation == nullptr) {
    return core::err(
        findings::required("requested annotation column").with_context("annotation", name));
  }
  // A present annotation of the wrong type gives a different finding from a missing one. "segid"
  // must hold symbols, while the numeric three may hold integers or doubles.
  const bool accepted =
      symbols ? std::holds_alternative<core::AnnotationColumn<core::SymbolId>>(*annotation)
              : (std::holds_alternative<core::AnnotationColumn<std::int64_t>>(*annotation) ||
                 std::holds_alternative<core::AnnotationColumn<double>>(*annotation));
  if (!accepted) {
    return core::err(core::Diagnostic(findings::kIncompatible).with_context("annotation", name));
  }
  return {};
}

}  // namespace trevanix::query
