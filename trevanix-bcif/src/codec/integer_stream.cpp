#include "trevanix/bcif/codec/integer_stream.hpp"

namespace trevanix::bcif::codec {

std::optional<IntegerStream> IntegerStream::of(std::span<const Encoding> chain, std::span<const std::uint8_t> payload,
                                               std::uint64_t expected, std::uint64_t bound) {
  if (chain.empty()) return std::nullopt;
  std::size_t at = chain.size() - 1;
  const ByteArray* bytes = chain[at].get_if<ByteArray>();
  if (!bytes || is_float_type(bytes->type)) return std::nullopt;
  IntegerStream s;
  s.payload_ = payload;
  s.type_ = bytes->type;
  const unsigned width = element_width(bytes->type);
  if (payload.size() % width != 0) return std::nullopt;
  // The values the integer stage hands on when it succeeds.
  std::uint64_t count = payload.size() / width;
  if (at > 0) {
    if (const IntegerPacking* p = chain[at - 1].get_if<IntegerPacking>()) {
      --at;
      // As many words as values: the step leaves them as they are.
      if (count != p->src_size) {
        if (p->byte_count == 1) {
          s.upper_ = p->is_unsigned ? 255 : 127;
          s.lower_ = -128;
        } else if (p->byte_count == 2) {
          s.upper_ = p->is_unsigned ? 65535 : 32767;
          s.lower_ = -32768;
        } else {
          return std::nullopt;
        }
        s.has_lower_ = !p->is_unsigned;
        s.packing_ = true;
        s.packed_size_ = p->src_size;
        count = p->src_size;
      }
    }
  }
  if (at > 0) {
    if (const RunLength* r = chain[at - 1].get_if<RunLength>()) {
      --at;
      // Only Delta may stand outside it here, which keeps the length, so the
      // step is pinned to the expected count.
      if (is_float_type(r->src_type) || count % 2 != 0 || r->src_size != expected || r->src_size > bound) {
        return std::nullopt;
      }
      s.run_length_ = true;
      count = r->src_size;
    }
  }
  if (at > 0) {
    if (const Delta* d = chain[at - 1].get_if<Delta>()) {
      --at;
      if (is_float_type(d->src_type)) return std::nullopt;
      s.delta_ = true;
      s.origin_ = d->origin;
    }
  }
  if (at != 0 || count != expected) return std::nullopt;
  s.count_ = count;
  return s;
}

}  // namespace trevanix::bcif::codec
