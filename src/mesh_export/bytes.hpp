// Little-endian byte output shared by the binary writers.
#pragma once
#include <cstdint>
#include <vector>

namespace zuv::mesh_export {

/// Appends `v` as four little-endian bytes.
inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace zuv::mesh_export
