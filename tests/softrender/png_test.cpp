// PNG framing: golden bytes of the framing, stored-block splitting, pixels read back by zlib and
// the file accepted by pngcheck.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "softrender/png.hpp"
#include "softrender/png_read.hpp"

namespace zuv::softrender::png {
namespace {

// Each byte mixes its index with its pixel number, so channels and neighbouring pixels differ:
// pixel 1 has red 4 * 7 + 1 = 29. Swapped channels or shifted rows therefore show up when the
// decoded pixels are compared.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
  return px;
}

TEST(Png, Framing16x16) {
  const auto px = pattern(16, 16);
  const auto png = encode_rgba(px, 16, 16);
  // 8 signature bytes + 25 for IHDR + 12 + 1,051 for IDAT + 12 for IEND = 1,108. The raw data is
  // 16 rows of 64 pixel bytes plus one filter byte, 1,040 in all.
  ASSERT_EQ(png.size(), 1108u);
  const std::vector<std::uint8_t> head{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                                       0,    0,    0,    13,   'I',  'H',  'D',  'R',  0, 0, 0,
                                       16,   0,    0,    0,    16,   8,    6,    0,    0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 29), head);
  // IDAT: length 2 + 5 + 1,040 + 4; zlib header 78 01; one final stored block of 1,040 bytes.
  const std::vector<std::uint8_t> idat{0, 0, 0x04, 0x1B, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x10, 0x04, 0xEF, 0xFB};
  // The IDAT chunk starts at 8 + 25 = 33. Its own length is big-endian (0x041B = 1,051), but the
  // stored block's length is little-endian (10 04 = 1,040), followed by its complement EF FB.
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin() + 33, png.begin() + 48), idat);
  const std::vector<std::uint8_t> iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector<std::uint8_t>(png.end() - 12, png.end()), iend);
  const auto decoded = test::decode_png(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, px);
}

// The CRC covers the type and the data but not the length, so with no data it depends on the four
// type letters alone.
TEST(Png, EmptyChunkHasCrcOfTypeOnly) {
  std::vector<std::uint8_t> out;
  chunk(out, "IEND", {});
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

/// Offsets of the stored-block headers in the IDAT data (after the zlib header) and their bytes.
std::vector<std::pair<std::uint8_t, std::uint16_t>> stored_blocks(const std::vector<std::uint8_t>& png) {
  // Works only while a single IDAT chunk directly follows IHDR: its length is then at 33 and its
  // data at 41.
  const std::uint32_t idat_len = test::be32(&png[33]);
  std::size_t at = 41 + 2;
  // The last four data bytes are the Adler-32 checksum, which is not a block.
  const std::size_t end = 41 + idat_len - 4;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> blocks;
  while (at < end) {
    const auto n = static_cast<std::uint16_t>(png[at + 1] | (png[at + 2] << 8));
    const auto nn = static_cast<std::uint16_t>(png[at + 3] | (png[at + 4] << 8));
    EXPECT_EQ(static_cast<std::uint16_t>(~n), nn);
    blocks.emplace_back(png[at], n);
    at += 5 + n;
  }
  // The lengths must lead exactly to the checksum; a wrong one would make the walk stop past it.
  EXPECT_EQ(at, end);
  return blocks;
}

TEST(Png, LongRawDataSplitsIntoStoredBlocks) {
  struct Case {
    std::uint32_t w, h;
    std::size_t blocks;
    std::uint16_t last;
  };
  // 128 × 128: 128 × 513 = 65,664 raw bytes; 2048 × 2048: 16,779,264 bytes, 256 full blocks + 2,304.
  const Case cases[] = {{128, 128, 2, 129}, {2048, 2048, 257, 2304}, {255, 1, 1, 1021}};
  for (const Case& c : cases) {
    const auto px = pattern(c.w, c.h);
    const auto png = encode_rgba(px, c.w, c.h);
    const auto blocks = stored_blocks(png);
    // Stops the test here on a wrong count, so back() below is not called on an empty list.
    ASSERT_EQ(blocks.size(), c.blocks) << c.w << "x" << c.h;
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
      EXPECT_EQ(blocks[i], (std::pair<std::uint8_t, std::uint16_t>{0, 65535}));
    EXPECT_EQ(blocks.back(), (std::pair<std::uint8_t, std::uint16_t>{1, c.last}));
    const std::size_t raw = std::size_t{c.w} * 4 * c.h + c.h;
    // The fixed 63 bytes are signature 8, IHDR 25, IDAT frame 12, zlib header 2, Adler-32 4 and
    // IEND 12; each stored block adds a 5-byte header.
    EXPECT_EQ(png.size(), raw + 5 * c.blocks + 63);
    const auto decoded = test::decode_png(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, px);
  }
}

TEST(Png, EmptyImageIsOneEmptyFinalBlock) {
  const auto png = encode_rgba({}, 3, 0);
  // With no rows there is still one block, marked final, with length 0 and complement FF FF; the
  // Adler-32 of no data is 1.
  const std::vector<std::uint8_t> z{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 1};
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin() + 41, png.begin() + 52), z);
}

TEST(Png, PngcheckAcceptsTheFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zuv-png-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "pattern.png";
  const auto png = encode_rgba(pattern(300, 240), 300, 240);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before pngcheck opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string cmd = "pngcheck -q '" + path.string() + "' >/dev/null 2>&1";
  // Only the exit status counts, so the test also fails where pngcheck is not installed.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuv::softrender::png
