// Booleans by face arrangement: every face is cut by the other solid in its own plane, the
// regions are classified, kept, flipped or dropped, and the kept ones are glued into a solid.
#include "kernel/ops/boolean.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <unordered_map>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/boolean_arrange.hpp"

namespace zuv::kernel::ops {

std::string_view debug_text(Operand o) { return o == Operand::A ? "A" : "B"; }

namespace {
constexpr ErrorText kBooleanErrorTexts[] = {
    {"OperandNotSolid", "boolean operand {} is not watertight"},
    {"EmptyResult", "boolean result is empty"},
    {"SingularTransform", "operand transform is singular"},
    {"DegenerateContact", "operands touch degenerately; no manifold result exists"},
};
}  // namespace

std::string_view BooleanError::name() const { return kBooleanErrorTexts[static_cast<std::size_t>(kind)].name; }

std::string BooleanError::message() const {
  if (kind == BooleanErrorKind::OperandNotSolid) {
    std::string out = "boolean operand ";
    out += debug_text(which);
    out += " is not watertight";
    return out;
  }
  return std::string(kBooleanErrorTexts[static_cast<std::size_t>(kind)].message);
}

std::string BooleanError::debug() const {
  std::string out(name());
  if (kind == BooleanErrorKind::OperandNotSolid) {
    out += " { which: ";
    out += debug_text(which);
    out += " }";
  }
  return out;
}

}  // namespace zuv::kernel::ops

namespace zuv::kernel::boolean {

using ops::BooleanErrorKind;

namespace {

constexpr double kEps = 1e-9;
constexpr double kEpsSq = 1e-18;
constexpr double kDegenerate = 1e-12;

// The fixed ray directions of the inside test, used as given (not normalised).
constexpr std::array<Vec3, 4> kRayDirs{Vec3{0.4651, 0.7345, 0.4949}, Vec3{0.8012, -0.3461, 0.4877},
                                       Vec3{-0.3299, 0.5813, 0.7438}, Vec3{0.1234, -0.5678, 0.8137}};

using Axes = std::pair<Vec3, Vec3>;

// `line_segment_param` with the plane's axes worked out once by the caller: the loops over a
// face's edges would otherwise rebuild (and renormalise) them for every edge.
std::optional<double> segment_param(const Point3& o, const Vec3& w, const Point3& a, const Point3& b,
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

// ---- Bounding boxes and the face index -------------------------------------------------------

// A face's box grown by a margin far above every tolerance the tests use, so culling only
// removes pairs the plain tests would reject.
Aabb3 face_box(const FacePoly& f) {
  Aabb3 b;
  for (const Point3& p : f.outer) b.add(p);
  for (const auto& h : f.holes)
    for (const Point3& p : h) b.add(p);
  const double scale = b.max_abs();
  return b.grown(1e-6 + 1e-9 * (std::isfinite(scale) ? scale : 0.0));
}

// The faces of one side: given as polygons, or read from a solid's records. A solid's face is
// copied out into a polygon only when a step first asks for it, so a cut reads the faces near
// the tool rather than every face of a large part; boxes (as `face_box` gives them) and planes
// of every face are at hand either way, and so are a solid's outer rings with their vertices,
// read once for the boxes.
class FaceList {
 public:
  explicit FaceList(const std::vector<FacePoly>& polys) : given_(&polys) {
    boxes_.reserve(polys.size());
    for (const auto& f : polys) boxes_.push_back(face_box(f));
  }
  explicit FaceList(const Object& object) : object_(&object), keys_(object.faces.key_list()) {
    boxes_.reserve(keys_.size());
    outer_start_.reserve(keys_.size() + 1);
    outer_points_.reserve(object.half_edges.size());
    outer_vertices_.reserve(object.half_edges.size());
    FacePoly scratch;
    for (FaceId k : keys_) {
      const Face& f = object.faces.at(k);
      outer_start_.push_back(outer_points_.size());
      read_ring(f.outer_loop, scratch.outer, &outer_vertices_);
      outer_points_.insert(outer_points_.end(), scratch.outer.begin(), scratch.outer.end());
      scratch.holes.resize(f.inner_loops.size());
      for (std::size_t h = 0; h < f.inner_loops.size(); ++h) read_ring(f.inner_loops[h], scratch.holes[h]);
      boxes_.push_back(face_box(scratch));
    }
    outer_start_.push_back(outer_points_.size());
    read_at_.assign(keys_.size(), kNotRead);
  }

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

  const FacePoly& operator[](std::size_t i) const {
    if (given_) return (*given_)[i];
    if (read_at_[i] == kNotRead) {
      const Face& f = object_->faces.at(keys_[i]);
      const std::span<const Point3> outer = outer_ring(i);
      FacePoly p{f.uv_frame, f.surface, {outer.begin(), outer.end()}, {}, f.plane, f.material};
      p.holes.resize(f.inner_loops.size());
      for (std::size_t h = 0; h < f.inner_loops.size(); ++h) read_ring(f.inner_loops[h], p.holes[h]);
      read_at_[i] = read_.size();
      read_.push_back(std::move(p));
    }
    return read_[read_at_[i]];
  }

  /// The positions of a loop of the solid from its first half-edge (as `loop_positions`), into
  /// `out`; their vertices appended to `vertices` when given.
  void read_ring(LoopId loop, std::vector<Point3>& out, std::vector<VertexId>* vertices = nullptr) const {
    out.clear();
    const HalfEdgeId first = object_->loops.at(loop).first;
    HalfEdgeId h = first;
    do {
      const HalfEdge& he = object_->half_edges.at(h);
      out.push_back(object_->vertices.at(he.origin).pos);
      if (vertices) vertices->push_back(he.origin);
      h = he.next;
    } while (h != first);
  }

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
  FaceIndex(const std::vector<Aabb3>& boxes, const std::vector<std::uint32_t>* items) : boxes_(boxes) {
    if (items) {
      items_ = *items;
    } else {
      items_.resize(boxes_.size());
      for (std::size_t i = 0; i < items_.size(); ++i) items_[i] = static_cast<std::uint32_t>(i);
    }
    if (!items_.empty()) build(0, static_cast<std::uint32_t>(items_.size()));
  }

  const Aabb3& box(std::size_t i) const { return boxes_[i]; }

  std::vector<std::size_t> overlapping(const Aabb3& q) const {
    std::vector<std::size_t> out;
    visit([&](const Aabb3& b) { return b.meets(q); }, out);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Appends the faces whose boxes the ray enters to `out`, unordered.
  void along_ray(const Point3& o, const Vec3& d, std::vector<std::size_t>& out) const {
    visit([&](const Aabb3& b) { return b.hit_by_ray(o, d); }, out);
  }

 private:
  struct Node {
    Aabb3 box;
    std::uint32_t begin, end;           // item range
    std::uint32_t left = 0, right = 0;  // children (0: leaf)
  };

  std::uint32_t build(std::uint32_t begin, std::uint32_t end) {
    Node node;
    node.begin = begin;
    node.end = end;
    Aabb3 centres;
    for (std::uint32_t i = begin; i < end; ++i) {
      node.box.add(boxes_[items_[i]]);
      centres.add(boxes_[items_[i]].center());
    }
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(node);
    if (end - begin <= 4) return id;
    const Vec3 ext = centres.hi - centres.lo;
    const int axis = (ext.x >= ext.y && ext.x >= ext.z) ? 0 : (ext.y >= ext.z ? 1 : 2);
    auto centre = [&](std::uint32_t i) {
      const Aabb3& b = boxes_[i];
      return axis == 0 ? b.lo.x + b.hi.x : axis == 1 ? b.lo.y + b.hi.y : b.lo.z + b.hi.z;
    };
    const std::uint32_t mid = begin + (end - begin) / 2;
    std::nth_element(items_.begin() + begin, items_.begin() + mid, items_.begin() + end,
                     [&](std::uint32_t x, std::uint32_t y) { return centre(x) < centre(y); });
    const std::uint32_t l = build(begin, mid);
    const std::uint32_t r = build(mid, end);
    nodes_[id].left = l;
    nodes_[id].right = r;
    return id;
  }

  template <class Pred>
  void visit(Pred&& pred, std::vector<std::size_t>& out) const {
    if (nodes_.empty()) return;
    std::vector<std::uint32_t>& stack = stack_;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const Node& n = nodes_[stack.back()];
      stack.pop_back();
      if (!pred(n.box)) continue;
      if (n.left == 0) {
        for (std::uint32_t i = n.begin; i < n.end; ++i)
          if (pred(boxes_[items_[i]])) out.push_back(items_[i]);
      } else {
        stack.push_back(n.left);
        stack.push_back(n.right);
      }
    }
  }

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

void add_ring_bounds(RingBounds& rb, const std::vector<Point3>& ring) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Aabb2 f;
  Aabb3 b;
  bool finite = true;
  for (const Point3& p : ring) {
    finite = finite && p.is_finite();
    f.add(rb.axes.first.dot(p.to_vec()), rb.axes.second.dot(p.to_vec()));
    b.add(p);
  }
  if (!finite || ring.empty()) {
    f = {-inf, -inf, inf, inf};
    b = {{-inf, -inf, -inf}, {inf, inf, inf}};
  } else {
    const double scale = std::max({std::abs(f.lo_x), std::abs(f.hi_x), std::abs(f.lo_y), std::abs(f.hi_y)});
    f = f.grown(1e-6 + 1e-8 * scale);
    b = b.grown(1e-8 + 1e-12 * scale);
  }
  rb.flat.push_back(f);
  rb.space.push_back(b);
}

// Faces with fewer points than this go without ring bounds: they would not pay for them.
constexpr std::size_t kRingBoundsPoints = 24;
// Faces with fewer holes than this go without a hole grid.
constexpr std::size_t kHoleGridHoles = 16;

void add_hole_grid(RingBounds& rb) {
  const std::size_t nh = rb.flat.size() - 1;
  const Aabb2& o = rb.flat[0];
  if (nh < kHoleGridHoles || !std::isfinite(o.lo_x) || !std::isfinite(o.hi_x) || !std::isfinite(o.lo_y) ||
      !std::isfinite(o.hi_y))
    return;
  RingBounds::HoleGrid g;
  g.nu = g.nv = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(nh))));
  g.u0 = o.lo_x;
  g.v0 = o.lo_y;
  g.step_u = std::max((o.hi_x - o.lo_x) / g.nu, 1e-300);
  g.step_v = std::max((o.hi_y - o.lo_y) / g.nv, 1e-300);
  // Square ranges per hole (none for a hole listed everywhere), then the squares' lists.
  constexpr std::uint32_t kMaxSquares = 64;
  std::vector<std::array<std::uint32_t, 4>> range(nh);
  g.start.assign(static_cast<std::size_t>(g.nu) * g.nv + 1, 0);
  for (std::size_t i = 0; i < nh; ++i) {
    const Aabb2& b = rb.flat[i + 1];
    if (!std::isfinite(b.lo_x) || !std::isfinite(b.hi_x) || !std::isfinite(b.lo_y) || !std::isfinite(b.hi_y)) {
      g.everywhere.push_back(static_cast<std::uint32_t>(i));
      range[i] = {1, 0, 1, 0};
      continue;
    }
    range[i] = {RingBounds::HoleGrid::square(b.lo_x, g.u0, g.step_u, g.nu),
                RingBounds::HoleGrid::square(b.hi_x, g.u0, g.step_u, g.nu),
                RingBounds::HoleGrid::square(b.lo_y, g.v0, g.step_v, g.nv),
                RingBounds::HoleGrid::square(b.hi_y, g.v0, g.step_v, g.nv)};
    const auto& [u_lo, u_hi, v_lo, v_hi] = range[i];
    if (static_cast<std::uint64_t>(u_hi - u_lo + 1) * (v_hi - v_lo + 1) > kMaxSquares) {
      g.everywhere.push_back(static_cast<std::uint32_t>(i));
      range[i] = {1, 0, 1, 0};
      continue;
    }
    for (std::uint32_t v = v_lo; v <= v_hi; ++v)
      for (std::uint32_t u = u_lo; u <= u_hi; ++u) ++g.start[v * g.nu + u + 1];
  }
  for (std::size_t q = 1; q < g.start.size(); ++q) g.start[q] += g.start[q - 1];
  g.holes.resize(g.start.back());
  std::vector<std::uint32_t> fill(g.start.begin(), g.start.end() - 1);
  for (std::size_t i = 0; i < nh; ++i) {
    const auto& [u_lo, u_hi, v_lo, v_hi] = range[i];
    for (std::uint32_t v = v_lo; v <= v_hi && u_lo <= u_hi; ++v)
      for (std::uint32_t u = u_lo; u <= u_hi; ++u) g.holes[fill[v * g.nu + u]++] = static_cast<std::uint32_t>(i);
  }
  rb.grid = std::move(g);
}

