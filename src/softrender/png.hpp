// PNG encoding of rendered images: signature, IHDR, one IDAT holding an uncompressed zlib stream
// (stored deflate blocks), IEND. Never compresses, so the cost is one linear pass and the output
// size is known in advance; the same pixels always give the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zuv::softrender::png {

/// Appends one chunk: data length (big-endian 32-bit), the 4-letter type, the data, and the CRC-32
/// of type and data (big-endian).
void chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data);

/// The PNG file of an RGBA image, 8 bits per channel, rows from the top, no interlace. `rgba`
/// holds exactly width × height × 4 bytes (anything else is a broken invariant). The file is
/// 4·w·h + h + 5 per started 65,535 bytes of row data (one block at least) + 63 bytes.
[[nodiscard]] std::vector<std::uint8_t> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                    std::uint32_t height);

}  // namespace zuv::softrender::png
