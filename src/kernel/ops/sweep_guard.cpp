// Contact, swept-material and shell-containment guards of push/pull.
#include "kernel/ops/sweep_guard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel::ops {

namespace {

// --- bounding boxes ------------------------------------------------------------------------

// Grown far beyond the 1e-9 slack any guard allows, so a pair or ray it rules out could not
// have touched (also at large coordinates, where rounding grows).
Aabb3 padded(const Aabb3& b) { return b.grown(1e-7 * (1.0 + b.max_abs())); }

// Whether the boxes share a point, touching included; false when a bound is NaN.
bool overlaps(const Aabb3& a, const Aabb3& b) {
  return a.lo.x <= b.hi.x && b.lo.x <= a.hi.x && a.lo.y <= b.hi.y && b.lo.y <= a.hi.y && a.lo.z <= b.hi.z &&
         b.lo.z <= a.hi.z;
}

// The outer ring bounds the whole face: holes lie inside it.
Aabb3 face_box(const Object& obj, FaceId f) {
  Aabb3 b;
  for (const Point3& p : obj.loop_positions(obj.faces.at(f).outer_loop)) b.add(p);
  return b;
}

// Bounding-volume tree over a list of boxes (entries are their positions in the list).
class BoxTree {
 public:
  explicit BoxTree(std::vector<Aabb3> boxes) : boxes_(std::move(boxes)) {
    order_.resize(boxes_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    if (!boxes_.empty()) {
      nodes_.emplace_back();
      build(0, 0, order_.size());
    }
  }

  // Calls fn(entry) for every entry whose box overlaps `query`; stops and returns true as soon
  // as fn does.
  template <class Fn>
  bool any(const Aabb3& query, Fn&& fn) const {
    if (nodes_.empty()) return false;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const Node& n = nodes_[stack.back()];
      stack.pop_back();
      if (!overlaps(n.box, query)) continue;
      if (n.count > 0) {
        for (std::uint32_t i = n.first; i < n.first + n.count; ++i) {
          if (overlaps(boxes_[order_[i]], query) && fn(order_[i])) return true;
        }
      } else {
        stack.push_back(n.first);
        stack.push_back(n.first + 1);
      }
    }
    return false;
  }

 private:
  struct Node {
    Aabb3 box;
    std::uint32_t first = 0;  // leaf: first position in order_; inner: index of the left child
    std::uint32_t count = 0;  // entries of a leaf; 0 for an inner node
  };
  static constexpr std::size_t kLeaf = 4;

  // Fills node `id` for positions [begin, end) of order_; children are appended as a pair.
  void build(std::uint32_t id, std::size_t begin, std::size_t end) {
    Aabb3 box, centers;
    for (std::size_t i = begin; i < end; ++i) {
      box.add(boxes_[order_[i]]);
      centers.add(boxes_[order_[i]].center());
    }
    if (end - begin <= kLeaf) {
      nodes_[id] = Node{box, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
      return;
    }
    const Vec3 ext = centers.hi - centers.lo;
    const int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
    auto key = [&](std::uint32_t i) {
      const Point3 c = boxes_[i].center();
      return axis == 0 ? c.x : axis == 1 ? c.y : c.z;
    };
    const std::size_t mid = (begin + end) / 2;
    auto at = [&](std::size_t i) { return order_.begin() + static_cast<std::ptrdiff_t>(i); };
    std::nth_element(at(begin), at(mid), at(end), [&](std::uint32_t x, std::uint32_t y) { return key(x) < key(y); });
    const auto left = static_cast<std::uint32_t>(nodes_.size());
    nodes_.resize(nodes_.size() + 2);
    nodes_[id] = Node{box, left, 0};
    build(left, begin, mid);
    build(left + 1, mid, end);
  }

  std::vector<Aabb3> boxes_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
};

// One face as the contact tests read it, gathered once per face.
struct ContactFace {
  struct Side {
    Point3 p, q;    // origin of the half-edge and of its successor
    FaceId across;  // face of its twin; null without one
  };
  FaceId id;
  Plane plane;
  std::vector<Point3> outer;
  std::vector<std::vector<Point3>> holes;
  std::vector<Side> sides;                            // every loop, outer first
  std::vector<std::pair<VertexId, Point3>> vertices;  // distinct, ascending key
  Aabb3 box;
  std::unique_ptr<BoxTree> side_tree;  // for faces with many sides

  // Faces with more sides than this index them, so a test near one spot skips the rest.
  static constexpr std::size_t kIndexMin = 32;

