/*
 * Turns the reason why a structure cannot be written as canonical BinaryCIF into a sentence, and
 * that sentence into a diagnostic. `reason_text` has one lambda for each alternative of the
 * variant, and `projection_diagnostic` stores its result as the "reason" context. Code and message
 * are the same for every cause, so only that context tells one cause from another.
 */
#include "trevanix/bcif/writer/projection_reason.hpp"

#include <type_traits>

namespace trevanix::bcif::writer {

using trevanix::core::Code;
using trevanix::core::Diagnostic;

namespace {

// Brings the call operators of several lambdas into one object, so that overload resolution picks
// the lambda whose parameter type matches the alternative held by the variant.
template <class... T>
struct Overloaded : T... {
  using T::operator()...;
};
template <class... T>
Overloaded(T...) -> Overloaded<T...>;

std::string decimal(std::uint64_t n) { return std::to_string(n); }

}  // namespace

std::string reason_text(const ProjectionReason& why) {
  // No lambda here is a catch-all, so a new alternative in `ProjectionReason` fails to compile
  // until it gets its own text. `std::visit` also wants one return type from all of them, which is
  // why the lambdas that return a bare literal spell out `-> std::string`.
  return std::visit(
      Overloaded{
          [](const reason::MissingBlockId&) -> std::string {
            return "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`";
          },
          [](const reason::InvalidBlockId& r) { return "`" + r.id + "` is not a valid CIF block id"; },
          [](const reason::ModelWithoutNumber& r) {
            return "model at position " + decimal(r.position) + " has no deposited number";
          },
          [](const reason::ModelPositionOverflow& r) {
            return "model position " + decimal(r.position) + " exceeds the supported index range";
          },
          [](const reason::RowCountOverflow&) -> std::string {
            return "canonical atom-site row count exceeds the platform range";
          },
          [](const reason::MissingRequiredAtomItem& r) {
            return "atom " + decimal(r.atom) + " has no required `" + std::string(r.item) + "`";
          },
          [](const reason::MissingSourceId& r) {
            return "atom " + decimal(r.atom) + " has no source `_atom_site.id`";
          },
          [](const reason::AbsentBondAtom& r) {
            return "bond " + decimal(r.bond) + " refers to absent atom " + decimal(r.atom);
          },
          [](const reason::MissingBondEndpointItem& r) {
            return "bond " + decimal(r.bond) + " endpoint " + decimal(r.endpoint) + " has no required `" +
                   std::string(r.item) + "`";
          },
          [](const reason::ConnectionIdsRequired&) -> std::string {
            return "canonical connectivity requires explicit generated connection identifiers";
          },
          [](const reason::ConnectionTypeRequired&) -> std::string {
            return "canonical connectivity requires an explicit `_struct_conn.conn_type_id`";
          },
          [](const reason::ColumnRowMismatch& r) {
            return "atom-site column `" + r.column + "` has " + decimal(r.rows) + " rows, not " +
                   decimal(r.expected);
          },
      },
      why);
}

Diagnostic projection_diagnostic(const ProjectionReason& why) {
  return Diagnostic(Code::E(4105))
      .with_message("structure cannot be projected to canonical BinaryCIF")
      .with_context("reason", reason_text(why));
}

}  // namespace trevanix::bcif::writer
