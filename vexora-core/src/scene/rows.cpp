/*
 * Gives typed access to a row domain, which keeps one raw handle and a kind that says which store
 * the handle belongs to. An accessor wraps the raw handle only when the kind fits and otherwise
 * returns nullopt, so a handle can't be read as the wrong type.
 */
#include "vexora/core/scene/rows.hpp"

namespace vexora::core {

std::optional<StructureHandle> RowDomain::structure() const {
  if (kind_ != Kind::Atoms) return std::nullopt;
  return StructureHandle{raw_};
}
std::optional<PointBatchHandle> RowDomain::point_batch() const {
  if (kind_ != Kind::Points) return std::nullopt;
  return PointBatchHandle{raw_};
}
std::optional<InstanceBatchHandle> RowDomain::instance_batch() const {
  // Template parts are rows of an instance batch too, so both kinds share this handle type.
  if (kind_ != Kind::Instances && kind_ != Kind::TemplateParts) return std::nullopt;
  return InstanceBatchHandle{raw_};
}
std::optional<RelationBatchHandle> RowDomain::relation_batch() const {
  if (kind_ != Kind::Relations) return std::nullopt;
  return RelationBatchHandle{raw_};
}

std::string debug_text(const RowDomain& domain) {
  std::string handle;
  std::string out;
  switch (domain.kind()) {
    case RowDomain::Kind::Atoms:
      out = "Atoms";
      // Dereferencing is valid because this case has already established the kind that the
      // accessor tests.
      handle = debug_text(*domain.structure());
      break;
    case RowDomain::Kind::Points:
      out = "Points";
      handle = debug_text(*domain.point_batch());
      break;
    case RowDomain::Kind::Instances:
      out = "Instances";
      handle = debug_text(*domain.instance_batch());
      break;
    case RowDomain::Kind::TemplateParts:
      out = "TemplateParts";
      handle = debug_text(*domain.instance_batch());
      break;
    case RowDomain::Kind::Relations:
      out = "Relations";
      handle = debug_text(*domain.relation_batch());
      break;
  }
  out += '(';
  out += handle;
  out += ')';
  return out;
}

}  // namespace vexora::core
