/*
 * Turns a geometry error into readable text: the alternative held in the error's variant is
 * visited, and its own branch builds the sentence.
 */
#include "trevanix/geometry/geometry_error.hpp"

namespace trevanix::geometry {

namespace {

// Merges the lambdas into one callable so that std::visit picks a branch by overload resolution;
// an alternative that no branch accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string GeometryError::message() const {
  return std::visit(Overload{
                        [](const EmptyInput&) { return std::string("point set is empty"); },
                        [](const LengthMismatch& e) {
                          return "point sets differ in length: " + std::to_string(e.first) +
                                 " and " + std::to_string(e.second) + " points";
                        },
                        [](const NonFiniteCoordinate& e) {
                          // check_finite fills row with a zero-based index, so a bad first point
                          // reads as point 0.
                          return "coordinate of point " + std::to_string(e.row) + " is not finite";
                        },
                        [](const InvalidCutoff&) {
                          return std::string("cutoff must be finite and not negative");
                        },
                        [](const Search& e) { return e.error.into_diagnostic().text(); },
                    },
                    value_);
}

}  // namespace trevanix::geometry
