// Reading the triangle soup of a binary or ASCII STL file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/geom/math.hpp"
#include "stl_import/stl_error.hpp"

namespace zuv::stl_import::parse {

/// The soup as read: three positions per triangle, never shared; triangle k is the positions
/// 3k, 3k+1, 3k+2 (the face lists are implied).
struct RawTriangles {
  std::vector<kernel::Point3> positions;

  [[nodiscard]] static RawTriangles with_capacity(std::size_t n);
  void push_triangle(const kernel::Point3& a, const kernel::Point3& b, const kernel::Point3& c);
  [[nodiscard]] std::size_t triangle_count() const { return positions.size() / 3; }
};

/// The little-endian 32-bit float at `offset`; none when any of its bytes lies outside.
[[nodiscard]] std::optional<float> read_f32_le(std::span<const std::uint8_t> bytes, std::size_t offset);

/// The first `count` binary records (50 bytes each from byte 84); the caller guarantees they
/// lie inside `bytes`. Normals and attribute counts are ignored; values are not checked.
[[nodiscard]] RawTriangles parse_binary(std::span<const std::uint8_t> bytes, std::size_t count);

/// ASCII STL: every "vertex" token followed by three numbers is a corner, every third corner
/// completes a triangle. Reading stops silently at the first malformed vertex. `Invalid` for
/// bytes that are not UTF-8 or text with no "solid", "facet" or "vertex" and no triangle; an
/// empty soup for text that has them but no triangle.
[[nodiscard]] std::expected<RawTriangles, StlError> parse_ascii_or_fail(std::span<const std::uint8_t> bytes);

/// Whether the bytes are valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace zuv::stl_import::parse
