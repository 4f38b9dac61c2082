// The MessagePack serializer of the BinaryCIF writer. Every value takes its
// shortest marker; floats are always float 64 and byte strings always bin.
// A record is written as a map keyed by field names (the file) or, in the
// compact form used to measure candidates, as an array of the same values;
// both forms pick the same marker for every value.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "trevanix/bcif/writer/write_error.hpp"

namespace trevanix::bcif::writer {

enum class RecordForm : std::uint8_t { Map, Compact };

template <class Sink>
class Serializer {
 public:
  Serializer(Sink& sink, RecordForm form) : sink_(&sink), form_(form) {}

  RecordForm form() const { return form_; }
  Sink& sink() { return *sink_; }

  WriteResult<void> uint(std::uint64_t n) {
    if (n <= 0x7F) return byte(static_cast<std::uint8_t>(n));
    if (n <= 0xFF) return marked(0xCC, n, 1);
    if (n <= 0xFFFF) return marked(0xCD, n, 2);
    if (n <= 0xFFFFFFFFULL) return marked(0xCE, n, 4);
    return marked(0xCF, n, 8);
  }

  WriteResult<void> sint(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    const auto bits = static_cast<std::uint64_t>(v);
    if (v >= -32) return byte(static_cast<std::uint8_t>(bits));
    if (v >= -128) return marked(0xD0, bits, 1);
    if (v >= -32768) return marked(0xD1, bits, 2);
    if (v >= -2147483648LL) return marked(0xD2, bits, 4);
    return marked(0xD3, bits, 8);
  }

  WriteResult<void> f64(double v) { return marked(0xCB, std::bit_cast<std::uint64_t>(v), 8); }

  WriteResult<void> boolean(bool b) { return byte(b ? 0xC3 : 0xC2); }

  WriteResult<void> str(std::string_view s) {
    const std::uint64_t n = s.size();
    if (n > kMaxLength) return too_long();
    WriteResult<void> head = n <= 31       ? byte(static_cast<std::uint8_t>(0xA0 | n))
                             : n <= 0xFF   ? marked(0xD9, n, 1)
                             : n <= 0xFFFF ? marked(0xDA, n, 2)
                                           : marked(0xDB, n, 4);
    if (!head) return head;
    return sink_->write(reinterpret_cast<const std::uint8_t*>(s.data()), n);
  }

  // Never an array of integers: the payloads are opaque bytes.
  WriteResult<void> bin(std::span<const std::uint8_t> b) {
    if (auto head = bin_header(b.size()); !head) return head;
    return sink_->write(b.data(), b.size());
  }

  // The marker and length of a bin of `n` bytes, which the caller writes
  // to the sink next.
  WriteResult<void> bin_header(std::uint64_t n) {
    if (n > kMaxLength) return too_long();
    return n <= 0xFF ? marked(0xC4, n, 1) : n <= 0xFFFF ? marked(0xC5, n, 2) : marked(0xC6, n, 4);
  }

  WriteResult<void> array_header(std::uint64_t n) {
    if (n > kMaxLength) return too_long();
    if (n <= 15) return byte(static_cast<std::uint8_t>(0x90 | n));
    if (n <= 0xFFFF) return marked(0xDC, n, 2);
    return marked(0xDD, n, 4);
  }

  WriteResult<void> map_header(std::uint64_t n) {
    if (n > kMaxLength) return too_long();
    if (n <= 15) return byte(static_cast<std::uint8_t>(0x80 | n));
    if (n <= 0xFFFF) return marked(0xDE, n, 2);
    return marked(0xDF, n, 4);
  }

  // The header of a record of `fields` fields in this serializer's form.
  WriteResult<void> record(std::uint64_t fields) {
    return form_ == RecordForm::Map ? map_header(fields) : array_header(fields);
  }

  // A field name: written in the map form only.
  WriteResult<void> key(std::string_view name) {
    if (form_ == RecordForm::Compact) return {};
    return str(name);
  }

 private:
  // The widest MessagePack length field has 32 bits; a longer value would
  // be written with a truncated length.
  static constexpr std::uint64_t kMaxLength = 0xFFFFFFFFULL;
  static WriteResult<void> too_long() {
    return trevanix::core::err(WriteError{"serialized length exceeds the MessagePack limit"});
  }

  WriteResult<void> byte(std::uint8_t b) { return sink_->write(&b, 1); }

  // A marker followed by the low `width` bytes of `bits`, big-endian.
  WriteResult<void> marked(std::uint8_t marker, std::uint64_t bits, unsigned width) {
    std::uint8_t buf[9];
    buf[0] = marker;
    for (unsigned i = 0; i < width; ++i) {
      buf[1 + i] = static_cast<std::uint8_t>(bits >> (8 * (width - 1 - i)));
    }
    return sink_->write(buf, 1 + width);
  }

  Sink* sink_;
  RecordForm form_;
};

}  // namespace trevanix::bcif::writer
