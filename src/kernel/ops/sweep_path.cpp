// Follow-me path preparation: open paths reversed or slid onto the profile plane, closed paths
// cut open at an anchor.
#include "kernel/ops/sweep_path.hpp"

#include <algorithm>
#include <cmath>

namespace zuv::kernel {

namespace {

using Result = std::expected<PreparedPath, FollowMeError>;

// The direction an open path's end leaves the profile plane with, when it is perpendicular.
std::optional<Vec3> usable_end(const Plane& plane, const Point3& q, const Vec3& chord,
                               const std::optional<CurveGeom>& circle) {
  // On an arc the leaving direction is the tangent at q, found by removing the chord's radial
  // part. With the centre at (0,0), q at (1,0) and chord (-0.71,0.71), the radial part (-0.71,0)
  // drops out and leaves (0,1).
  Vec3 dir = chord;
  if (circle) {
    const auto r = unit(q - circle->center);
    if (!r) return std::nullopt;
    const auto t = unit(chord - *r * chord.dot(*r));
    if (!t) return std::nullopt;
    dir = *t;
  }
  // The absolute value accepts either side of the plane, and the negated comparison also rejects
  // NaN. Callers may divide by this dot product afterwards.
  if (!(std::fabs(plane.normal.dot(dir)) >= tol::PARALLEL)) return std::nullopt;
  return dir;
}

// For open paths only: circle i belongs to the segment from point i to point i + 1, with one
// circle fewer than points, so reversing both lists keeps them matched.
void reverse_open(PreparedPath& p) {
  std::reverse(p.points.begin(), p.points.end());
  std::reverse(p.circles.begin(), p.circles.end());
}

// Needs at least two points. An open path has a single candidate placement, so any retry fails.
Result prepare_open(const Plane& plane, std::span<const Point3> points, const PathCircles& circles,
                    std::size_t attempt) {
  if (attempt != 0) return std::unexpected(FollowMeError::PathDetachedFromProfile);
  const std::size_t n = points.size();
  const auto first = unit(points[1] - points[0]);
  const auto last = unit(points[n - 1] - points[n - 2]);
  if (!first || !last) return std::unexpected(FollowMeError::PathSegmentTooShort);

  PreparedPath out{{points.begin(), points.end()}, {}, false, false};
  for (std::size_t i = 0; i + 1 < n; ++i) out.circles.push_back(path_circle(circles, i));

  const auto start_dir = usable_end(plane, points[0], *first, out.circles.front());
  const auto end_dir = usable_end(plane, points[n - 1], *last, out.circles.back());
  const double s0 = plane.signed_distance(points[0]);
  const double s1 = plane.signed_distance(points[n - 1]);
  // An end already in the plane wins without moving the path, the start before the end. The result
  // begins at the profile, hence the reversal when the end is chosen.
  if (std::fabs(s0) <= tol::POINT_MERGE && start_dir) return out;
  if (std::fabs(s1) <= tol::POINT_MERGE && end_dir) {
    reverse_open(out);
    return out;
  }
  if (!start_dir && !end_dir) return std::unexpected(FollowMeError::ProfileNotPerpendicular);
  // Otherwise the nearer usable end is taken, the start on a tie. After the check above, use_end
  // implies that end_dir is set.
  const bool use_end = !start_dir || (end_dir && std::fabs(s1) < std::fabs(s0));
  const Vec3 dir = use_end ? *end_dir : *start_dir;
  const double s = use_end ? s1 : s0;
  // Slides along the end's own direction until its distance is zero: with s = 5 and dir · normal =
  // -1 the shift is 5 * dir, which changes the distance by -5.
  const Vec3 shift = dir * (-s / dir.dot(plane.normal));
  for (Point3& p : out.points) p += shift;
  // The centres move with the points, or the arcs would no longer lie on their circles.
  for (auto& c : out.circles)
    if (c) c->center += shift;
  if (use_end) reverse_open(out);
  return out;
}

enum class AnchorKind { Crossing, ArcVertex, LineVertex };

// A place where the closed path can be cut open, because it passes through the profile plane
// perpendicularly there.
struct PathAnchor {
  AnchorKind kind;
  std::size_t index;  // segment of a crossing, vertex otherwise
  Point3 key;
  // Read only for LineVertex: false when the perpendicular segment ends at the vertex, so the loop
  // is walked backwards to leave along it.
  bool forward = true;
};

Result prepare_closed(const Plane& plane, std::span<const Point3> outer, std::span<const Point3> p,
                      const PathCircles& circles, std::size_t attempt) {
  const std::size_t n = p.size();
  const Vec3 nrm = plane.normal;
  std::vector<PathAnchor> anchors;
  // Whether some segment is perpendicular to the plane, even if it never reaches it; this only
  // selects the error below.
  bool faced = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t next = (i + 1) % n;
    const auto d = unit(p[next] - p[i]);
    if (!d) return std::unexpected(FollowMeError::PathSegmentTooShort);
    const double s0 = plane.signed_distance(p[i]);
    const double s1 = plane.signed_distance(p[next]);
    // Valid only when the distances differ: s0 = 2 and s1 = -6 give a quarter of the way. On an
    // arc the point lies on the chord, not on the circle.
    const auto crossing = [&] { return p[i] + (p[next] - p[i]) * (s0 / (s0 - s1)); };
    if (const auto c = path_circle(circles, i)) {
      // The circle's axis. A circle meets the plane at right angles when its axis is parallel to
      // the plane and its centre lies in it.
      const auto a = unit(d->cross(p[i] - c->center));
      if (!a) continue;
      if (!(std::fabs(a->dot(nrm)) <= tol::POINT_MERGE) ||
          !(std::fabs(plane.signed_distance(c->center)) <= tol::POINT_MERGE))
        continue;
      faced = true;
      if (std::fabs(s0) <= tol::POINT_MERGE) {
        const std::size_t prev = (i + n - 1) % n;
        if (!same_circle(path_circle(circles, prev), c)) continue;
        const auto u = unit(p[i] - p[prev]);
        if (!u) return std::unexpected(FollowMeError::PathSegmentTooShort);
        // The sum of the two neighbouring unit chords stands in for the tangent at their shared
        // vertex.
        const auto b = unit(*u + *d);
        if (b && std::fabs(b->dot(nrm)) >= tol::PARALLEL) anchors.push_back({AnchorKind::ArcVertex, i, p[i]});
      } else if (std::fabs(s1) <= tol::POINT_MERGE) {
        // The next segment judges that vertex.
      } else if (s0 * s1 < 0.0) {
        anchors.push_back({AnchorKind::Crossing, i, crossing()});
      }
    } else {
      if (!(std::fabs(d->dot(nrm)) >= tol::PARALLEL)) continue;
      faced = true;
      if (std::fabs(s0) <= tol::POINT_MERGE)
        anchors.push_back({AnchorKind::LineVertex, i, p[i], true});
      else if (std::fabs(s1) <= tol::POINT_MERGE)
        anchors.push_back({AnchorKind::LineVertex, next, p[next], false});
      else if (s0 * s1 <= 0.0)
        anchors.push_back({AnchorKind::Crossing, i, crossing()});
    }
  }

