// What the stages of a boolean share: the faces of each side and their culling structures, the
// inside test against the other side, and the list the kept faces go to. Private to the ops
// folder: a boolean runs as classify (`boolean_classify.cpp`), arrange (`boolean_arrange.cpp`)
// and assemble (`boolean_assemble.cpp`), driven by `execute`.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/geom/aabb.hpp"
#include "kernel/ops/boolean_error.hpp"
#include "kernel/ops/boolean_face.hpp"
#include "kernel/ops/boolean_point_grid.hpp"

namespace zuv::kernel::boolean {

using ops::BooleanErrorKind;

// The fixed ray directions of the inside test, used as given (not normalised).
inline constexpr std::array<Vec3, 4> kRayDirs{Vec3{0.4651, 0.7345, 0.4949}, Vec3{0.8012, -0.3461, 0.4877},
                                              Vec3{-0.3299, 0.5813, 0.7438}, Vec3{0.1234, -0.5678, 0.8137}};

// Faces with fewer points than this go without ring bounds: they would not pay for them.
inline constexpr std::size_t kRingBoundsPoints = 24;

using Axes = std::pair<Vec3, Vec3>;

// Where the ray o + t·w crosses the segment a–b in the plane of `axes`, measured along the ray.
// The axes are worked out once by the caller: the loops over a face's edges would otherwise
// rebuild (and renormalise) them for every edge.
inline std::optional<double> segment_param(const Point3& o, const Vec3& w, const Point3& a, const Point3& b,
                                           const Axes& axes) {
  const auto& [x, y] = axes;
  const double wx = x.dot(w), wy = y.dot(w);
  const Vec3 e3 = b - a, q3 = a - o;
  const double ex = x.dot(e3), ey = y.dot(e3);
  const double qx = x.dot(q3), qy = y.dot(q3);
  const double den = wy * ex - wx * ey;
  if (!(std::abs(den) >= kDegenerate)) return std::nullopt;
  const double s = (wx * qy - wy * qx) / den;
  if (!(s >= -kEps && s <= 1.000000001)) return std::nullopt;
  return (ex * qy - ey * qx) / den;
}

template <class Fn>
void for_each_ring_edge(const std::vector<Point3>& ring, Fn&& fn) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) fn(ring[i], ring[(i + 1) % n]);
}

template <class Fn>
void for_each_edge(const FacePoly& f, Fn&& fn) {
  for_each_ring_edge(f.outer, fn);
  for (const auto& h : f.holes) for_each_ring_edge(h, fn);
}

// Calls fn on every edge of ring r of F (0 the outer ring, i + 1 hole i).
template <class Fn>
void for_each_ring_of(const FacePoly& f, std::size_t r, Fn&& fn) {
  for_each_ring_edge(r == 0 ? f.outer : f.holes[r - 1], fn);
}

// ---- The faces of a side and their index -----------------------------------------------------

// A face's box grown by a margin far above every tolerance the tests use, so culling only
// removes pairs the plain tests would reject.
Aabb3 face_box(const FacePoly& f);

// The faces of one side: given as polygons, or read from a solid's records. A solid's face is
// copied out into a polygon only when a step first asks for it, so a cut reads the faces near
// the tool rather than every face of a large part; boxes (as `face_box` gives them) and planes
// of every face are at hand either way, and so are a solid's outer rings with their vertices,
// read once for the boxes.
class FaceList {
 public:
  explicit FaceList(const std::vector<FacePoly>& polys);
  explicit FaceList(const Object& object);

  std::size_t size() const { return boxes_.size(); }
  const std::vector<Aabb3>& boxes() const { return boxes_; }
  const Plane& plane(std::size_t i) const { return given_ ? (*given_)[i].plane : object_->faces.at(keys_[i]).plane; }
  FaceId key(std::size_t i) const { return keys_[i]; }
  /// A face of a solid as it is stored; null for given polygons.
  const Face* record(std::size_t i) const { return given_ ? nullptr : &object_->faces.at(keys_[i]); }
  /// The outer ring of face i of a solid (as `read_ring` gives it), and the vertex of each point.
  std::span<const Point3> outer_ring(std::size_t i) const {
    return {outer_points_.data() + outer_start_[i], outer_start_[i + 1] - outer_start_[i]};
  }
  std::span<const VertexId> outer_vertices(std::size_t i) const {
    return {outer_vertices_.data() + outer_start_[i], outer_start_[i + 1] - outer_start_[i]};
  }

