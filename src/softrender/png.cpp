// PNG framing around stored deflate blocks; CRC-32 and Adler-32 come from zlib.
#include "softrender/png.hpp"

#include <algorithm>

#include <zlib.h>

#include "kernel/base/error.hpp"

namespace zuv::softrender::png {

namespace {

// Wraps RGBA pixels as a PNG file held in memory. `encode_rgba` puts a filter byte before each
// row, `stored_zlib` splits the result into blocks and adds its checksum, and `chunk` frames that
// with a length and a CRC. Byte order differs by layer: the PNG fields and the Adler-32 are
// big-endian, the block lengths little-endian.
constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// The length field of a stored block has 16 bits.
constexpr std::size_t kMaxStoredBlock = 65535;

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

/// zlib's checksums take lengths of type uInt; feed long inputs in pieces.
template <class Fn>
std::uint32_t checksum(std::uint32_t seed, std::span<const std::uint8_t> data, Fn fn) {
  uLong value = seed;
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // Empty data makes no call at all and returns the seed. That matters because zlib's functions,
  // given a null pointer, return their initial value and would drop a running checksum.
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, data.size() - at);
    value = fn(value, data.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(value);
}

/// The zlib stream of the raw data in stored blocks: header 78 01, the blocks, Adler-32.
std::vector<std::uint8_t> stored_zlib(std::span<const std::uint8_t> raw) {
  // Rounds up, so 65,536 bytes take two blocks, of 65,535 and 1. Empty input still gets one block,
  // as the stream needs a final one.
  const std::size_t blocks = std::max<std::size_t>(1, (raw.size() + kMaxStoredBlock - 1) / kMaxStoredBlock);
  std::vector<std::uint8_t> z;
  z.reserve(2 + 5 * blocks + raw.size() + 4);
  z.push_back(0x78);
  z.push_back(0x01);
  std::size_t at = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t n = std::min(kMaxStoredBlock, raw.size() - at);
    // The lowest bit marks the last block and the zero bits above it mean stored. Stored data
    // starts on a byte boundary, so the header can be written as a whole byte.
    z.push_back(b + 1 == blocks ? 1 : 0);
    put_le16(z, static_cast<std::uint16_t>(n));
    // The length is repeated as its complement, so n = 1 is written as 01 00 FE FF.
    put_le16(z, static_cast<std::uint16_t>(~n));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  // Adler-32 starts from 1 and covers the raw bytes only, not the block headers.
  put_be32(z, checksum(1, raw, [](uLong a, const Bytef* p, uInt n) { return adler32(a, p, n); }));
  return z;
}

}  // namespace

void chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
  ZUV_INVARIANT(type.size() == 4, "PNG chunk types have four letters");
  ZUV_INVARIANT(data.size() <= 0x7FFFFFFFu, "PNG chunk data fits a 31-bit length");
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const auto* type_bytes = reinterpret_cast<const std::uint8_t*>(type.data());
  out.insert(out.end(), type_bytes, type_bytes + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC leaves out the length field. Its value after the type seeds the pass over the data, as
  // if both were one run of bytes.
  uLong crc = crc32(0L, type_bytes, 4);
  crc = checksum(static_cast<std::uint32_t>(crc), data, [](uLong c, const Bytef* p, uInt n) { return crc32(c, p, n); });
  put_be32(out, static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  ZUV_INVARIANT(rgba.size() == row_bytes * height, "PNG pixels are width x height x 4 bytes");
  std::vector<std::uint8_t> raw;
  // One extra byte per row holds the filter type, so a 2 × 2 image gives 18 bytes.
  raw.reserve(rgba.size() + height);
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter type None
    const auto row = rgba.subspan(y * row_bytes, row_bytes);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  // An upper bound on the file size: the 1024 covers the 63 fixed bytes, so appending the chunks
  // does not reallocate.
  out.reserve(rgba.size() + 1024 + 5 * (raw.size() / kMaxStoredBlock + 1) + height);
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", ihdr);
  // All rows go into a single chunk, so the whole stream must stay within the 31-bit length that
  // `chunk` enforces.
  chunk(out, "IDAT", stored_zlib(raw));
  chunk(out, "IEND", {});
  return out;
}

}  // namespace zuv::softrender::png
