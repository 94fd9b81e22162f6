// Arrange, the middle stage of a boolean: the segments along which the other side cuts a face,
// and the face's arrangement with them. A face of a drilled part carries every hole drilled so
// far, and a sketch costs time in the number of its edges for each segment drawn: holes far from
// every cut are therefore kept out of the sketch and put back where the sketch would put them.
#include "kernel/ops/boolean_arrange.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <unordered_map>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/boolean_stages.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_trace.hpp"

namespace zuv::kernel::boolean {

namespace {

// Segments whose boxes lie this far apart never meet in a sketch: its hits, splits and vertex
// merges all lie within 1e-9 of both segments.
constexpr double kArrangeGap = 1e-6;
// Each corner of a ring the sketch reproduces stands at least this far off the chord of its
// neighbours, so no corner comes within the sketch's tolerance of another edge.
constexpr double kArrangeCorner = 1e-7;

std::expected<void, BooleanError> draw_ring(Sketch& sketch, const std::vector<Point3>& ring) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point3& a = ring[i];
    const Point3& b = ring[(i + 1) % n];
    if (!(distance_squared(a, b) > tol::POINT_MERGE_SQ)) continue;
    if (!sketch.add_segment(a, b)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  }
  return {};
}

std::expected<void, BooleanError> draw_cuts(Sketch& sketch, const std::vector<Segment>& cuts) {
  for (const auto& [a, b] : cuts) {
    if (!(distance_squared(a, b) > tol::POINT_MERGE_SQ)) continue;
    if (!sketch.add_segment(a, b)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  }
  return {};
}

std::vector<Point3> ring_points(const Sketch& sketch, const std::vector<SketchVertexId>& ids) {
  std::vector<Point3> ring;
  ring.reserve(ids.size());
  for (SketchVertexId v : ids) ring.push_back(sketch.vertices.at(v).position);
  return ring;
}

std::expected<std::vector<Region>, BooleanError> arrange_all(const FacePoly& f, const std::vector<Segment>& cuts) {
  Sketch sketch = Sketch::on_plane(f.plane);
  if (auto r = draw_ring(sketch, f.outer); !r) return std::unexpected(r.error());
  for (const auto& h : f.holes)
    if (auto r = draw_ring(sketch, h); !r) return std::unexpected(r.error());
  if (auto r = draw_cuts(sketch, cuts); !r) return std::unexpected(r.error());
  std::vector<Region> out;
  out.reserve(sketch.regions.size());
  for (const auto& [key, r] : sketch.regions) {
    Region region{ring_points(sketch, r.outer), {}, {}};
    for (const auto& h : r.holes) region.holes.push_back(ring_points(sketch, h));
    out.push_back(std::move(region));
  }
  return out;
}

// A ring a sketch on the plane draws and traces back exactly as given, starting at its first
// point: every point on the plane (as the sketch tests it), strictly convex in the direction
// `sign` (+1 counter-clockwise about the normal, -1 clockwise) with every corner clear of its
// neighbours' chord, and turning once around.
bool reproducible_ring(const std::vector<Point3>& ring, const Plane& plane, double sign) {
  const std::size_t n = ring.size();
  if (n < 3) return false;
  // Each corner turns by less than π, so up to four corners that all turn the same way go round
  // once: only longer rings need their turning summed.
  const bool sum_turning = n > 4;
  double turning = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::abs(plane.signed_distance(ring[i])) <= tol::POINT_MERGE)) return false;
    const Point3& a = ring[(i + n - 1) % n];
    const Point3& b = ring[i];
    const Point3& c = ring[(i + 1) % n];
    const Vec3 ab = b - a, bc = c - b;
    const double turn = ab.cross(bc).dot(plane.normal) * sign;
    if (!(turn / (c - a).length() > kArrangeCorner)) return false;
    if (sum_turning) turning += std::atan2(turn, ab.dot(bc));
  }
  // Once around is 2π; a star that winds twice is 4π.
  return !sum_turning || turning < 3.0 * std::numbers::pi;
}

Aabb3 segment_box(const Point3& a, const Point3& b) {
  Aabb3 box;
  box.add(a);
  box.add(b);
  return box.grown(kArrangeGap);
}