  const FacePoly& operator[](std::size_t i) const;

  /// The positions of a loop of the solid from its first half-edge (as `loop_positions`), into
  /// `out`; their vertices appended to `vertices` when given.
  void read_ring(LoopLink loop, std::vector<Point3>& out, std::vector<VertexId>* vertices = nullptr) const;

 private:
  static constexpr std::size_t kNotRead = std::numeric_limits<std::size_t>::max();
  const std::vector<FacePoly>* given_ = nullptr;
  const Object* object_ = nullptr;
  std::vector<FaceId> keys_;
  std::vector<Aabb3> boxes_;
  std::vector<std::size_t> outer_start_;  // face i's outer ring: [outer_start_[i], outer_start_[i + 1])
  std::vector<Point3> outer_points_;
  std::vector<VertexId> outer_vertices_;
  mutable std::vector<std::size_t> read_at_;
  mutable std::deque<FacePoly> read_;
};

// Bounding-volume hierarchy over face boxes. Queries return face indices in ascending order,
// the order the plain loops visit them in.
class FaceIndex {
 public:
  /// Over the faces `items` (all when null).
  FaceIndex(const std::vector<Aabb3>& boxes, const std::vector<std::uint32_t>* items);

  const Aabb3& box(std::size_t i) const { return boxes_[i]; }

  std::vector<std::size_t> overlapping(const Aabb3& q) const;
  // Appends the faces whose boxes the ray enters to `out`, unordered.
  void along_ray(const Point3& o, const Vec3& d, std::vector<std::size_t>& out) const;

 private:
  struct Node {
    Aabb3 box;
    std::uint32_t begin, end;           // item range
    std::uint32_t left = 0, right = 0;  // children (0: leaf)
  };

  std::uint32_t build(std::uint32_t begin, std::uint32_t end);
  template <class Pred>
  void visit(Pred&& pred, std::vector<std::size_t>& out) const;

  const std::vector<Aabb3>& boxes_;
  std::vector<std::uint32_t> items_;
  std::vector<Node> nodes_;
  mutable std::vector<std::uint32_t> stack_;  // scratch of `visit`, kept to spare an allocation per query
};

// ---- Ring bounds -----------------------------------------------------------------------------

// Boxes of a face's rings (outer first, then the holes): in the plane's axes for containment
// and line tests, in space for distance tests. A point or line outside a box cannot meet its
// ring in those tests, so skipping the ring changes no answer; a ring with a non-finite point
// gets a box that holds everything.
struct RingBounds {
  // The holes filed by the squares of a grid over the outer ring's flat box that their flat
  // boxes meet, so a point is tested against the holes whose boxes may hold it rather than
  // against every hole. Holes with a non-finite box, or one spread over many squares, are
  // listed for every point.
  struct HoleGrid {
    double u0 = 0, v0 = 0, step_u = 1, step_v = 1;
    std::uint32_t nu = 0, nv = 0;
    std::vector<std::uint32_t> start, holes;  // square q lists holes[start[q], start[q + 1])
    std::vector<std::uint32_t> everywhere;
    // Monotone in x, so a value inside a box falls in one of the box's squares.
    static std::uint32_t square(double x, double x0, double step, std::uint32_t n) {
      const double c = (x - x0) / step;
      if (!(c > 0.0)) return 0;
      return c < static_cast<double>(n - 1) ? static_cast<std::uint32_t>(c) : n - 1;
    }
  };
  Axes axes;
  std::vector<Aabb2> flat;  // over the plane's axes (u, v)
  std::vector<Aabb3> space;
  std::optional<HoleGrid> grid;

