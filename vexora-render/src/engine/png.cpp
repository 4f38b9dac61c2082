#include "vexora/render/engine/png.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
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
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;  // deflateInit's own
constexpr std::size_t kWindowBytes = std::size_t{1} << kWindowBits;
// Inputs up to one piece deflate as one call; larger ones in pieces of this
// size, in parallel.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// Rows filtered per parallel task, in bytes.
constexpr std::size_t kRowsBytesPerTask = std::size_t{64} << 10;

enum Filter : std::uint8_t { kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
// The order in which the filters are tried.
constexpr std::array<Filter, 4> kFilters{kUp, kSub, kAverage, kPaeth};
constexpr std::size_t kPixelBytes = 4;
constexpr std::size_t kScoreBlock = std::size_t{1} << 24;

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

// The predictor of the left, upper and upper-left bytes nearest to
// a + b - c; written with selects only, so that the row loop vectorises.
int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

template <Filter F>
int predict(int a, int b, int c) {
  if constexpr (F == kSub) {
    return a;
  } else if constexpr (F == kUp) {
    return b;
  } else if constexpr (F == kAverage) {
    return (a + b) / 2;
  } else {
    return paeth(a, b, c);
  }
}

// Writes the filter byte and the filtered row into `out` (row size + 1) and
// returns the sum of the filtered bytes' absolute values taken as signed.
// `prior` is the row above, all zero for the first row. The first pixel,
// which has nothing to its left, is done apart so that the loop over the
// rest has no branch and vectorises.
template <Filter F>
std::uint64_t filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                         std::uint8_t* out) {
  out[0] = F;
  std::uint32_t first = 0;
  const std::size_t head = std::min(size, kPixelBytes);
  for (std::size_t i = 0; i < head; ++i) {
    const auto filtered = static_cast<std::uint8_t>(row[i] - predict<F>(0, prior[i], 0));
    out[i + 1] = filtered;
    first += static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(filtered)));
  }
  // At most 128 per byte: a 32-bit partial sum holds a block of 2^24 bytes.
  std::uint64_t score = first;
  for (std::size_t block = kPixelBytes; block < size; block += kScoreBlock) {
    const std::size_t end = std::min(size, block + kScoreBlock);
    std::uint32_t partial = 0;
    for (std::size_t i = block; i < end; ++i) {
      const int predicted = predict<F>(row[i - kPixelBytes], prior[i], prior[i - kPixelBytes]);
      const auto filtered = static_cast<std::uint8_t>(row[i] - predicted);
      out[i + 1] = filtered;
      partial += static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(filtered)));
    }
    score += partial;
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
  enum Wrapping { kZlib, kRaw };
  explicit Deflater(Wrapping wrapping = kZlib) {
    status_ = wrapping == kZlib ? deflateInit(&stream_, kLevel)
                                : deflateInit2(&stream_, kLevel, Z_DEFLATED, -kWindowBits,
                                               kMemoryLevel, Z_DEFAULT_STRATEGY);
  }
  ~Deflater() {
    if (status_ == Z_OK) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  int status() const { return status_; }
  const z_stream& stream() const { return stream_; }

  // The history a raw piece continues from.
  int prime(const std::uint8_t* data, std::size_t size) {
    return deflateSetDictionary(&stream_, data, static_cast<uInt>(size));
  }

  // Compresses `size` bytes (at most 2^32 - 1) onto `out`; `finish` ends the
  // stream.
  int push(const std::uint8_t* data, std::size_t size, bool finish,
           std::vector<std::uint8_t>& out) {
    return push(data, size, finish ? Z_FINISH : Z_NO_FLUSH, out);
  }

  // Compresses with `flush` Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH.
  int push(const std::uint8_t* data, std::size_t size, int flush,
           std::vector<std::uint8_t>& out) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    const bool finish = flush == Z_FINISH;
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
      // A flush is complete once deflate leaves output room unused.
      if (!finish && stream_.avail_in == 0 && stream_.avail_out > 0) return Z_OK;
    }
  }

 private:
  z_stream stream_{};
  int status_ = Z_STREAM_ERROR;
};

// Filters `row` into `best` (row size + 1) with the filter of least score
// in the order of kFilters: a score of 0 is taken at once and the later
// filter wins a tie. `trial` is scratch of the same size.
void filter_best_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                     std::uint8_t* best, std::uint8_t* trial) {
  std::uint64_t best_score = 0;
  for (std::size_t f = 0; f < kFilters.size(); ++f) {
    std::uint8_t* into = f == 0 ? best : trial;
    const std::uint64_t score = filter_row(kFilters[f], row, prior, size, into);
    if (f > 0 && score <= best_score) std::memcpy(best, trial, size + 1);
    if (f == 0 || score <= best_score) best_score = score;
    if (score == 0) break;
  }
}

using Compressed = trevanix::core::Result<std::vector<std::uint8_t>, RenderError>;

