// Imprinted sub-faces: imprinting, dissolving, lifting with walls and lowering back.
#include "kernel/ops/sub_face.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/sweep_guard.hpp"

namespace zuv::kernel::ops {

namespace {

// Edits a face drawn inside another face: it can be imprinted, dissolved, pushed out or in with
// walls around it, and brought back level. A flat sub-face is recognised by its outer ring being
// twinned, edge for edge, with one hole loop of its parent; ring[i] and twins[i] are the two sides
// of the same edge throughout. The edits check their input, rewire a copy of the object, validate
// the copy and then move it over the original, so a refused edit leaves the object as it was.
// Extruding puts four-sided walls between ring and hole, and collapsing looks for that same
// pattern.
std::unexpected<StickyError> sticky(StickyErrorKind k, std::size_t v = 0) { return std::unexpected(StickyError(k, v)); }
std::unexpected<PushPullError> refuse(PushPullError e) { return std::unexpected(e); }

// Compares keys without looking the face up, so it also works after the face has been removed, as
// both callers rely on.
void drop_from_shells(Object& obj, FaceId f) {
  for (auto [sk, s] : obj.shells) std::erase(s.faces, FaceLink(f));
}

// The cylinder the lifted walls claim: every ring edge claims one circle, and the outline walks
// around it in one direction in steps no larger than twice the even step.
std::optional<SurfaceRef> circle_claim(const Object& obj, const SubFace& sf, const Vec3& n) {
  std::optional<CurveGeom> first;
  for (HalfEdgeId r : sf.ring) {
    const auto& c = obj.edges.at(obj.half_edges.at(r).edge).curve;
    // One edge without a curve is enough to drop the claim, since part of the wall would then not
    // be known to be round.
    if (!c) return std::nullopt;
    if (!first) {
      // Written as negated comparisons so that a NaN centre or radius fails the match.
      first = *c;
    } else if (!(distance_squared(c->center, first->center) <= tol::POINT_MERGE_SQ) ||
               !(std::fabs(c->radius - first->radius) <= tol::POINT_MERGE)) {
      return std::nullopt;
    }
  }
  const std::size_t count = sf.ring.size();
  // Outlines with fewer than 24 edges get flat walls without a cylinder claim.
  if (count < 24) return std::nullopt;
  const auto [u, v] = geom2d::plane_axes(n);
  auto angle = [&](HalfEdgeId h) {
    const Vec3 w = obj.vertices.at(obj.half_edges.at(h).origin).pos - first->center;
    return std::atan2(v.dot(w), u.dot(w));
  };
  // Twice the even step, in radians: 24 vertices have an even step of 15 degrees and may step up
  // to 30.
  const double limit = 12.566370614359172 / static_cast<double>(count);
  int sign = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The difference is brought into the range from -pi to pi, so that crossing the atan2 seam
    // does not look like a jump: from 170 to -170 degrees is -340, which becomes +20.
    double step = angle(sf.ring[(i + 1) % count]) - angle(sf.ring[i]);
    while (step > std::numbers::pi) step -= 2 * std::numbers::pi;
    while (step <= -std::numbers::pi) step += 2 * std::numbers::pi;
    const int s = step > 0 ? 1 : (step < 0 ? -1 : 0);
    // Two vertices at the same angle, a turn back, or too long a step ends the claim. A NaN step
    // fails too.
    if (s == 0 || (sign != 0 && s != sign) || !(std::fabs(step) <= limit)) return std::nullopt;
    sign = s;
  }
  return SurfaceRef{first->center, n, first->radius};
}

// Distance along `dir` from `from` to the nearest face (other than s and its parent) whose outer
// ring the ray enters; infinity when none.
double nearest_hit(const Object& obj, FaceId s, FaceId parent, const Point3& from, const Vec3& dir) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [fk, f] : obj.faces) {
    if (fk == s || fk == parent) continue;
    const double m = f.plane.normal.dot(dir);
    if (std::fabs(m) < tol::POINT_MERGE) continue;
    // With the start 3 above a plane and the direction straight down at it, the signed distance is
    // 3, m is -1 and t is 3.
    const double t = -f.plane.signed_distance(from) / m;
    // The cheap distance test comes before the polygon test, so faces behind the start or beyond
    // the best hit cost little.
    if (!(t > tol::POINT_MERGE && t < best)) continue;
    if (geom2d::point_inside_polygon(from + dir * t, obj.loop_positions(f.outer_loop), f.plane.normal)) best = t;
  }
  return best;
}

}  // namespace

