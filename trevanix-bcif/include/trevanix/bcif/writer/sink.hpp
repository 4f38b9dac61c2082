// The two outputs of the MessagePack serializer: a counter that only measures
// and a growing byte vector. Both see the same calls for the same value, so
// a count always equals the length the vector would receive.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/bcif/writer/write_error.hpp"

namespace trevanix::bcif::writer {

// Keeps one 64-bit byte count and stores nothing. It never dereferences the
// bytes it is handed, so measuring a payload costs nothing per byte.
class ByteCounter {
 public:
  WriteResult<void> write(const std::uint8_t* /*bytes*/, std::uint64_t length) {
    if (length > UINT64_MAX - count_) {
      return trevanix::core::err(WriteError{"serialized size exceeds usize"});
    }
    count_ += length;
    return {};
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

// Appends to a caller's vector, which keeps everything already written.
class ByteVectorSink {
 public:
  explicit ByteVectorSink(std::vector<std::uint8_t>& output) : output_(&output) {}
  WriteResult<void> write(const std::uint8_t* bytes, std::uint64_t length) {
    output_->insert(output_->end(), bytes, bytes + length);
    return {};
  }
  std::uint64_t size() const { return output_->size(); }

 private:
  std::vector<std::uint8_t>* output_;
};

}  // namespace trevanix::bcif::writer
