// Ring offsetting: moved edges, corners re-formed by intersecting neighbours, arc vertices that
// a new corner overruns trimmed away.
#include "kernel/geom/offset.hpp"

#include <cmath>
#include <numbers>
#include <utility>

#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel::offset {
namespace {

using Result = std::expected<Point3, OffsetError>;

// Moves a closed ring sideways in stages that feed one another. offset_loop turns each edge into a
// Prim, finds each vertex's image from the two Prims that meet there, lets trim_arc_runs mark
// vertices to drop, then pairs the remaining points with their curves. Edge i leaves vertex i, so
// vertex i lies between prims i-1 and i. Intersections are solved in 2D through Axes and lifted
// back. A failure in any stage ends the whole offset.
constexpr double kTooSmall = 1e-9;
constexpr double kShortEdge = 1e-12;
// Squared, so it stands for a distance of 1e-9.
constexpr double kSamePointSq = 1e-18;
constexpr double kParallel = 1e-9;
// A sharp corner's image may run out at most this many distances from its vertex.
constexpr double kCornerRunOut = 20.0;

struct P2 {
  double x = 0.0;
  double y = 0.0;
};
P2 sub(P2 a, P2 b) { return {a.x - b.x, a.y - b.y}; }
double cross2(P2 a, P2 b) { return a.x * b.y - a.y * b.x; }
double dot2(P2 a, P2 b) { return a.x * b.x + a.y * b.y; }
double dist2_sq(P2 a, P2 b) { return dot2(sub(a, b), sub(a, b)); }

/// The ring's plane coordinates.
struct Axes {
  Vec3 u;
  Vec3 v;
  [[nodiscard]] P2 point(const Point3& p) const { return {u.dot(p.to_vec()), v.dot(p.to_vec())}; }
  [[nodiscard]] P2 dir(const Vec3& d) const { return {u.dot(d), v.dot(d)}; }
  /// The 2D point back in the plane through `through` parallel to the ring's plane.
  [[nodiscard]] Point3 lift(P2 q, const Point3& through) const {
    const P2 t = point(through);
    return through + u * (q.x - t.x) + v * (q.y - t.y);
  }
};

/// Angle in [0, 2π).
double wrap_angle(double a) {
  constexpr double two_pi = 2.0 * std::numbers::pi;
  double w = std::fmod(a, two_pi);
  if (w < 0.0) w += two_pi;
  return w;
}

std::expected<Prim, OffsetError> edge_prim(const Point3& a, const Point3& b, const std::optional<CurveGeom>& claim,
                                           const Vec3& normal, double distance) {
  const Vec3 w = b - a;
  const double len = w.length();
  // The negated comparison refuses a NaN length as well.
  if (!(len >= kShortEdge)) return std::unexpected(OffsetError::Collapsed);
  const Vec3 u = w / len;
  // Points right of travel: u = (1,0,0) with normal (0,0,1) gives (0,-1,0).
  const Vec3 s = u.cross(normal);
  if (!claim) return SegmentPrim{a + s * distance, u};
  const Point3 mid = a + w * 0.5;
  // The chord's midpoint shows which side the centre is on. On a diameter the two coincide and no
  // side can be told, so the edge is refused.
  const Vec3 from_center = mid - claim->center;
  if (!(from_center.length() > kTooSmall)) return std::unexpected(OffsetError::Collapsed);
  // The centre on the inner side: the arc moves away from it and grows.
  const double radius = from_center.dot(s) >= 0.0 ? claim->radius + distance : claim->radius - distance;
  // With centre (0,0), radius 5, normal +z and a chord from (3,-4) to (3,4), distance 1 gives
  // radius 6; the same chord walked backwards gives 4.
  if (!std::isfinite(radius) || !(radius > kTooSmall)) return std::unexpected(OffsetError::Collapsed);
  return ArcPrim{claim->center, radius};
}

/// The two candidate corners of two prims, the tie-break winner second.
std::expected<std::pair<P2, P2>, OffsetError> corner_candidates(const Prim& prev, const Prim& next, const Axes& ax) {
  const auto* s1 = std::get_if<SegmentPrim>(&prev);
  const auto* s2 = std::get_if<SegmentPrim>(&next);
  if (s1 != nullptr && s2 != nullptr) {
    const P2 q1 = ax.point(s1->point);
    const P2 d1 = ax.dir(s1->direction);
    const P2 q2 = ax.point(s2->point);
    const P2 d2 = ax.dir(s2->direction);
    const double c = cross2(d1, d2);
    if (!(std::abs(c) > kParallel)) return std::unexpected(OffsetError::Collapsed);
    const double t = cross2(sub(q2, q1), d2) / c;
    const P2 p{q1.x + t * d1.x, q1.y + t * d1.y};
    return std::pair{p, p};
  }
  if (s1 == nullptr && s2 == nullptr) {
    const auto& a1 = std::get<ArcPrim>(prev);
    const auto& a2 = std::get<ArcPrim>(next);
    const P2 c1 = ax.point(a1.center);
    const P2 c2 = ax.point(a2.center);
    const double d_sq = dist2_sq(c1, c2);
    if (!(d_sq > kSamePointSq)) return std::unexpected(OffsetError::Collapsed);
    const double d = std::sqrt(d_sq);
    // Signed distance from c1 along the line of centres to the common chord; h is half that chord.
    // Radii of 5 with centres 6 apart give a = 3 and h = 4.
    const double a = (a1.radius * a1.radius - a2.radius * a2.radius + d_sq) / (2.0 * d);
    const double h_sq = a1.radius * a1.radius - a * a;
    if (!(h_sq >= 0.0)) return std::unexpected(OffsetError::Collapsed);
    const double h = std::sqrt(h_sq);
    const P2 e{(c2.x - c1.x) / d, (c2.y - c1.y) / d};
    const P2 base{c1.x + a * e.x, c1.y + a * e.y};
    const P2 left{base.x - h * e.y, base.y + h * e.x};
    const P2 right{base.x + h * e.y, base.y - h * e.x};
    return std::pair{right, left};
  }
  const SegmentPrim& seg = s1 != nullptr ? *s1 : *s2;
  const ArcPrim& arc = s1 != nullptr ? std::get<ArcPrim>(next) : std::get<ArcPrim>(prev);
  const P2 q = ax.point(seg.point);
  const P2 dir = ax.dir(seg.direction);
  const double dd = dot2(dir, dir);
  const P2 f = sub(q, ax.point(arc.center));
  const double b = dot2(f, dir) / dd;
  // Discriminant of |f + t·dir|² = r² divided by dd; negative when the line misses the circle. For
  // f = (0,3), dir = (1,0) and radius 5 it is 16, so t is 4 or -4.
  const double disc = b * b - (dot2(f, f) - arc.radius * arc.radius) / dd;
  if (!(disc >= 0.0)) return std::unexpected(OffsetError::Collapsed);
  const double root = std::sqrt(disc);
  const double t_small = -b - root;
  const double t_large = -b + root;
  return std::pair{P2{q.x + t_large * dir.x, q.y + t_large * dir.y}, P2{q.x + t_small * dir.x, q.y + t_small * dir.y}};
}

Result corner_image(const Point3& p, const Prim& prev, const Prim& next, const Vec3& normal, double distance,
                    const Axes& ax) {
  auto a = vertex_image(p, prev, normal, distance);
  if (!a) return a;
  auto b = vertex_image(p, next, normal, distance);
  if (!b) return b;
  Point3 image = *a;
  // Facets of one arc and collinear segments agree on the image. They must skip the intersection,
  // which refuses parallel lines and concentric circles.
  if (!(distance_squared(*a, *b) <= kSamePointSq)) {
    auto cands = corner_candidates(prev, next, ax);
    if (!cands) return std::unexpected(cands.error());
    const P2 at = ax.point(p);
    // The crossing nearer the original vertex becomes the corner; the strict comparison gives ties
    // to the second.
    const P2 pick = dist2_sq(cands->first, at) < dist2_sq(cands->second, at) ? cands->first : cands->second;
    image = ax.lift(pick, p);
  }
  // Squaring removes the sign of distance. Between two straight edges the image lies |distance| /
  // sin(half their angle) away, so corners sharper than about 5.7 degrees are refused.
  if (!(distance_squared(image, p) <= std::pow(kCornerRunOut * distance, 2))) {
    return std::unexpected(OffsetError::Collapsed);
  }
  return image;
}

/// Marks the interior vertices of arc runs that the corners at the run's ends overran.
void trim_arc_runs(std::span<const Point3> ring, const std::vector<Prim>& prims, const std::vector<Point3>& images,
                   const Axes& ax, std::vector<bool>& dropped) {
  const std::size_t n = ring.size();
  // Starts where two neighbouring edges differ, so a run crossing the end of the array is not
  // split.
  std::size_t start = 0;
  while (start < n && prims[start] == prims[(start + n - 1) % n]) ++start;
  if (start == n) return;  // one full faceted circle stays whole
  std::size_t done = 0;
  while (done < n) {
    const std::size_t w = (start + done) % n;
    std::size_t k = 1;
    while (done + k < n && prims[(w + k) % n] == prims[w]) ++k;
    done += k;
    const auto* arc = std::get_if<ArcPrim>(&prims[w]);
    if (arc == nullptr || k < 2) continue;
    const P2 c = ax.point(arc->center);
    auto angle = [&](const Point3& q) {
      const P2 d = sub(ax.point(q), c);
      return std::atan2(d.y, d.x);
    };
    // The direction comes from the input ring, because the images at the run's ends may already be
    // out of order.
    const bool ccw = wrap_angle(angle(ring[(w + 1) % n]) - angle(ring[w])) <= std::numbers::pi;
    const double start_angle = angle(images[w]);
    auto swept = [&](const Point3& q) {
      const double diff = angle(q) - start_angle;
      return wrap_angle(ccw ? diff : -diff);
    };
    // Angles are swept from the start corner's image in the run's direction. With corners at 35°
    // and 80° of a counter-clockwise run, total is 45°: a vertex at 60° sweeps 25° and stays, one
    // at 30° wraps to 355° and is dropped.
    const double total = swept(images[(w + k) % n]);
    for (std::size_t j = 1; j < k; ++j) {
      const double a = swept(images[(w + j) % n]);
      if (a <= 0.0 || a >= total) dropped[(w + j) % n] = true;
    }
  }
}

}  // namespace

