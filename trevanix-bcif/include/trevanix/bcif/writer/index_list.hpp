// The dictionary indices of a text column while it is being built, each in
// the narrowest width that holds every index so far: one byte while the
// dictionary has at most 256 texts (atom names, element symbols, residue
// names nearly always), two up to 65,536, four beyond. Every column of a
// table may be held at once, so the width is what a row costs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trevanix::bcif::writer {

class IndexList {
 public:
  // Room for `count` indices at the narrowest width; widening keeps it.
  void reserve(std::size_t count) {
    room_ = count;
    bytes_.reserve(count);
  }

  void push_back(std::uint32_t index) {
    if (width_ == 1 && index <= 0xFFU) {
      bytes_.push_back(static_cast<std::uint8_t>(index));
      return;
    }
    if (width_ <= 2 && index <= 0xFFFFU) {
      if (width_ == 1) widen(2);
      halves_.push_back(static_cast<std::uint16_t>(index));
      return;
    }
    if (width_ != 4) widen(4);
    words_.push_back(index);
  }

  // Appends a copy of the last `count` indices (at most size()).
  void append_copy_of_last(std::uint64_t count) {
    switch (width_) {
      case 1:
        copy_last(bytes_, count);
        break;
      case 2:
        copy_last(halves_, count);
        break;
      default:
        copy_last(words_, count);
        break;
    }
  }

  std::size_t size() const {
    return width_ == 1 ? bytes_.size() : width_ == 2 ? halves_.size() : words_.size();
  }
  std::uint32_t operator[](std::size_t i) const {
    return width_ == 1 ? bytes_[i] : width_ == 2 ? halves_[i] : words_[i];
  }

  // The indices as 64-bit integers, the form the integer encoder reads.
  std::vector<std::int64_t> widened() const {
    switch (width_) {
      case 1:
        return {bytes_.begin(), bytes_.end()};
      case 2:
        return {halves_.begin(), halves_.end()};
      default:
        return {words_.begin(), words_.end()};
    }
  }

  std::size_t width() const { return width_; }

 private:
  template <class T>
  static void copy_last(std::vector<T>& values, std::uint64_t count) {
    const std::size_t end = values.size();
    const auto n = static_cast<std::size_t>(count);
    // Copied by index: the resize may move the values being copied.
    values.resize(end + n);
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(end - n), n,
                values.begin() + static_cast<std::ptrdiff_t>(end));
  }

  // Moves every index to the wider list: at most twice per list.
  void widen(std::size_t width) {
    const std::size_t room = room_ > size() ? room_ : size();
    if (width == 2) {
      halves_.reserve(room);
      halves_.assign(bytes_.begin(), bytes_.end());
      std::vector<std::uint8_t>().swap(bytes_);
    } else {
      words_.reserve(room);
      if (width_ == 1) {
        words_.assign(bytes_.begin(), bytes_.end());
        std::vector<std::uint8_t>().swap(bytes_);
      } else {
        words_.assign(halves_.begin(), halves_.end());
        std::vector<std::uint16_t>().swap(halves_);
      }
    }
    width_ = width;
  }

  // Only the list of the current width holds indices.
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint16_t> halves_;
  std::vector<std::uint32_t> words_;
  std::size_t width_ = 1;
  std::size_t room_ = 0;
};

}  // namespace trevanix::bcif::writer
