/*
 * Turns a SpatialError into a Diagnostic by visiting its variant: the alternative held picks the
 * code, and its data is added as context. Code 4002 serves several alternatives, which the context
 * key tells apart; an invalid cutoff is the one that carries this code without context. Memory
 * errors wrap a variant of their own, which memory_finding visits in turn.
 */
#include "trevanix/spatial/error/spatial_error.hpp"

#include <string>

namespace trevanix::spatial {

namespace {

using core::Code;
using core::Diagnostic;

// Merges several lambdas into one callable, and overload resolution picks the one for the visited
// type. std::visit does not compile if an alternative has no match, so a new error type needs its
// own lambda.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

Diagnostic memory_finding(const MemoryError& error) {
  Diagnostic finding(Code::E(1901));
  // Both cases keep the same code and context key; only the text differs, with the requested and
  // available bytes given when the budget was exceeded.
  return std::visit(
      Overload{
          [&](const MemoryError::ZeroBudget&) {
            return std::move(finding.with_context("execution_memory",
                                                  "execution memory budget must be non-zero"));
          },
          [&](const MemoryError::Exceeded& e) {
            return std::move(finding.with_context(
                "execution_memory", "execution requested " + std::to_string(e.requested) +
                                        " bytes with " + std::to_string(e.available) +
                                        " bytes available"));
          },
      },
      error.value);
}

}  // namespace

Diagnostic SpatialError::into_diagnostic() const {
  return std::visit(
      Overload{
          [](const Memory& e) { return memory_finding(e.error); },
          [](const Cancelled&) {
            return Diagnostic(Code::E(1904)).with_context("spatial_operation", "cancelled");
          },
          [](const InvalidCutoff&) { return Diagnostic(Code::E(4002)); },
          [](const AtomOutOfRange& e) {
            return Diagnostic(Code::E(6009)).with_context("atom", e.atom);
          },
          [](const InvalidCell&) { return Diagnostic(Code::E(5004)); },
          [](const Internal&) { return Diagnostic(Code::E(9001)); },
          [](const InvalidOption& e) {
            return Diagnostic(Code::E(4002)).with_context("spatial_option", option_name(e.option));
          },
          [](const ImageBudget& e) {
            return Diagnostic(Code::E(4002))
                .with_context("required_periodic_images", e.required)
                .with_context("maximum_periodic_images", e.maximum);
          },
          [](const NumericRange&) {
            return Diagnostic(Code::E(4002)).with_context("spatial_numeric_range", "exceeded");
          },
          [](const WorkerPanicked&) {
            return Diagnostic(Code::E(4002)).with_context("spatial_worker", "panicked");
          },
      },
      value_);
}

}  // namespace trevanix::spatial