Result vertex_image(const Point3& point, const Prim& prim, const Vec3& normal, double distance) {
  if (const auto* seg = std::get_if<SegmentPrim>(&prim)) return point + seg->direction.cross(normal) * distance;
  const auto& arc = std::get<ArcPrim>(prim);
  const Vec3 radial = point - arc.center;
  const double len = radial.length();
  if (!(len >= kShortEdge)) return std::unexpected(OffsetError::Collapsed);
  return arc.center + radial * (arc.radius / len);
}

std::expected<OffsetLoop, OffsetError> offset_loop(std::span<const Point3> ring,
                                                   std::span<const std::optional<CurveGeom>> curves, const Vec3& normal,
                                                   double distance) {
  if (!std::isfinite(distance) || !(std::abs(distance) > kTooSmall)) return std::unexpected(OffsetError::TooSmall);
  const std::size_t n = ring.size();
  if (n <= 2) return std::unexpected(OffsetError::Collapsed);
  ZUV_INVARIANT(curves.size() >= n, "offset ring has fewer curve claims than edges");

  std::vector<Prim> prims;
  prims.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto prim = edge_prim(ring[i], ring[(i + 1) % n], curves[i], normal, distance);
    if (!prim) return std::unexpected(prim.error());
    prims.push_back(*prim);
  }

  const auto [u, v] = geom2d::plane_axes(normal);
  const Axes ax{u, v};
  std::vector<Point3> images;
  images.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto image = corner_image(ring[i], prims[(i + n - 1) % n], prims[i], normal, distance, ax);
    if (!image) return std::unexpected(image.error());
    images.push_back(*image);
  }

  std::vector<bool> dropped(n, false);
  trim_arc_runs(ring, prims, images, ax, dropped);

  OffsetLoop out;
  std::vector<const Prim*> kept_prims;
  for (std::size_t i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    out.points.push_back(images[i]);
    // Dropped vertices lie inside a run of equal prims, so the last kept vertex's prim also
    // describes the edge that bridges the gap.
    kept_prims.push_back(&prims[i]);
  }
  const std::size_t m = out.points.size();
  if (m < 3) return std::unexpected(OffsetError::Collapsed);
  out.curves.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    // A counter-clockwise 10 by 10 square offset by -6 sends its bottom edge from (6,6) to (4,6);
    // against direction (1,0) the dot product is -2, so it is refused.
    if (const auto* seg = std::get_if<SegmentPrim>(kept_prims[i])) {
      // The moved edge must still run its own way; otherwise the offset turned it inside out.
      if (!((out.points[(i + 1) % m] - out.points[i]).dot(seg->direction) > 0.0)) {
        return std::unexpected(OffsetError::Collapsed);
      }
      out.curves.emplace_back();
    } else {
      const auto& arc = std::get<ArcPrim>(*kept_prims[i]);
      out.curves.push_back(CurveGeom{arc.center, arc.radius});
    }
  }
  return out;
}

}  // namespace zuv::kernel::offset
