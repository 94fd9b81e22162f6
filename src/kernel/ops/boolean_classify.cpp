// Classify, the first stage of a boolean: each face of one side is cut by the other (its
// arrangement), and each region is kept, flipped or dropped by where a sample point of it lies
// against the other side: on a coplanar face, inside or outside the other solid.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/boolean_arrange.hpp"
#include "kernel/ops/boolean_stages.hpp"

namespace zuv::kernel::boolean {

// ---- The faces of a side ---------------------------------------------------------------------

Aabb3 face_box(const FacePoly& f) {
  // Box of the outer ring and the holes, widened so that rounding cannot part faces that touch.
  // With a largest coordinate of 1000 the margin is 1e-6 + 1e-9 * 1000 = 2e-6; a non-finite extent
  // falls back to 1e-6, so the margin itself stays finite.
  Aabb3 b;
  for (const Point3& p : f.outer) b.add(p);
  for (const auto& h : f.holes)
    for (const Point3& p : h) b.add(p);
  const double scale = b.max_abs();
  return b.grown(1e-6 + 1e-9 * (std::isfinite(scale) ? scale : 0.0));
}

// Keeps a pointer to `polys`, not a copy, so the vector must outlive the list.
FaceList::FaceList(const std::vector<FacePoly>& polys) : given_(&polys) {
  boxes_.reserve(polys.size());
  for (const auto& f : polys) boxes_.push_back(face_box(f));
}

// Reads the rings of all faces once for their boxes, but keeps only the outer rings, end to end in
// flat tables. Holes are read again when `operator[]` builds the face. The object must outlive the
// list.
FaceList::FaceList(const Object& object) : object_(&object), keys_(object.faces.key_list()) {
  boxes_.reserve(keys_.size());
  outer_start_.reserve(keys_.size() + 1);
  outer_points_.reserve(object.half_edges.size());
  outer_vertices_.reserve(object.half_edges.size());
  FacePoly scratch;
  for (FaceId k : keys_) {
    const Face& f = object.faces.at(k);
    // Face i's outer ring is the range from outer_start_[i] to outer_start_[i + 1]: a triangle
    // followed by a quad gives 0, 3, 7. The vertex table grows in step with the points, so one
    // range serves both.
    outer_start_.push_back(outer_points_.size());
    read_ring(f.outer_loop, scratch.outer, &outer_vertices_);
    outer_points_.insert(outer_points_.end(), scratch.outer.begin(), scratch.outer.end());
    // The resize also shrinks, so holes left from the face before do not leak into this face's
    // box.
    scratch.holes.resize(f.holes().size());
    for (std::size_t h = 0; h < f.holes().size(); ++h) read_ring(f.holes()[h], scratch.holes[h]);
    boxes_.push_back(face_box(scratch));
  }
  // Closes the last face's range; without it the last face would have no end.
  outer_start_.push_back(outer_points_.size());
  read_at_.assign(keys_.size(), kNotRead);
}

// Builds a solid's face on first use and remembers its position in `read_`, so a face settled by
// its box or outer ring alone costs no copy. The call is const but may still write `read_at_` and
// `read_`.
const FacePoly& FaceList::operator[](std::size_t i) const {
  if (given_) return (*given_)[i];
  if (read_at_[i] == kNotRead) {
    const Face& f = object_->faces.at(keys_[i]);
    const std::span<const Point3> outer = outer_ring(i);
    FacePoly p{f.uv_frame(), f.surface(), {outer.begin(), outer.end()}, {}, f.plane, f.material};
    p.holes.resize(f.holes().size());
    for (std::size_t h = 0; h < f.holes().size(); ++h) read_ring(f.holes()[h], p.holes[h]);
    read_at_[i] = read_.size();
    read_.push_back(std::move(p));
  }
  return read_[read_at_[i]];
}

// Walks the loop from its first half-edge until it comes round again, so the `next` links must
// form a closed cycle. `out` is cleared first, while `vertices` is appended to: the constructor
// gathers the vertices of all faces in one table.
void FaceList::read_ring(LoopLink loop, std::vector<Point3>& out, std::vector<VertexId>* vertices) const {
  out.clear();
  const HalfEdgeLink first = object_->loops.at(loop).first;
  HalfEdgeLink h = first;
  do {
    const HalfEdge& he = object_->half_edges.at(h);
    out.push_back(object_->vertices.at(he.origin).pos);
    if (vertices) vertices->push_back(object_->key(he.origin));
    h = he.next;
  } while (h != first);
}

// ---- The face index --------------------------------------------------------------------------

FaceIndex::FaceIndex(const std::vector<Aabb3>& boxes, const std::vector<std::uint32_t>* items) : boxes_(boxes) {
  // With `items` only those boxes go into the tree, yet the numbers stored are still positions in
  // `boxes`, so results mean the same either way.
  if (items) {
    items_ = *items;
  } else {
    items_.resize(boxes_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) items_[i] = static_cast<std::uint32_t>(i);
  }
  // Without items no node is made, and `visit` returns at once.
  if (!items_.empty()) build(0, static_cast<std::uint32_t>(items_.size()));
}

// The tree's order depends on how the boxes were split; sorting gives callers ascending face
// order, the order `all` gives.
std::vector<std::size_t> FaceIndex::overlapping(const Aabb3& q) const {
  std::vector<std::size_t> out;
  visit([&](const Aabb3& b) { return b.meets(q); }, out);
  std::sort(out.begin(), out.end());
  return out;
}

// Appends to `out` without sorting or clearing, since `cast` has already put the parallel faces
// there and sorts the union itself.
void FaceIndex::along_ray(const Point3& o, const Vec3& d, std::vector<std::size_t>& out) const {
  visit([&](const Aabb3& b) { return b.hit_by_ray(o, d); }, out);
}

// Builds the node over items_[begin, end) and returns its position. The ranges of the two children
// split the parent's range, so leaves need only a begin and an end.
std::uint32_t FaceIndex::build(std::uint32_t begin, std::uint32_t end) {
  Node node;
  node.begin = begin;
  node.end = end;
  Aabb3 centres;
  for (std::uint32_t i = begin; i < end; ++i) {
    node.box.add(boxes_[items_[i]]);
    centres.add(boxes_[items_[i]].center());
  }
  // The node is stored before its children, which puts the root at 0 and any child above 0. That
  // is why `visit` can read a left child of 0 as the mark of a leaf.
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(node);
  if (end - begin <= 4) return id;
  const Vec3 ext = centres.hi - centres.lo;
  const int axis = (ext.x >= ext.y && ext.x >= ext.z) ? 0 : (ext.y >= ext.z ? 1 : 2);
  // Compares lo + hi, twice the centre, which orders the boxes just as the centre would.
  auto centre = [&](std::uint32_t i) {
    const Aabb3& b = boxes_[i];
    return axis == 0 ? b.lo.x + b.hi.x : axis == 1 ? b.lo.y + b.hi.y : b.lo.z + b.hi.z;
  };
  // Splitting by count, not by position, leaves neither half empty even when all centres coincide:
  // 9 items give 4 and 5, and the 5 then give 2 and 3.
  const std::uint32_t mid = begin + (end - begin) / 2;
  std::nth_element(items_.begin() + begin, items_.begin() + mid, items_.begin() + end,
                   [&](std::uint32_t x, std::uint32_t y) { return centre(x) < centre(y); });
  const std::uint32_t l = build(begin, mid);
  const std::uint32_t r = build(mid, end);
  // Written through `id` and not through a reference taken earlier, as the recursive calls append
  // to `nodes_` and may move it.
  nodes_[id].left = l;
  nodes_[id].right = r;
  return id;
}

template <class Pred>
void FaceIndex::visit(Pred&& pred, std::vector<std::size_t>& out) const {
  // `pred` is asked of node boxes as well as face boxes, so it must hold for a box whenever it
  // holds for one inside it; otherwise a whole subtree would be skipped wrongly. The stack is a
  // member reused between calls, so one visit must not start another on the same index.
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

// ---- Ring bounds -----------------------------------------------------------------------------

namespace {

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
  // An empty or non-finite ring gets unbounded boxes, so the bounds rule nothing out and the exact
  // tests decide.
  if (!finite || ring.empty()) {
    f = {-inf, -inf, inf, inf};
    b = {{-inf, -inf, -inf}, {inf, inf, inf}};
  } else {
    // The margins grow with the coordinates, as the rounding of the projections does. At a scale
    // of 1000 the flat box grows by 1.1e-5 and the space box by 1.1e-8.
    const double scale = std::max({std::abs(f.lo_x), std::abs(f.hi_x), std::abs(f.lo_y), std::abs(f.hi_y)});
    f = f.grown(1e-6 + 1e-8 * scale);
    b = b.grown(1e-8 + 1e-12 * scale);
  }
  // Both lists are filled in ring order: entry 0 is the outer ring and entry i + 1 is hole i. The
  // outer ring must therefore be added first.
  rb.flat.push_back(f);
  rb.space.push_back(b);
}

// Faces with fewer holes than this go without a hole grid.
constexpr std::size_t kHoleGridHoles = 16;

// Lists, for each square of a grid over the outer ring's box, the holes whose boxes reach it. With
// few holes or an unbounded outer box, `rb.grid` stays unset.
void add_hole_grid(RingBounds& rb) {
  const std::size_t nh = rb.flat.size() - 1;
  const Aabb2& o = rb.flat[0];
  if (nh < kHoleGridHoles || !std::isfinite(o.lo_x) || !std::isfinite(o.hi_x) || !std::isfinite(o.lo_y) ||
      !std::isfinite(o.hi_y))
    return;
  RingBounds::HoleGrid g;
  // About one square per hole: 20 holes give ceil(4.47) = 5 squares a side, 25 in all.
  g.nu = g.nv = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(nh))));
  g.u0 = o.lo_x;
  g.v0 = o.lo_y;
  // The floor keeps the step above zero when the outer box has no extent along an axis.
  g.step_u = std::max((o.hi_x - o.lo_x) / g.nu, 1e-300);
  g.step_v = std::max((o.hi_y - o.lo_y) / g.nv, 1e-300);
  // Square ranges per hole (none for a hole listed everywhere), then the squares' lists.
  constexpr std::uint32_t kMaxSquares = 64;
  std::vector<std::array<std::uint32_t, 4>> range(nh);
  // Counts are stored one place up, so that the running sum turns them into start offsets: counts
  // 2, 0, 1 become 0, 2, 2, 3.
  g.start.assign(static_cast<std::size_t>(g.nu) * g.nv + 1, 0);
  for (std::size_t i = 0; i < nh; ++i) {
    const Aabb2& b = rb.flat[i + 1];
    if (!std::isfinite(b.lo_x) || !std::isfinite(b.hi_x) || !std::isfinite(b.lo_y) || !std::isfinite(b.hi_y)) {
      g.everywhere.push_back(static_cast<std::uint32_t>(i));
      // Low above high is an empty range, so the filling pass below passes over this hole.
      range[i] = {1, 0, 1, 0};
      continue;
    }
    range[i] = {RingBounds::HoleGrid::square(b.lo_x, g.u0, g.step_u, g.nu),
                RingBounds::HoleGrid::square(b.hi_x, g.u0, g.step_u, g.nu),
                RingBounds::HoleGrid::square(b.lo_y, g.v0, g.step_v, g.nv),
                RingBounds::HoleGrid::square(b.hi_y, g.v0, g.step_v, g.nv)};
    const auto& [u_lo, u_hi, v_lo, v_hi] = range[i];
    // Bounds the work and memory one large hole can take: 8 by 8 squares are still listed, 9 by 8
    // = 72 send the hole to `everywhere`.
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
  // Must walk the same ranges as the counting pass, or the lists would run into one another. Holes
  // go in by rising index, so each square's list is ascending.
  for (std::size_t i = 0; i < nh; ++i) {
    const auto& [u_lo, u_hi, v_lo, v_hi] = range[i];
    for (std::uint32_t v = v_lo; v <= v_hi && u_lo <= u_hi; ++v)
      for (std::uint32_t u = u_lo; u <= u_hi; ++u) g.holes[fill[v * g.nu + u]++] = static_cast<std::uint32_t>(i);
  }
  rb.grid = std::move(g);
}

}  // namespace

