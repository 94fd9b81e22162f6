// Planar predicates: axes, containment, areas, segment and ring intersection tests.
#include "kernel/geom/geom2d.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernel/base/error.hpp"

namespace zuv::kernel::geom2d {

namespace {
// Answers containment, area, contact and interior-point questions about rings of 3D points in one
// plane. Containment, area and the interior point project onto two axes from plane_axes, while
// contact tests stay in 3D: segments_intersect combines cross_z and on_segment, and
// polygon_is_simple and boundaries_contact build on it. Rings close implicitly, the last point
// joining the first. kEps bounds distances, but also the cross products in segments_intersect,
// where it stands for distance times segment length.
constexpr double kEps = tol::POINT_MERGE;

// The u-coordinates where the closed ring crosses the line v·x = h (half-open straddle test).
void scan_crossings(std::span<const Point3> ring, const Vec3& u, const Vec3& v, double h, std::vector<double>& out) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& pi = ring[i];
    const Point3& pj = ring[i == 0 ? n - 1 : i - 1];
    const double vi = v.dot(pi.to_vec()), vj = v.dot(pj.to_vec());
    // A height equal to h counts as below, so a ring passing through a vertex on the line gives
    // one crossing there, not two. It also makes vi and vj differ, so the division below is never
    // by zero.
    if ((h < vj) != (h < vi)) {
      const double ui = u.dot(pi.to_vec()), uj = u.dot(pj.to_vec());
      out.push_back(ui + (h - vi) * (uj - ui) / (vj - vi));
    }
  }
}
}  // namespace

// For the normal (0, 0, 1), u is (0, 1, 0) by LeastAxis, (1, 0, 0) by ProjectedX and (0, -1, 0) by
// CrossedX, so changing a caller's rule turns whatever it stored in the old axes.
std::pair<Vec3, Vec3> plane_axes(const Vec3& normal, BasisRule rule) {
  const Vec3& n = normal;
  switch (rule) {
    case BasisRule::ProjectedX: {
      const Vec3 r = std::abs(n.x) > 0.9 ? Vec3{0.0, 1.0, 0.0} : Vec3{1.0, 0.0, 0.0};
      const auto u = (r - n * r.dot(n)).normalized();
      ZUV_INVARIANT(u.has_value(), "reference axis not parallel to the plane normal");
      return {*u, n.cross(*u)};
    }
    case BasisRule::CrossedX: {
      const Vec3 h = std::fabs(n.x) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
      const Vec3 c = h.cross(n);
      const double len = c.length();
      ZUV_INVARIANT(len >= 1e-12, "helper axis not parallel to a unit normal");
      const Vec3 u = c / len;
      return {u, n.cross(u)};
    }
    case BasisRule::LeastAxis: break;
  }
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  Vec3 a;
  // The smallest component is at most 1/√3 of the length, so the cross product with that axis
  // keeps at least about 0.8 of it and fails to normalise just for a normal close to zero.
  if (ax <= ay && ax <= az) {
    a = {1, 0, 0};
  } else if (ay <= az) {
    a = {0, 1, 0};
  } else {
    a = {0, 0, 1};
  }
  const auto u = n.cross(a).normalized();
  ZUV_INVARIANT(u.has_value(), "plane_axes: normal is non-zero");
  const auto v = n.cross(*u).normalized();
  ZUV_INVARIANT(v.has_value(), "plane_axes: u is non-zero");
  return {*u, *v};
}

bool point_inside_polygon(const Point3& point, std::span<const Point3> ring, const Vec3& normal) {
  // Tested before plane_axes, whose invariant a zero normal would break.
  if (ring.empty()) return false;
  return point_inside_polygon(point, ring, plane_axes(normal));
}

