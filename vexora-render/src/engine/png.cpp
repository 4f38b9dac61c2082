#include "vexora/render/engine/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vexora::render {
namespace {

using trevanix::core::err;

constexpr std::array<std::uint8_t, 8> kSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::uint64_t kLargestChunk = 2147483647;
constexpr int kLevel = 6;

enum Filter : std::uint8_t { kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
// The order in which the filters are tried.
constexpr std::array<Filter, 4> kFilters{kUp, kSub, kAverage, kPaeth};
constexpr std::size_t kPixelBytes = 4;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Length, type, data and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
               std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(size));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  const uLong crc = crc32_z(0, out.data() + type_at, 4 + size);
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Writes the filter byte and the filtered row into `out` (row size + 1) and
// returns the sum of the filtered bytes' absolute values taken as signed.
// `prior` is the row above, all zero for the first row.
template <Filter F>
std::uint64_t filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                         std::uint8_t* out) {
  out[0] = F;
  std::uint64_t score = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const int a = i >= kPixelBytes ? row[i - kPixelBytes] : 0;
    const int b = prior[i];
    const int c = i >= kPixelBytes ? prior[i - kPixelBytes] : 0;
    int predicted = 0;
    if constexpr (F == kSub) {
      predicted = a;
    } else if constexpr (F == kUp) {
      predicted = b;
    } else if constexpr (F == kAverage) {
      predicted = (a + b) / 2;
    } else {
      predicted = paeth(a, b, c);
    }
    const auto filtered = static_cast<std::uint8_t>(row[i] - predicted);
    out[i + 1] = filtered;
    score += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(filtered)));
  }
  return score;
}

std::uint64_t filter_row(Filter filter, const std::uint8_t* row, const std::uint8_t* prior,
                         std::size_t size, std::uint8_t* out) {
  switch (filter) {
    case kSub: return filter_row<kSub>(row, prior, size, out);
    case kUp: return filter_row<kUp>(row, prior, size, out);
    case kAverage: return filter_row<kAverage>(row, prior, size, out);
    case kPaeth: break;
  }
  return filter_row<kPaeth>(row, prior, size, out);
}

std::string zlib_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return std::string("zlib error ") + std::to_string(code);
}

// Owns the deflate state so that every way out ends it.
class Deflater {
 public:
  Deflater() { status_ = deflateInit(&stream_, kLevel); }
  ~Deflater() {
    if (status_ == Z_OK) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  int status() const { return status_; }
  const z_stream& stream() const { return stream_; }

  // Compresses `size` bytes onto `out`; `finish` ends the stream.
  int push(const std::uint8_t* data, std::size_t size, bool finish,
           std::vector<std::uint8_t>& out) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    while (true) {
      if (out.size() == out.capacity()) out.reserve(std::max<std::size_t>(4096, out.size() * 2));
      const std::size_t used = out.size();
      const std::size_t room = std::min<std::size_t>(out.capacity() - used, 1u << 30);
      out.resize(used + room);
      stream_.next_out = out.data() + used;
      stream_.avail_out = static_cast<uInt>(room);
      const int code = deflate(&stream_, flush);
      out.resize(used + room - stream_.avail_out);
      if (code == Z_STREAM_END) return Z_OK;
      if (code != Z_OK && code != Z_BUF_ERROR) return code;
      if (!finish && stream_.avail_in == 0) return Z_OK;
    }
  }

 private:
  z_stream stream_{};
  int status_ = Z_STREAM_ERROR;
};

}  // namespace

trevanix::core::Result<std::vector<std::uint8_t>, RenderError> encode_png(
    std::span<const std::byte> pixels, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count >= (std::uint64_t{1} << 62)) return err(RenderError::invalid_image_dimensions());
  if (pixels.size() != count * kPixelBytes) {
    return err(
        RenderError::image_encoding("RGBA8 pixel buffer length does not match image dimensions"));
  }
  const std::size_t row_bytes = std::size_t{width} * kPixelBytes;
  // A row goes to zlib in one call, whose counts are 32 bits.
  if (row_bytes + 1 > 0xFFFFFFFFu) {
    return err(RenderError::image_encoding("row too long for one deflate call"));
  }

  Deflater deflater;
  if (deflater.status() != Z_OK) {
    return err(RenderError::image_encoding(zlib_text(deflater.stream(), deflater.status())));
  }
  std::vector<std::uint8_t> best(row_bytes + 1);
  std::vector<std::uint8_t> trial(row_bytes + 1);
  // The row above the first.
  const std::vector<std::uint8_t> zeros(row_bytes, 0);
  std::vector<std::uint8_t> compressed;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bytes + std::size_t{y} * row_bytes;
    const std::uint8_t* prior = y > 0 ? row - row_bytes : zeros.data();
    std::uint64_t best_score = 0;
    for (std::size_t f = 0; f < kFilters.size(); ++f) {
      const std::uint64_t score = filter_row(kFilters[f], row, prior, row_bytes, trial.data());
      if (f == 0 || score <= best_score) {
        best.swap(trial);
        best_score = score;
      }
      if (score == 0) break;
    }
    if (const int code = deflater.push(best.data(), best.size(), false, compressed);
        code != Z_OK) {
      return err(RenderError::image_encoding(zlib_text(deflater.stream(), code)));
    }
  }
  if (const int code = deflater.push(nullptr, 0, true, compressed); code != Z_OK) {
    return err(RenderError::image_encoding(zlib_text(deflater.stream(), code)));
  }

  std::vector<std::uint8_t> out;
  const std::size_t chunks = compressed.size() / kLargestChunk + 1;
  out.reserve(kSignature.size() + 25 + compressed.size() + 12 * chunks + 12);
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;  // bit depth
  header[9] = 6;  // colour type: RGB with alpha
  // compression, filter and interlace methods stay 0
  put_chunk(out, "IHDR", header.data(), header.size());
  for (std::size_t at = 0; at < compressed.size(); at += kLargestChunk) {
    const std::size_t size = std::min<std::size_t>(kLargestChunk, compressed.size() - at);
    put_chunk(out, "IDAT", compressed.data() + at, size);
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace vexora::render
