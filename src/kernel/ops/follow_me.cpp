// One follow-me attempt (stations, sections, checks, faces), the retry loop over anchors, and
// standing a badly placed profile up on its path.
#include "kernel/ops/follow_me.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "kernel/ops/revolve.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/ops/sweep_guard.hpp"

namespace zuv::kernel {

namespace {

// Sweeps a planar profile along a path of straight segments and returns a checked solid or a
// FollowMeError. from_follow_me picks the coordinate frame, follow_me_here runs attempt_loop and,
// if the profile is not perpendicular, stands it up and runs the loop once more. Each attempt goes
// through from_follow_me_impl: prepare the path, carry the profile from plane to plane as
// stations, check closure and folds, number the vertices, build caps and walls, then assemble and
// test the object. The steps share index conventions: station j and profile point k address a
// vertex, and the soft pairs hold vertex numbers, so ordering must stay the same from
// section_layout to mark_soft_edges. Which error a step returns matters, because it decides
// whether another anchor, a stood-up profile or nothing is tried next.
template <class T>
using Result = std::expected<T, FollowMeError>;
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// Sharper turns than this cosine of the half turn (about 165.64 degrees) are refused.
constexpr double kMitreLimit = 0.125;
constexpr std::size_t kMaxAttempts = 64;

// One profile edge swept into walls: its ends in the section list and its circle, if any.
struct WallEdge {
  // Both ends are indices into SectionLayout::points, so they serve for every station's section as
  // well as for the profile.
  std::size_t from = 0;
  std::size_t to = 0;
  std::optional<std::size_t> centre;  // index of the carried arc centre in each section
  double radius = 0.0;
  bool smooth_joint = false;  // the `to` end lies inside one swept profile arc
};

// The section point list (profile points, then arc centres) and the wall edges.
struct SectionLayout {
  std::vector<Point3> points;
  std::size_t profile_points = 0;  // np
  std::size_t outer_points = 0;
  std::vector<std::pair<std::size_t, std::size_t>> holes;  // (first index, length)
  std::vector<WallEdge> walls;
};

// Lays the points out as outer ring, holes, then arc centres, and turns each ring into a closed
// chain of wall edges. An outer ring of 4 and one hole of 4 give profile_points = 8 and holes =
// {(4, 4)}; the first arc centre, if there is one, gets index 8.
SectionLayout section_layout(const Profile& profile) {
  static const std::vector<std::optional<CurveGeom>> kNone;
  SectionLayout s;
  s.outer_points = profile.outer.size();
  s.points.assign(profile.outer.begin(), profile.outer.end());
  for (const auto& h : profile.holes) {
    s.holes.emplace_back(s.points.size(), h.size());
    s.points.insert(s.points.end(), h.begin(), h.end());
  }
  // Taken before ring() appends arc centres, so loops over k < np see real profile points only.
  // Centres travel with the sections but never become vertices.
  s.profile_points = s.points.size();
  auto ring = [&](std::size_t start, std::size_t len, const std::vector<std::optional<CurveGeom>>& curves) {
    // A curve list may be shorter than its ring; edges past its end count as straight.
    const auto curve = [&](std::size_t i) { return i < curves.size() ? curves[i] : std::nullopt; };
    for (std::size_t i = 0; i < len; ++i) {
      WallEdge w{start + i, start + (i + 1) % len, std::nullopt, 0.0, false};
      if (const auto c = curve(i)) {
        w.centre = s.points.size();
        w.radius = c->radius;
        s.points.push_back(c->center);
      }
      // The comparison wraps round the ring, so the joint between the last edge and the first is
      // judged like the others.
      w.smooth_joint = same_circle(curve(i), curve((i + 1) % len));
      s.walls.push_back(w);
    }
  };
  ring(0, s.outer_points, profile.outer_curves);
  for (std::size_t h = 0; h < s.holes.size(); ++h)
    ring(s.holes[h].first, s.holes[h].second, h < profile.holes_curves.size() ? profile.holes_curves[h] : kNone);
  return s;
}

// Everything an attempt derives from the prepared path before building faces.
struct Stations {
  std::vector<Vec3> dirs;                     // d_j, one per segment
  std::vector<Plane> planes;                  // one per station
  std::vector<std::vector<Point3>> sections;  // one per station
  std::size_t segments = 0;
};

Result<std::vector<Vec3>> segment_directions(const PreparedPath& path) {
  const std::size_t l = path.points.size();
  const std::size_t segs = path.closed ? l : l - 1;
  std::vector<Vec3> dirs;
  dirs.reserve(segs);
  for (std::size_t j = 0; j < segs; ++j) {
    // On a seamed path the last segment runs on into the first, so it takes that direction
    // exactly. It may also be too short to normalise: number_vertices welds its two ends where
    // they coincide.
    if (path.seamed && j + 1 == segs) {
      dirs.push_back(dirs.front());
      break;
    }
    const auto d = unit(path.points[(j + 1) % l] - path.points[j]);
    if (!d) return std::unexpected(FollowMeError::PathSegmentTooShort);
    dirs.push_back(*d);
  }
  return dirs;
}

// Mitre planes at the corners, the profile plane at the start, end planes square to the path.
Result<std::vector<Plane>> station_planes(const PreparedPath& path, const Plane& start, std::span<const Vec3> d) {
  const std::size_t l = path.points.size();
  std::vector<Plane> planes{start};
  planes.reserve(l);
  for (std::size_t j = 1; j < l; ++j) {
    const Point3& p = path.points[j];
    if (path.closed || j + 1 < l) {
      // The sum of two unit directions points along their bisector, which is the normal of the
      // mitre plane. For directions (1,0,0) and (0,1,0), m is (0.707, 0.707, 0) and the dot
      // product below is 0.707, well above the limit. A full reversal sums to zero and has no
      // bisector.
      const auto m = unit(d[j - 1] + d[j]);
      if (!m || !(d[j - 1].dot(*m) >= kMitreLimit)) return std::unexpected(FollowMeError::PathReverses);
      planes.push_back(Plane{*m, m->dot(p.to_vec())});
    } else {
      planes.push_back(Plane{d[j - 1], d[j - 1].dot(p.to_vec())});
    }
  }
  return planes;
}

// Builds each section from the one before it by sliding every point along the segment until it
// meets the next plane. The points of one station therefore stay in the order of layout.points,
// arc centres included.
Result<Stations> build_stations(const PreparedPath& path, const Plane& start, const SectionLayout& layout) {
  Stations st;
  auto dirs = segment_directions(path);
  if (!dirs) return std::unexpected(dirs.error());
  st.dirs = std::move(*dirs);
  st.segments = st.dirs.size();
  auto planes = station_planes(path, start, st.dirs);
  if (!planes) return std::unexpected(planes.error());
  st.planes = std::move(*planes);
  st.sections.reserve(st.planes.size());
  st.sections.push_back(layout.points);
  for (std::size_t j = 1; j < st.planes.size(); ++j) {
    const Vec3& d = st.dirs[j - 1];
    const Plane& pl = st.planes[j];
    const double denom = pl.normal.dot(d);
    if (!(std::fabs(denom) >= tol::DEGENERACY)) return std::unexpected(FollowMeError::PathReverses);
    std::vector<Point3> next;
    next.reserve(layout.points.size());
    // Dividing by denom turns distance to the plane into distance along d. With d = (1,0,0) and a
    // mitre plane of normal (0.707, 0.707, 0) through (5,0,0), the point (0,2,0) has signed
    // distance -2.121, so it moves 3 and lands on (3,2,0), the short inner side of the corner.
    for (const Point3& q : st.sections.back()) next.push_back(q + d * (-pl.signed_distance(q) / denom));
    st.sections.push_back(std::move(next));
  }
  return st;
}

// A closed path must bring every profile point back onto itself.
Result<void> check_closure(const Stations& st, const Plane& plane, std::size_t np) {
  const Vec3& d = st.dirs.back();
  const double e = plane.normal.dot(d);
  if (!(std::fabs(e) >= tol::DEGENERACY)) return std::unexpected(FollowMeError::PathReverses);
  for (std::size_t k = 0; k < np; ++k) {
    const Point3& q = st.sections.back()[k];
    const Point3 back = q + d * (-plane.signed_distance(q) / e);
    if (!(distance_squared(back, st.sections.front()[k]) <= tol::POINT_MERGE_SQ))
      return std::unexpected(FollowMeError::ProfileNotPerpendicular);
  }
  return {};
}

// Every non-pole point must advance along each segment.
Result<void> check_folds(const Stations& st, const PreparedPath& path, std::size_t np, const std::vector<bool>& pole) {
  const std::size_t l = st.sections.size();
  for (std::size_t j = 0; j < st.segments; ++j) {
    const auto& a = st.sections[j];
    // The index wraps to station 0 for the last segment of a closed path; on an open path j + 1
    // stays below l.
    const auto& b = st.sections[(j + 1) % l];
    const bool seam = path.seamed && j + 1 == st.segments;
    for (std::size_t k = 0; k < np; ++k) {
      // Points on the revolve axis stay where they are, so they have no advance to measure.
      if (pole[k]) continue;
      const double adv = st.dirs[j].dot(b[k] - a[k]);
      // The seam segment may have no length, and number_vertices merges such points. This must
      // come before the strict test below, which would refuse them.
      if (seam && std::fabs(adv) <= tol::POINT_MERGE) continue;
      // A point that goes backwards means the corner eats more than the segment's length. On a
      // segment from (0,0,0) to (1,0,0) turning towards +y, the profile point (0,2,0) lands on
      // (-1,2,0): its advance is -1 and the path is too tight.
      if (!(adv > tol::POINT_MERGE)) return std::unexpected(FollowMeError::PathTooTight);
    }
  }
  return {};
}

// Vertex positions and the vertex of (station, profile point), as a table of L·np entries.
struct Vertices {
  std::vector<Point3> positions;
  std::vector<std::size_t> table;
  std::size_t np = 0;
  std::size_t at(std::size_t j, std::size_t k) const { return table[j * np + k]; }
};

// Gives every (station, profile point) a vertex number and stores each distinct position once. The
// table always has l * np entries, even where several of them name the same vertex.
Vertices number_vertices(const Stations& st, const PreparedPath& path, std::size_t np, const std::vector<bool>& pole,
                         bool pole_layout) {
  const std::size_t l = st.sections.size();
  Vertices v;
  v.np = np;
  v.table.resize(l * np);
  v.positions.reserve(l * np);
  // Pole vertices are numbered first and shared by all stations. With np = 4, two poles and 24
  // stations, that makes 2 + 24 * 2 = 50 positions behind 96 table entries.
  if (pole_layout) {
    std::vector<std::size_t> pole_vertex(np);
    for (std::size_t k = 0; k < np; ++k)
      if (pole[k]) {
        pole_vertex[k] = v.positions.size();
        v.positions.push_back(st.sections[0][k]);
      }
    for (std::size_t j = 0; j < l; ++j)
      for (std::size_t k = 0; k < np; ++k) {
        if (pole[k]) {
          v.table[j * np + k] = pole_vertex[k];
          continue;
        }
        v.table[j * np + k] = v.positions.size();
        v.positions.push_back(st.sections[j][k]);
      }
    return v;
  }
  for (std::size_t j = 0; j < l; ++j)
    for (std::size_t k = 0; k < np; ++k) {
      const Point3& q = st.sections[j][k];
      // The last station of a seamed path can fall on the first one. Reusing station 0's vertices
      // closes the solid there; separate vertices at the same place would leave it open. The test
      // is made per point, so a slanted section may be welded only in part.
      if (path.seamed && j + 1 == l && distance_squared(q, st.sections[0][k]) <= tol::POINT_MERGE_SQ) {
        v.table[j * np + k] = v.table[k];
        continue;
      }
      v.table[j * np + k] = v.positions.size();
      v.positions.push_back(q);
    }
  return v;
}

std::optional<Plane> ring_plane(const std::vector<Point3>& positions, const IndexRing& ring) {
  std::vector<Point3> pts;
  pts.reserve(ring.size());
  for (std::size_t i : ring) pts.push_back(positions[i]);
  auto p = Plane::from_polygon(pts);
  if (!p) return std::nullopt;
  return *p;
}

// Makes an end face from one station's vertices, holes included. A reversed ring of length 4 is
// read 3, 2, 1, 0, so the start cap faces away from the sweep just as the end cap does. The plane
// is fitted after the ring is ordered, to agree with its winding.
Result<FaceInput> cap(const Vertices& v, const SectionLayout& layout, std::size_t station, bool reversed) {
  const auto ring = [&](std::size_t start, std::size_t len) {
    IndexRing r;
    r.reserve(len);
    for (std::size_t i = 0; i < len; ++i) r.push_back(v.at(station, start + (reversed ? len - 1 - i : i)));
    return r;
  };
  FaceInput f;
  f.outer = ring(0, layout.outer_points);
  for (const auto& [start, len] : layout.holes) f.holes.push_back(ring(start, len));
  const auto plane = ring_plane(v.positions, f.outer);
  if (!plane) return std::unexpected(FollowMeError::SweepDegenerate);
  f.plane = *plane;
  return f;
}

// The cylinder a four-cornered wall lies on: its profile arc carried along the segment, else the
// path arc it follows.
std::optional<SurfaceRef> wall_claim(const WallEdge& w, std::span<const Point3> corners, const Plane& plane,
                                     const Stations& st, const PreparedPath& path, std::size_t j) {
  const Vec3& d = st.dirs[j];
  if (w.centre) {
    // The carried centre may lie anywhere along the cylinder's axis, since sections slide along d;
    // only the line matters. If the claim fails, the path's own arc is tried next.
    const SurfaceRef cand{st.sections[j][*w.centre], d, w.radius};
    if (cylinder_claim_holds(corners, plane, cand)) return cand;
  }
  const auto c = path_circle(path.circles, j);
  if (!c) return std::nullopt;
  // The path circle's axis is square to both the segment and the radius to its start point. The
  // cross product vanishes when the centre lies on the segment's line, and then there is no claim.
  const auto axis = unit(d.cross(path.points[j] - c->center));
  if (!axis) return std::nullopt;
  const PoleAxis line{c->center, *axis};
  // The first two corners are the profile edge's ends at station j. Only an edge at constant
  // distance from the axis sweeps a cylinder: ends at 12 and 12 claim radius 12, while ends at 12
  // and 13 sweep a slope and claim nothing.
  const double r0 = line.distance(corners[0]);
  if (!(std::fabs(r0 - line.distance(corners[1])) <= tol::POINT_MERGE)) return std::nullopt;
  const SurfaceRef cand{c->center, *axis, r0};
  if (cylinder_claim_holds(corners, plane, cand)) return cand;
  return std::nullopt;
}

// Pole wins over Seam when a path is both, because number_vertices must then share the axis
// points.
enum class Layout { Plain, Seam, Pole };

struct FaceList {
  std::vector<FaceInput> faces;
  Pairs soft;
};

// Emits the caps of an open path, then one wall per segment and wall edge, and collects vertex
// pairs whose edges should look smooth. Soft edges come from two sources: neighbouring segments on
// one path circle, and neighbouring profile edges on one arc.
Result<FaceList> build_faces(const Vertices& v, const SectionLayout& layout, const Stations& st,
                             const PreparedPath& path, Layout kind) {
  FaceList out;
  const std::size_t l = st.sections.size();
  if (!path.closed) {
    for (const auto& [station, reversed] : {std::pair{std::size_t{0}, true}, std::pair{l - 1, false}}) {
      auto f = cap(v, layout, station, reversed);
      if (!f) return std::unexpected(f.error());
      out.faces.push_back(std::move(*f));
    }
  }
  out.faces.reserve(out.faces.size() + st.segments * layout.walls.size());
  IndexRing corners;
  std::vector<Point3> pos;
  for (std::size_t j = 0; j < st.segments; ++j) {
    const std::size_t k = (j + 1) % l;
    // Tells whether the section edges at station j lie inside one path arc. Station 0 has a
    // segment before it only when the path closes, and the Seam layout leaves it sharp.
    bool smooth_station = false;
    if (j > 0)
      smooth_station = same_circle(path_circle(path.circles, j - 1), path_circle(path.circles, j));
    else if (kind == Layout::Pole || (kind == Layout::Plain && path.closed))
      smooth_station = same_circle(path_circle(path.circles, st.segments - 1), path_circle(path.circles, 0));
    for (const WallEdge& w : layout.walls) {
      // The corners run along the profile edge at station j and back along it at station k. All
      // walls share this order, so neighbours traverse their common edge in opposite directions.
      const std::size_t raw[4] = {v.at(j, w.from), v.at(j, w.to), v.at(k, w.to), v.at(k, w.from)};
      corners.clear();
      // Shared pole or seam vertices make corners repeat. {0, 5, 9, 0} shrinks to the triangle 0,
      // 5, 9; an edge lying on the axis gives {0, 1, 1, 0}, which shrinks to 0, 1 and yields no
      // wall.
      for (std::size_t c : raw)
        if (corners.empty() || corners.back() != c) corners.push_back(c);
      if (corners.size() >= 2 && corners.back() == corners.front()) corners.pop_back();
      // Soft pairs are noted before collapsed walls are skipped, since an edge of a skipped wall
      // can still exist between its neighbours.
      if (smooth_station && raw[0] != raw[1]) out.soft.emplace_back(raw[0], raw[1]);
      if (w.smooth_joint && raw[1] != raw[2]) out.soft.emplace_back(raw[1], raw[2]);
      if (corners.size() < 3) continue;
      pos.clear();
      for (std::size_t c : corners) pos.push_back(v.positions[c]);
      const auto plane = Plane::from_polygon(pos);
      if (!plane) return std::unexpected(FollowMeError::SweepDegenerate);
      FaceInput f;
      f.plane = *plane;
      // wall_claim reads the first two corners as the profile edge's ends at station j, an order
      // that only a full four-cornered wall guarantees.
      if (corners.size() == 4) f.surface = wall_claim(w, pos, *plane, st, path, j);
      f.outer = corners;
      out.faces.push_back(std::move(f));
    }
  }
  return out;
}

// Flips every face of the solid by reversing all its rings and refitting the plane to the new
// order. Holes must turn with the outer ring, or they would wind the wrong way for it.
Result<void> turn_over(std::vector<FaceInput>& faces, const std::vector<Point3>& positions) {
  for (FaceInput& f : faces) {
    std::reverse(f.outer.begin(), f.outer.end());
    for (IndexRing& h : f.holes) std::reverse(h.begin(), h.end());
    const auto plane = ring_plane(positions, f.outer);
    if (!plane) return std::unexpected(FollowMeError::SweepDegenerate);
    f.plane = *plane;
  }
  return {};
}

Result<Object> assemble(const Vertices& v, FaceList& faces, bool pole_layout) {
  Object obj = Object::from_faces_with_holes(v.positions, faces.faces);
  // The pairs index v.positions, while mark_soft_edges counts vertices in slot order, so the
  // object must keep its vertices in the order of that list.
  mark_soft_edges(obj, faces.soft);
  if (!obj.validate() || obj.watertight == WatertightState::Open)
    return std::unexpected(FollowMeError::SweepDegenerate);
  // Walls meeting at the axis can share no more than a single vertex there. More than one face
  // component means the result is several bodies, not one solid.
  if (pole_layout && face_components(obj).size() != 1) return std::unexpected(FollowMeError::SweepDegenerate);
  const std::vector<FaceId> keys = obj.faces.key_list();
  if (ops::any_improper_contact(obj, std::set<FaceId>(keys.begin(), keys.end())))
    return std::unexpected(FollowMeError::SweepSelfIntersects);
  return obj;
}

// ---- Standing the profile up -------------------------------------------------------------------

struct NearestSegment {
  std::size_t index = 0;
  Point3 foot;
  Vec3 direction;
};

// Finds the segment closest to c. On an open path only the two end segments compete; with two
// points they are the same segment, hence the n > 2 test. Expects at least one point. On a tie the
// earlier candidate stays.
std::optional<NearestSegment> nearest_segment(std::span<const Point3> p, bool closed, const Point3& c) {
  const std::size_t n = p.size();
  std::vector<std::size_t> candidates;
  if (closed) {
    for (std::size_t i = 0; i < n; ++i) candidates.push_back(i);
  } else {
    candidates.push_back(0);
    if (n > 2) candidates.push_back(n - 2);
  }
  std::optional<std::pair<std::size_t, Point3>> best;
  double best_d = 0.0;
  for (std::size_t i : candidates) {
    const Point3& a = p[i];
    const Vec3 chord = p[(i + 1) % n] - a;
    const double len2 = chord.length_squared();
    if (!(len2 > tol::POINT_MERGE_SQ)) continue;
    // Clamping keeps the foot on the segment. For a segment from (0,0,0) to (10,0,0) and c =
    // (13,4,0), t is 1.3 and becomes 1, so the foot is (10,0,0) and d2 is 25.
    const double t = std::clamp((c - a).dot(chord) / len2, 0.0, 1.0);
    const Point3 q = a + chord * t;
    const double d2 = distance_squared(q, c);
    if (!best || d2 < best_d) {
      best = std::pair{i, q};
      best_d = d2;
    }
  }
  if (!best) return std::nullopt;
  const auto dir = unit(p[(best->first + 1) % n] - p[best->first]);
  if (!dir) return std::nullopt;
  return NearestSegment{best->first, best->second, *dir};
}

// Rotates (about the line through `pivot` along `axis`) and then translates a point.
struct StandUp {
  Point3 pivot;
  Vec3 axis;
  double cos = 1.0;
  double sin = 0.0;
  Vec3 shift;
  // Rodrigues' rotation formula followed by the shift. With the defaults cos = 1 and sin = 0 both
  // axis terms vanish, so the map only translates.
  Point3 apply(const Point3& q) const {
    const Vec3 v = q - pivot;
    return pivot + v * cos + axis.cross(v) * sin + axis * ((1.0 - cos) * axis.dot(v)) + shift;
  }
};

// Turns the profile square to the nearest segment, or to the true tangent if that segment belongs
// to an arc, and rebuilds it as a new Profile. Returns nothing when there is nothing to correct or
// the turned profile cannot be made.
std::optional<Profile> orient_profile_to_path(const Profile& profile, std::span<const Point3> points, bool closed,
                                              const PathCircles& circles) {
  const Vec3 n = profile.plane.normal;
  const Point3 c = centroid_of(profile.outer);
  auto seg = nearest_segment(points, closed, c);
  if (!seg) return std::nullopt;
  Vec3 direction = seg->direction;
  Point3 foot = seg->foot;
  std::optional<CurveGeom> arc = path_circle(circles, seg->index);
  if (arc) {
    const auto axis_a = unit(direction.cross(points[seg->index] - arc->center));
    // The part of the centroid's offset that is square to the arc's axis gives the angle at which
    // the profile sits. A centroid on the axis has no such angle, and the chord direction is used
    // instead.
    const auto radial = axis_a ? unit((c - arc->center) - *axis_a * (c - arc->center).dot(*axis_a)) : std::nullopt;
    auto tangent = radial ? unit(axis_a->cross(*radial)) : std::nullopt;
    if (tangent) {
      if (tangent->dot(direction) < 0.0) tangent = -*tangent;
      foot = arc->center + *radial * arc->radius;
      direction = *tangent;
    } else {
      arc.reset();
    }
  }
  double cos = n.dot(direction);
  // Facing along the path or against it is equally square, so the nearer one is taken and the turn
  // never exceeds 90 degrees. The solid's orientation is settled later by turn_over.
  if (cos < 0.0) {
    direction = -direction;
    cos = -cos;
  }
  cos = std::clamp(cos, -1.0, 1.0);

  StandUp map;
  Vec3 new_normal = n;
  // The profile already faces the right way. On a straight segment a second try would change
  // nothing; on an arc the plane may still miss the centre, so it slides along its normal. With n
  // = (1,0,0), d = 3 and a centre at x = 5, the shift is (2,0,0).
  if (cos >= tol::PARALLEL) {
    if (!arc) return std::nullopt;
    map.pivot = arc->center;
    map.shift = n * (n.dot(arc->center.to_vec()) - profile.plane.d);
  } else {
    const auto axis = unit(n.cross(direction));
    if (!axis) return std::nullopt;
    map.axis = *axis;
    map.cos = cos;
    map.sin = std::sqrt(std::max(1.0 - cos * cos, 0.0));
    // The foot is dropped onto the profile's plane, so the line it turns about lies in that plane.
    map.pivot = foot - n * profile.plane.signed_distance(foot);
    if (arc) {
      const Point3 moved = map.apply(c);
      // Slides the turned profile along the tangent until its plane passes through the arc's
      // centre, making it a radial section. The centroid stands for the whole plane, as all points
      // have the same distance along direction.
      map.shift = direction * -direction.dot(moved - arc->center);
    }
    new_normal = direction;
  }
  if (profile.outer.empty()) return std::nullopt;
  std::vector<Point3> outer;
  for (const Point3& q : profile.outer) outer.push_back(map.apply(q));
  std::vector<std::vector<Point3>> holes;
  for (const auto& h : profile.holes) {
    holes.emplace_back();
    for (const Point3& q : h) holes.back().push_back(map.apply(q));
  }
  const auto plane = Plane::from_point_normal(outer.front(), new_normal);
  if (!plane) return std::nullopt;
  auto made = Profile::make(*plane, std::move(outer), std::move(holes));
  if (!made) return std::nullopt;
  // The map is rigid, so only the centres move and radii stay. Empty entries are kept, because
  // position in the list ties a curve to its edge.
  const auto carry = [&](const std::vector<std::optional<CurveGeom>>& curves) {
    std::vector<std::optional<CurveGeom>> out;
    for (const auto& cv : curves)
      out.push_back(cv ? std::optional<CurveGeom>{CurveGeom{map.apply(cv->center), cv->radius}} : std::nullopt);
    return out;
  };
  std::vector<std::vector<std::optional<CurveGeom>>> hole_curves;
  for (const auto& h : profile.holes_curves) hole_curves.push_back(carry(h));
  made->set_curve_attribution(carry(profile.outer_curves), std::move(hole_curves));
  return std::move(*made);
}

// Only a reversal or a fold depends on the anchor enough to try the next one; success or another
// error ends the loop at once. If a later attempt reports PathDetachedFromProfile, the first
// reversal or fold is returned in its place.
Result<Object> attempt_loop(const Profile& profile, std::span<const Point3> points, bool closed,
                            const PathCircles& circles) {
  std::optional<FollowMeError> remembered;
  for (std::size_t attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto r = from_follow_me_impl(profile, points, closed, circles, attempt);
    if (r) return r;
    const FollowMeError e = r.error();
    if (e == FollowMeError::PathReverses || e == FollowMeError::PathTooTight) {
      if (!remembered) remembered = e;
      continue;
    }
    if (e == FollowMeError::PathDetachedFromProfile && attempt != 0 && remembered) return std::unexpected(*remembered);
    return r;
  }
  // Reached only after every attempt went through the continue above, so remembered is set.
  return std::unexpected(*remembered);
}

}  // namespace

std::expected<Object, FollowMeError> from_follow_me_impl(const Profile& given, std::span<const Point3> points,
                                                         bool closed, const PathCircles& circles, std::size_t attempt) {
  const std::size_t n = points.size();
  if (n < (closed ? 3u : 2u)) return std::unexpected(FollowMeError::EmptyPath);
  for (std::size_t i = 0; i < (closed ? n : n - 1); ++i)
    if (!(distance_squared(points[i], points[(i + 1) % n]) > tol::POINT_MERGE_SQ))
      return std::unexpected(FollowMeError::PathSegmentTooShort);

  const Profile* profile = &given;
  auto recognised = closed ? recognise_revolve(given, points, circles)
                           : std::expected<std::optional<Revolve>, FollowMeError>(std::nullopt);
  if (!recognised) return std::unexpected(recognised.error());
  const std::optional<Revolve>& revolve = *recognised;
  // The pointer leads into recognised, which must therefore live as long as profile is used. From
  // here on path, layout and poles must all come from this profile, not from given.
  if (revolve && revolve->half) profile = &*revolve->half;

  auto path = prepare_sweep_path(profile->plane, profile->outer, points, closed, circles, attempt);
  if (!path) return std::unexpected(path.error());
  const SectionLayout layout = section_layout(*profile);
  auto st = build_stations(*path, profile->plane, layout);
  if (!st) return std::unexpected(st.error());

  const std::size_t np = layout.profile_points;
  std::vector<bool> pole(np, false);
  bool any_pole = false;
  if (revolve)
    for (std::size_t k = 0; k < np; ++k) {
      pole[k] = revolve->axis.distance(layout.points[k]) <= tol::POINT_MERGE;
      any_pole = any_pole || pole[k];
    }
  // Closure is tested before folds, so a tilted profile is reported as not perpendicular and stood
  // up, instead of sending attempt_loop on to the next anchor.
  if (path->closed)
    if (auto ok = check_closure(*st, profile->plane, np); !ok) return std::unexpected(ok.error());
  if (auto ok = check_folds(*st, *path, np, pole); !ok) return std::unexpected(ok.error());

  const Layout kind = any_pole ? Layout::Pole : path->seamed ? Layout::Seam : Layout::Plain;
  const Vertices v = number_vertices(*st, *path, np, pole, kind == Layout::Pole);
  auto faces = build_faces(v, layout, *st, *path, kind);
  if (!faces) return std::unexpected(faces.error());
  // Caps and walls are wound as if the profile's normal ran along the first segment. If it runs
  // against it, the whole solid would be inside out.
  if (profile->plane.normal.dot(st->dirs.front()) < 0.0)
    if (auto ok = turn_over(faces->faces, v.positions); !ok) return std::unexpected(ok.error());
  return assemble(v, *faces, kind == Layout::Pole);
}

namespace {

std::expected<Object, FollowMeError> follow_me_here(const Profile& profile, std::span<const Point3> points, bool closed,
                                                    const PathCircles& circles) {
  auto r = attempt_loop(profile, points, closed, circles);
  // The size tests guard orient_profile_to_path, which reads path points and the centroid of the
  // outer ring.
  if (r || r.error() != FollowMeError::ProfileNotPerpendicular || points.size() < 2 || profile.outer.empty()) return r;
  const auto stood = orient_profile_to_path(profile, points, closed, circles);
  if (!stood) return std::unexpected(FollowMeError::ProfileNotPerpendicular);
  // This result is final even if it is again ProfileNotPerpendicular, so the profile is stood up
  // at most once.
  return attempt_loop(*stood, points, closed, circles);
}

template <class Map>
std::vector<std::optional<CurveGeom>> mapped_circles(const std::vector<std::optional<CurveGeom>>& circles, Map&& map) {
  std::vector<std::optional<CurveGeom>> out;
  out.reserve(circles.size());
  for (const auto& c : circles) out.push_back(c ? std::optional<CurveGeom>(map(*c)) : std::nullopt);
  return out;
}

// The sweep worked in `frame`, where each tolerance stands for the coordinates' rounding, and
// brought back; the solid must hold where it lands.
std::expected<Object, FollowMeError> follow_me_far(const Profile& profile, std::span<const Point3> points, bool closed,
                                                   const PathCircles& circles, const LocalFrame& frame) {
  auto to_local = [&](const auto& x) { return frame.to_local(x); };
  // Starts as a full copy, after which plane, rings and circles are each moved into the frame. Any
  // of them left in world coordinates would no longer match the others.
  Profile local = profile;
  local.plane = frame.to_local(profile.plane);
  for (Point3& p : local.outer) p = frame.to_local(p);
  for (auto& ring : local.holes)
    for (Point3& p : ring) p = frame.to_local(p);
  local.outer_curves = mapped_circles(profile.outer_curves, to_local);
  for (auto& ring : local.holes_curves) ring = mapped_circles(ring, to_local);
  std::vector<Point3> path;
  path.reserve(points.size());
  for (const Point3& p : points) path.push_back(frame.to_local(p));
  auto swept = follow_me_here(local, path, closed, mapped_circles(circles, to_local));
  if (!swept) return swept;
  swept->to_world(frame);
  if (!swept->validate()) return std::unexpected(FollowMeError::SweepDegenerate);
  return swept;
}

// A sweep a file keeps: its walls' claims that a file cannot hold dropped, then every check of
// reading it back passed. A wall's claim is checked against the plane fitted to its corners as
// they were listed; a file lists them from another start, and on a wall a millimetre wide
// kilometres out that plane leans off the axis by more than the claim test allows.
std::expected<Object, FollowMeError> saveable(std::expected<Object, FollowMeError> swept) {
  if (!swept) return swept;
  if (!swept->ready_for_file()) return std::unexpected(FollowMeError::SweepDegenerate);
  return swept;
}

}  // namespace

Aabb3 sweep_box(const Profile& profile, std::span<const Point3> points) {
  Aabb3 box;
  for (const Point3& p : profile.outer) box.add(p);
  for (const auto& ring : profile.holes)
    for (const Point3& p : ring) box.add(p);
  for (const Point3& p : points) box.add(p);
  return box;
}

std::expected<Object, FollowMeError> from_follow_me(const Profile& profile, std::span<const Point3> points, bool closed,
                                                    const PathCircles& circles) {
  // Where the profile and path lie so far out that coordinates round by more than the point
  // tolerance, the sweep runs in a frame near the origin.
  const Aabb3 box = sweep_box(profile, points);
  // A far-out sweep gets this one run, and its refusal is final; the second try below is for
  // sweeps that first ran in world coordinates.
  if (const auto frame = LocalFrame::around(box))
    return saveable(follow_me_far(profile, points, closed, circles, *frame));
  auto swept = saveable(follow_me_here(profile, points, closed, circles));
  if (swept) return swept;
  // Refused nearer: tried again once in a frame centred on the sweep, where the planes of its
  // walls come from small coordinates; the first refusal stands when that fails too.
  const auto frame = LocalFrame::centred(box);
  if (!frame) return swept;
  auto again = saveable(follow_me_far(profile, points, closed, circles, *frame));
  // The moves matter: a conditional over two named values would otherwise copy the whole solid.
  return again ? std::move(again) : std::move(swept);
}

bool cylinder_claim_holds(std::span<const Point3> points, const Plane& plane, const SurfaceRef& claim) {
  // The tests are written as negated comparisons, so a NaN fails them instead of slipping through.
  if (!(claim.radius > tol::POINT_MERGE) || !std::isfinite(claim.radius)) return false;
  if (!(std::fabs(claim.axis.length() - 1.0) <= tol::POINT_MERGE)) return false;
  if (!(std::fabs(claim.axis.dot(plane.normal)) <= tol::POINT_MERGE)) return false;
  // The axis was just found parallel to the plane, so the distance of one axis point holds for the
  // whole line. A plane farther away than the radius could not touch the cylinder.
  if (!(std::fabs(plane.signed_distance(claim.origin)) <= claim.radius + tol::POINT_MERGE)) return false;
  const PoleAxis line{claim.origin, claim.axis};
  for (const Point3& p : points)
    if (!(std::fabs(line.distance(p) - claim.radius) <= tol::POINT_MERGE)) return false;
  return true;
}

void mark_soft_edges(Object& object, std::span<const std::pair<std::size_t, std::size_t>> pairs) {
  if (pairs.empty()) return;
  // Maps slot index to rank among live vertices, since slots may have gaps: live slots 0, 2 and 3
  // become 0, 1 and 2.
  std::vector<std::size_t> number(object.vertices.slot_capacity());
  std::size_t next = 0;
  for (const VertexId v : object.vertices.keys()) number[v.index] = next++;
  // Edges by their unordered end pair, sorted for binary search; the first edge in slot order
  // wins when two share their ends.
  std::vector<std::pair<std::pair<std::size_t, std::size_t>, EdgeId>> by_ends;
  by_ends.reserve(object.edges.size());
  for (const auto& [key, edge] : object.edges) {
    const HalfEdge& h = object.half_edges.at(edge.first);
    const std::size_t a = number[h.origin.index];
    const std::size_t b = number[object.half_edges.at(h.next).origin.index];
    by_ends.emplace_back(std::minmax(a, b), key);
  }
  std::stable_sort(by_ends.begin(), by_ends.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [a, b] : pairs) {
    // The smaller number goes first, as in by_ends, so the pairs (7, 3) and (3, 7) find the same
    // edge. The type is spelled out because std::minmax returns references.
    const std::pair<std::size_t, std::size_t> ends = std::minmax(a, b);
    const auto it = std::lower_bound(by_ends.begin(), by_ends.end(), ends,
                                     [](const auto& entry, const auto& want) { return entry.first < want; });
    if (it != by_ends.end() && it->first == ends) object.edges.at_mut(it->second).soft = true;
  }
}

}  // namespace zuv::kernel
