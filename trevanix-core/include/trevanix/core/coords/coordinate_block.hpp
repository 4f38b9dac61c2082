// Positions of one frame, in lanes of 16 atoms that read as one flat array
// of (x, y, z) triples.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "trevanix/core/execution/memory_reservation.hpp"

namespace trevanix::core {

inline constexpr std::uint32_t kLaneAtoms = 16;

// Sixteen positions, x y z each, aligned to a cache line. Lanes have no
// padding, so consecutive lanes are consecutive positions.
struct alignas(64) CoordLane {
  std::array<float, kLaneAtoms * 3> xyz{};
  friend bool operator==(const CoordLane&, const CoordLane&) = default;
};
static_assert(sizeof(CoordLane) == 192);
static_assert(alignof(CoordLane) == 64);

// A missing position: three quiet NaNs of exactly these bits, so that
// copies and hashes of a block are reproducible.
inline constexpr std::uint32_t kMissingCoordinateBits = 0x7FC0'0000u;
inline constexpr float kMissingCoordinate = std::bit_cast<float>(kMissingCoordinateBits);

// A point in space (x, y, z). Not named Position: that is where a finding
// lies in its input.
using Point3 = std::array<float, 3>;

class CoordinateBlock {
 public:
  // The most positions a block holds; a push past it is dropped.
  static constexpr std::uint32_t kMaxAtoms = 0xFFFF'FFFFu;

  CoordinateBlock() = default;
  // Room for n atoms; positions are still added by push.
  static CoordinateBlock with_capacity(std::uint32_t n);

  // Adds the next atom's position. Lanes shared with a copy are copied
  // first, so copies never see each other's pushes. A block already holding
  // 2^32 - 1 atoms drops the position.
  void push(const Point3& position) {
    // The usual case, inline: an unshared block whose last lane has room.
    const std::uint32_t slot = atom_count_ % kLaneAtoms;
    if (slot != 0 && atom_count_ != kMaxAtoms && lanes_ && lanes_.use_count() == 1 &&
        atom_count_ / kLaneAtoms < lanes_->size()) {
      float* xyz = (*lanes_)[atom_count_ / kLaneAtoms].xyz.data() + slot * 3;
      xyz[0] = position[0];
      xyz[1] = position[1];
      xyz[2] = position[2];
      ++atom_count_;
      return;
    }
    push_slow(position);
  }
  void push_missing();
  // Adds n positions at (0, 0, 0) and returns their floats, three per atom,
  // for the caller to fill; none, and nothing added, past kMaxAtoms.
  std::span<float> extend(std::uint32_t n);

  std::uint32_t atom_count() const { return atom_count_; }
  std::span<const CoordLane> lanes() const {
    return lanes_ ? std::span<const CoordLane>(*lanes_) : std::span<const CoordLane>();
  }
  // x, y, z of every atom in atom order, 3 floats per atom.
  std::span<const float> flat() const;
  std::optional<Point3> position(std::uint32_t atom) const;

  const std::shared_ptr<const MemoryReservation>& reservation() const { return reservation_; }
  void set_reservation(std::shared_ptr<const MemoryReservation> reservation) {
    reservation_ = std::move(reservation);
  }

 private:
  void push_slow(const Point3& position);

  std::shared_ptr<std::vector<CoordLane>> lanes_;
  std::shared_ptr<const MemoryReservation> reservation_;
  std::uint32_t atom_count_ = 0;
};

}  // namespace trevanix::core