bool point_inside_polygon(const Point3& point, std::span<const Point3> ring, const std::pair<Vec3, Vec3>& axes) {
  if (ring.empty()) return false;
  const auto& [u, v] = axes;
  // Coordinates relative to the ring's first point: the same test in exact arithmetic, and no
  // cancellation when the drawing lies far from the origin.
  const Point3& o = ring[0];
  const double h = v.dot(point - o);
  const double pu = u.dot(point - o);
  bool inside = false;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 pi = ring[i] - o;
    const Vec3 pj = ring[i == 0 ? n - 1 : i - 1] - o;
    const double vi = v.dot(pi), vj = v.dot(pj);
    if ((h < vj) != (h < vi)) {
      const double ui = u.dot(pi), uj = u.dot(pj);
      const double x = ui + (h - vi) * (uj - ui) / (vj - vi);
      // Counts the edges met on the way towards larger u. In a square from 0 to 2, the point (1,
      // 1) meets one edge, at 2, and is inside; (-1, 1) meets two and is outside.
      if (pu < x) inside = !inside;
    }
  }
  return inside;
}

double signed_area_on_plane(std::span<const Point3> ring, const Vec3& normal) {
  if (ring.empty()) return 0.0;
  return signed_area_on_plane(ring, plane_axes(normal));
}

double signed_area_on_plane(std::span<const Point3> ring, const std::pair<Vec3, Vec3>& axes) {
  if (ring.empty()) return 0.0;
  const auto& [u, v] = axes;
  double sum = 0.0;
  const std::size_t n = ring.size();
  // Relative to the first point (whose terms vanish): the same sum in exact arithmetic, but
  // products of small differences instead of cancelling products of large coordinates.
  const Point3& o = ring[0];
  // Sums a fan of triangles from o, each term twice a signed area: a unit square gives 1 + 1,
  // halved to 1. Fewer than three points give no term and so 0.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const Vec3 a = ring[i] - o, b = ring[i + 1] - o;
    sum += u.dot(a) * v.dot(b) - v.dot(a) * u.dot(b);
  }
  return 0.5 * sum;
}

double cross_z(const Point3& a, const Point3& b, const Point3& c) {
  const Vec3 cr = (b - a).cross(c - a);
  const double ax = std::fabs(cr.x), ay = std::fabs(cr.y), az = std::fabs(cr.z);
  // The component keeps its sign, which a length would lose. For coplanar points the products are
  // parallel to the normal, so in exact arithmetic segments_intersect can compare signs between
  // calls.
  if (az >= ax && az >= ay) return cr.z;
  if (ax <= ay) return cr.y;
  return cr.x;
}

bool on_segment(const Point3& a, const Point3& b, const Point3& p) {
  // std::fmin/fmax ignore a NaN operand, as the box test requires.
  auto within = [](double lo_a, double hi_b, double q) {
    return std::fmin(lo_a, hi_b) - kEps <= q && q <= std::fmax(lo_a, hi_b) + kEps;
  };
  // The box alone does not prove p is on the line: that of (0, 0, 0) and (2, 2, 0) also holds (2,
  // 0, 0). segments_intersect therefore asks only once cross_z is near zero.
  return within(a.x, b.x, p.x) && within(a.y, b.y, p.y) && within(a.z, b.z, p.z);
}

bool segments_intersect(const Point3& p1, const Point3& p2, const Point3& q1, const Point3& q2) {
  const double d1 = cross_z(q1, q2, p1), d2 = cross_z(q1, q2, p2);
  const double d3 = cross_z(p1, p2, q1), d4 = cross_z(p1, p2, q2);
  const bool straddle_q = (d1 > kEps && d2 < -kEps) || (d1 < -kEps && d2 > kEps);
  const bool straddle_p = (d3 > kEps && d4 < -kEps) || (d3 < -kEps && d4 > kEps);
  // A proper crossing: each segment has its ends on opposite sides of the other's line. The four
  // tests below catch an end lying on the other segment, which covers collinear overlap.
  if (straddle_q && straddle_p) return true;
  if (std::fabs(d1) <= kEps && on_segment(q1, q2, p1)) return true;
  if (std::fabs(d2) <= kEps && on_segment(q1, q2, p2)) return true;
  if (std::fabs(d3) <= kEps && on_segment(p1, p2, q1)) return true;
  if (std::fabs(d4) <= kEps && on_segment(p1, p2, q2)) return true;
  return false;
}