// No bounds for a plain search or a face with few points; callers pass that on as a null pointer,
// and `contains` then takes the direct test.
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

bool contains(const FacePoly& f, const RingBounds* rb, const Point3& p) {
  if (!rb) return region_contains(f, p);
  const double pu = rb->axes.first.dot(p.to_vec()), pv = rb->axes.second.dot(p.to_vec());
  // The cheap box test comes first and spares the walk round the outer ring for points well
  // outside.
  if (!rb->flat[0].holds(pu, pv) || !geom2d::point_inside_polygon(p, f.outer, rb->axes)) return false;
  // The callback answers false for a hole that holds the point, which makes the point lie outside
  // the region. Hole i's box is entry i + 1, after the outer ring's.
  return rb->each_hole_near(pu, pv, [&](std::size_t i) {
    return !(rb->flat[i + 1].holds(pu, pv) && geom2d::point_inside_polygon(p, f.holes[i], rb->axes));
  });
}

// ---- The inside test against the other side --------------------------------------------------

OtherSide::OtherSide(const FaceList& faces, Search search, const Aabb3* asked) : faces_(faces), search_(search) {
  // A plain search leaves the index and the tables below unset, so the methods that use them check
  // `search_` first.
  if (search_ == Search::Plain) return;
  for (const Aabb3& b : faces.boxes()) reach_.add(b);
  // `asked` bounds the places questions will come from. Faces that neither touch it nor can be met
  // by a ray from it are left out of the index, so later questions must stay inside that box.
  if (asked) {
    std::vector<std::uint32_t> items;
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (reachable(faces.boxes()[i], *asked)) items.push_back(static_cast<std::uint32_t>(i));
    index_.emplace(faces.boxes(), &items);
  } else {
    index_.emplace(faces.boxes(), nullptr);
  }
  bounds_at_.assign(faces.size(), kNoBounds);
  // Faces nearly parallel to a ray direction are listed apart, because `cast_one` calls a ray
  // ambiguous when it runs in such a face's plane, even far from the face. A search by boxes alone
  // would miss them and could answer differently from the plain one.
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Vec3& normal = faces.plane(i).normal;
    for (std::size_t k = 0; k < kRayDirs.size(); ++k)
      if (std::abs(normal.dot(kRayDirs[k])) < kDegenerate) parallel_[k].push_back(i);
  }
}

