/*
 * Converts RGBA8 images to PNG bytes and back, with zlib doing the compression and the checksums.
 * Encoding puts a filter byte before each row, packs the rows into one IDAT chunk and frames it
 * with IHDR and IEND. Decoding walks the chunks, checks their checksums, joins the IDAT data,
 * unpacks it and undoes the row filters from the top down. The file helpers wrap these two
 * in-memory steps and pass their failures on.
 */
#include "png_image.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace vexora::render::testing {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Larger images are not references of these tests; the bound keeps a
// damaged header from asking for gigabytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 24;

// Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2. get_u32 is the
// inverse and needs four readable bytes.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// `type` is a four-letter literal, whose fifth element is the terminating zero and is not written.
// The checksum covers the type and the data but not the length, which is why `start` is taken
// after the length has been written.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Another tie order would decode
// some rows wrongly.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const PngImage& image) {
  const std::size_t row = std::size_t{image.width} * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((row + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Filter type 0, meaning the row's bytes follow unchanged; this byte is the + 1 in the
    // reserved size.
    raw.push_back(0);
    raw.insert(raw.end(), image.rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
               image.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  // compressBound gives the worst case, so the buffer is large enough before the packed size is
  // known. compress2 then stores the real size in packed_size, and the buffer is cut to it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK) {
    // An empty result is the failure signal that write_png tests for.
    return {};
  }
  packed.resize(packed_size);
  std::vector<std::uint8_t> out(kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter set, plain
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

std::optional<PngImage> decode_png(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return std::nullopt;
  }
  PngImage image;
  std::vector<std::uint8_t> packed;
  bool header = false;
  std::size_t at = kSignature.size();
  // A chunk takes 12 bytes besides its data: length, type and checksum. The loop condition makes
  // these readable before the length is trusted.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = get_u32(&bytes[at]);
    // Subtracting cannot wrap here, because the loop has checked at + 12. With 33 bytes and `at`
    // at 8, a length of up to 13 passes, which is exactly one IHDR.
    if (length > bytes.size() - at - 12) return std::nullopt;
    const std::uint8_t* type = &bytes[at + 4];
    const std::uint8_t* data = &bytes[at + 8];
    const uLong crc = crc32(0L, type, static_cast<uInt>(length + 4));
    if (static_cast<std::uint32_t>(crc) != get_u32(data + length)) return std::nullopt;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    if (name == "IHDR") {
      if (length != 13) return std::nullopt;
      image.width = get_u32(data);
      image.height = get_u32(data + 4);
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return std::nullopt;
      }
      header = true;
    } else if (name == "IDAT") {
      // A PNG may split its compressed stream over several IDAT chunks, so the parts are joined in
      // file order and unpacked once.
      packed.insert(packed.end(), data, data + length);
    } else if (name == "IEND") {
      break;
    }
    at += std::size_t{length} + 12;
  }
  // The product is taken in 64 bits, where two 32-bit sizes cannot overflow, and it is checked
  // before any pixel memory is allocated.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  if (!header || image.width == 0 || image.height == 0 || pixels > kMaxPixels) {
    return std::nullopt;
  }
  const std::size_t row = std::size_t{image.width} * 4;
  std::vector<std::uint8_t> raw((row + 1) * image.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  // raw_size goes in as the buffer's capacity and comes back as the bytes produced; a stream that
  // unpacks to fewer bytes than the header promises is refused.
  if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) !=
          Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  image.rgba.resize(row * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (row + 1)];
    const std::uint8_t* in = &raw[y * (row + 1) + 1];
    std::uint8_t* out = &image.rgba[y * row];
    // Points into the output, not the raw data: the filters predict from restored bytes, so the
    // row above must be finished first.
    const std::uint8_t* up = y > 0 ? &image.rgba[(y - 1) * row] : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      // The same channel of the pixel to the left, four bytes back. Neighbours outside the image
      // count as 0.
      const int a = i >= 4 ? out[i - 4] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = i >= 4 && up != nullptr ? up[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = paeth(a, b, c); break;
        default: return std::nullopt;
      }
      // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

bool write_png(const std::string& path, const PngImage& image) {
  const std::vector<std::uint8_t> bytes = encode_png(image);
  if (bytes.empty()) return false;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened ends up here too, since the write on a failed stream leaves it
  // failed.
  return static_cast<bool>(file);
}

std::optional<PngImage> read_png(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  return decode_png(bytes);
}

}  // namespace vexora::render::testing