// A lifted sub-face fails here, because its ring is then twinned with separate wall loops instead
// of one hole. A result therefore means that face and parent share their border directly.
std::optional<SubFace> flat_sub_face(const Object& object, FaceId s) {
  const Face* f = object.faces.get(s);
  if (f == nullptr || !f->holes().empty()) return std::nullopt;
  SubFace sf;
  sf.ring = object.loop_half_edges(f->outer_loop);
  if (sf.ring.size() < 3) return std::nullopt;
  for (HalfEdgeId r : sf.ring) {
    const auto& t = object.half_edges.at(r).twin;
    if (!t) return std::nullopt;
    sf.twins.push_back(object.half_edges.key(*t));
  }
  // The ring has at least three edges, so twins[0] exists. Its loop is the candidate that the
  // other twins must match.
  sf.hole = object.key(object.half_edges.at(sf.twins[0]).loop);
  for (HalfEdgeId t : sf.twins) {
    if (object.half_edges.at(t).loop != LoopLink(sf.hole)) return std::nullopt;
  }
  const Loop& l = object.loops.at(sf.hole);
  // Being a single loop is not enough: it must be a hole, and of another face.
  if (!l.hole || l.face == FaceLink(s)) return std::nullopt;
  sf.parent = object.key(l.face);
  return sf;
}