namespace {

// Rings this long go through the sweep below instead of the plain pair loop.
constexpr std::size_t kSweepMin = 48;

// A NaN coordinate would leave the sweep's sort without a consistent order, so such rings take the
// pair loop.
bool all_finite(std::span<const Point3> ring) {
  return std::all_of(ring.begin(), ring.end(), [](const Point3& p) { return p.is_finite(); });
}

// Edge i of a ring (from point i to i+1) with its bounding box grown well beyond the 1e-9 that
// `segments_intersect` allows, so two edges whose boxes miss cannot intersect or touch.
struct EdgeBox {
  double lo[3], hi[3];
  std::uint32_t ring;
  std::uint32_t index;
};

void add_edge_boxes(std::span<const Point3> ring, std::uint32_t which, std::vector<EdgeBox>& out) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = ring[i];
    const Point3& b = ring[(i + 1) % n];
    EdgeBox e{{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
              {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)},
              which,
              static_cast<std::uint32_t>(i)};
    for (int k = 0; k < 3; ++k) {
      // The pad grows with the coordinates, as their rounding does: 1e-7 near zero, about 0.1 at
      // 1e6.
      const double pad = 1e-7 * (1.0 + std::max(std::fabs(e.lo[k]), std::fabs(e.hi[k])));
      e.lo[k] -= pad;
      e.hi[k] += pad;
    }
    out.push_back(e);
  }
}

// Calls visit(a, b) for every pair of edges whose boxes overlap (sweep along x); stops and
// returns true as soon as visit does.
template <class Visit>
bool any_overlapping_pair(std::vector<EdgeBox>& edges, Visit&& visit) {
  std::sort(edges.begin(), edges.end(), [](const EdgeBox& a, const EdgeBox& b) { return a.lo[0] < b.lo[0]; });
  std::vector<const EdgeBox*> active;
  for (const EdgeBox& e : edges) {
    // Edges come in order of lo[0], so a box that ends before this one starts cannot meet a later
    // one either and is dropped for good.
    std::erase_if(active, [&](const EdgeBox* o) { return o->hi[0] < e.lo[0]; });
    for (const EdgeBox* o : active) {
      if (o->hi[1] < e.lo[1] || e.hi[1] < o->lo[1] || o->hi[2] < e.lo[2] || e.hi[2] < o->lo[2]) continue;
      if (visit(*o, e)) return true;
    }
    // Added after the loop, so no edge is paired with itself and a pair comes up once. The
    // pointers stay valid because edges is not changed after the sort.
    active.push_back(&e);
  }
  return false;
}

}  // namespace

bool polygon_is_simple(std::span<const Point3> ring) {
  const std::size_t n = ring.size();
  auto crossing = [&](std::size_t i, std::size_t j) {
    return segments_intersect(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n]);
  };
  if (n < kSweepMin || !all_finite(ring)) {
    for (std::size_t i = 0; i < n; ++i) {
      // Starts past the next edge, whose shared point would count as contact. A triangle thus has
      // no pair to test and passes as simple.
      for (std::size_t j = i + 2; j < n; ++j) {
        if (i == 0 && j == n - 1) continue;  // first and last edges share p0
        if (crossing(i, j)) return false;
      }
    }
    return true;
  }
  // The same pairs, skipping those whose boxes miss (they cannot meet).
  std::vector<EdgeBox> edges;
  add_edge_boxes(ring, 0, edges);
  return !any_overlapping_pair(edges, [&](const EdgeBox& a, const EdgeBox& b) {
    const std::size_t i = std::min(a.index, b.index), j = std::max(a.index, b.index);
    if (j == i + 1 || (i == 0 && j == n - 1)) return false;
    return crossing(i, j);
  });
}

