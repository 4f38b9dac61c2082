#include "trevanix/core/column/validity_mask.hpp"

namespace trevanix::core {

bool push_presence(BitVec& present, BitVec& unknown, Presence state) {
  // Both checks come first so that a refused state leaves the two vectors
  // the same length.
  if (present.len() == BitVec::kMaxLen || unknown.len() == BitVec::kMaxLen) return false;
  present.push(state == Presence::Present);
  unknown.push(state == Presence::Unknown);
  return true;
}

Presence ValidityMask::get(std::uint32_t row) const {
  if (const auto* all = as_all_present()) {
    return row < all->count ? Presence::Present : Presence::Absent;
  }
  const auto& m = std::get<Mixed>(v_);
  if (m.present.get(row)) return Presence::Present;
  if (m.unknown.get(row)) return Presence::Unknown;
  return Presence::Absent;
}

}  // namespace trevanix::core