StickyResult<SplitFaceInnerReport> split_face_inner(Object& object, const SplitFaceInner& request) {
  if (!object.faces.contains(request.face)) return sticky(StickyErrorKind::UnknownFace);
  // A copy, because the winding may be reversed below. The errors that carry an index are returned
  // before that, so the index fits the caller's order.
  std::vector<Point3> pts = request.points;
  const std::size_t n = pts.size();
  if (n < 3) return sticky(StickyErrorKind::PathTooShort);
  for (std::size_t i = 0; i < n; ++i) {
    // The modulo includes the closing edge, so an outline that repeats its first point at the end
    // is refused.
    if (!(distance_squared(pts[i], pts[(i + 1) % n]) > tol::POINT_MERGE_SQ)) {
      return sticky(StickyErrorKind::LoopSelfIntersects);
    }
  }
  const Face& f = object.faces.at(request.face);
  const Vec3 normal = f.plane.normal;
  const std::vector<Point3> outer = object.loop_positions(f.outer_loop);
  std::vector<std::vector<Point3>> holes;
  for (LoopLink l : f.holes()) holes.push_back(object.loop_positions(l));
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::fabs(f.plane.signed_distance(pts[i])) <= tol::POINT_MERGE)) {
      return sticky(StickyErrorKind::PointNotOnFace, i);
    }
    const bool in_hole = std::any_of(holes.begin(), holes.end(),
                                     [&](const auto& h) { return geom2d::point_inside_polygon(pts[i], h, normal); });
    // On the outer ring counts as outside: the containment test alone lets boundary points fall
    // either way, and a hole touching the outer ring is not a face.
    bool on_outer = false;
    for (std::size_t k = 0; k < outer.size() && !on_outer; ++k) {
      on_outer = geom2d::point_near_segment(pts[i], outer[k], outer[(k + 1) % outer.size()]);
    }
    if (!geom2d::point_inside_polygon(pts[i], outer, normal) || in_hole || on_outer) {
      return sticky(StickyErrorKind::LoopNotStrictlyInside, i);
    }
  }
  if (!geom2d::polygon_is_simple(pts)) return sticky(StickyErrorKind::LoopSelfIntersects);
  // Every vertex inside a concave face does not keep the edges inside it.
  if (geom2d::boundaries_contact(pts, outer)) return sticky(StickyErrorKind::LoopNotStrictlyInside, 0);
  for (const auto& h : holes) {
    // The points were already tested against the holes; this is the other way round. A hole inside
    // the new outline would be left on the parent while lying within the sub-face.
    const bool encloses =
        std::any_of(h.begin(), h.end(), [&](const Point3& p) { return geom2d::point_inside_polygon(p, pts, normal); });
    if (encloses || geom2d::boundaries_contact(pts, h)) return sticky(StickyErrorKind::LoopNotStrictlyInside, 0);
  }
  // The sub-face uses the parent's plane, so its ring has to run with positive area about the
  // parent's normal.
  if (geom2d::signed_area_on_plane(pts, normal) < 0) std::reverse(pts.begin(), pts.end());
  // Vertices alone are checked against the circle, within the object's own tolerance. The check
  // comes before the copy, so a bad claim costs no rewiring.
  if (request.claim) {
    const CurveGeom& c = *request.claim;
    if (!std::isfinite(c.radius) || !(c.radius > tol::POINT_MERGE)) return sticky(StickyErrorKind::CurveClaimOffLoop);
    for (const Point3& p : pts) {
      if (!(std::fabs(distance(p, c.center) - c.radius) <= object.tolerance)) {
        return sticky(StickyErrorKind::CurveClaimOffLoop);
      }
    }
  }

  Object copy = object;
  std::vector<VertexId> vs;
  for (const Point3& p : pts) vs.push_back(copy.vertices.insert(Vertex{p, std::nullopt}));
  // Loop and face name each other, so the loop goes in with an empty face key that is set once the
  // face exists.
  const LoopId ls = copy.loops.insert(Loop{FaceId{}, HalfEdgeId{}, false});
  const LoopId lh = copy.loops.insert(Loop{request.face, HalfEdgeId{}, true});
  const Face& parent = copy.faces.at(request.face);
  // Attributes in the request replace the parent's as a set; without them the sub-face takes over
  // uv frame, surface and material.
  const FaceAttributes attrs =
      request.attributes.value_or(FaceAttributes{parent.uv_frame(), parent.surface(), parent.material});
  const FaceId s = copy.faces.insert(Face{parent.plane, attrs.material, attrs.uv_frame, attrs.surface, ls});
  copy.loops.at_mut(ls).face = s;

  std::vector<HalfEdgeId> rs, hs;
  for (std::size_t i = 0; i < n; ++i) {
    // The two half-edges of edge i run in opposite directions: rs[i] starts at vertex i and hs[i]
    // at the next one. With n = 4, rs[3] starts at vertex 3 and hs[3] at vertex 0.
    rs.push_back(new_half_edge(copy, vs[i], ls));
    hs.push_back(new_half_edge(copy, vs[(i + 1) % n], lh));
  }
  SplitFaceInnerReport report{{}, s, request.face};
  for (std::size_t i = 0; i < n; ++i) {
    const EdgeId e = copy.edges.insert(Edge{request.claim, rs[i], hs[i], false});
    pair_twins(copy, rs[i], hs[i], e);
    report.edges.push_back(e);
  }
  link_cycle(copy, rs);
  // hs[i] ends at vertex i, where hs[i - 1] starts, so the hole is linked in descending order.
  // That gives it the winding opposite to the sub-face.
  const std::vector<HalfEdgeId> reversed(hs.rbegin(), hs.rend());
  link_cycle(copy, reversed);
  for (std::size_t i = 0; i < n; ++i) copy.vertices.at_mut(vs[i]).outgoing = rs[i];
  copy.loops.at_mut(ls).first = rs[0];
  copy.loops.at_mut(lh).first = hs[0];
  copy.faces.at_mut(request.face).add_hole(lh);
  // The sub-face joins its parent's shell, since the two are connected across the new edges.
  copy.shells.at_mut(shell_of(copy, request.face)).faces.push_back(s);
  if (!copy.validate()) return sticky(StickyErrorKind::WouldCorrupt);
  object = std::move(copy);
  return report;
}