  ContactFace(const Object& obj, FaceId f) : id(f) {
    const Face& face = obj.faces.at(f);
    plane = face.plane;
    for (LoopId l : face_loops(obj, f)) {
      std::vector<Point3> ring;
      for (HalfEdgeId h : obj.loop_half_edges(l)) {
        const HalfEdge& he = obj.half_edges.at(h);
        const Point3 p = obj.vertices.at(he.origin).pos;
        const Point3 q = obj.vertices.at(obj.half_edges.at(he.next).origin).pos;
        const FaceId across = he.twin ? obj.key(obj.loops.at(obj.half_edges.at(*he.twin).loop).face) : FaceId{};
        sides.push_back({p, q, across});
        vertices.emplace_back(obj.key(he.origin), p);
        ring.push_back(p);
      }
      if (face.outer_loop == LoopLink(l)) {
        outer = std::move(ring);
      } else {
        holes.push_back(std::move(ring));
      }
    }
    std::sort(vertices.begin(), vertices.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    vertices.erase(
        std::unique(vertices.begin(), vertices.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
        vertices.end());
    for (const Point3& p : outer) box.add(p);
    if (sides.size() > kIndexMin) {
      std::vector<Aabb3> boxes;
      boxes.reserve(sides.size());
      for (const Side& s : sides) {
        Aabb3 e;
        e.add(s.p);
        e.add(s.q);
        boxes.push_back(padded(e));
      }
      side_tree = std::make_unique<BoxTree>(std::move(boxes));
    }
  }

  // Calls fn(side) for every side that may come near `region` (all of them for small faces).
  template <class Fn>
  bool any_side_near(const Aabb3& region, Fn&& fn) const {
    if (side_tree) return side_tree->any(region, [&](std::uint32_t i) { return fn(sides[i]); });
    for (const Side& s : sides) {
      if (fn(s)) return true;
    }
    return false;
  }
};

// --- small geometry helpers ------------------------------------------------------------------

bool inside_face(const Point3& x, const std::vector<Point3>& outer, const std::vector<std::vector<Point3>>& holes,
                 const Vec3& normal) {
  if (!geom2d::point_inside_polygon(x, outer, normal)) return false;
  for (const auto& h : holes) {
    if (geom2d::point_inside_polygon(x, h, normal)) return false;
  }
  return true;
}

bool has_degenerate_edge(const std::vector<Point3>& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (!(distance_squared(ring[i], ring[(i + 1) % ring.size()]) > tol::POINT_MERGE_SQ)) return true;
  }
  return false;
}

bool face_is_sound(const Object& obj, FaceId f) {
  const FaceGeom g = face_geom(obj, f);
  const Vec3 n = g.plane.normal;
  if (!geom2d::polygon_is_simple(g.outer)) return false;
  const auto fitted = Plane::from_polygon(g.outer);
  if (!fitted || !(fitted->normal.dot(n) > 0.0)) return false;
  for (std::size_t i = 0; i < g.holes.size(); ++i) {
    const auto& h = g.holes[i];
    if (!geom2d::polygon_is_simple(h)) return false;
    if (!(geom2d::signed_area_on_plane(h, n) < 0.0)) return false;
    if (geom2d::boundaries_contact(h, g.outer)) return false;
    for (const Point3& p : h) {
      if (!geom2d::point_inside_polygon(p, g.outer, n)) return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const auto& e = g.holes[j];
      if (geom2d::boundaries_contact(h, e)) return false;
      for (const Point3& p : h) {
        if (geom2d::point_inside_polygon(p, e, n)) return false;
      }
      for (const Point3& p : e) {
        if (geom2d::point_inside_polygon(p, h, n)) return false;
      }
    }
  }
  return true;
}

std::set<VertexId> face_vertices(const Object& obj, FaceId f) {
  std::set<VertexId> out;
  for (LoopId l : face_loops(obj, f)) {
    for (HalfEdgeId h : obj.loop_half_edges(l)) out.insert(obj.key(obj.half_edges.at(h).origin));
  }
  return out;
}

// The fixed ray directions, used as they stand (their lengths are within 0.001 of 1).
constexpr std::array<Vec3, 4> kRayDirections = {Vec3{0.4651, 0.7345, 0.4949}, Vec3{0.8012, -0.3461, 0.4877},
                                                Vec3{-0.3299, 0.5813, 0.7438}, Vec3{0.1234, -0.5678, 0.8137}};

}  // namespace

FaceGeom face_geom(const Object& object, FaceId face) {
  const Face& f = object.faces.at(face);
  FaceGeom g;
  g.plane = f.plane;
  g.outer = object.loop_positions(f.outer_loop);
  for (LoopLink l : f.holes()) g.holes.push_back(object.loop_positions(l));
  return g;
}

namespace {

using SharedSegments = std::vector<std::pair<Point3, Point3>>;

// Does the boundary of A reach into B anywhere but at the shared points and segments.
bool pokes(const ContactFace& a, const ContactFace& b, std::span<const Point3> shared_points,
           std::span<const std::pair<Point3, Point3>> shared_segments) {
  const Vec3 n = b.plane.normal;
  const double d = b.plane.d;
  auto in_b = [&](const Point3& x) { return inside_face(x, b.outer, b.holes, n); };
  auto excused = [&](const Point3& x) {
    for (const Point3& s : shared_points) {
      if (distance_squared(x, s) <= tol::POINT_MERGE_SQ) return true;
    }
    for (const auto& [s0, s1] : shared_segments) {
      if (point_on_segment(x, s0, s1)) return true;
    }
    return false;
  };

  // A side of A far from B's box can touch B nowhere: every point it could report lies on the
  // side and within 1e-9 of B.
  return a.any_side_near(padded(b.box), [&](const ContactFace::Side& side) {
    if (side.across == b.id) return false;
    const Point3 p = side.p, q = side.q;
    const double dp = n.dot(p.to_vec()) - d, dq = n.dot(q.to_vec()) - d;
    if ((dp > tol::POINT_MERGE && dq > tol::POINT_MERGE) || (dp < -tol::POINT_MERGE && dq < -tol::POINT_MERGE)) {
      return false;
    }
    const bool p_on = std::fabs(dp) <= tol::POINT_MERGE, q_on = std::fabs(dq) <= tol::POINT_MERGE;
    if (!(p_on && q_on)) {
      const Point3 x = p_on ? p : q_on ? q : p + (q - p) * (dp / (dp - dq));
      return !excused(x) && in_b(x);
    }

    // The side lies in B's plane: it may touch B's boundary only at excused points, and the
    // pieces between those points must stay out of B.
    const double len_pq = distance(p, q);
    if (len_pq <= tol::POINT_MERGE) return false;
    const Vec3 u = (q - p) / len_pq;
    std::vector<double> params{0.0, len_pq};
    Aabb3 reach;
    reach.add(p);
    reach.add(q);
    // Only edges of B near the side can yield a candidate point.
    const bool foreign = b.any_side_near(padded(reach), [&](const ContactFace::Side& edge) {
      const Point3& ea = edge.p;
      const Point3& eb = edge.q;
      const double len = distance(ea, eb);
      if (len < tol::DEGENERACY || len_pq < tol::DEGENERACY) return false;
      const Vec3 v = (eb - ea) / len;
      const double c = n.dot(u.cross(v));
      Point3 candidates[2];
      std::size_t count = 0;
      if (std::fabs(c) <= tol::POINT_MERGE) {
        const Vec3 w = ea - p;
        const double sa = u.dot(w), sb = u.dot(eb - p);
        if ((w - u * sa).length() > tol::POINT_MERGE) return false;
        const double t0 = std::max(std::min(sa, sb), 0.0), t1 = std::min(std::max(sa, sb), len_pq);
        if (t0 > t1) return false;
        candidates[count++] = p + u * t0;
        candidates[count++] = p + u * t1;
      } else {
        bool shared_end = false;
        for (const auto& [x, y] : {std::pair{p, ea}, std::pair{p, eb}, std::pair{q, ea}, std::pair{q, eb}}) {
          if (distance_squared(x, y) <= tol::POINT_MERGE_SQ && excused(x)) {
            candidates[count++] = x;
            shared_end = true;
            break;
          }
        }
        if (!shared_end) {
          const Vec3 w = ea - p;
          const double t = n.dot(w.cross(v)) / c, s = n.dot(w.cross(u)) / c;
          if (t < -tol::POINT_MERGE || t > len_pq + tol::POINT_MERGE || s > len + tol::POINT_MERGE) return false;
          if (s >= -tol::POINT_MERGE) candidates[count++] = p + u * t;
        }
      }
      for (std::size_t k = 0; k < count; ++k) {
        if (!excused(candidates[k])) return true;
        params.push_back(std::clamp(u.dot(candidates[k] - p), 0.0, len_pq));
      }
      return false;
    });
    if (foreign) return true;
    std::sort(params.begin(), params.end());
    std::vector<double> merged;
    for (double t : params) {
      if (merged.empty() || !(t - merged.back() < tol::POINT_MERGE)) merged.push_back(t);
    }
    for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
      const Point3 m = p + u * ((merged[i] + merged[i + 1]) / 2);
      if (!excused(m) && in_b(m)) return true;
    }
    return false;
  });
}

// Shared points and segments of two faces, found from the smaller one.
void shared_boundary(const ContactFace& f1, const ContactFace& f2, std::vector<Point3>& points,
                     SharedSegments& segments) {
  const bool f1_small = f1.vertices.size() <= f2.vertices.size();
  const ContactFace& small = f1_small ? f1 : f2;
  const ContactFace& large = f1_small ? f2 : f1;
  for (const auto& [v, pos] : small.vertices) {
    const auto it = std::lower_bound(large.vertices.begin(), large.vertices.end(), v,
                                     [](const auto& e, VertexId key) { return e.first < key; });
    if (it != large.vertices.end() && it->first == v) points.push_back(pos);
  }
  // A side of f1 with its twin on f2; seen from f2 it is the twin's side reversed, the same two
  // end positions.
  for (const ContactFace::Side& s : small.sides) {
    if (s.across != large.id) continue;
    if (f1_small) {
      segments.emplace_back(s.p, s.q);
    } else {
      segments.emplace_back(s.q, s.p);
    }
  }
}

bool contact(const ContactFace& f1, const ContactFace& f2) {
  std::vector<Point3> points;
  SharedSegments segments;
  shared_boundary(f1, f2, points, segments);
  return pokes(f1, f2, points, segments) || pokes(f2, f1, points, segments);
}

}  // namespace

bool faces_improperly_contact(const Object& object, FaceId f1, FaceId f2) {
  return contact(ContactFace(object, f1), ContactFace(object, f2));
}

bool any_improper_contact(const Object& object, const std::set<FaceId>& touched) {
  const std::vector<FaceId> faces = object.faces.key_list();
  std::vector<Aabb3> boxes;
  boxes.reserve(faces.size());
  for (FaceId f : faces) boxes.push_back(padded(face_box(object, f)));
  const BoxTree tree(boxes);
  // Each face's contact data is gathered once, on first use.
  std::vector<std::unique_ptr<ContactFace>> cache(object.faces.slot_capacity());
  auto data = [&](FaceId f) -> const ContactFace& {
    auto& slot = cache[f.index];
    if (!slot) slot = std::make_unique<ContactFace>(object, f);
    return *slot;
  };
  for (FaceId f : touched) {
    const auto pos = std::lower_bound(faces.begin(), faces.end(), f);
    ZUV_INVARIANT(pos != faces.end() && *pos == f, "a touched face is live");
    const Aabb3& query = boxes[static_cast<std::size_t>(pos - faces.begin())];
    const bool hit = tree.any(query, [&](std::uint32_t i) {
      const FaceId g = faces[i];
      // A pair of touched faces is tested once, from the lower key.
      if (g == f || (touched.contains(g) && !(f < g))) return false;
      return contact(data(f), data(g));
    });
    if (hit) return true;
  }
  return false;
}

PushPullResult<void> validate_sweep_result(const Object& object, FaceId face, const Plane& old_plane,
                                           std::span<const Point3> old_outer,
                                           std::span<const std::vector<Point3>> old_holes, double distance,
                                           std::span<const FaceId> walls) {
  std::set<FaceId> touched(walls.begin(), walls.end());
  touched.insert(face);
  for (LoopId l : face_loops(object, face)) {
    for (HalfEdgeId h : object.loop_half_edges(l)) touched.insert(twin_face(object, h));
  }

  for (FaceId f : touched) {
    for (LoopId l : face_loops(object, f)) {
      if (has_degenerate_edge(object.loop_positions(l))) return fail(PushPullError::NonManifoldResult);
    }
  }
  for (FaceId f : touched) {
    if (!face_is_sound(object, f)) return fail(PushPullError::NonManifoldResult);
  }
  if (any_improper_contact(object, touched)) return fail(PushPullError::NonManifoldResult);

  // Material inside the slab the face swept over.
  std::set<VertexId> touched_vertices;
  for (FaceId f : touched) touched_vertices.merge(face_vertices(object, f));
  const FaceGeom now = face_geom(object, face);
  const std::vector<Point3> before_outer(old_outer.begin(), old_outer.end());
  const std::vector<std::vector<Point3>> before_holes(old_holes.begin(), old_holes.end());
  for (const auto& [vk, v] : object.vertices) {
    if (touched_vertices.contains(vk)) continue;
    const double s = old_plane.signed_distance(v.pos);
    const bool in_slab = distance > 0 ? (s > tol::POINT_MERGE && s < distance - tol::POINT_MERGE)
                                      : (s > distance + tol::POINT_MERGE && s < -tol::POINT_MERGE);
    if (!in_slab) continue;
    if (inside_face(v.pos, before_outer, before_holes, old_plane.normal) ||
        inside_face(v.pos, now.outer, now.holes, now.plane.normal)) {
      return fail(PushPullError::NonManifoldResult);
    }
  }
  return {};
}

PushPullResult<void> offset_engulfment_guard(const Object& before, const Object& after,
                                             const std::set<FaceId>& touched) {
  std::vector<ShellId> changed;
  for (const auto& [sk, s] : after.shells) {
    for (FaceLink f : s.faces) {
      if (touched.contains(after.key(f))) {
        changed.push_back(sk);
        break;
      }
    }
  }
  std::vector<FaceGeom> old_geom, new_geom;
  Aabb3 old_box, new_box;
  for (ShellId sk : changed) {
    for (FaceLink fl : after.shells.at(sk).faces) {
      const FaceId f = after.key(fl);
      old_geom.push_back(face_geom(before, f));
      new_geom.push_back(face_geom(after, f));
      for (const Point3& p : old_geom.back().outer) old_box.add(p);
      for (const Point3& p : new_geom.back().outer) new_box.add(p);
    }
  }
  old_box = padded(old_box);
  new_box = padded(new_box);
  // A ray that misses a shell's box crosses none of its faces; when all four miss both boxes,
  // the point is outside both before and after and the full test can be skipped.
  auto surely_outside_both = [&](const Point3& p) {
    for (const Vec3& dir : kRayDirections) {
      if (old_box.hit_by_ray(p, dir) || new_box.hit_by_ray(p, dir)) return false;
    }
    return true;
  };

  for (const auto& [sk, s] : after.shells) {
    if (std::find(changed.begin(), changed.end(), sk) != changed.end()) continue;
    std::set<VertexId> verts;
    for (FaceLink f : s.faces) verts.merge(face_vertices(after, after.key(f)));
    for (VertexId v : verts) {
      const Point3 p = after.vertices.at(v).pos;
      if (surely_outside_both(p)) continue;
      if (point_in_shell_faces(old_geom, p) != point_in_shell_faces(new_geom, p)) {
        return fail(PushPullError::NonManifoldResult);
      }
    }
  }
  return {};
}

RayCast shell_face_ray_cast(std::span<const FaceGeom> faces, const Point3& origin, const Vec3& dir) {
  RayCast r;
  for (const FaceGeom& f : faces) {
    const double m = f.plane.normal.dot(dir);
    const double g = f.plane.signed_distance(origin);
    if (std::fabs(m) < tol::DEGENERACY) {
      if (std::fabs(g) <= tol::POINT_MERGE) r.ambiguous = true;
      continue;
    }
    const double t = -g / m;
    if (t <= tol::POINT_MERGE) continue;
    const Point3 q = origin + dir * t;
    bool on_edge = false;
    auto ring_edge = [&](const std::vector<Point3>& ring) {
      for (std::size_t i = 0; i < ring.size() && !on_edge; ++i) {
        on_edge = point_on_segment(q, ring[i], ring[(i + 1) % ring.size()]);
      }
    };
    ring_edge(f.outer);
    for (const auto& h : f.holes) ring_edge(h);
    if (on_edge) {
      r.ambiguous = true;
      continue;
    }
    if (inside_face(q, f.outer, f.holes, f.plane.normal)) ++r.crossings;
  }
  return r;
}

bool point_in_shell_faces(std::span<const FaceGeom> faces, const Point3& p) {
  std::size_t first = 0;
  for (std::size_t i = 0; i < kRayDirections.size(); ++i) {
    const RayCast r = shell_face_ray_cast(faces, p, kRayDirections[i]);
    if (i == 0) first = r.crossings;
    if (!r.ambiguous) return r.crossings % 2 == 1;
  }
  return first % 2 == 1;
}

}  // namespace zuv::kernel::ops
