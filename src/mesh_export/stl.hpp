// Binary STL writer (millimetres).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zuv::mesh_export {

/// The 80-byte header: "Zuv 1.0.0 binary STL, millimeters", each byte masked to 7 bits, zero padded.
std::string stl_header_text();

/// Binary STL of `triangles` (nine coordinates each, metres): coordinates are scaled to
/// millimetres; a triangle whose (b − a) × (c − a) has squared length ≤ 1e-12 mm⁴ is dropped;
/// the others get the unit normal of that cross product.
std::vector<std::uint8_t> write_stl(std::span<const double> triangles);

}  // namespace zuv::mesh_export