  const Point3 c = centroid_of(outer);
  std::vector<double> dist;
  dist.reserve(anchors.size());
  for (const PathAnchor& a : anchors) dist.push_back(distance_squared(a.key, c));
  std::vector<std::size_t> order(anchors.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Nearest to the profile's centroid first, so each higher attempt tries the next anchor. Two
  // straight segments meeting at one vertex can add it twice; the stable sort keeps those in
  // discovery order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    if (dist[x] != dist[y]) return dist[x] < dist[y];
    return anchors[x].index < anchors[y].index;
  });
  if (attempt >= order.size())
    return std::unexpected(attempt == 0 && !faced ? FollowMeError::ProfileNotPerpendicular
                                                  : FollowMeError::PathDetachedFromProfile);
  const PathAnchor& a = anchors[order[attempt]];
  const std::size_t e = a.index;
  const auto at = [&](std::size_t k) { return p[(e + k) % n]; };
  const auto circle_at = [&](std::size_t k) { return path_circle(circles, (e + k) % n); };

  PreparedPath out;
  out.closed = true;
  switch (a.kind) {
    case AnchorKind::Crossing:
      // The cut segment is split in two, so its circle appears first and last. Closed results hold
      // one circle per point, the last for the segment back to the first point.
      out.points.push_back(a.key);
      for (std::size_t k = 1; k <= n; ++k) out.points.push_back(at(k));
      for (std::size_t k = 0; k < n; ++k) out.circles.push_back(circle_at(k));
      out.circles.push_back(circle_at(0));
      break;
    case AnchorKind::ArcVertex:
      for (std::size_t k = 0; k < n; ++k) {
        out.points.push_back(at(k));
        out.circles.push_back(circle_at(k));
      }
      break;
    case AnchorKind::LineVertex:
      // The start vertex is repeated at the end, and the empty circle added below stands for the
      // zero-length closing segment.
      out.seamed = true;
      if (a.forward) {
        for (std::size_t k = 0; k <= n; ++k) out.points.push_back(at(k));
        for (std::size_t k = 0; k < n; ++k) out.circles.push_back(circle_at(k));
      } else {
        for (std::size_t k = 0; k <= n; ++k) out.points.push_back(p[(e + n * 2 - k) % n]);
        for (std::size_t k = 1; k <= n; ++k) out.circles.push_back(path_circle(circles, (e + n * 2 - k) % n));
      }
      out.circles.push_back(std::nullopt);
      return out;
  }
  // Makes the path leave towards the normal's side. The first point stays put: A B C D with
  // circles AB BC CD DA becomes A D C B with DA CD BC AB.
  if ((out.points[1] - out.points[0]).dot(nrm) < 0.0) {
    std::reverse(out.points.begin() + 1, out.points.end());
    std::reverse(out.circles.begin(), out.circles.end());
  }
  return out;
}

}  // namespace

// The plain average of the points, not weighted by area, so closely spaced points pull it towards
// them.
Point3 centroid_of(std::span<const Point3> points) {
  Vec3 sum;
  for (const Point3& q : points) sum += q.to_vec();
  if (points.empty()) return Point3::origin();
  return Point3::from_vec(sum / static_cast<double>(points.size()));
}

std::expected<PreparedPath, FollowMeError> prepare_sweep_path(const Plane& plane, std::span<const Point3> outer,
                                                              std::span<const Point3> points, bool closed,
                                                              const PathCircles& circles, std::size_t attempt) {
  if (closed) return prepare_closed(plane, outer, points, circles, attempt);
  return prepare_open(plane, points, circles, attempt);
}

}  // namespace zuv::kernel
