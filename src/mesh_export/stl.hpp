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
/// millimetres; a triangle two of whose corners are one point as written (32-bit floats) is
/// dropped, and so is one whose area is not a number. The others are kept, so triangles that
/// meet edge to edge still do in the file; each gets the unit normal of (b − a) × (c − a), or a
/// zero normal when that product is zero.
std::vector<std::uint8_t> write_stl(std::span<const double> triangles);

}  // namespace zuv::mesh_export