std::vector<std::size_t> OtherSide::near_face(const FacePoly& f) const {
  if (search_ == Search::Plain) return all();
  return index_->overlapping(face_box(f));
}

// Counts the faces crossed along direction k and says whether the count is in doubt.
std::pair<std::size_t, bool> OtherSide::cast(const Point3& origin, std::size_t k) const {
  std::size_t count = 0;
  bool ambiguous = false;
  if (search_ == Search::Plain) {
    for (std::size_t i = 0; i < faces_.size(); ++i) cast_one(faces_[i], nullptr, origin, kRayDirs[k], count, ambiguous);
    return {count, ambiguous};
  }
  std::vector<std::size_t>& ids = ray_ids_;
  ids.assign(parallel_[k].begin(), parallel_[k].end());
  index_->along_ray(origin, kRayDirs[k], ids);
  // A parallel face whose box the ray also meets is in both lists; sorting brings the two entries
  // together so that one can be dropped.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (std::size_t i : ids) cast_one(faces_[i], bounds(i), origin, kRayDirs[k], count, ambiguous);
  return {count, ambiguous};
}

// Parity decides: 3 crossings mean inside, 2 mean outside. An ambiguous direction is passed over
// for the next one; if all are ambiguous, the count along the first stands, without the faces met
// on an edge.
bool OtherSide::inside(const Point3& p) const {
  for (std::size_t k = 0; k < kRayDirs.size(); ++k) {
    const auto [c, ambiguous] = cast(p, k);
    if (!ambiguous) return c % 2 == 1;
  }
  return cast(p, 0).first % 2 == 1;
}