StickyResult<MergeInnerFaceReport> merge_inner_face(Object& object, FaceId s) {
  if (!object.faces.contains(s)) return sticky(StickyErrorKind::UnknownFace);
  const auto sf = flat_sub_face(object, s);
  if (!sf) return sticky(StickyErrorKind::NotAnInnerFace);
  const Face face = object.faces.at(s);
  // Outline and attributes are read before anything is removed; they are what split_face_inner
  // takes to imprint the face again.
  MergeInnerFaceReport report{object.loop_positions(face.outer_loop), face.uv_frame(), face.surface(), face.material,
                              sf->parent};

  Object copy = object;
  copy.faces.at_mut(sf->parent).remove_hole(sf->hole);
  std::vector<VertexId> ring_vertices;
  // Vertex and edge keys are reached through the half-edges, so they are collected or used here,
  // before the half-edges go.
  for (HalfEdgeId r : sf->ring) {
    ring_vertices.push_back(copy.key(copy.half_edges.at(r).origin));
    copy.edges.remove(copy.key(copy.half_edges.at(r).edge));
  }
  for (HalfEdgeId r : sf->ring) copy.half_edges.remove(r);
  for (HalfEdgeId t : sf->twins) copy.half_edges.remove(t);
  copy.loops.remove(copy.key(face.outer_loop));
  copy.loops.remove(sf->hole);
  copy.faces.remove(s);
  for (VertexId v : ring_vertices) copy.vertices.remove(v);
  drop_from_shells(copy, s);
  if (!copy.validate()) return sticky(StickyErrorKind::WouldCorrupt);
  object = std::move(copy);
  return report;
}

// A positive distance moves the face along its normal, a negative one sinks it. The face keeps its
// key and its ring half-edges, while the old vertices stay behind as the foot of the walls.
PushPullResult<SubFaceExtrudeReport> extrude_sub_face(Object& object, FaceId s, double distance, bool skip_clearance) {
  if (object.watertight != WatertightState::Watertight) return refuse(PushPullError::ObjectNotSolid);
  if (!std::isfinite(distance) || std::fabs(distance) < tol::POINT_MERGE) {
    return refuse(PushPullError::DistanceTooSmall);
  }
  const auto sf = flat_sub_face(object, s);
  if (!sf) return refuse(PushPullError::NotASubFace);
  const Plane old_plane = object.faces.at(s).plane;
  const Vec3 n = old_plane.normal;
  const std::size_t count = sf->ring.size();
  // Taken from the flat outline, while the ring edges still carry their circle claims.
  const std::optional<SurfaceRef> wall_claim = circle_claim(object, *sf, n);
  const std::vector<Point3> old_ring = object.loop_positions(object.faces.at(s).outer_loop);

  if (!skip_clearance) {
    // The ray starts at a point inside the face: the mean of a U- or C-shaped outline can lie
    // outside it, which would skip the test altogether.
    if (const auto from = geom2d::interior_point_of_loops(old_ring, {}, old_plane)) {
      const double best = nearest_hit(object, s, sf->parent, *from, n * std::copysign(1.0, distance));
      // Touching counts as a collision: with a face 5 away, a distance of 5 is refused. No hit
      // gives infinity, which passes.
      if (best - tol::POINT_MERGE <= std::fabs(distance)) return refuse(PushPullError::NonManifoldResult);
    }
  }

  Object copy = object;
  std::vector<VertexId> vs, ws;
  for (HalfEdgeId r : sf->ring) vs.push_back(copy.key(copy.half_edges.at(r).origin));
  for (VertexId v : vs)
    ws.push_back(copy.vertices.insert(Vertex{copy.vertices.at(v).pos + n * distance, std::nullopt}));
  for (std::size_t i = 0; i < count; ++i) {
    copy.half_edges.at_mut(sf->ring[i]).origin = ws[i];
    copy.vertices.at_mut(ws[i]).outgoing = sf->ring[i];
    // A vertex must name a half-edge that starts at it. twins[i] starts at vs[i + 1], so the
    // previous twin is the one starting at vs[i]; for i = 0 of 4 that is twins[3].
    copy.vertices.at_mut(vs[i]).outgoing = sf->twins[(i + count - 1) % count];
  }

  const ShellId shell = shell_of(copy, sf->parent);
  SubFaceExtrudeReport report{{}, s};
  // Per wall, in loop order: along the top against the ring, down at corner i, along the foot, up
  // at corner j. This order lets the sides pair up below.
  std::vector<std::array<HalfEdgeId, 4>> wall_edges;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = (i + 1) % count;
    const LoopId loop = copy.loops.insert(Loop{FaceId{}, HalfEdgeId{}, false});
    const std::array<HalfEdgeId, 4> w = {new_half_edge(copy, ws[j], loop), new_half_edge(copy, ws[i], loop),
                                         new_half_edge(copy, vs[i], loop), new_half_edge(copy, vs[j], loop)};
    link_cycle(copy, w);
    copy.loops.at_mut(loop).first = w[0];
    const Point3 ring[] = {copy.vertices.at(ws[j]).pos, copy.vertices.at(ws[i]).pos, copy.vertices.at(vs[i]).pos,
                           copy.vertices.at(vs[j]).pos};
    const auto plane = Plane::from_polygon(ring);
    // A wall whose four corners give no plane refuses the edit; the half-built copy is simply
    // dropped.
    if (!plane) return refuse(PushPullError::NonManifoldResult);
    const FaceId wall = copy.faces.insert(Face{*plane, std::nullopt, std::nullopt, wall_claim, loop});
    copy.loops.at_mut(loop).face = wall;
    copy.shells.at_mut(shell).faces.push_back(wall);
    report.walls.push_back(wall);
    wall_edges.push_back(w);
  }
  // A second pass, because wall 0 has to be joined to the last wall, which did not exist while
  // wall 0 was being built.
  for (std::size_t i = 0; i < count; ++i) {
    const HalfEdgeId a = wall_edges[i][0], b = wall_edges[i][1], c = wall_edges[i][2];
    const HalfEdgeId r = sf->ring[i], t = sf->twins[i];
    // The former edge of r stays as the wall's bottom edge, with its claim and soft flag.
    const EdgeId bottom = copy.key(copy.half_edges.at(r).edge);
    const EdgeId top = copy.edges.insert(Edge{std::nullopt, r, a, false});
    pair_twins(copy, r, a, top);
    // The old edge had r as one of its sides. It is handed to the parent's half-edge and the
    // wall's foot before pairing, so r is free for the new top edge.
    Edge& be = copy.edges.at_mut(bottom);
    be.first = t;
    be.twin = c;
    pair_twins(copy, t, c, bottom);
    // The upward side of the previous wall runs along the same corner as this wall's downward
    // side. For i = 0 of 4 it comes from wall 3.
    const HalfEdgeId d_prev = wall_edges[(i + count - 1) % count][3];
    const EdgeId vertical = copy.edges.insert(Edge{std::nullopt, b, d_prev, false});
    pair_twins(copy, b, d_prev, vertical);
  }
  // The ring's vertices have moved but the stored plane has not, so it is fitted again before the
  // checks that follow.
  if (auto r = refit_face_plane(copy, s); !r) return refuse(r.error());
  copy.faces.at_mut(s).set_surface(std::nullopt);

  if (!skip_clearance) {
    if (auto g = validate_sweep_result(copy, s, old_plane, old_ring, {}, distance, report.walls); !g) {
      return refuse(g.error());
    }
  }
  copy.drop_stale_edge_curves();
  if (!copy.validate()) return refuse(PushPullError::NonManifoldResult);
  object = std::move(copy);
  return report;
}