// Bounds for faces with enough edges to pay for them; none for small faces.
std::optional<RingBounds> ring_bounds(const FacePoly& f, Search search) {
  if (search == Search::Plain) return std::nullopt;
  std::size_t points = f.outer.size();
  for (const auto& h : f.holes) points += h.size();
  if (points < kRingBoundsPoints) return std::nullopt;
  RingBounds rb{geom2d::plane_axes(f.plane.normal), {}, {}, std::nullopt};
  rb.flat.reserve(1 + f.holes.size());
  rb.space.reserve(1 + f.holes.size());
  add_ring_bounds(rb, f.outer);
  for (const auto& h : f.holes) add_ring_bounds(rb, h);
  add_hole_grid(rb);
  return rb;
}

// `region_contains`, skipping rings whose boxes do not hold p.
bool contains(const FacePoly& f, const RingBounds* rb, const Point3& p) {
  if (!rb) return region_contains(f, p);
  const double pu = rb->axes.first.dot(p.to_vec()), pv = rb->axes.second.dot(p.to_vec());
  if (!rb->flat[0].holds(pu, pv) || !geom2d::point_inside_polygon(p, f.outer, rb->axes)) return false;
  return rb->each_hole_near(pu, pv, [&](std::size_t i) {
    return !(rb->flat[i + 1].holds(pu, pv) && geom2d::point_inside_polygon(p, f.holes[i], rb->axes));
  });
}

// Calls fn on every edge of ring r of F (0 the outer ring, i + 1 hole i).
template <class Fn>
void for_each_ring_of(const FacePoly& f, std::size_t r, Fn&& fn) {
  for_each_ring_edge(r == 0 ? f.outer : f.holes[r - 1], fn);
}

// `line_region_intervals`, skipping rings the line passes clear of.
std::vector<std::pair<double, double>> intervals(const Point3& p0, const Vec3& u, const FacePoly& f,
                                                 const RingBounds* rb) {
  const Axes axes = rb ? rb->axes : geom2d::plane_axes(f.plane.normal);
  std::vector<double> ts;
  for (std::size_t r = 0; r <= f.holes.size(); ++r) {
    if (rb && !rb->line_may_meet(r, p0, u)) continue;
    for_each_ring_of(f, r, [&](const Point3& a, const Point3& b) {
      if (auto t = segment_param(p0, u, a, b, axes)) ts.push_back(*t);
    });
  }
  std::vector<std::pair<double, double>> out;
  if (ts.size() < 2) return out;
  std::sort(ts.begin(), ts.end());
  std::vector<double> kept;
  for (double t : ts)
    if (kept.empty() || !(t - kept.back() <= kEps)) kept.push_back(t);
  if (kept.size() < 2) return out;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    if (!(kept[i + 1] - kept[i] > kEps)) continue;
    if (contains(f, rb, p0 + u * ((kept[i] + kept[i + 1]) / 2.0))) out.emplace_back(kept[i], kept[i + 1]);
  }
  return out;
}