// Adds one to `count` if the ray crosses g, or sets `ambiguous` if the crossing cannot be decided.
// It does not reset either, so one pair gathers the results over many faces.
void OtherSide::cast_one(const FacePoly& g, const RingBounds* rb, const Point3& origin, const Vec3& dir,
                         std::size_t& count, bool& ambiguous) {
  // `num` is the origin's signed distance from the plane and `den` the rate at which the ray
  // changes it. For normal (0, 0, 1), d = 5, origin height 2 and direction height 0.5: num = -3, t
  // = 6, and the ray meets the plane at height 2 + 6 * 0.5 = 5.
  const double den = g.plane.normal.dot(dir);
  const double num = g.plane.normal.dot(origin.to_vec()) - g.plane.d;
  if (std::abs(den) < kDegenerate) {
    if (std::abs(num) <= kEps) ambiguous = true;
    return;
  }
  const double t = -num / den;
  // Crossings behind the origin or within kEps of it do not count.
  if (t <= kEps) return;
  const Point3 h = origin + dir * t;
  // A hit on an edge is also a hit on the neighbouring face, so the two could count twice or not
  // at all. Ring 0 is the outer ring and ring r is hole r - 1, hence the inclusive bound.
  bool on_edge = false;
  for (std::size_t r = 0; r <= g.holes.size() && !on_edge; ++r) {
    if (rb && !rb->point_may_touch(r, h)) continue;
    for_each_ring_of(
        g, r, [&](const Point3& a, const Point3& b) { on_edge = on_edge || point_segment_distance(h, a, b) <= kEps; });
  }
  if (on_edge) {
    ambiguous = true;
    return;
  }
  if (contains(g, rb, h)) ++count;
}

