// The total orders of numbers, points and rings that canonical forms are written in.
#pragma once

#include <compare>
#include <cstddef>
#include <span>

#include "kernel/geom/math.hpp"

namespace zuv::kernel {

/// IEEE 754 total order of two doubles (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
[[nodiscard]] std::strong_ordering total_cmp(double a, double b);
/// x, then y, then z in total order.
[[nodiscard]] std::strong_ordering pos_cmp(const Point3& a, const Point3& b);
/// Element by element with `pos_cmp`; a proper prefix comes first.
[[nodiscard]] std::strong_ordering ring_cmp(std::span<const Point3> a, std::span<const Point3> b);
/// Start index of the least rotation of `ring` under `pos_cmp`, the earliest one among equal
/// rotations. Linear time (two-pointer minimal-rotation scan).
[[nodiscard]] std::size_t canonical_rotation(std::span<const Point3> ring);

}  // namespace zuv::kernel