bool boundaries_contact(std::span<const Point3> a, std::span<const Point3> b) {
  const std::size_t na = a.size(), nb = b.size();
  auto touch = [&](std::size_t i, std::size_t j) {
    return segments_intersect(a[i], a[(i + 1) % na], b[j], b[(j + 1) % nb]);
  };
  // An empty ring has no edges on either path and touches nothing. A ring lying wholly inside the
  // other, clear of its edges, also gives false.
  if (na + nb < kSweepMin || !all_finite(a) || !all_finite(b)) {
    for (std::size_t i = 0; i < na; ++i) {
      for (std::size_t j = 0; j < nb; ++j) {
        if (touch(i, j)) return true;
      }
    }
    return false;
  }
  std::vector<EdgeBox> edges;
  add_edge_boxes(a, 0, edges);
  add_edge_boxes(b, 1, edges);
  return any_overlapping_pair(edges, [&](const EdgeBox& x, const EdgeBox& y) {
    if (x.ring == y.ring) return false;
    return x.ring == 0 ? touch(x.index, y.index) : touch(y.index, x.index);
  });
}

bool point_near_segment(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 w = b - a;
  const double ww = w.length_squared();
  double t = 0.0;
  // A segment no longer than 1e-9 counts as the point a, which also avoids dividing by zero.
  if (ww > tol::POINT_MERGE_SQ) t = std::clamp((p - a).dot(w) / ww, 0.0, 1.0);
  return distance_squared(p, a + w * t) <= tol::POINT_MERGE_SQ;
}

std::optional<Point3> interior_point_of_loops(std::span<const Point3> outer, std::span<const std::vector<Point3>> holes,
                                              const Plane& plane) {
  if (outer.size() < 3) return std::nullopt;
  const auto [u, v] = plane_axes(plane.normal);
  const double h = plane.normal.dot(outer[0].to_vec());

  std::vector<double> heights;
  double lo = INFINITY, hi = -INFINITY;
  for (const Point3& p : outer) {
    const double y = v.dot(p.to_vec());
    lo = std::fmin(lo, y);
    hi = std::fmax(hi, y);
    heights.push_back(y);
  }
  for (const auto& ring : holes) {
    for (const Point3& p : ring) heights.push_back(v.dot(p.to_vec()));
  }
  std::sort(heights.begin(), heights.end(),
            [](double a, double b) { return std::isless(a, b) || (!std::isnan(a) && std::isnan(b)); });
  std::vector<double> kept;
  for (double y : heights) {
    if (kept.empty() || !(std::fabs(y - kept.back()) <= kEps)) kept.push_back(y);
  }
  if (kept.size() < 2) return std::nullopt;

  double best_gap = kEps;
  std::optional<double> c;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    const double a = std::fmax(kept[i], lo), b = std::fmin(kept[i + 1], hi);
    const double gap = b - a;
    if (gap > best_gap) {
      best_gap = gap;
      c = 0.5 * (a + b);
    }
  }
  if (!c) return std::nullopt;

  std::vector<double> xs;
  scan_crossings(outer, u, v, *c, xs);
  for (const auto& ring : holes) scan_crossings(ring, u, v, *c, xs);
  std::sort(xs.begin(), xs.end());
  double best_w = kEps;
  std::optional<double> m;
  // A closed ring crosses the line an even number of times, so the sorted crossings pair up as
  // pieces inside, with holes between pairs. This relies on holes that lie within outer and do not
  // overlap.
  for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
    const double w = xs[i + 1] - xs[i];
    if (w > best_w) {
      best_w = w;
      m = 0.5 * (xs[i] + xs[i + 1]);
    }
  }
  if (!m) return std::nullopt;
  // Needs a unit normal; the offset h comes from outer[0], not from plane.d.
  return Point3::from_vec(u * *m + v * *c + plane.normal * h);
}

}  // namespace zuv::kernel::geom2d