// ---- Point grid ------------------------------------------------------------------------------

// Points hashed by cells far larger than the merge distance: every point within 1e-9 of a
// query lies in a cell that the cube of half-width kReach around it meets. Cells live in one
// open-addressed table, each heading a list threaded through the stored values, so a point
// costs no allocation of its own.
class PointGrid {
 public:
  static constexpr double kCell = 1e-6;
  static constexpr double kReach = 1e-8;
  // Cells are found by a product: insert and query round alike, and kReach covers the rest.
  static constexpr double kPerCell = 1.0 / kCell;

  void insert(const Point3& p, std::size_t value) {
    if (!p.is_finite()) {
      loose_.push_back(value);
      return;
    }
    if (2 * (used_ + 1) > slots_.size()) grow();
    Slot& s = find_slot(cell_of(p));
    if (s.head == kNone) {
      ++used_;
      s.cell = cell_of(p);
      mark(s.cell);
    }
    ZUV_INVARIANT(nodes_.size() < kNone, "point grid holds fewer than 2^32 points");
    nodes_.push_back({value, s.head});
    s.head = static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  // Room for about n points without growing the table.
  void reserve(std::size_t n) {
    if (!slots_.empty()) return;
    std::size_t size = 64;
    while (size < 2 * n + 2) size *= 2;
    slots_.assign(size, Slot{});
    marks_.assign(size / 8, 0);
    nodes_.reserve(n);
  }

  // The smallest value stored within kReach of p that `match` accepts; when there is none,
  // `fresh` is stored at p and returned. A finite query whose reach stays in one cell probes
  // the table once for the look-up and the insertion both.
  template <class Match>
  std::size_t find_or_insert(const Point3& p, std::size_t fresh, Match&& match) {
    constexpr std::size_t kNoValue = std::numeric_limits<std::size_t>::max();
    std::size_t best = kNoValue;
    auto consider = [&](std::size_t v) {
      if (v < best && match(v)) best = v;
    };
    if (p.is_finite()) {
      const Cell lo{coord(p.x - kReach), coord(p.y - kReach), coord(p.z - kReach)};
      const Cell hi{coord(p.x + kReach), coord(p.y + kReach), coord(p.z + kReach)};
      if (lo == hi) {
        // Values at non-finite points are never within reach of a finite point.
        if (2 * (used_ + 1) > slots_.size()) grow();
        const Packed c = pack(lo);
        Slot& s = find_slot(c);
        for (std::uint32_t i = s.head; i != kNone; i = nodes_[i].next) consider(nodes_[i].value);
        if (best != kNoValue) return best;
        if (s.head == kNone) {
          ++used_;
          s.cell = c;
          mark(c);
        }
        ZUV_INVARIANT(nodes_.size() < kNone, "point grid holds fewer than 2^32 points");
        nodes_.push_back({fresh, s.head});
        s.head = static_cast<std::uint32_t>(nodes_.size() - 1);
        return fresh;
      }
    }
    near(p, consider);
    if (best != kNoValue) return best;
    insert(p, fresh);
    return fresh;
  }

  // Every value stored within kReach of p (and every value stored at a non-finite point),
  // unordered: one cell for most queries, at most eight.
  template <class Fn>
  void near(const Point3& p, Fn&& fn) const {
    for (std::size_t v : loose_) fn(v);
    if (!p.is_finite()) {
      for (const Node& n : nodes_) fn(n.value);
      return;
    }
    if (slots_.empty()) return;
    const Cell lo{coord(p.x - kReach), coord(p.y - kReach), coord(p.z - kReach)};
    const Cell hi{coord(p.x + kReach), coord(p.y + kReach), coord(p.z + kReach)};
    for (std::int64_t x = lo.x; x <= hi.x; ++x)
      for (std::int64_t y = lo.y; y <= hi.y; ++y)
        for (std::int64_t z = lo.z; z <= hi.z; ++z)
          if (const Packed c = pack({x, y, z}); marked(c))
            for (std::uint32_t i = find_head(c); i != kNone; i = nodes_[i].next) fn(nodes_[i].value);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Cell {
    std::int64_t x, y, z;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  // A cell as the table files it: its indices modulo 2^32, so a slot takes 16 bytes. Cells that
  // agree there share one list, which only adds points for the exact test to turn down.
  struct Packed {
    std::uint32_t x, y, z;
    friend bool operator==(const Packed&, const Packed&) = default;
  };
  static Packed pack(const Cell& c) {
    return {static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y), static_cast<std::uint32_t>(c.z)};
  }
  struct Slot {
    Packed cell{};
    std::uint32_t head = kNone;
  };
  struct Node {
    std::size_t value;
    std::uint32_t next;
  };
  static std::size_t hash(const Packed& c) {
    std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(c.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(c.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  static std::int64_t coord(double v) {
    // Far-out coordinates share end cells; the exact distance test still decides. The floor is
    // taken by truncation (exact below 2^63), which costs no library call. Cells are centred on
    // whole multiples of their size: points on round coordinates (a face at z = 0, a plate 10
    // thick) would otherwise lie on cell borders, where every query reaches into two cells.
    constexpr double kEnd = 4e18;
    const double c = v * kPerCell + 0.5;
    if (!(c > -kEnd && c < kEnd)) return c > 0 ? static_cast<std::int64_t>(kEnd) : -static_cast<std::int64_t>(kEnd);
    const auto i = static_cast<std::int64_t>(c);
    return static_cast<double>(i) > c ? i - 1 : i;
  }
  static Packed cell_of(const Point3& p) { return pack({coord(p.x), coord(p.y), coord(p.z)}); }

  // The slot holding the cell, or the empty slot where it would go (the table is never full).
  Slot& find_slot(const Packed& c) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(c) & mask;; i = (i + 1) & mask)
      if (slots_[i].head == kNone || slots_[i].cell == c) return slots_[i];
  }
  std::uint32_t find_head(const Packed& c) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(c) & mask;; i = (i + 1) & mask) {
      if (slots_[i].head == kNone) return kNone;
      if (slots_[i].cell == c) return slots_[i].head;
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
    marks_.assign(slots_.size() / 8, 0);
    for (const Slot& s : old)
      if (s.head != kNone) {
        find_slot(s.cell) = s;
        mark(s.cell);
      }
  }
  // One bit per hashed cell, eight per slot, set for every cell in use: a clear bit spares a
  // query for an empty cell its probe of the much larger table.
  void mark(const Packed& c) {
    const std::size_t b = hash(c) & (marks_.size() * 64 - 1);
    marks_[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  bool marked(const Packed& c) const {
    const std::size_t b = hash(c) & (marks_.size() * 64 - 1);
    return (marks_[b >> 6] >> (b & 63)) & 1;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> marks_;
  std::size_t used_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::size_t> loose_;
};

// Interning with an optional grid; the first pool point within 1e-18 wins either way.
class Interner {
 public:
  Interner(std::vector<Point3>& pool, Search search) : pool_(pool), search_(search) {}
  void reserve(std::size_t n) {
    pool_.reserve(n);
    if (search_ == Search::Indexed) grid_.reserve(n);
  }
  std::size_t operator()(const Point3& p) {
    if (search_ == Search::Plain) return intern(p, pool_);
    const std::size_t fresh = pool_.size();
    const std::size_t i =
        grid_.find_or_insert(p, fresh, [&](std::size_t v) { return distance_squared(pool_[v], p) <= kEpsSq; });
    if (i == fresh) pool_.push_back(p);
    return i;
  }

 private:
  std::vector<Point3>& pool_;
  Search search_;
  PointGrid grid_;
};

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
  void push(OrientedFace face, std::span<const LoopId> hole_loops = {}) {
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
  LoopId hole_loop(const KeptFace& k, std::size_t j) const {
    return k.hole_loops == KeptFace::kNoLoops ? LoopId::null() : hole_loops_[k.hole_loops + j];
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
  std::vector<LoopId> hole_loops_;
  PointGrid grid_;
};

// ---- Per-face steps --------------------------------------------------------------------------

// The other side's faces with what the per-face loops need, plain or culled.
class OtherSide {
 public:
  /// `asked`: when given, a box holding every face box of the side that will ask (its samples
  /// lie in those boxes too); the index then leaves out faces that no query from there can
  /// reach, near or along a ray.
  OtherSide(const FaceList& faces, Search search, const Aabb3* asked = nullptr) : faces_(faces), search_(search) {
    if (search_ == Search::Plain) return;
    for (const Aabb3& b : faces.boxes()) reach_.add(b);
    if (asked) {
      std::vector<std::uint32_t> items;
      for (std::size_t i = 0; i < faces.size(); ++i)
        if (reachable(faces.boxes()[i], *asked)) items.push_back(static_cast<std::uint32_t>(i));
      index_.emplace(faces.boxes(), &items);
    } else {
      index_.emplace(faces.boxes(), nullptr);
    }
    bounds_at_.assign(faces.size(), kNoBounds);
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const Vec3& normal = faces.plane(i).normal;
      for (std::size_t k = 0; k < kRayDirs.size(); ++k)
        if (std::abs(normal.dot(kRayDirs[k])) < kDegenerate) parallel_[k].push_back(i);
    }
  }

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
  std::vector<std::size_t> near_face(const FacePoly& f) const {
    if (search_ == Search::Plain) return all();
    return index_->overlapping(face_box(f));
  }

  // `ray_cast` over the other faces along fixed direction k. The culled form visits only faces
  // whose box the ray enters plus every face parallel to the ray (those can make it ambiguous
  // wherever they are), so count and ambiguity equal the plain loop's.
  std::pair<std::size_t, bool> cast(const Point3& origin, std::size_t k) const {
    std::size_t count = 0;
    bool ambiguous = false;
    if (search_ == Search::Plain) {
      for (std::size_t i = 0; i < faces_.size(); ++i)
        cast_one(faces_[i], nullptr, origin, kRayDirs[k], count, ambiguous);
      return {count, ambiguous};
    }
    std::vector<std::size_t>& ids = ray_ids_;
    ids.assign(parallel_[k].begin(), parallel_[k].end());
    index_->along_ray(origin, kRayDirs[k], ids);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::size_t i : ids) cast_one(faces_[i], bounds(i), origin, kRayDirs[k], count, ambiguous);
    return {count, ambiguous};
  }

  // Whether the point lies inside this side's solid: the first unambiguous ray's parity, else
  // the first ray's.
  bool inside(const Point3& p) const {
    for (std::size_t k = 0; k < kRayDirs.size(); ++k) {
      const auto [c, ambiguous] = cast(p, k);
      if (!ambiguous) return c % 2 == 1;
    }
    return cast(p, 0).first % 2 == 1;
  }

  static void cast_one(const FacePoly& g, const RingBounds* rb, const Point3& origin, const Vec3& dir,
                       std::size_t& count, bool& ambiguous) {
    const double den = g.plane.normal.dot(dir);
    const double num = g.plane.normal.dot(origin.to_vec()) - g.plane.d;
    if (std::abs(den) < kDegenerate) {
      if (std::abs(num) <= kEps) ambiguous = true;
      return;
    }
    const double t = -num / den;
    if (t <= kEps) return;
    const Point3 h = origin + dir * t;
    bool on_edge = false;
    for (std::size_t r = 0; r <= g.holes.size() && !on_edge; ++r) {
      if (rb && !rb->point_may_touch(r, h)) continue;
      for_each_ring_of(g, r, [&](const Point3& a, const Point3& b) {
        on_edge = on_edge || point_segment_distance(h, a, b) <= kEps;
      });
    }
    if (on_edge) {
      ambiguous = true;
      return;
    }
    if (contains(g, rb, h)) ++count;
  }

 private:
  std::vector<std::size_t> all() const {
    std::vector<std::size_t> v(faces_.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
    return v;
  }
  // Whether a ray from a point of `asked` along a fixed direction, or a box inside it, can meet
  // box b: whether the ray from the origin meets b − asked, grown well past rounding. A face
  // only grazed by such a ray lies far outside its own box's margin, so leaving it out changes
  // no count (faces parallel to a ray are listed apart).
  static bool reachable(const Aabb3& b, const Aabb3& asked) {
    const Aabb3 d{Point3::from_vec(b.lo - asked.hi), Point3::from_vec(b.hi - asked.lo)};
    const double m = 1e-7 + 1e-9 * d.max_abs();
    if (!std::isfinite(m)) return true;
    const Aabb3 grown = d.grown(m);
    return std::any_of(kRayDirs.begin(), kRayDirs.end(), [&](const Vec3& dir) { return grown.hit_by_ray({}, dir); });
  }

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

void push_unique_segment(std::vector<Segment>& list, const Segment& s, const FacePoly& f, const RingBounds* rb) {
  if (distance_squared(s.first, s.second) <= kEpsSq) return;
  bool own = false;
  for (std::size_t r = 0; r <= f.holes.size() && !own; ++r) {
    if (rb && !rb->point_may_touch(r, s.first)) continue;
    for_each_ring_of(f, r, [&](const Point3& a, const Point3& b) { own = own || seg_eq(s.first, s.second, a, b); });
  }
  if (own) return;
  for (const auto& u : list)
    if (seg_eq(s.first, s.second, u.first, u.second)) return;
  list.push_back(s);
}

// The cut segments of F: edges of coplanar faces and of other faces lying in F's plane, and
// where F's region meets each other face's region along their planes' line.
std::vector<Segment> face_cuts(const FacePoly& f, const RingBounds* fb, const OtherSide& other,
                               const std::vector<std::size_t>& near, std::vector<std::size_t>& coplanar) {
  std::vector<Segment> s;
  for (std::size_t gi : near)
    if (coplanar_planes(f, other.face(gi))) coplanar.push_back(gi);
  for (std::size_t gi : coplanar)
    for_each_edge(other.face(gi), [&](const Point3& a, const Point3& b) { s.emplace_back(a, b); });
  auto on_plane = [&](const Point3& p) { return std::abs(f.plane.signed_distance(p)) <= kEps; };
  std::size_t ci = 0;
  for (std::size_t gi : near) {
    if (ci < coplanar.size() && coplanar[ci] == gi) {
      ++ci;
      continue;
    }
    const FacePoly& g = other.face(gi);
    const RingBounds* gb = other.bounds(gi);
    for (std::size_t r = 0; r <= g.holes.size(); ++r) {
      if (gb && !gb->plane_may_hold(r, f.plane)) continue;
      for_each_ring_of(g, r, [&](const Point3& a, const Point3& b) {
        if (on_plane(a) && on_plane(b)) s.emplace_back(a, b);
      });
    }
  }

  std::vector<Segment> candidates;
  const Vec3 nf = f.plane.normal;
  for (std::size_t gi : near) {
    const FacePoly& g = other.face(gi);
    const Vec3 c = nf.cross(g.plane.normal);
    const double k = nf.dot(g.plane.normal);
    const double d = 1.0 - k * k;
    if (c.length() < kDegenerate || d < kDegenerate) continue;
    const Vec3 u = c / c.length();
    const Point3 p0 =
        Point3::from_vec(nf * ((f.plane.d - k * g.plane.d) / d) + g.plane.normal * ((g.plane.d - k * f.plane.d) / d));
    const auto i_f = intervals(p0, u, f, fb);
    if (i_f.empty()) continue;
    const auto i_g = intervals(p0, u, g, other.bounds(gi));
    for (const auto& [f0, f1] : i_f)
      for (const auto& [g0, g1] : i_g) {
        const double lo = std::max(f0, g0), hi = std::min(f1, g1);
        if (hi - lo > kEps) candidates.emplace_back(p0 + u * lo, p0 + u * hi);
      }
  }

  std::vector<Segment> unique;
  for (const Segment& cand : candidates) {
    const bool along = std::any_of(s.begin(), s.end(), [&](const Segment& e) {
      return point_segment_distance(cand.first, e.first, e.second) <= kEps &&
             point_segment_distance(cand.second, e.first, e.second) <= kEps;
    });
    if (!along) push_unique_segment(unique, cand, f, fb);
  }
  for (const Segment& e : s) push_unique_segment(unique, e, f, fb);
  return unique;
}

// A point strictly inside the region of these rings: half-way along an inward ray from an outer edge's midpoint to the
// nearest ring it meets; the outer ring's average when no edge gives one.
// `hole(j)` gives hole j's ring, for j below `hole_count`.
template <class HoleRing>
Point3 region_sample(const std::vector<Point3>& outer, std::size_t hole_count, HoleRing&& hole, const Plane& plane,
                     const Axes& axes) {
  const std::size_t n = outer.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = outer[i];
    const Point3& b = outer[(i + 1) % n];
    const double len = (b - a).length();
    if (len < kDegenerate) continue;
    const Vec3 e = (b - a) / len;
    Vec3 w = plane.normal.cross(e);
    const double wl = w.length();
    if (wl < kDegenerate) continue;
    w = w / wl;
    const Point3 m = a + (b - a) * 0.5;
    double best = std::numeric_limits<double>::infinity();
    auto try_edge = [&](const Point3& p, const Point3& q) {
      if (auto t = segment_param(m, w, p, q, axes); t && *t > kEps && *t < best) best = *t;
    };
    for_each_ring_edge(outer, try_edge);
    for (std::size_t j = 0; j < hole_count; ++j) for_each_ring_edge(hole(j), try_edge);
    if (std::isfinite(best)) return m + w * (best / 2.0);
  }
  Vec3 sum{};
  for (const Point3& p : outer) sum += p.to_vec();
  return Point3::from_vec(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
}

// Keep rule: (keep, flip) for the operation, side and classification.
std::pair<bool, bool> keep_rule(std::uint8_t op, std::uint8_t side, bool on_face, bool same, bool opposite,
                                bool inside) {
  switch (op) {
    case kUnion: return {on_face ? same : !inside, false};
    case kSubtract:
      if (side == 0) return {on_face ? opposite : !inside, false};
      return {on_face ? opposite : inside, true};
    default: return {on_face ? same : inside, false};
  }
}

std::vector<Point3> reversed(std::vector<Point3> ring) {
  std::reverse(ring.begin(), ring.end());
  return ring;
}

// Appends the kept, possibly flipped, regions of F cut by the other side. `record`: F as stored
// in its solid, whose hole loops then stand for the holes the arrangement put back as they were.
std::expected<void, BooleanError> collect_face(std::uint8_t op, std::uint8_t side, const FacePoly& f,
                                               const Face* record, const OtherSide& other, FaceSink& sink) {
  const std::vector<std::size_t> near = other.near_face(f);
  std::vector<std::size_t> coplanar;
  const std::optional<RingBounds> own_bounds = ring_bounds(f, other.search());
  const RingBounds* fb = own_bounds ? &*own_bounds : nullptr;
  const std::vector<Segment> cuts = face_cuts(f, fb, other, near, coplanar);
  auto regions = arrange_face(f, cuts, other.search());
  if (!regions) return std::unexpected(regions.error());
  std::vector<LoopId> hole_loops;
  std::optional<Axes> axes;
  for (Region& r : *regions) {
    if (!axes) axes = fb ? fb->axes : geom2d::plane_axes(f.plane.normal);
    auto hole = [&](std::size_t j) -> const std::vector<Point3>& {
      return r.hole_of_face.empty() || r.hole_of_face[j] == Region::kTraced ? r.holes[j] : f.holes[r.hole_of_face[j]];
    };
    const Point3 sample = region_sample(r.outer, r.holes.size(), hole, f.plane, *axes);
    if (!contains(f, fb, sample)) continue;
    bool on_face = false, same = false, opposite = false, inside = false;
    for (std::size_t gi : coplanar) {
      if (!contains(other.face(gi), other.bounds(gi), sample)) continue;
      const double dot = f.plane.normal.dot(other.face(gi).plane.normal);
      on_face = true;
      same = dot > 0.0;
      opposite = dot < 0.0;
      break;
    }
    if (!on_face) inside = other.inside(sample);
    const auto [keep, flip] = keep_rule(op, side, on_face, same, opposite, inside);
    if (!keep) continue;
    // Holes put back as they were go on as F's loops when F is stored and stays the way it is;
    // otherwise they take their points.
    hole_loops.clear();
    for (std::size_t j = 0; j < r.hole_of_face.size(); ++j) {
      if (r.hole_of_face[j] == Region::kTraced) {
        if (record && !flip) hole_loops.push_back(LoopId::null());
      } else if (record && !flip) {
        hole_loops.push_back(record->inner_loops[r.hole_of_face[j]]);
      } else {
        r.holes[j] = f.holes[r.hole_of_face[j]];
      }
    }
    OrientedFace out{f.uv_frame, f.surface, std::move(r.outer), std::move(r.holes), f.plane, f.material};
    if (flip) {
      out.outer = reversed(std::move(out.outer));
      for (auto& h : out.holes) h = reversed(std::move(h));
      auto plane = Plane::from_polygon(out.outer);
      if (!plane) return std::unexpected(BooleanErrorKind::DegenerateContact);
      out.plane = *plane;
    }
    sink.push(std::move(out), hole_loops);
  }
  return {};
}

// A face of a solid that no face of the other side comes near, when the arrangement would keep
// it whole: no holes, a ring the sketch reproduces and small enough to go unbounded. It is then
// kept or dropped whole by where its sample lies, exactly as `collect_face` would.
struct FarFace {
  std::vector<Point3> ring;
};

// Whether the far-face shortcut answered for face i of `own`; `kept` says whether it is kept.
bool far_face_kept(std::uint8_t op, std::uint8_t side, const FaceList& own, std::size_t i, const OtherSide& other,
                   FarFace& scratch, bool& kept) {
  const Face* rec = own.record(i);
  if (!rec || !rec->inner_loops.empty() || !other.clear_of(own.boxes()[i])) return false;
  const std::span<const Point3> outer = own.outer_ring(i);
  scratch.ring.assign(outer.begin(), outer.end());
  // Rings this large are tested against ring bounds by `collect_face`; the answers agree, but
  // the shortcut keeps to the same code.
  if (scratch.ring.size() >= kRingBoundsPoints || !arrangement_keeps_ring(scratch.ring, rec->plane)) return false;
  const Axes axes = geom2d::plane_axes(rec->plane.normal);
  const Point3 sample = region_sample(
      scratch.ring, 0, [&](std::size_t) -> const std::vector<Point3>& { return scratch.ring; }, rec->plane, axes);
  if (!geom2d::point_inside_polygon(sample, scratch.ring, axes)) {
    kept = false;
    return true;
  }
  const auto [keep, flip] = keep_rule(op, side, false, false, false, other.inside(sample));
  if (flip) return false;  // left to `collect_face`, which builds the turned face
  kept = keep;
  return true;
}

std::expected<void, BooleanError> collect_side(std::uint8_t op, std::uint8_t side, const FaceList& own,
                                               const OtherSide& other, FaceSink& sink) {
  FarFace scratch;
  for (std::size_t i = 0; i < own.size(); ++i) {
    bool kept = false;
    if (far_face_kept(op, side, own, i, other, scratch, kept)) {
      if (kept) sink.push_carried(own.key(i), own.outer_ring(i), own.outer_vertices(i), own.record(i)->plane.normal);
      continue;
    }
    if (auto r = collect_face(op, side, own[i], own.record(i), other, sink); !r) return r;
  }
  return {};
}

// Shells as face components over twinned edges, each walked depth-first from its first face.
// Neighbours are listed per face in edge order (a flat table, as the walk order shows in the
// shells' face lists).
// `pairs`: per twinned edge in slot order, the positions (in slot order) of its two faces.
void shells_from_face_pairs(Object& object, const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  const std::vector<FaceId> keys = object.faces.key_list();
  std::vector<std::size_t> start(keys.size() + 1, 0);
  for (const auto& [fa, fb] : pairs) {
    ++start[fa + 1];
    ++start[fb + 1];
  }
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<std::size_t> neighbours(start.back());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (const auto& [fa, fb] : pairs) {
    neighbours[fill[fa]++] = fb;
    neighbours[fill[fb]++] = fa;
  }
  std::vector<ShellId> old = object.shells.key_list();
  for (ShellId s : old) object.shells.remove(s);
  std::vector<char> visited(keys.size(), 0);
  std::vector<std::size_t> stack;
  for (std::size_t first = 0; first < keys.size(); ++first) {
    if (visited[first]) continue;
    Shell shell;
    stack.assign(1, first);
    visited[first] = 1;
    while (!stack.empty()) {
      const std::size_t f = stack.back();
      stack.pop_back();
      shell.faces.push_back(keys[f]);
      for (std::size_t i = start[f]; i < start[f + 1]; ++i)
        if (const std::size_t g = neighbours[i]; !visited[g]) {
          visited[g] = 1;
          stack.push_back(g);
        }
    }
    object.shells.insert(std::move(shell));
  }
}

// The same for a solid's edges as they are stored.
void rebuild_shells(Object& object) {
  constexpr std::size_t kNoFace = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> pos(object.faces.slot_capacity(), kNoFace);  // face slot index -> position
  std::size_t count = 0;
  for (FaceId k : object.faces.keys()) pos[k.index] = count++;
  auto face_pos = [&](HalfEdgeId h) {
    const FaceId f = object.loops.at(object.half_edges.at(h).loop).face;
    ZUV_INVARIANT(object.faces.contains(f), "loop face key is live");
    return pos[f.index];
  };
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(object.edges.size());
  for (const auto& [ek, e] : object.edges)
    if (e.twin) pairs.emplace_back(face_pos(e.first), face_pos(*e.twin));
  shells_from_face_pairs(object, pairs);
}

// ---- Assembly with carried faces -------------------------------------------------------------

// The kept faces as plain result faces, carried ones read from A.
std::vector<OrientedFace> kept_faces(const std::vector<KeptFace>& kept, std::vector<OrientedFace>& fresh,
                                     const Object& a) {
  std::vector<OrientedFace> all;
  all.reserve(kept.size());
  for (const KeptFace& k : kept) {
    if (k.fresh != KeptFace::kCarried) {
      all.push_back(std::move(fresh[k.fresh]));
      continue;
    }
    const Face& f = a.faces.at(k.carried);
    all.push_back({f.uv_frame, f.surface, a.loop_positions(f.outer_loop), {}, f.plane, f.material});
  }
  return all;
}

// The kept faces as rings of pool indices: the points of fresh faces interned one by one, the
// vertices of carried faces once each (interning a point again gives the same index, so a
// vertex's first answer stands for all its uses).
struct IndexedFaces {
  std::vector<Point3> pool;
  std::vector<std::uint32_t> index;       // pool index per ring point, ring after ring
  std::vector<std::uint32_t> ring_start;  // ring r is index[ring_start[r], ring_start[r + 1])
  std::vector<std::uint32_t> face_ring;   // first ring of each face (its outer ring); one past the last at the end
  std::vector<char> check;                // per face: whether its face checks must run
};

IndexedFaces index_kept_faces(const FaceSink& sink, const std::vector<OrientedFace>& fresh, const Object& a) {
  const std::vector<KeptFace>& kept = sink.kept();
  IndexedFaces out;
  Interner interner(out.pool, Search::Indexed);
  std::size_t points = 0;
  for (const KeptFace& k : kept) {
    if (k.fresh == KeptFace::kCarried) continue;
    points += fresh[k.fresh].outer.size();
    for (const auto& h : fresh[k.fresh].holes) points += h.size();
  }
  interner.reserve(points + a.vertices.size());
  out.index.reserve(points + a.half_edges.size());
  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> vertex_index;
  out.ring_start.push_back(0);
  auto end_ring = [&] { out.ring_start.push_back(static_cast<std::uint32_t>(out.index.size())); };
  auto add_ring = [&](const std::vector<Point3>& ring) {
    for (const Point3& p : ring) out.index.push_back(static_cast<std::uint32_t>(interner(p)));
    end_ring();
  };
  // A loop of A, its vertices interned once each; whether some vertex met an earlier point
  // within the merge distance and moved onto it.
  auto add_loop = [&](LoopId loop) {
    if (vertex_index.empty()) vertex_index.assign(a.vertices.slot_capacity(), kUnset);
    bool moved = false;
    const HalfEdgeId first = a.loops.at(loop).first;
    HalfEdgeId h = first;
    do {
      const HalfEdge& he = a.half_edges.at(h);
      const Point3& pos = a.vertices.at(he.origin).pos;
      std::uint32_t& slot = vertex_index[he.origin.index];
      if (slot == kUnset) slot = static_cast<std::uint32_t>(interner(pos));
      moved = moved || !(out.pool[slot] == pos);
      out.index.push_back(slot);
      h = he.next;
    } while (h != first);
    end_ring();
    return moved;
  };
  for (const KeptFace& k : kept) {
    out.face_ring.push_back(static_cast<std::uint32_t>(out.ring_start.size() - 1));
    if (k.fresh != KeptFace::kCarried) {
      const OrientedFace& f = fresh[k.fresh];
      add_ring(f.outer);
      for (std::size_t j = 0; j < f.holes.size(); ++j) {
        const LoopId loop = sink.hole_loop(k, j);
        if (loop.is_null())
          add_ring(f.holes[j]);
        else
          add_loop(loop);
      }
      out.check.push_back(1);
      continue;
    }
    // A carried face whose vertices moved is no longer A's face as it was and is checked again.
    // Its ring was read from its loop as `add_loop` walks it.
    if (vertex_index.empty()) vertex_index.assign(a.vertices.slot_capacity(), kUnset);
    bool moved = false;
    for (std::size_t j = 0; j < k.vertices.size(); ++j) {
      const Point3& pos = k.outer[j];
      std::uint32_t& slot = vertex_index[k.vertices[j].index];
      if (slot == kUnset) slot = static_cast<std::uint32_t>(interner(pos));
      moved = moved || !(out.pool[slot] == pos);
      out.index.push_back(slot);
    }
    end_ring();
    out.check.push_back(moved ? 1 : 0);
  }
  out.face_ring.push_back(static_cast<std::uint32_t>(out.ring_start.size() - 1));
  return out;
}

// Each ring has at least three points and repeats none (stamped per ring).
bool rings_simple(const IndexedFaces& faces) {
  std::vector<std::uint32_t> stamp(faces.pool.size(), 0);
  for (std::size_t r = 0; r + 1 < faces.ring_start.size(); ++r) {
    const std::uint32_t b = faces.ring_start[r], e = faces.ring_start[r + 1];
    if (e - b < 3) return false;
    const auto mark = static_cast<std::uint32_t>(r + 1);
    for (std::uint32_t p = b; p < e; ++p) {
      if (stamp[faces.index[p]] == mark) return false;
      stamp[faces.index[p]] = mark;
    }
  }
  return true;
}

// The twinning of the result's half-edges: each one's twin and edge, and the edges in the order
// of their (lower, higher) vertex index pairs, each by its lower-to-higher half-edge.
struct Twinning {
  std::vector<std::uint32_t> twin, edge;  // per half-edge
  std::vector<std::uint32_t> first;       // per edge
};

// False when a directed pair is repeated or lacks its reverse: the result would not be a closed
// manifold.
bool twin_half_edges(const IndexedFaces& faces, const std::vector<std::uint32_t>& dest, Twinning& out) {
  const std::size_t nv = faces.pool.size(), nh = faces.index.size();
  std::vector<std::uint32_t> start(nv + 1, 0);
  for (std::uint32_t v : faces.index) ++start[v + 1];
  for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> by_origin(nh);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t p = 0; p < nh; ++p) by_origin[fill[faces.index[p]]++] = p;
  }
  for (std::size_t v = 0; v < nv; ++v)
    std::sort(by_origin.begin() + start[v], by_origin.begin() + start[v + 1],
              [&](std::uint32_t x, std::uint32_t y) { return dest[x] < dest[y]; });
  out.twin.assign(nh, 0);
  out.edge.assign(nh, 0);
  out.first.clear();
  out.first.reserve(nh / 2);
  for (std::uint32_t v = 0; v < nv; ++v)
    for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
      const std::uint32_t p = by_origin[i], w = dest[p];
      if (i > start[v] && dest[by_origin[i - 1]] == w) return false;
      const auto first = by_origin.begin() + start[w], last = by_origin.begin() + start[w + 1];
      const auto rev = std::lower_bound(first, last, v, [&](std::uint32_t x, std::uint32_t t) { return dest[x] < t; });
      if (rev == last || dest[*rev] != v) return false;
      if (!(v < w)) continue;
      const auto e = static_cast<std::uint32_t>(out.first.size());
      out.first.push_back(p);
      out.twin[p] = *rev;
      out.twin[*rev] = p;
      out.edge[p] = e;
      out.edge[*rev] = e;
    }
  return true;
}

// Glues the kept faces into a solid equal to `assemble` of the same faces: records are laid out
// in the builder's order (vertices by first use; per face its outer loop, the face, its
// half-edges, then each hole's loop and half-edges; edges by vertex pair), so every key is the
// one a fresh build hands out. Faces carried whole from A keep A's face checks: only fresh faces
// and faces whose vertices moved are checked again (A must validate). Faces without holes
// anywhere go through `assemble`, whose builder then differs.
std::expected<Object, BooleanError> assemble_kept(const FaceSink& sink, std::vector<OrientedFace>& fresh,
                                                  const Object& a, double tolerance) {
  const std::vector<KeptFace>& kept = sink.kept();
  const bool any_hole = std::any_of(fresh.begin(), fresh.end(), [](const OrientedFace& f) { return !f.holes.empty(); });
  if (!any_hole) return assemble(kept_faces(kept, fresh, a), tolerance, Search::Indexed);
  const IndexedFaces faces = index_kept_faces(sink, fresh, a);
  if (!rings_simple(faces)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  if (!std::all_of(faces.pool.begin(), faces.pool.end(), [](const Point3& p) { return p.is_finite(); }))
    return std::unexpected(BooleanErrorKind::DegenerateContact);

  // Each half-edge's ring, next, previous and destination, then the twinning, all before any
  // record is made; the records then go in as they are, in key order.
  const std::size_t nh = faces.index.size(), nv = faces.pool.size(), nr = faces.ring_start.size() - 1;
  std::vector<std::uint32_t> dest(nh), next(nh), prev(nh), ring_of(nh);
  for (std::uint32_t r = 0; r < nr; ++r) {
    const std::uint32_t b = faces.ring_start[r], e = faces.ring_start[r + 1];
    for (std::uint32_t p = b; p < e; ++p) {
      next[p] = p + 1 == e ? b : p + 1;
      prev[p] = p == b ? e - 1 : p - 1;
      dest[p] = faces.index[next[p]];
      ring_of[p] = r;
    }
  }
  Twinning twins;
  if (!twin_half_edges(faces, dest, twins)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  std::vector<std::uint32_t> face_of_ring(nr);
  for (std::uint32_t fi = 0; fi < kept.size(); ++fi)
    for (std::uint32_t r = faces.face_ring[fi]; r < faces.face_ring[fi + 1]; ++r) face_of_ring[r] = fi;

  auto he_key = [](std::uint32_t p) { return HalfEdgeId{p + 1, 1}; };
  Object object;
  object.vertices.reserve(nv);
  object.half_edges.reserve(nh);
  object.edges.reserve(twins.first.size());
  object.loops.reserve(nr);
  object.faces.reserve(kept.size());
  {
    // Each vertex leaves along its last half-edge, as the builder leaves it.
    std::vector<std::uint32_t> outgoing(nv, 0);
    for (std::uint32_t p = 0; p < nh; ++p) outgoing[faces.index[p]] = p;
    for (std::uint32_t v = 0; v < nv; ++v) object.vertices.insert(Vertex{he_key(outgoing[v]), faces.pool[v]});
  }
  for (std::uint32_t p = 0; p < nh; ++p)
    object.half_edges.insert(HalfEdge{VertexId{faces.index[p] + 1, 1}, he_key(next[p]), he_key(prev[p]),
                                      EdgeId{twins.edge[p] + 1, 1}, LoopId{ring_of[p] + 1, 1}, he_key(twins.twin[p])});
  for (std::uint32_t p : twins.first) object.edges.insert(Edge{std::nullopt, he_key(p), he_key(twins.twin[p]), false});
  for (std::uint32_t r = 0; r < nr; ++r)
    object.loops.insert(
        Loop{FaceId{face_of_ring[r] + 1, 1}, he_key(faces.ring_start[r]), r != faces.face_ring[face_of_ring[r]]});
  for (std::size_t fi = 0; fi < kept.size(); ++fi) {
    const KeptFace& k = kept[fi];
    const std::uint32_t r0 = faces.face_ring[fi], r1 = faces.face_ring[fi + 1];
    Face face;
    if (k.fresh != KeptFace::kCarried) {
      OrientedFace& f = fresh[k.fresh];
      face = Face{f.uv_frame, f.surface, {}, LoopId{r0 + 1, 1}, f.plane, f.material};
    } else {
      const Face& f = a.faces.at(k.carried);
      face = Face{f.uv_frame, f.surface, {}, LoopId{r0 + 1, 1}, f.plane, f.material};
    }
    face.inner_loops.reserve(r1 - r0 - 1);
    for (std::uint32_t r = r0 + 1; r < r1; ++r) face.inner_loops.push_back(LoopId{r + 1, 1});
    object.faces.insert(std::move(face));
  }
  object.shells.insert(Shell{object.faces.key_list()});
  object.watertight = WatertightState::Watertight;
  if (!(object.tolerance >= tolerance)) object.tolerance = std::isnan(tolerance) ? object.tolerance : tolerance;
  {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    pairs.reserve(twins.first.size());
    for (std::uint32_t p : twins.first)
      pairs.emplace_back(face_of_ring[ring_of[p]], face_of_ring[ring_of[twins.twin[p]]]);
    shells_from_face_pairs(object, pairs);
  }
  for (std::size_t fi = 0; fi < kept.size(); ++fi)
    if (faces.check[fi] && !object.validate_face(FaceId{static_cast<std::uint32_t>(fi + 1), 1}))
      return std::unexpected(BooleanErrorKind::DegenerateContact);
  return object;
}

std::expected<Object, BooleanError> execute_impl(std::uint8_t op, const Object& a, const Object& b,
                                                 const Transform& transform, Search search) {
  if (a.watertight == WatertightState::Open) return std::unexpected(BooleanError::operand_not_solid(ops::Operand::A));
  if (b.watertight == WatertightState::Open) return std::unexpected(BooleanError::operand_not_solid(ops::Operand::B));
  if (!(std::abs(transform.determinant()) >= kDegenerate)) return std::unexpected(BooleanErrorKind::SingularTransform);
  Object placed = b;
  if (!placed.apply_transform(transform)) return std::unexpected(BooleanErrorKind::SingularTransform);
  // The plain search reads every face up front; the culled one reads A's faces as it needs them.
  const std::vector<FacePoly> polys_a = search == Search::Plain ? face_polys(a) : std::vector<FacePoly>{};
  const std::vector<FacePoly> faces_b = face_polys(placed);
  const FaceList list_a = search == Search::Plain ? FaceList(polys_a) : FaceList(a);
  const FaceList list_b(faces_b);
  std::vector<OrientedFace> out;
  FaceSink sink(out, search);
  sink.reserve(a.faces.size() + placed.faces.size());
  Aabb3 reach_b;
  {
    const OtherSide other(list_b, search);
    reach_b = other.reach();
    if (auto r = collect_side(op, 0, list_a, other, sink); !r) return std::unexpected(r.error());
  }
  {
    // B asks about A only near B's faces and along rays from its regions.
    const OtherSide other(list_a, search, &reach_b);
    if (auto r = collect_side(op, 1, list_b, other, sink); !r) return std::unexpected(r.error());
  }
  if (sink.kept().empty()) return std::unexpected(BooleanErrorKind::EmptyResult);
  // A NaN tolerance on either side does not win the maximum.
  const double tolerance = std::isnan(a.tolerance)        ? placed.tolerance
                           : std::isnan(placed.tolerance) ? a.tolerance
                                                          : std::max(a.tolerance, placed.tolerance);
  auto result =
      search == Search::Plain ? assemble(std::move(out), tolerance, search) : assemble_kept(sink, out, a, tolerance);
  if (!result) return result;
  result->material = a.material;
  return result;
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

std::vector<FacePoly> face_polys(const Object& object) {
  std::vector<FacePoly> out;
  out.reserve(object.faces.size());
  for (const auto& [key, f] : object.faces) {
    ZUV_INVARIANT(object.loops.contains(f.outer_loop), "face outer loop key is live");
    FacePoly p{f.uv_frame, f.surface, object.loop_positions(f.outer_loop), {}, f.plane, f.material};
    for (LoopId h : f.inner_loops) p.holes.push_back(object.loop_positions(h));
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<void, BooleanError> collect_faces(std::uint8_t op, std::uint8_t side,
                                                const std::vector<FacePoly>& faces_a,
                                                const std::vector<FacePoly>& faces_b, std::vector<OrientedFace>& out,
                                                Search search) {
  FaceSink sink(out, search);
  const FaceList own(side == 0 ? faces_a : faces_b);
  const FaceList others(side == 0 ? faces_b : faces_a);
  const OtherSide other(others, search);
  return collect_side(op, side, own, other, sink);
}

std::expected<Object, BooleanError> assemble(std::vector<OrientedFace> faces, double tolerance, Search search) {
  std::vector<Point3> pool;
  Interner interner(pool, search);
  std::vector<IndexRing> outers;
  std::vector<std::vector<IndexRing>> holes;
  outers.reserve(faces.size());
  holes.reserve(faces.size());
  bool any_hole = false;
  for (const auto& f : faces) {
    IndexRing ring;
    for (const Point3& p : f.outer) ring.push_back(interner(p));
    outers.push_back(std::move(ring));
    std::vector<IndexRing> hs;
    for (const auto& h : f.holes) {
      IndexRing hr;
      for (const Point3& p : h) hr.push_back(interner(p));
      hs.push_back(std::move(hr));
    }
    any_hole = any_hole || !hs.empty();
    holes.push_back(std::move(hs));
  }

  Object object;
  if (any_hole) {
    // The unchecked builder trusts its indices: a ring that repeats a point (two ring points
    // interned together) would build a broken loop, so such results are refused here.
    // Each ring stamps its points; meeting its own stamp again is a repeat.
    std::vector<std::size_t> stamp(pool.size(), 0);
    std::size_t ring_count = 0;
    auto ring_ok = [&](const IndexRing& r) {
      if (r.size() < 3) return false;
      ++ring_count;
      for (std::size_t i : r) {
        if (stamp[i] == ring_count) return false;
        stamp[i] = ring_count;
      }
      return true;
    };
    std::vector<FaceInput> inputs;
    inputs.reserve(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (!ring_ok(outers[i])) return std::unexpected(BooleanErrorKind::DegenerateContact);
      for (const auto& h : holes[i])
        if (!ring_ok(h)) return std::unexpected(BooleanErrorKind::DegenerateContact);
      inputs.push_back({std::move(outers[i]), std::move(holes[i]), faces[i].plane, faces[i].material, faces[i].uv_frame,
                        faces[i].surface});
    }
    object = Object::from_faces_with_holes(pool, inputs);
  } else {
    std::vector<std::optional<MaterialId>> materials;
    std::vector<std::optional<UvFrame>> uvs;
    std::vector<std::optional<SurfaceRef>> surfaces;
    for (const auto& f : faces) {
      materials.push_back(f.material);
      uvs.push_back(f.uv_frame);
      surfaces.push_back(f.surface);
    }
    auto built = Object::from_polygons_impl(pool, outers, materials, uvs, surfaces, {}, kEps);
    if (!built) return std::unexpected(BooleanErrorKind::DegenerateContact);
    object = std::move(*built);
  }
  if (!(object.tolerance >= tolerance)) object.tolerance = std::isnan(tolerance) ? object.tolerance : tolerance;
  if (object.watertight == WatertightState::Open) return std::unexpected(BooleanErrorKind::DegenerateContact);
  rebuild_shells(object);
  if (!object.validate()) return std::unexpected(BooleanErrorKind::DegenerateContact);
  return object;
}

std::expected<Object, BooleanError> execute(std::uint8_t op, const Object& a, const Object& b,
                                            const Transform& transform, Search search) {
  return execute_impl(op, a, b, transform, search);
}

// ---- Geometry helpers ------------------------------------------------------------------------

bool coplanar_planes(const FacePoly& f, const FacePoly& g) {
  ZUV_INVARIANT(!g.outer.empty(), "face has outer points");
  return f.plane.normal.cross(g.plane.normal).length() <= kEps &&
         std::abs(f.plane.signed_distance(g.outer.front())) <= kEps;
}

std::vector<std::pair<double, double>> line_region_intervals(const Point3& p0, const Vec3& u, const FacePoly& f) {
  return intervals(p0, u, f, nullptr);
}

std::optional<double> line_segment_param(const Point3& o, const Vec3& w, const Point3& a, const Point3& b,
                                         const Plane& plane) {
  return segment_param(o, w, a, b, geom2d::plane_axes(plane.normal));
}

bool seg_eq(const Point3& a1, const Point3& b1, const Point3& a2, const Point3& b2) {
  return (distance_squared(a1, a2) <= kEpsSq && distance_squared(b1, b2) <= kEpsSq) ||
         (distance_squared(a1, b2) <= kEpsSq && distance_squared(b1, a2) <= kEpsSq);
}

std::size_t intern(const Point3& p, std::vector<Point3>& pool) {
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (distance_squared(pool[i], p) <= kEpsSq) return i;
  pool.push_back(p);
  return pool.size() - 1;
}

bool region_contains(const FacePoly& f, const Point3& p) {
  if (f.outer.empty()) return false;
  const Axes axes = geom2d::plane_axes(f.plane.normal);
  if (!geom2d::point_inside_polygon(p, f.outer, axes)) return false;
  return std::none_of(f.holes.begin(), f.holes.end(),
                      [&](const auto& h) { return geom2d::point_inside_polygon(p, h, axes); });
}

std::pair<std::size_t, bool> ray_cast(const std::vector<FacePoly>& faces, const Point3& origin, const Vec3& dir) {
  std::size_t count = 0;
  bool ambiguous = false;
  for (const auto& g : faces) OtherSide::cast_one(g, nullptr, origin, dir, count, ambiguous);
  return {count, ambiguous};
}

double point_segment_distance(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 ab = b - a;
  const double len2 = ab.length_squared();
  if (len2 < 1e-24) return (p - a).length();
  const double t = std::clamp((p - a).dot(ab) / len2, 0.0, 1.0);
  return (p - (a + ab * t)).length();
}

}  // namespace zuv::kernel::boolean
