// Plain decimal number texts of the mesh formats: shortest round-trip digits, never an exponent.
#pragma once

#include <cstdint>
#include <string>

namespace zuv::mesh_export {

/// Appends the shortest positional decimal that reads back to the same 64-bit value: no
/// exponent, no fraction for whole values (1 -> "1", 0.25 -> "0.25", 1e-6 -> "0.000001"); a
/// zero of either sign is "0". `v` must be finite.
void append_decimal(std::string& out, double v);

/// The same for a 32-bit float: the fewest digits that read back to the same 32-bit value.
void append_decimal(std::string& out, float v);

/// Appends an unsigned integer in decimal.
void append_uint(std::string& out, std::uint64_t v);

}  // namespace zuv::mesh_export
