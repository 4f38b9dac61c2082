/*
 * Keeps atom positions as float triples packed into fixed-size lanes behind a shared vector.
 * Writers first make sure that the vector exists and that nobody else holds it, then grow it and
 * raise atom_count_. Readers test both the atom count and the lanes held, so an empty block yields
 * an empty span or nullopt.
 */
#include "trevanix/core/coords/coordinate_block.hpp"

#include <limits>

namespace trevanix::core {

CoordinateBlock CoordinateBlock::with_capacity(std::uint32_t n) {
  CoordinateBlock block;
  block.lanes_ = std::make_shared<std::vector<CoordLane>>();
  // Rounds up so that a partly filled last lane gets room too.
  block.lanes_->reserve((std::size_t{n} + kLaneAtoms - 1) / kLaneAtoms);
  return block;
}

void CoordinateBlock::push_slow(const Point3& position) {
  // At the largest 32-bit count the position is dropped, because one more would wrap atom_count_
  // to zero.
  if (atom_count_ == std::numeric_limits<std::uint32_t>::max()) {
    return;
  }
  if (!lanes_) {
    lanes_ = std::make_shared<std::vector<CoordLane>>();
  } else if (lanes_.use_count() > 1) {
    // Another holder still reads these lanes, so write to a private copy.
    lanes_ = std::make_shared<std::vector<CoordLane>>(*lanes_);
  }
  const std::size_t lane = atom_count_ / kLaneAtoms;
  const std::size_t slot = atom_count_ % kLaneAtoms;
  if (lane == lanes_->size()) {
    lanes_->emplace_back();
  } else if (lane > lanes_->size()) {
    return;
  }
  float* xyz = (*lanes_)[lane].xyz.data() + slot * 3;
  xyz[0] = position[0];
  xyz[1] = position[1];
  xyz[2] = position[2];
  ++atom_count_;
}

// Counts n new atoms at once and returns their floats for the caller to fill. Later growth may
// move the lanes, which ends the span's validity. A refused request and n == 0 both return an
// empty span.
std::span<float> CoordinateBlock::extend(std::uint32_t n) {
  if (std::uint64_t{atom_count_} + n > kMaxAtoms) return {};
  if (!lanes_) {
    lanes_ = std::make_shared<std::vector<CoordLane>>();
  } else if (lanes_.use_count() > 1) {
    lanes_ = std::make_shared<std::vector<CoordLane>>(*lanes_);
  }
  const std::uint64_t count = std::uint64_t{atom_count_} + n;
  const std::size_t lanes = static_cast<std::size_t>((count + kLaneAtoms - 1) / kLaneAtoms);
  if (lanes > lanes_->size()) lanes_->resize(lanes);
  const std::uint32_t start = atom_count_;
  atom_count_ = static_cast<std::uint32_t>(count);
  if (n == 0) return {};
  // Lanes are unpadded arrays of floats laid end to end.
  return std::span<float>(lanes_->front().xyz.data() + std::size_t{start} * 3, std::size_t{n} * 3);
}

void CoordinateBlock::push_missing() {
  push({kMissingCoordinate, kMissingCoordinate, kMissingCoordinate});
}

std::span<const float> CoordinateBlock::flat() const {
  if (!lanes_ || lanes_->empty()) {
    return {};
  }
  const std::size_t held = lanes_->size() * kLaneAtoms;
  const std::size_t atoms = atom_count_ < held ? atom_count_ : held;
  // Lanes are unpadded arrays of floats laid end to end.
  return std::span<const float>(lanes_->front().xyz.data(), atoms * 3);
}

std::optional<Point3> CoordinateBlock::position(std::uint32_t atom) const {
  if (atom >= atom_count_ || !lanes_ || atom / kLaneAtoms >= lanes_->size()) {
    return std::nullopt;
  }
  const float* xyz = (*lanes_)[atom / kLaneAtoms].xyz.data() + (atom % kLaneAtoms) * 3;
  return Point3{xyz[0], xyz[1], xyz[2]};
}

}  // namespace trevanix::core
