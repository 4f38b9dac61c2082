// RowDomain: the table a row visual descriptor belongs to, named by the
// handle of that table. It keys the core store's row visuals.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "vexora/core/storage/handle.hpp"

namespace vexora::core {

class RowDomain {
 public:
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    Atoms = 0,          // StructureHandle
    Points = 1,         // PointBatchHandle
    Instances = 2,      // InstanceBatchHandle
    TemplateParts = 3,  // InstanceBatchHandle
    Relations = 4,      // RelationBatchHandle
  };

  static RowDomain atoms(StructureHandle h) { return RowDomain(Kind::Atoms, h.raw); }
  static RowDomain points(PointBatchHandle h) { return RowDomain(Kind::Points, h.raw); }
  static RowDomain instances(InstanceBatchHandle h) { return RowDomain(Kind::Instances, h.raw); }
  static RowDomain template_parts(InstanceBatchHandle h) {
    return RowDomain(Kind::TemplateParts, h.raw);
  }
  static RowDomain relations(RelationBatchHandle h) { return RowDomain(Kind::Relations, h.raw); }

  Kind kind() const { return kind_; }
  // The table's handle, when the domain is of that kind.
  std::optional<StructureHandle> structure() const;
  std::optional<PointBatchHandle> point_batch() const;
  std::optional<InstanceBatchHandle> instance_batch() const;  // Instances and TemplateParts
  std::optional<RelationBatchHandle> relation_batch() const;

  // By kind, then handle.
  friend auto operator<=>(const RowDomain&, const RowDomain&) = default;

 private:
  RowDomain(Kind kind, RawHandle raw) : kind_(kind), raw_(raw) {}

  Kind kind_;
  RawHandle raw_;
};

// "Atoms(StructureHandle(RawHandle { index: 1, generation: 0 }))".
std::string debug_text(const RowDomain& domain);

}  // namespace vexora::core
