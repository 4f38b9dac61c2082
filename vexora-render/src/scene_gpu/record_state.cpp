/*
 * Orders RecordState values and maps representation kinds to numeric codes. The comparison goes
 * from target key to record code to three pairs of 32-bit fields, stopping at the first
 * difference.
 */
#include "vexora/render/scene_gpu/record_state.hpp"

namespace vexora::render {
namespace {

constexpr std::uint64_t kPrime = 0x100000001B3ull;
constexpr std::uint64_t kBasis = 0xCBF29CE484222325ull;

// The high half decides first: pair(1, 0) sorts after pair(0, 0xFFFFFFFF).
std::uint64_t pair(std::uint32_t high, std::uint32_t low) {
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

std::uint8_t record_code(core::RepresentationKind kind) {
  using K = core::RepresentationKind;
  switch (kind) {
    case K::Spacefill: return 0;
    case K::BallAndStick: return 1;
    case K::Licorice: return 2;
    case K::Cartoon: return 3;
    case K::Surface: return 4;
    case K::Volume: return 5;
    case K::Points: return 6;
    case K::Lines: return 7;
    case K::Trace: return 8;
    case K::Tube: return 9;
    case K::Segmentation: return 10;
    case K::Beads: return 11;
    case K::Rocket: return 12;
    case K::Twister: return 13;
    case K::PaperChain: return 14;
  }
  // A value outside the enum shares code 0 with Spacefill.
  return 0;
}

std::uint64_t target_order_key(const core::RepresentationTarget& target) {
  const std::uint64_t k = target.kind;
  // The seed is the basis with its top k bits cleared (only kinds 0-2 exist).
  const std::uint64_t seed = k >= 64 ? 0 : (kBasis & (~std::uint64_t{0} >> k));
  // Products wrap modulo 2^64, so targets sort by mixed bits and not by index.
  std::uint64_t v = (seed ^ target.index) * kPrime;
  v = (v ^ target.generation) * kPrime;
  // Kind 0 sets bit 62, kind 1 bit 63 and kind 2 both; bits already set there by the mixing stay
  // set.
  return v | ((k + 1) << 62);
}

std::strong_ordering operator<=>(const RecordState& a, const RecordState& b) {
  if (auto c = target_order_key(a.target) <=> target_order_key(b.target); c != 0) return c;
  if (auto c = a.record_code <=> b.record_code; c != 0) return c;
  if (auto c = pair(a.radius, a.bond_radius) <=> pair(b.radius, b.bond_radius); c != 0) return c;
  if (auto c = pair(a.probe_radius, a.isolevel) <=> pair(b.probe_radius, b.isolevel); c != 0) {
    return c;
  }
  return pair(a.surface_kind, a.surface_style) <=> pair(b.surface_kind, b.surface_style);
}

}  // namespace vexora::render