// For each hole: whether it may stay out of the sketch. It must be reproducible and its box
// must meet no box of a cut, an outer edge or another hole.
std::vector<char> holes_left_out(const FacePoly& f, const std::vector<Segment>& cuts) {
  const std::size_t nh = f.holes.size();
  std::vector<char> out(nh, 0);
  std::vector<Aabb3> boxes(nh);
  for (std::size_t i = 0; i < nh; ++i) {
    out[i] = reproducible_ring(f.holes[i], f.plane, -1.0) ? 1 : 0;
    for (const Point3& p : f.holes[i]) boxes[i].add(p);
    boxes[i] = boxes[i].grown(kArrangeGap);
  }
  // Sweep along x over the holes and the obstacles (cut and outer edge boxes).
  struct Item {
    Aabb3 box;
    std::size_t hole;  // nh for an obstacle
  };
  std::vector<Item> items;
  items.reserve(nh + cuts.size() + f.outer.size());
  for (std::size_t i = 0; i < nh; ++i) items.push_back({boxes[i], i});
  for (const auto& [a, b] : cuts) items.push_back({segment_box(a, b), nh});
  for (std::size_t i = 0; i < f.outer.size(); ++i)
    items.push_back({segment_box(f.outer[i], f.outer[(i + 1) % f.outer.size()]), nh});
  // A NaN bound sorts first and meets everything, so its item marks whatever it is tested against.
  std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
    return x.box.lo.x < y.box.lo.x || (std::isnan(x.box.lo.x) && !std::isnan(y.box.lo.x));
  });
  std::vector<const Item*> active;
  for (const Item& it : items) {
    std::erase_if(active, [&](const Item* a) { return a->box.hi.x < it.box.lo.x; });
    for (const Item* a : active) {
      if (a->hole == nh && it.hole == nh) continue;
      if (!a->box.meets(it.box)) continue;
      if (a->hole < nh) out[a->hole] = 0;
      if (it.hole < nh) out[it.hole] = 0;
    }
    active.push_back(&it);
  }
  return out;
}

// The slots of the left-out holes' edges in the sketch that draws everything: one block per
// hole, in ascending order.
struct SlotBlock {
  std::size_t start, size;
};

// The slot an edge drawn in the reduced sketch has in the full one: the same order with the
// left-out blocks inserted.
std::size_t full_slot(std::size_t reduced, const std::vector<SlotBlock>& blocks) {
  std::size_t slot = reduced;
  for (const SlotBlock& b : blocks) {
    if (b.start > slot) break;
    slot += b.size;
  }
  return slot;
}

template <class Map>
bool no_free_slots(const Map& m) {
  return m.next_key().index == m.slot_capacity();
}

// Holes left out of the sketch, keyed by where a full trace finds them.
struct LeftOut {
  std::size_t hole;
  std::size_t slot;
};

// The sketch of the reduced arrangement and where its left-out holes belong in a full one.
struct ReducedSketch {
  Sketch sketch;
  std::vector<SlotBlock> blocks;
  std::vector<LeftOut> holes_out;
};

// Draws the outer ring, the holes not left out and the cuts. False when a left-out ring would
// not have taken fresh slots at the end: only then do the slots of the two sketches correspond in
// order, so everything must be drawn instead.
std::expected<bool, BooleanError> draw_reduced(ReducedSketch& out, const FacePoly& f, const std::vector<Segment>& cuts,
                                               const std::vector<char>& left_out) {
  Sketch& sketch = out.sketch;
  if (auto r = draw_ring(sketch, f.outer); !r) return std::unexpected(r.error());
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < f.holes.size(); ++i) {
    if (!left_out[i]) {
      if (auto r = draw_ring(sketch, f.holes[i]); !r) return std::unexpected(r.error());
      continue;
    }
    if (!no_free_slots(sketch.edges) || !no_free_slots(sketch.vertices) || !no_free_slots(sketch.regions)) return false;
    const std::size_t start = sketch.edges.slot_capacity() + skipped;
    out.blocks.push_back({start, f.holes[i].size()});
    out.holes_out.push_back({i, start});
    skipped += f.holes[i].size();
  }
  if (auto r = draw_cuts(sketch, cuts); !r) return std::unexpected(r.error());
  return true;
}

std::uint64_t vertex_pair_key(SketchVertexId a, SketchVertexId b) {
  const std::uint64_t x = std::min(a.index, b.index), y = std::max(a.index, b.index);
  return (x << 32) | y;
}

// The slot of each drawn edge by its vertex pair; none when an edge dangles, which would make a
// traced outline start on an edge it no longer shows.
std::optional<std::unordered_map<std::uint64_t, std::size_t>> edge_slots_by_pair(const Sketch& sketch) {
  std::vector<std::uint32_t> degree(sketch.vertices.slot_capacity(), 0);
  std::unordered_map<std::uint64_t, std::size_t> edge_slot;
  edge_slot.reserve(sketch.edges.size());
  for (const auto& [key, e] : sketch.edges) {
    ++degree[e.from.index];
    ++degree[e.to.index];
    edge_slot.emplace(vertex_pair_key(e.from, e.to), key.index);
  }
  if (std::any_of(degree.begin(), degree.end(), [](std::uint32_t d) { return d == 1; })) return std::nullopt;
  return edge_slot;
}

// A hole with its place in a full trace; a left-out hole by its index in the face.
struct KeyedHole {
  std::size_t slot;
  std::size_t of_face;
  std::vector<Point3> ring;
};

// The traced regions without their holes, and each region's holes keyed for ordering.
struct KeyedRegions {
  std::vector<Region> regions;
  std::vector<std::vector<KeyedHole>> holes;
};

