// The pair handlers of the within and iso-layer searches. A walk hands them
// accepted pairs (smaller index first, no direction); they test both
// orientations against the request's domain and target and record what the
// domain atom gains in per-atom state owned by the search.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/core/selection/atom_selection.hpp"
#include "trevanix/spatial/model/neighbor_pair.hpp"

namespace trevanix::spatial {

// The first failure a handler met; once set, later pairs are ignored.
using ErrorSlot = std::optional<core::Diagnostic>;

namespace helpers {
// E6009 with "atom" = the index: an atom that has no position.
core::Diagnostic atom_out_of_bounds(std::uint32_t atom);
}  // namespace helpers

// Both orientations of one pair, domain atom first: the membership tests
// run in the order contains(domain, first), contains(target, second),
// contains(domain, second), contains(target, first) and stop at the first
// false one. `gain(a)` returns false when a has no state slot, which records
// E6009 and ends the call.
template <class Gain>
void handle_orientations(std::uint32_t first, std::uint32_t second,
                         const core::AtomSelection& domain, const core::AtomSelection& target,
                         ErrorSlot& error, Gain&& gain) {
  if (error) {
    return;
  }
  if (domain.contains(first) && target.contains(second) && !gain(first)) {
    error = helpers::atom_out_of_bounds(first);
    return;
  }
  if (domain.contains(second) && target.contains(first) && !gain(second)) {
    error = helpers::atom_out_of_bounds(second);
  }
}

// Marks the domain atoms that have a target atom within the cutoff.
class WithinPairHandler {
 public:
  WithinPairHandler(std::span<std::uint8_t> hits, const core::AtomSelection& domain,
                    const core::AtomSelection& target, ErrorSlot& error)
      : hits_(hits), domain_(domain), target_(target), error_(error) {}

  void operator()(std::uint32_t first, std::uint32_t second) {
    handle_orientations(first, second, domain_, target_, error_, [this](std::uint32_t a) {
      if (a >= hits_.size()) {
        return false;
      }
      hits_[a] = 1;
      return true;
    });
  }
  // The visit's kd-tree and cached walks deliver NeighborPairs.
  void operator()(const NeighborPair& pair) { (*this)(pair.first, pair.second); }
  // A domain atom a search found a target in reach of, without the pair.
  void mark(std::uint32_t a) {
    if (error_) {
      return;
    }
    if (a >= hits_.size()) {
      error_ = helpers::atom_out_of_bounds(a);
      return;
    }
    hits_[a] = 1;
  }

 private:
  std::span<std::uint8_t> hits_;
  const core::AtomSelection& domain_;
  const core::AtomSelection& target_;
  ErrorSlot& error_;
};

// Keeps, per domain atom, the smallest squared distance to a target atom.
class IsoLayerPairHandler {
 public:
  IsoLayerPairHandler(std::span<float> nearest, const core::AtomSelection& domain,
                      const core::AtomSelection& target, ErrorSlot& error)
      : nearest_(nearest), domain_(domain), target_(target), error_(error) {}

  void operator()(const NeighborPair& pair) {
    const float d2 = pair.distance_squared;
    handle_orientations(pair.first, pair.second, domain_, target_, error_,
                        [this, d2](std::uint32_t a) {
                          if (a >= nearest_.size()) {
                            return false;
                          }
                          float& v = nearest_[a];
                          // A minimum that ignores NaN on either side.
                          if (std::isnan(v) || d2 < v) {
                            v = d2;
                          }
                          return true;
                        });
  }

 private:
  std::span<float> nearest_;
  const core::AtomSelection& domain_;
  const core::AtomSelection& target_;
  ErrorSlot& error_;
};

}  // namespace trevanix::spatial
