/*
 * Builds the diagnostic for an atom index outside the positions, carrying that index.
 */
#include "trevanix/spatial/queries/pair_handlers.hpp"

namespace trevanix::spatial::helpers {

core::Diagnostic atom_out_of_bounds(std::uint32_t atom) {
  return core::Diagnostic(core::Code::E(6009)).with_context("atom", atom);
}

}  // namespace trevanix::spatial::helpers