// The regions with each traced hole's place in a full trace: the slot of its first edge there.
KeyedRegions traced_regions(const ReducedSketch& drawn,
                            const std::unordered_map<std::uint64_t, std::size_t>& edge_slot) {
  const Sketch& sketch = drawn.sketch;
  KeyedRegions out;
  out.regions.reserve(sketch.regions.size());
  for (const auto& [key, r] : sketch.regions) {
    out.regions.push_back(Region{ring_points(sketch, r.outer), {}, {}});
    auto& hs = out.holes.emplace_back();
    for (const auto& h : r.holes) {
      std::size_t first = std::numeric_limits<std::size_t>::max();
      for (std::size_t i = 0; i < h.size(); ++i) {
        const auto it = edge_slot.find(vertex_pair_key(h[i], h[(i + 1) % h.size()]));
        ZUV_INVARIANT(it != edge_slot.end(), "a traced outline runs along drawn edges");
        first = std::min(first, it->second);
      }
      hs.push_back({full_slot(first, drawn.blocks), Region::kTraced, ring_points(sketch, h)});
    }
  }
  return out;
}

// Each left-out hole goes to the smallest region larger than it whose outer ring holds its first
// point, as the trace assigns outlines.
void place_left_out(const FacePoly& f, const std::vector<LeftOut>& holes_out, KeyedRegions& keyed) {
  const std::vector<Region>& out = keyed.regions;
  const auto [u, v] = geom2d::plane_axes(f.plane.normal);
  std::vector<double> areas(out.size());
  std::vector<Aabb2> uv_boxes(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    areas[i] = geom2d::signed_area_on_plane(out[i].outer, f.plane.normal);
    for (const Point3& p : out[i].outer) uv_boxes[i].add(u.dot(p.to_vec()), v.dot(p.to_vec()));
  }
  for (const LeftOut& lo : holes_out) {
    const std::vector<Point3>& ring = f.holes[lo.hole];
    const double outline_area = std::abs(geom2d::signed_area_on_plane(ring, f.plane.normal));
    const Point3& probe = ring.front();
    const double pu = u.dot(probe.to_vec()), pv = v.dot(probe.to_vec());
    std::optional<std::size_t> holder;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (areas[i] <= outline_area) continue;
      if (holder && !(areas[i] < areas[*holder])) continue;
      if (!trace::box_holds(uv_boxes[i], pu, pv)) continue;
      if (geom2d::point_inside_polygon(probe, out[i].outer, f.plane.normal)) holder = i;
    }
    if (holder) keyed.holes[*holder].push_back({lo.slot, lo.hole, {}});
  }
}

// The regions with their holes in the order a full trace gives them.
std::vector<Region> holes_in_trace_order(KeyedRegions keyed) {
  std::vector<Region>& out = keyed.regions;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto& hs = keyed.holes[i];
    std::stable_sort(hs.begin(), hs.end(), [](const KeyedHole& x, const KeyedHole& y) { return x.slot < y.slot; });
    out[i].holes.reserve(hs.size());
    out[i].hole_of_face.reserve(hs.size());
    for (KeyedHole& h : hs) {
      out[i].holes.push_back(std::move(h.ring));
      out[i].hole_of_face.push_back(h.of_face);
    }
  }
  return std::move(out);
}

// The arrangement of `f` with the holes marked in `left_out` kept out of the sketch and put back
// where a sketch of everything would put them; everything is drawn where that cannot be told.
std::expected<std::vector<Region>, BooleanError> arrange_reduced(const FacePoly& f, const std::vector<Segment>& cuts,
                                                                 const std::vector<char>& left_out) {
  ReducedSketch drawn{Sketch::on_plane(f.plane), {}, {}};
  const auto in_order = draw_reduced(drawn, f, cuts, left_out);
  if (!in_order) return std::unexpected(in_order.error());
  if (!*in_order) return arrange_all(f, cuts);
  const auto edge_slot = edge_slots_by_pair(drawn.sketch);
  if (!edge_slot) return arrange_all(f, cuts);
  KeyedRegions keyed = traced_regions(drawn, *edge_slot);
  place_left_out(f, drawn.holes_out, keyed);
  return holes_in_trace_order(std::move(keyed));
}

}  // namespace

bool arrangement_keeps_ring(const std::vector<Point3>& ring, const Plane& plane) {
  return reproducible_ring(ring, plane, 1.0);
}

std::expected<std::vector<Region>, BooleanError> arrange_face(const FacePoly& f, const std::vector<Segment>& cuts,
                                                              Search search) {
  if (search == Search::Plain) return arrange_all(f, cuts);

  if (f.holes.empty()) {
    if (cuts.empty() && arrangement_keeps_ring(f.outer, f.plane)) return std::vector<Region>{Region{f.outer, {}, {}}};
    return arrange_all(f, cuts);
  }
  const std::vector<char> left_out = holes_left_out(f, cuts);
  if (std::none_of(left_out.begin(), left_out.end(), [](char c) { return c != 0; })) return arrange_all(f, cuts);
  return arrange_reduced(f, cuts, left_out);
}

// ---- Cut segments ----------------------------------------------------------------------------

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

namespace {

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

}  // namespace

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

}  // namespace zuv::kernel::boolean