  // Calls fn(i) for every hole i whose flat box may hold (pu, pv), false once fn returns false;
  // every hole when there is no grid or the point is not finite.
  template <class Fn>
  bool each_hole_near(double pu, double pv, Fn&& fn) const {
    const std::size_t nh = flat.size() - 1;
    if (!grid || !std::isfinite(pu) || !std::isfinite(pv)) {
      for (std::size_t i = 0; i < nh; ++i)
        if (!fn(i)) return false;
      return true;
    }
    for (std::uint32_t i : grid->everywhere)
      if (!fn(i)) return false;
    const std::uint32_t q = HoleGrid::square(pv, grid->v0, grid->step_v, grid->nv) * grid->nu +
                            HoleGrid::square(pu, grid->u0, grid->step_u, grid->nu);
    for (std::uint32_t k = grid->start[q]; k < grid->start[q + 1]; ++k)
      if (!fn(grid->holes[k])) return false;
    return true;
  }

  // Whether some edge of ring r may cross the line p0 + t·dir (the line test of `segment_param`).
  bool line_may_meet(std::size_t r, const Point3& p0, const Vec3& dir) const {
    const Aabb2& b = flat[r];
    if (!std::isfinite(b.lo_x) || !std::isfinite(b.hi_x) || !std::isfinite(b.lo_y) || !std::isfinite(b.hi_y))
      return true;
    const double pu = axes.first.dot(p0.to_vec()), pv = axes.second.dot(p0.to_vec());
    const double nu = -axes.second.dot(dir), nv = axes.first.dot(dir);
    const double m = 1e-6 * (1.0 + std::abs(nu) + std::abs(nv));
    const double s[4] = {nu * (b.lo_x - pu) + nv * (b.lo_y - pv), nu * (b.hi_x - pu) + nv * (b.lo_y - pv),
                         nu * (b.lo_x - pu) + nv * (b.hi_y - pv), nu * (b.hi_x - pu) + nv * (b.hi_y - pv)};
    const bool above = std::all_of(std::begin(s), std::end(s), [&](double x) { return x > m; });
    const bool below = std::all_of(std::begin(s), std::end(s), [&](double x) { return x < -m; });
    return !(above || below);
  }
  // Whether some point of ring r may lie within 1e-9 of the plane (NaN-safe: a box with a
  // non-finite bound may).
  bool plane_may_hold(std::size_t r, const Plane& plane) const {
    const Aabb3& b = space[r];
    const Vec3 c = b.center().to_vec(), e = (b.hi - b.lo) * 0.5;
    const double dist = plane.normal.dot(c) - plane.d;
    const double reach =
        std::abs(plane.normal.x) * e.x + std::abs(plane.normal.y) * e.y + std::abs(plane.normal.z) * e.z;
    const double m = 1e-7 + 1e-12 * (std::abs(c.x) + std::abs(c.y) + std::abs(c.z) + e.x + e.y + e.z);
    return !(dist - reach > m || dist + reach < -m);
  }
  // Whether p may lie within `reach` (at most 1e-8) of an edge of ring r.
  bool point_may_touch(std::size_t r, const Point3& p) const { return space[r].meets(Aabb3::of_point(p)); }
};

/// Bounds for faces with enough edges to pay for them; none for small faces.
std::optional<RingBounds> ring_bounds(const FacePoly& f, Search search);
/// `region_contains`, skipping rings whose boxes do not hold p.
bool contains(const FacePoly& f, const RingBounds* rb, const Point3& p);
/// Ascending parameter intervals of the line p0 + t·u inside f's region, skipping rings the line
/// passes clear of (with bounds; without, every ring is cut).
std::vector<std::pair<double, double>> intervals(const Point3& p0, const Vec3& u, const FacePoly& f,
                                                 const RingBounds* rb);

// ---- The other side ----------------------------------------------------------------------------

// The other side's faces with what the per-face loops need, plain or culled.
class OtherSide {
 public:
  /// `asked`: when given, a box holding every face box of the side that will ask (its samples
  /// lie in those boxes too); the index then leaves out faces that no query from there can
  /// reach, near or along a ray.
  OtherSide(const FaceList& faces, Search search, const Aabb3* asked = nullptr);

  const Aabb3& reach() const { return reach_; }

