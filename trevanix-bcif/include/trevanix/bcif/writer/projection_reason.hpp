// Why a structure cannot be written as canonical BinaryCIF, and the one
// "TREVANIX-E4105" finding that carries the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "trevanix/core/diagnostic/diagnostic.hpp"

namespace trevanix::bcif::writer {

namespace reason {
struct MissingBlockId {};
struct InvalidBlockId {
  std::string id;
};
struct ModelWithoutNumber {
  std::uint32_t position;
};
struct ModelPositionOverflow {
  std::uint64_t position;
};
struct RowCountOverflow {};
struct MissingRequiredAtomItem {
  std::uint32_t atom;
  std::string_view item;  // static item name
};
struct MissingSourceId {
  std::uint32_t atom;
};
struct AbsentBondAtom {
  std::uint64_t bond;
  std::uint32_t atom;
};
struct MissingBondEndpointItem {
  std::uint64_t bond;
  std::uint8_t endpoint;  // 1 or 2
  std::string_view item;  // static item name
};
struct ConnectionIdsRequired {};
struct ConnectionTypeRequired {};
// An atom_site column whose row count differs from the category's
// "rowCount": writing it would give a file no reader can trust.
struct ColumnRowMismatch {
  std::string column;
  std::uint64_t rows;
  std::uint64_t expected;
};
}  // namespace reason

using ProjectionReason =
    std::variant<reason::MissingBlockId, reason::InvalidBlockId, reason::ModelWithoutNumber,
                 reason::ModelPositionOverflow, reason::RowCountOverflow, reason::MissingRequiredAtomItem,
                 reason::MissingSourceId, reason::AbsentBondAtom, reason::MissingBondEndpointItem,
                 reason::ConnectionIdsRequired, reason::ConnectionTypeRequired, reason::ColumnRowMismatch>;

// The reason as the text of the finding's "reason" context.
std::string reason_text(const ProjectionReason& why);

// E4105 with the message "structure cannot be projected to canonical
// BinaryCIF" and exactly one context item, "reason".
trevanix::core::Diagnostic projection_diagnostic(const ProjectionReason& why);

}  // namespace trevanix::bcif::writer