// Undoes an extrusion by its shape, with no record of it needed: the ring must be surrounded by
// four-sided walls standing on one hole of the parent. It accepts raised and sunk faces alike.
PushPullResult<SubFaceCollapseReport> collapse_sub_face(Object& object, FaceId s) {
  const Face* f = object.faces.get(s);
  if (f == nullptr || !f->holes().empty()) return refuse(PushPullError::NotASubFace);
  const std::vector<HalfEdgeId> ring = object.loop_half_edges(f->outer_loop);
  if (ring.size() < 3) return refuse(PushPullError::NotASubFace);
  struct Wall {
    // a is the wall's side along the ring, b, c and d follow it around the wall, and t is the
    // parent's half-edge across the foot c.
    HalfEdgeId a, b, c, d, t;
    LoopId loop;
    FaceId face;
  };
  std::vector<Wall> walls;
  for (HalfEdgeId r : ring) {
    const auto& a = object.half_edges.at(r).twin;
    if (!a) return refuse(PushPullError::NotASubFace);
    Wall w;
    w.a = object.half_edges.key(*a);
    w.b = object.key(object.half_edges.at(w.a).next);
    w.c = object.key(object.half_edges.at(w.b).next);
    w.d = object.key(object.half_edges.at(w.c).next);
    // Four steps must lead back to a, otherwise the neighbour is not a wall of the kind
    // extrude_sub_face makes.
    if (object.half_edges.at(w.d).next != HalfEdgeLink(w.a)) return refuse(PushPullError::NotASubFace);
    w.loop = object.key(object.half_edges.at(w.a).loop);
    w.face = object.key(object.loops.at(w.loop).face);
    if (!object.faces.at(w.face).holes().empty()) return refuse(PushPullError::NotASubFace);
    const auto& t = object.half_edges.at(w.c).twin;
    if (!t) return refuse(PushPullError::NotASubFace);
    w.t = object.half_edges.key(*t);
    walls.push_back(w);
  }
  const LoopId hole = object.key(object.half_edges.at(walls[0].t).loop);
  // Feet spread over several loops would mean that the walls do not stand around one opening.
  for (const Wall& w : walls) {
    if (object.half_edges.at(w.t).loop != LoopLink(hole)) return refuse(PushPullError::NotASubFace);
  }
  const Loop& hl = object.loops.at(hole);
  if (!hl.hole || hl.face == FaceLink(s)) return refuse(PushPullError::NotASubFace);
  const Plane parent_plane = object.faces.at(hl.face).plane;
  const Vec3 np = parent_plane.normal;
  auto origin = [&](HalfEdgeId h) { return object.vertices.at(object.half_edges.at(h).origin).pos; };
  // Measured along the parent's normal from the foot to the ring at the first corner, so a sunk
  // face has a negative height.
  const double height = np.dot(origin(ring[0]) - origin(walls[0].c));
  const double slack = std::max(object.tolerance, tol::POINT_MERGE);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The other corners must be shifted by the same vector. With normal (0, 0, 1) and height 2,
    // (1, 0, 2) above (1, 0, 0) leaves 0, while (1, 0.5, 2) leaves 0.5 and is refused unless the
    // slack is that large.
    if (!((origin(ring[i]) - origin(walls[i].c) - np * height).length() <= slack)) {
      return refuse(PushPullError::NotASubFace);
    }
  }

  Object copy = object;
  std::vector<VertexId> lifted;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Wall& w = walls[i];
    const HalfEdgeId r = ring[i];
    lifted.push_back(copy.key(copy.half_edges.at(r).origin));
    // The three edge keys are read before r is paired anew. The foot edge survives, with its curve
    // claim, and becomes the border between sub-face and parent again.
    const EdgeId bottom = copy.key(copy.half_edges.at(w.t).edge);
    const EdgeId top = copy.key(copy.half_edges.at(w.a).edge);
    const EdgeId vertical = copy.key(copy.half_edges.at(w.b).edge);
    Edge& be = copy.edges.at_mut(bottom);
    be.first = r;
    be.twin = w.t;
    pair_twins(copy, r, w.t, bottom);
    const VertexId v = copy.key(copy.half_edges.at(w.c).origin);
    // The ring half-edge moves back to the foot vertex, which must then name it, as its former
    // outgoing half-edge may be one of the wall's.
    copy.half_edges.at_mut(r).origin = v;
    copy.vertices.at_mut(v).outgoing = r;
    copy.edges.remove(top);
    // A vertical edge is shared by b of this wall and d of the one before, so removing the edge of
    // b for each wall takes every vertical once.
    copy.edges.remove(vertical);
  }
  for (const Wall& w : walls) {
    for (HalfEdgeId h : {w.a, w.b, w.c, w.d}) copy.half_edges.remove(h);
    copy.loops.remove(w.loop);
    copy.faces.remove(w.face);
    drop_from_shells(copy, w.face);
  }
  // The upper vertices go last, when the ring no longer starts at them and the walls are gone.
  for (VertexId v : lifted) copy.vertices.remove(v);
  // The parent's plane is copied rather than fitted, so that the two faces are exactly coplanar
  // again.
  copy.faces.at_mut(s).plane = parent_plane;
  copy.drop_stale_edge_curves();
  if (!copy.validate()) return refuse(PushPullError::NonManifoldResult);
  object = std::move(copy);
  // The height keeps its sign, so it can serve as the distance for extruding the face again.
  return SubFaceCollapseReport{s, height};
}

}  // namespace zuv::kernel::ops
