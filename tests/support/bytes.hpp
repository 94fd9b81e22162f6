// Reading little-endian fields of written files in tests. GoogleTest-free.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuv::fixtures {

inline std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t o) {
  return std::uint32_t{b[o]} | std::uint32_t{b[o + 1]} << 8 | std::uint32_t{b[o + 2]} << 16 |
         std::uint32_t{b[o + 3]} << 24;
}
inline float f32_at(const std::vector<std::uint8_t>& b, std::size_t o) { return std::bit_cast<float>(u32_at(b, o)); }

}  // namespace zuv::fixtures
