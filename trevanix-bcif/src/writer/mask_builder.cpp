/*
 * Encodes a column's mask through the same integer planner as its values. A column without a mask
 * yields an empty result, which counts as success and differs from an encoding error.
 */
#include "trevanix/bcif/writer/mask_builder.hpp"

#include <vector>

namespace trevanix::bcif::writer {

EncodeResult<std::optional<EncodedData>> encode_mask(const MaskBuilder& mask) {
  if (!mask.mask()) return std::optional<EncodedData>{};
  const std::vector<std::int64_t> values(mask.mask()->begin(), mask.mask()->end());
  auto encoded = encode_integers(values);
  if (!encoded) return trevanix::core::err(std::move(encoded).error());
  return std::optional<EncodedData>(std::move(encoded).value());
}

}  // namespace trevanix::bcif::writer
