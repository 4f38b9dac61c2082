#include "trevanix/bcif/writer/mask_builder.hpp"

namespace trevanix::bcif::writer {

EncodeResult<std::optional<EncodedData>> encode_mask(const MaskBuilder& mask) {
  if (!mask.mask()) return std::optional<EncodedData>{};
  auto encoded = encode_integers(*mask.mask());
  if (!encoded) return trevanix::core::err(std::move(encoded).error());
  return std::optional<EncodedData>(std::move(encoded).value());
}

}  // namespace trevanix::bcif::writer