  const FacePoly& face(std::size_t i) const { return faces_[i]; }
  std::size_t size() const { return faces_.size(); }
  Search search() const { return search_; }
  const RingBounds* bounds(std::size_t i) const {
    if (bounds_at_.empty()) return nullptr;
    if (bounds_at_[i] == kNoBounds) {
      bounds_at_[i] = bounds_.size();
      bounds_.push_back(ring_bounds(faces_[i], search_));
    }
    const std::optional<RingBounds>& b = bounds_[bounds_at_[i]];
    return b ? &*b : nullptr;
  }
  // Whether a box meets no face box of this side (culled search only): a face inside it has no
  // face near it here.
  bool clear_of(const Aabb3& b) const { return search_ == Search::Indexed && !reach_.meets(b); }

  // Faces whose boxes meet F's box: every face that can share a cut, an edge or a region with F.
  std::vector<std::size_t> near_face(const FacePoly& f) const;

  // Crossings of the ray from `origin` along fixed direction k with the other faces, and whether
  // some face made it ambiguous. The culled form visits only faces whose box the ray enters plus
  // every face parallel to the ray (those can make it ambiguous wherever they are), so count and
  // ambiguity equal the plain loop's.
  std::pair<std::size_t, bool> cast(const Point3& origin, std::size_t k) const;

  // Whether the point lies inside this side's solid: the first unambiguous ray's parity, else
  // the first ray's.
  bool inside(const Point3& p) const;

  static void cast_one(const FacePoly& g, const RingBounds* rb, const Point3& origin, const Vec3& dir,
                       std::size_t& count, bool& ambiguous);

 private:
  std::vector<std::size_t> all() const;
  static bool reachable(const Aabb3& b, const Aabb3& asked);

  static constexpr std::size_t kNoBounds = std::numeric_limits<std::size_t>::max();
  const FaceList& faces_;
  Search search_;
  std::optional<FaceIndex> index_;
  Aabb3 reach_;  // the union of the face boxes
  mutable std::vector<std::size_t> bounds_at_;
  mutable std::deque<std::optional<RingBounds>> bounds_;
  std::array<std::vector<std::size_t>, 4> parallel_;
  mutable std::vector<std::size_t> ray_ids_;  // scratch of `cast`
};

// ---- The kept faces ----------------------------------------------------------------------------

// One face of the result, in output order: a face cut out afresh (its place in the list of
// fresh faces) or a face of the first operand carried over whole.
struct KeptFace {
  static constexpr std::size_t kCarried = std::numeric_limits<std::size_t>::max();
  std::size_t fresh = kCarried;
  FaceId carried;
  // A carried face's outer ring with its vertices (held by the operand's face list), and its normal.
  std::span<const Point3> outer;
  std::span<const VertexId> vertices;
  Vec3 normal;
  // A fresh face whose holes include A's own, as they were: where its list of hole loops starts
  // in the sink (one per hole, null for a hole given by points).
  static constexpr std::size_t kNoLoops = std::numeric_limits<std::size_t>::max();
  std::size_t hole_loops = kNoLoops;
};

// The shared output list with its duplicate test.
class FaceSink {
 public:
  FaceSink(std::vector<OrientedFace>& out, Search search) : out_(out), search_(search) {
    for (std::size_t i = 0; i < out_.size(); ++i) keep({i, {}, {}, {}, {}});
  }

  // A face is a duplicate of one already kept when the outer rings have the same length, the
  // normals agree and every kept point has a new point within 1e-9. `hole_loops`: empty, or per
  // hole of the face the loop of A it is (its ring in `face` then empty), else null.
  void push(OrientedFace face, std::span<const LoopLink> hole_loops = {}) {
    if (duplicate(face.outer, face.plane.normal)) return;
    out_.push_back(std::move(face));
    KeptFace k{out_.size() - 1, {}, {}, {}, {}};
    if (!hole_loops.empty()) {
      k.hole_loops = hole_loops_.size();
      hole_loops_.insert(hole_loops_.end(), hole_loops.begin(), hole_loops.end());
    }
    keep(k);
  }
  // A face of the first operand kept whole, with its outer ring, the ring's vertices and its
  // normal; the ring and vertices must outlive the sink.
  void push_carried(FaceId face, std::span<const Point3> outer, std::span<const VertexId> vertices,
                    const Vec3& normal) {
    if (duplicate(outer, normal)) return;
    keep({KeptFace::kCarried, face, outer, vertices, normal});
  }

