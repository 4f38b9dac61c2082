// RecordState: what of a representation shapes its atom and bond records.
// Two slots with equal record states (and equal record keys around them)
// share one record set.
#pragma once

#include <compare>
#include <cstdint>

#include "vexora/core/representation/kind.hpp"
#include "vexora/core/representation/target.hpp"

namespace vexora::render {

// The record code of a representation kind: the kinds renumbered in the
// order record states compare them (Spacefill 0, BallAndStick 1, Licorice 2,
// Cartoon 3, Surface 4, Volume 5, Points 6, Lines 7, Trace 8, Tube 9,
// Segmentation 10, Beads 11, Rocket 12, Twister 13, PaperChain 14).
std::uint8_t record_code(core::RepresentationKind kind);

// The 64-bit value by which targets order: an FNV-style mix of index and
// generation from a per-kind seed, with (kind + 1) in the top two bits.
std::uint64_t target_order_key(const core::RepresentationTarget& target);

struct RecordState {
  core::RepresentationTarget target;
  // The six shape words, kept as raw 32-bit patterns so that -0.0 and +0.0
  // differ and a NaN equals the same NaN pattern.
  std::uint32_t radius = 0;
  std::uint32_t bond_radius = 0;
  std::uint32_t probe_radius = 0;
  std::uint32_t isolevel = 0;
  std::uint32_t surface_kind = 0;
  std::uint32_t surface_style = 0;
  std::uint8_t record_code = 0;  // record_code() of the representation kind

  // By target_order_key, then the record code, then (radius, bond_radius),
  // (probe_radius, isolevel), (surface_kind, surface_style) as unsigned
  // 64-bit numbers with the first word high. Two distinct targets can share
  // an order key, so order-equal states need not be ==.
  friend std::strong_ordering operator<=>(const RecordState& a, const RecordState& b);
  // Target equality and the words bit for bit.
  friend bool operator==(const RecordState&, const RecordState&) = default;
};

}  // namespace vexora::render
