// The total orders of numbers, points and rings that canonical forms are written in.
#include "kernel/geom/point_order.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace zuv::kernel {

namespace {

std::int64_t total_key(double v) {
  const auto k = std::bit_cast<std::int64_t>(v);
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

}  // namespace

std::strong_ordering total_cmp(double a, double b) { return total_key(a) <=> total_key(b); }

std::strong_ordering pos_cmp(const Point3& a, const Point3& b) {
  if (auto c = total_cmp(a.x, b.x); c != 0) return c;
  if (auto c = total_cmp(a.y, b.y); c != 0) return c;
  return total_cmp(a.z, b.z);
}

std::strong_ordering ring_cmp(std::span<const Point3> a, std::span<const Point3> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = pos_cmp(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::size_t canonical_rotation(std::span<const Point3> ring) {
  // Two candidate starts i < j (or j < i) and a matched length k: whichever candidate loses at the
  // first difference cannot start a least rotation, nor can any start inside its matched run.
  const std::size_t n = ring.size();
  if (n < 2) return 0;
  std::size_t i = 0, j = 1, k = 0;
  while (i < n && j < n && k < n) {
    const auto c = pos_cmp(ring[(i + k) % n], ring[(j + k) % n]);
    if (c == 0) {
      ++k;
      continue;
    }
    if (c > 0)
      i += k + 1;
    else
      j += k + 1;
    if (i == j) ++j;
    k = 0;
  }
  return std::min(i, j);
}

}  // namespace zuv::kernel
