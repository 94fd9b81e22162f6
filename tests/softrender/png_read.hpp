// A small PNG reader for the tests: checks the signature and every chunk's CRC, inflates the
// IDAT data with zlib and undoes filter type None (the only one the encoder writes). Enough to
// compare decoded pixels with rendered ones; pngcheck judges conformance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zlib.h>

namespace zuv::test {

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<std::string> chunk_types;
};

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

/// The image, or none when anything is malformed or not 8-bit RGBA without filters.
inline std::optional<DecodedPng> decode_png(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 8 || !std::equal(sig, sig + 8, bytes.begin())) return std::nullopt;
  DecodedPng out;
  std::vector<std::uint8_t> idat;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t len = be32(&bytes[at]);
    if (bytes.size() - at - 12 < len) return std::nullopt;
    const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const std::uint8_t* data = &bytes[at + 8];
    const uLong crc = crc32(crc32(0L, &bytes[at + 4], 4), data, len);
    if (crc != be32(data + len)) return std::nullopt;
    out.chunk_types.push_back(type);
    if (type == "IHDR") {
      if (len != 13 || data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
      out.width = be32(data);
      out.height = be32(data + 4);
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + len);
    }
    at += 12 + len;
  }
  if (at != bytes.size() || out.chunk_types.empty() || out.chunk_types.back() != "IEND") return std::nullopt;
  const std::size_t row = std::size_t{out.width} * 4 + 1;
  std::vector<std::uint8_t> raw(row * out.height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size()) return std::nullopt;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    if (raw[y * row] != 0) return std::nullopt;
    out.rgba.insert(out.rgba.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * row + 1),
                    raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  return out;
}

}  // namespace zuv::test
