// Plane geometry helpers of the command layer.
#include "api/geom.hpp"

#include <cmath>

namespace zuv::api::geom {

namespace {
// Used as an absolute bound, on an area in face_centroid and on a squared length in
// point_segment_distance.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr double kThird = 0.3333333333333333;
}  // namespace

// Solves normal · (origin + t * direction) = d. From (0,0,5) along (0,0,-1) to the plane z = 1, t
// is (1 - 5) / -1 = 4. `t` counts lengths of `direction`, which is not normalised. A nearly
// parallel ray or a plane behind the origin gives none.
std::optional<double> ray_plane_t(const Point3& origin, const Vec3& direction, const Plane& plane) {
  const double denom = plane.normal.dot(direction);
  if (std::abs(denom) < 1e-15) return std::nullopt;
  const double t = (plane.d - plane.normal.dot(origin.to_vec())) / denom;
  if (t >= 0.0) return t;
  return std::nullopt;
}

// Half the sum of cross products of neighbouring points: its length is the area of a flat ring and
// its direction follows the winding. An empty ring gives zero.
Vec3 area_vector(std::span<const Point3> ring) {
  double x = 0.0, y = 0.0, z = 0.0;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = ring[i];
    const Point3& b = ring[(i + 1) % n];
    x += a.y * b.z - a.z * b.y;
    y += a.z * b.x - a.x * b.z;
    z += a.x * b.y - a.y * b.x;
  }
  return Vec3{x * 0.5, y * 0.5, z * 0.5};
}

Point3 face_centroid(std::span<const Point3> outer, std::span<const Ring> holes) {
  const Vec3 a = area_vector(outer);
  const double len2 = a.length_squared();
  const Vec3 ref = len2 > 0.0 ? a / std::sqrt(len2) : Vec3{0.0, 0.0, 1.0};

  double total = 0.0;
  Vec3 weighted{};
  // Splits a ring into triangles from its first point and weights each centre by signed area, so
  // triangles outside a concave ring cancel out. A hole is subtracted only if it winds the same
  // way as the outer ring.
  const auto fan = [&](std::span<const Point3> ring, double sign) {
    if (ring.size() < 3) return;
    const Point3& p0 = ring[0];
    for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
      const Point3& p1 = ring[i];
      const Point3& p2 = ring[i + 1];
      const double area = sign * ((p1 - p0).cross(p2 - p0).dot(ref)) * 0.5;
      total += area;
      const Vec3 centre{(p0.x + p1.x + p2.x) * kThird, (p0.y + p1.y + p2.y) * kThird, (p0.z + p1.z + p2.z) * kThird};
      weighted += centre * area;
    }
  };
  fan(outer, 1.0);
  for (const Ring& h : holes) fan(h, -1.0);

  // With almost no area the division would blow up, so the mean of the outer points is used; an
  // empty ring gives the origin.
  if (std::abs(total) < kEpsilon) {
    Vec3 sum{};
    for (const Point3& p : outer) sum += p.to_vec();
    const double count = outer.size() < 2 ? 1.0 : static_cast<double>(outer.size());
    return Point3::from_vec(sum / count);
  }
  return Point3::from_vec(weighted * (1.0 / total));
}

// Even-odd test after dropping the normal's largest coordinate, which keeps the projection from
// collapsing. Whether `p` lies in the plane is not checked.
bool ring_contains(std::span<const Point3> ring, const Vec3& normal, const Point3& p) {
  if (ring.size() < 3) return false;
  const double ax = std::abs(normal.x), ay = std::abs(normal.y), az = std::abs(normal.z);
  // Which two coordinates to keep; ties drop z before y before x.
  const auto uv = [&](const Point3& q) -> std::pair<double, double> {
    if (az >= ax && az >= ay) return {q.x, q.y};
    if (ay >= ax) return {q.x, q.z};
    return {q.y, q.z};
  };
  const auto [u, v] = uv(p);
  bool inside = false;
  std::size_t j = ring.size() - 1;
  for (std::size_t i = 0; i < ring.size(); j = i++) {
    const auto [ui, vi] = uv(ring[i]);
    const auto [uj, vj] = uv(ring[j]);
    // The strict comparison on both ends counts a shared vertex once and skips edges of constant
    // v, so vj - vi is never zero here.
    if ((vi > v) != (vj > v) && u < ui + (v - vi) * (uj - ui) / (vj - vi)) inside = !inside;
  }
  return inside;
}

bool face_contains(std::span<const Point3> outer, std::span<const Ring> holes, const Vec3& normal, const Point3& p) {
  if (!ring_contains(outer, normal, p)) return false;
  for (const Ring& h : holes)
    if (ring_contains(h, normal, p)) return false;
  return true;
}

double point_segment_distance(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 ab = b - a;
  const double len2 = ab.length_squared();
  // Segments shorter than about 1.5e-8 are treated as the point `a`, avoiding a division by almost
  // zero.
  if (len2 <= kEpsilon) return distance(p, a);
  double t = (p - a).dot(ab) / len2;
  // Clamping keeps the nearest point on the segment: for a = (0,0,0), b = (4,0,0), p = (7,4,0), t
  // = 28 / 16 = 1.75 becomes 1 and the distance is 5.
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  return distance(p, a + ab * t);
}

}  // namespace zuv::api::geom