std::vector<std::size_t> OtherSide::all() const {
  std::vector<std::size_t> v(faces_.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

bool OtherSide::reachable(const Aabb3& b, const Aabb3& asked) {
  // The box of all differences between a point of `b` and a point of `asked`. A ray from somewhere
  // in `asked` meets `b` only if the same ray from the origin meets this box. Along one axis, [0,
  // 1] asking about [3, 4] gives [2, 4].
  const Aabb3 d{Point3::from_vec(b.lo - asked.hi), Point3::from_vec(b.hi - asked.lo)};
  const double m = 1e-7 + 1e-9 * d.max_abs();
  // When the margin cannot be computed the face is kept, which costs time but loses no crossing.
  if (!std::isfinite(m)) return true;
  const Aabb3 grown = d.grown(m);
  return std::any_of(kRayDirs.begin(), kRayDirs.end(), [&](const Vec3& dir) { return grown.hit_by_ray({}, dir); });
}

// ---- Per-face steps --------------------------------------------------------------------------

namespace {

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
    // An edge too short to give a direction is skipped and the next one tried.
    if (len < kDegenerate) continue;
    const Vec3 e = (b - a) / len;
    // Normal cross edge points to the left of the edge, which is inward when the outer ring runs
    // counterclockwise about the normal.
    Vec3 w = plane.normal.cross(e);
    const double wl = w.length();
    if (wl < kDegenerate) continue;
    w = w / wl;
    const Point3 m = a + (b - a) * 0.5;
    double best = std::numeric_limits<double>::infinity();
    auto try_edge = [&](const Point3& p, const Point3& q) {
      // Hits within kEps are ignored, as the ray starts on the outer ring itself.
      if (auto t = segment_param(m, w, p, q, axes); t && *t > kEps && *t < best) best = *t;
    };
    for_each_ring_edge(outer, try_edge);
    for (std::size_t j = 0; j < hole_count; ++j) for_each_ring_edge(hole(j), try_edge);
    // For a 4 by 4 square the ray from (2, 0) meets the far side at 4 and gives (2, 2); with a
    // hole edge crossing at height 1 it gives (2, 0.5), short of the hole.
    if (std::isfinite(best)) return m + w * (best / 2.0);
  }
  Vec3 sum{};
  for (const Point3& p : outer) sum += p.to_vec();
  // The divisor is at least 1, so an empty ring gives the origin and not a division by zero.
  return Point3::from_vec(sum / static_cast<double>(std::max<std::size_t>(n, 1)));
}

// Keep rule: (keep, flip) for the operation, side and classification.
std::pair<bool, bool> keep_rule(std::uint8_t op, std::uint8_t side, bool on_face, bool same, bool opposite,
                                bool inside) {
  switch (op) {
    case kUnion: return {on_face ? same : !inside, false};
    // Subtraction keeps what side 0 has outside the other solid, and what side 1 has inside it.
    // The latter is flipped, because it becomes the wall of the hollow and must face the other
    // way.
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
  // Also fills `coplanar`, which the loop below needs to tell regions lying on a face of the other
  // side, so it must run before any region is classified.
  const std::vector<Segment> cuts = face_cuts(f, fb, other, near, coplanar);
  auto regions = arrange_face(f, cuts, other.search());
  if (!regions) return std::unexpected(regions.error());
  std::vector<LoopLink> hole_loops;
  std::optional<Axes> axes;
  for (Region& r : *regions) {
    if (!axes) axes = fb ? fb->axes : geom2d::plane_axes(f.plane.normal);
    // Gives hole j's points wherever they are: traced holes carry their own, those put back have
    // an empty ring and are read from F.
    auto hole = [&](std::size_t j) -> const std::vector<Point3>& {
      return r.hole_of_face.empty() || r.hole_of_face[j] == Region::kTraced ? r.holes[j] : f.holes[r.hole_of_face[j]];
    };
    const Point3 sample = region_sample(r.outer, r.holes.size(), hole, f.plane, *axes);
    // The arrangement also yields regions that lie in F's holes, which are no part of F; their
    // samples fail here.
    if (!contains(f, fb, sample)) continue;
    bool on_face = false, same = false, opposite = false, inside = false;
    // The first coplanar face holding the sample decides, and the sign of the dot product tells
    // whether the two faces look the same way.
    for (std::size_t gi : coplanar) {
      if (!contains(other.face(gi), other.bounds(gi), sample)) continue;
      const double dot = f.plane.normal.dot(other.face(gi).plane.normal);
      on_face = true;
      same = dot > 0.0;
      opposite = dot < 0.0;
      break;
    }
    // Rays are cast only for samples off the other side's surface; on a face the crossing count
    // would say nothing useful.
    if (!on_face) inside = other.inside(sample);
    const auto [keep, flip] = keep_rule(op, side, on_face, same, opposite, inside);
    if (!keep) continue;
    // Holes put back as they were go on as F's loops when F is stored and stays the way it is;
    // otherwise they take their points.
    hole_loops.clear();
    for (std::size_t j = 0; j < r.hole_of_face.size(); ++j) {
      if (r.hole_of_face[j] == Region::kTraced) {
        // A null link holds the place of a traced hole, so that entry j of `hole_loops` still
        // belongs to hole j. When F has no record or is flipped, the list stays empty.
        if (record && !flip) hole_loops.push_back(LoopLink{});
      } else if (record && !flip) {
        hole_loops.push_back(record->holes()[r.hole_of_face[j]]);
      } else {
        r.holes[j] = f.holes[r.hole_of_face[j]];
      }
    }
    OrientedFace out{f.uv_frame, f.surface, std::move(r.outer), std::move(r.holes), f.plane, f.material};
    if (flip) {
      out.outer = reversed(std::move(out.outer));
      for (auto& h : out.holes) h = reversed(std::move(h));
      // The plane is taken afresh from the turned ring, so that normal and winding agree; a ring
      // that gives no plane fails the whole operation.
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
  // Kept by `collect_side` from face to face, so that its storage is reused.
  std::vector<Point3> ring;
};

// Whether the far-face shortcut answered for face i of `own`; `kept` says whether it is kept.
bool far_face_kept(std::uint8_t op, std::uint8_t side, const FaceList& own, std::size_t i, const OtherSide& other,
                   FarFace& scratch, bool& kept) {
  // Returning false means no answer, with `kept` left as it was, and the caller goes on to
  // `collect_face`.
  const Face* rec = own.record(i);
  if (!rec || !rec->holes().empty() || !other.clear_of(own.boxes()[i])) return false;
  const std::span<const Point3> outer = own.outer_ring(i);
  scratch.ring.assign(outer.begin(), outer.end());
  // Rings this large are tested against ring bounds by `collect_face`; the answers agree, but
  // the shortcut keeps to the same code.
  if (scratch.ring.size() >= kRingBoundsPoints || !arrangement_keeps_ring(scratch.ring, rec->plane)) return false;
  const Axes axes = geom2d::plane_axes(rec->plane.normal);
  // The hole count is 0, so the hole callback is only there to fill the parameter and is not
  // called.
  const Point3 sample = region_sample(
      scratch.ring, 0, [&](std::size_t) -> const std::vector<Point3>& { return scratch.ring; }, rec->plane, axes);
  // The shortcut's form of the sample test in `collect_face`: a region whose sample lies outside
  // the face is dropped, which is an answer and not a failure.
  if (!geom2d::point_inside_polygon(sample, scratch.ring, axes)) {
    kept = false;
    return true;
  }
  // No face of the other side is near, so the region cannot lie on one, and the inside test alone
  // settles the whole face.
  const auto [keep, flip] = keep_rule(op, side, false, false, false, other.inside(sample));
  if (flip) return false;  // left to `collect_face`, which builds the turned face
  kept = keep;
  return true;
}

}  // namespace

// Handles the faces in list order, which sets the order in which the sink receives them. The first
// error ends the walk, with the faces pushed so far still in the sink.
std::expected<void, BooleanError> collect_side(std::uint8_t op, std::uint8_t side, const FaceList& own,
                                               const OtherSide& other, FaceSink& sink) {
  FarFace scratch;
  for (std::size_t i = 0; i < own.size(); ++i) {
    bool kept = false;
    if (far_face_kept(op, side, own, i, other, scratch, kept)) {
      // Carried by key with its stored ring and vertices, so `own[i]` is not built for it.
      if (kept) sink.push_carried(own.key(i), own.outer_ring(i), own.outer_vertices(i), own.record(i)->plane.normal);
      continue;
    }
    if (auto r = collect_face(op, side, own[i], own.record(i), other, sink); !r) return r;
  }
  return {};
}

// Side A goes first and B second, so A's kept faces come before B's in the sink.
std::expected<void, BooleanError> collect_sides(std::uint8_t op, const FaceList& list_a, const FaceList& list_b,
                                                Search search, FaceSink& sink) {
  Aabb3 reach_b;
  {
    // The inner scope frees the index over B before the one over A is built; only B's reach is
    // carried over. In a plain search that box stays as it was made, and the second `OtherSide`
    // does not look at it.
    const OtherSide other(list_b, search);
    reach_b = other.reach();
    if (auto r = collect_side(op, 0, list_a, other, sink); !r) return r;
  }
  // B asks about A only near B's faces and along rays from its regions.
  const OtherSide other(list_a, search, &reach_b);
  return collect_side(op, 1, list_b, other, sink);
}

}  // namespace zuv::kernel::boolean