// One zlib stream at level 6 over `data`. A large input is cut into pieces
// that deflate in parallel, each primed with the 32 KiB before it (the
// whole window a level-6 stream may reach back into) and ended on a byte
// boundary by a sync flush; their raw deflate blocks, between one zlib
// header and the Adler-32 of the whole input, are still one level-6 stream.
// The cut depends on the input's size only, so the bytes do not depend on
// the thread count.
Compressed compress(const std::vector<std::uint8_t>& data) {
  if (data.size() <= kPieceBytes) {
    Deflater deflater;
    if (deflater.status() != Z_OK) {
      return err(RenderError::image_encoding(zlib_text(deflater.stream(), deflater.status())));
    }
    std::vector<std::uint8_t> out;
    if (const int code = deflater.push(data.data(), data.size(), true, out); code != Z_OK) {
      return err(RenderError::image_encoding(zlib_text(deflater.stream(), code)));
    }
    return out;
  }
  const std::size_t pieces = (data.size() + kPieceBytes - 1) / kPieceBytes;
  std::vector<std::vector<std::uint8_t>> raw(pieces);
  std::vector<std::string> failures(pieces);
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t piece) {
    const std::size_t begin = piece * kPieceBytes;
    const std::size_t end = std::min(data.size(), begin + kPieceBytes);
    Deflater deflater(Deflater::kRaw);
    if (deflater.status() != Z_OK) {
      failures[piece] = zlib_text(deflater.stream(), deflater.status());
      return;
    }
    if (begin > 0) {
      const std::size_t primed = std::min(begin, kWindowBytes);
      const int code = deflater.prime(data.data() + begin - primed, primed);
      if (code != Z_OK) {
        failures[piece] = zlib_text(deflater.stream(), code);
        return;
      }
    }
    const bool last = piece + 1 == pieces;
    const int code = deflater.push(data.data() + begin, end - begin,
                                   last ? Z_FINISH : Z_SYNC_FLUSH, raw[piece]);
    if (code != Z_OK) failures[piece] = zlib_text(deflater.stream(), code);
  });
  for (const std::string& failure : failures) {
    if (!failure.empty()) return err(RenderError::image_encoding(failure));
  }
  std::size_t total = 6;
  for (const auto& piece : raw) total += piece.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  // The header deflateInit writes at level 6: deflate with a 32 KiB window
  // (0x78), the default-level field and its check bits (0x9C).
  out.push_back(0x78);
  out.push_back(0x9C);
  for (const auto& piece : raw) out.insert(out.end(), piece.begin(), piece.end());
  uLong adler = adler32_z(0, nullptr, 0);
  for (std::size_t at = 0; at < data.size(); at += kPieceBytes) {
    adler = adler32_z(adler, data.data() + at, std::min(kPieceBytes, data.size() - at));
  }
  put_u32(out, static_cast<std::uint32_t>(adler));
  return out;
}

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
  // Rows longer than zlib's 32-bit counts are refused, as they always were.
  if (row_bytes + 1 > 0xFFFFFFFFu) {
    return err(RenderError::image_encoding("row too long for one deflate call"));
  }

  // Every row's filter is chosen from the pixels alone, so rows filter in
  // parallel into one buffer of filtered rows.
  const std::size_t filtered_row = row_bytes + 1;
  std::vector<std::uint8_t> filtered(filtered_row * height);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
  const std::size_t rows_per_task = std::max<std::size_t>(1, kRowsBytesPerTask / filtered_row);
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, height, static_cast<std::uint32_t>(rows_per_task)),
      [&](const tbb::blocked_range<std::uint32_t>& rows) {
        std::vector<std::uint8_t> trial(filtered_row);
        // The row above the first.
        std::vector<std::uint8_t> zeros(rows.begin() == 0 ? row_bytes : 0, 0);
        for (std::uint32_t y = rows.begin(); y < rows.end(); ++y) {
          const std::uint8_t* row = bytes + std::size_t{y} * row_bytes;
          const std::uint8_t* prior = y > 0 ? row - row_bytes : zeros.data();
          filter_best_row(row, prior, row_bytes, filtered.data() + std::size_t{y} * filtered_row,
                          trial.data());
        }
      });

  auto compressed = compress(filtered);
  if (!compressed.ok()) return err(std::move(compressed).error());
  const std::vector<std::uint8_t>& stream = compressed.value();

  std::vector<std::uint8_t> out;
  const std::size_t chunks = stream.size() / kLargestChunk + 1;
  out.reserve(kSignature.size() + 25 + stream.size() + 12 * chunks + 12);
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
  for (std::size_t at = 0; at < stream.size(); at += kLargestChunk) {
    const std::size_t size = std::min<std::size_t>(kLargestChunk, stream.size() - at);
    put_chunk(out, "IDAT", stream.data() + at, size);
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace vexora::render