  const std::vector<KeptFace>& kept() const { return kept_; }
  /// Hole j of a kept fresh face as a loop of A, or null when its ring holds its points.
  LoopLink hole_loop(const KeptFace& k, std::size_t j) const {
    return k.hole_loops == KeptFace::kNoLoops ? LoopLink{} : hole_loops_[k.hole_loops + j];
  }
  // Room for about n kept faces.
  void reserve(std::size_t n) {
    kept_.reserve(n);
    if (search_ == Search::Indexed) grid_.reserve(n);
  }

 private:
  std::span<const Point3> outer_of(const KeptFace& k) const {
    if (k.fresh != KeptFace::kCarried) return out_[k.fresh].outer;
    return k.outer;
  }
  const Vec3& normal_of(const KeptFace& k) const {
    return k.fresh != KeptFace::kCarried ? out_[k.fresh].plane.normal : k.normal;
  }
  bool duplicate(std::span<const Point3> outer, const Vec3& normal) const {
    auto duplicate_of = [&](const KeptFace& k) {
      const std::span<const Point3> e = outer_of(k);
      if (e.size() != outer.size() || !(normal_of(k).dot(normal) > 0.0)) return false;
      return std::all_of(e.begin(), e.end(), [&](const Point3& p) {
        return std::any_of(outer.begin(), outer.end(),
                           [&](const Point3& q) { return distance_squared(p, q) <= kEpsSq; });
      });
    };
    if (search_ == Search::Plain) return std::any_of(kept_.begin(), kept_.end(), duplicate_of);
    bool dup = false;
    for (const Point3& q : outer) {
      grid_.near(q, [&](std::size_t i) { dup = dup || duplicate_of(kept_[i]); });
      if (dup) return true;
    }
    return false;
  }
  void keep(const KeptFace& k) {
    kept_.push_back(k);
    const std::span<const Point3> outer = outer_of(k);
    if (search_ == Search::Indexed && !outer.empty()) grid_.insert(outer.front(), kept_.size() - 1);
  }
  std::vector<OrientedFace>& out_;
  Search search_;
  std::vector<KeptFace> kept_;
  std::vector<LoopLink> hole_loops_;
  PointGrid grid_;
};

// ---- The stages --------------------------------------------------------------------------------

/// Arrange: the cut segments of F, given F's bounds `fb` and the faces of the other side `near`
/// it; the faces among them coplanar with F are appended to `coplanar`.
std::vector<Segment> face_cuts(const FacePoly& f, const RingBounds* fb, const OtherSide& other,
                               const std::vector<std::size_t>& near, std::vector<std::size_t>& coplanar);

/// Classify: cuts every face of `own` (side 0 for A, 1 for B) by the other side and hands the
/// kept, possibly flipped, regions to the sink.
std::expected<void, BooleanError> collect_side(std::uint8_t op, std::uint8_t side, const FaceList& own,
                                               const OtherSide& other, FaceSink& sink);

/// Classify both sides: A's faces against B, then B's against A, asking about A only near B.
std::expected<void, BooleanError> collect_sides(std::uint8_t op, const FaceList& list_a, const FaceList& list_b,
                                                Search search, FaceSink& sink);

/// Assemble: the kept faces of the culled search glued into a solid equal to `assemble` of the
/// same faces; carried faces are read from `a`, which must validate (at `reach`, as
/// `assemble` checks). `made`, when given, receives the faces it checked again: every face
/// but those carried whole from `a`, or nothing where every face went through `assemble`.
std::expected<Object, BooleanError> assemble_kept(const FaceSink& sink, std::vector<OrientedFace>& fresh,
                                                  const Object& a, double tolerance, double reach,
                                                  std::vector<FaceId>* made = nullptr);

}  // namespace zuv::kernel::boolean
