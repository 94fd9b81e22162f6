// Region tracing with key-preserving diffs, and island recompute.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "kernel/geom/aabb.hpp"
#include "kernel/geom/geom2d.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/sketch/sketch_trace.hpp"

namespace zuv::kernel {

namespace {

/// The arrangement's rotation system in flat arrays: vertices numbered densely in order of
/// first appearance; each vertex's neighbours sorted counter-clockwise by angle.
struct Rotation {
  std::vector<SketchVertexId> keys;   // dense index -> key
  std::vector<Point3> positions;      // dense index -> position
  std::vector<std::uint32_t> offset;  // neighbours of x are nb[offset[x] .. offset[x+1])
  std::vector<std::uint32_t> nb;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> half_edges;  // in list order

  /// First position of y in x's neighbour list (as an index into nb); the pair must exist.
  std::uint32_t first_pos(std::uint32_t x, std::uint32_t y) const {
    for (std::uint32_t i = offset[x]; i < offset[x + 1]; ++i) {
      if (nb[i] == y) return i;
    }
    invariant_failed("sketch region trace: a walked pair is not in the neighbour map");
  }
};

Rotation build_rotation(const Sketch& s, const Vec3& u, const Vec3& v) {
  Rotation r;
  std::vector<std::uint32_t> dense(s.vertices.slot_capacity(), std::numeric_limits<std::uint32_t>::max());
  auto index_of = [&](SketchVertexId k) {
    const Point3& p = s.vertices.at(k).position;  // an edge's end vertex is live
    std::uint32_t& d = dense[k.index];
    if (d == std::numeric_limits<std::uint32_t>::max()) {
      d = static_cast<std::uint32_t>(r.keys.size());
      r.keys.push_back(k);
      r.positions.push_back(p);
    }
    return d;
  };
  r.half_edges.reserve(s.edges.size() * 2);
  for (const auto& [key, e] : s.edges) {
    const std::uint32_t f = index_of(e.from);
    const std::uint32_t t = index_of(e.to);
    r.half_edges.emplace_back(f, t);
    r.half_edges.emplace_back(t, f);
  }
  const std::size_t n = r.keys.size();
  r.offset.assign(n + 1, 0);
  for (const auto& [x, y] : r.half_edges) ++r.offset[x + 1];
  for (std::size_t i = 0; i < n; ++i) r.offset[i + 1] += r.offset[i];
  r.nb.resize(r.half_edges.size());
  std::vector<std::uint32_t> fill(r.offset.begin(), r.offset.end() - 1);
  for (const auto& [x, y] : r.half_edges) r.nb[fill[x]++] = y;

  // Sort each list by the angle of the neighbour about the vertex, stably (ties keep list order).
  std::vector<std::pair<double, std::uint32_t>> tmp;
  for (std::size_t x = 0; x < n; ++x) {
    const std::uint32_t b = r.offset[x], e = r.offset[x + 1];
    if (e - b < 2) continue;
    const double pu = u.dot(r.positions[x].to_vec());
    const double pv = v.dot(r.positions[x].to_vec());
    tmp.clear();
    for (std::uint32_t i = b; i < e; ++i) {
      tmp.emplace_back(trace::angle_about(u, v, pu, pv, r.positions[r.nb[i]]), r.nb[i]);
    }
    std::stable_sort(tmp.begin(), tmp.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
    for (std::uint32_t i = b; i < e; ++i) r.nb[i] = tmp[i - b].second;
  }
  return r;
}

/// Traces every face of the drawing: from (x, y) go on to (y, w), w the neighbour just before x
/// in y's counter-clockwise order. Bounded faces come out counter-clockwise, outsides clockwise.
std::vector<std::vector<std::uint32_t>> trace_cycles(const Rotation& rot) {
  std::vector<char> visited(rot.nb.size(), 0);
  std::vector<std::vector<std::uint32_t>> cycles;
  for (const auto& h : rot.half_edges) {
    if (visited[rot.first_pos(h.first, h.second)]) continue;
    std::vector<std::uint32_t> cycle;
    std::uint32_t x = h.first, y = h.second;
    for (;;) {
      const std::uint32_t at = rot.first_pos(x, y);
      if (visited[at]) break;
      visited[at] = 1;
      cycle.push_back(x);
      const std::uint32_t i = rot.first_pos(y, x);
      const std::uint32_t w = (i == rot.offset[y]) ? rot.nb[rot.offset[y + 1] - 1] : rot.nb[i - 1];
      x = y;
      y = w;
    }
    trace::remove_spikes(cycle);
    if (cycle.size() >= 3) cycles.push_back(std::move(cycle));
  }
  return cycles;
}

/// The regions of a sketch's drawing, in face order, with their holes.
std::vector<SketchRegion> trace_regions(const Sketch& sketch) {
  const Plane& plane = sketch.plane;
  const auto [u, v] = geom2d::plane_axes(plane.normal);
  const Rotation rot = build_rotation(sketch, u, v);
  const std::vector<std::vector<std::uint32_t>> cycles = trace_cycles(rot);

  std::vector<std::vector<Point3>> rings(cycles.size());
  std::vector<double> areas(cycles.size());
  double largest = 0.0;
  for (std::size_t c = 0; c < cycles.size(); ++c) {
    rings[c].reserve(cycles[c].size());
    for (std::uint32_t x : cycles[c]) rings[c].push_back(rot.positions[x]);
    areas[c] = geom2d::signed_area_on_plane(rings[c], plane.normal);
    largest = std::max(largest, std::abs(areas[c]));
  }

  // The outside of the largest drawing is no hole of anything. The tolerance is relative: an
  // absolute one would also take the outline of a small drawing inside a slightly larger one.
  std::optional<std::size_t> discarded;
  for (std::size_t c = 0; c < cycles.size(); ++c) {
    if (areas[c] < 0.0 && std::abs(std::abs(areas[c]) - largest) <= 1e-9 * largest) {
      discarded = c;
      break;
    }
  }

  std::vector<std::size_t> faces, outlines;
  for (std::size_t c = 0; c < cycles.size(); ++c) {
    if (discarded && *discarded == c) continue;
    if (areas[c] > 0.0)
      faces.push_back(c);
    else if (areas[c] < 0.0)
      outlines.push_back(c);
  }

  std::vector<Aabb2> boxes(cycles.size());  // over the plane axes (u, v)
  for (std::size_t f : faces)
    for (const Point3& p : rings[f]) boxes[f].add(u.dot(p.to_vec()), v.dot(p.to_vec()));

  // Holes: each outline goes to the smallest face (earliest on ties) larger than it that
  // holds it. Drawings never touch, so one point of the outline decides: its first vertex.
  // (The average of the outline's vertices can lie outside a non-convex drawing, inside
  // a face it does not surround.)
  std::vector<std::vector<std::vector<SketchVertexId>>> holes(cycles.size());
  std::vector<char> mark(rot.keys.size(), 0);
  for (std::size_t o : outlines) {
    const double outline_area = std::abs(areas[o]);
    const Point3& probe = rings[o].front();
    const double pu = u.dot(probe.to_vec()), pv = v.dot(probe.to_vec());
    std::optional<std::size_t> holder;
    for (std::size_t f : faces) {
      if (areas[f] <= outline_area) continue;
      if (cycles[f].size() == cycles[o].size()) {
        for (std::uint32_t x : cycles[f]) mark[x] = 1;
        const bool same = std::all_of(cycles[o].begin(), cycles[o].end(), [&](std::uint32_t x) { return mark[x]; });
        for (std::uint32_t x : cycles[f]) mark[x] = 0;
        if (same) continue;  // the face this outline surrounds
      }
      if (holder && !(areas[f] < areas[*holder])) continue;
      if (!trace::box_holds(boxes[f], pu, pv)) continue;
      if (geom2d::point_inside_polygon(probe, rings[f], plane.normal)) holder = f;
    }
    if (!holder) continue;
    std::vector<SketchVertexId> hole;
    hole.reserve(cycles[o].size());
    for (std::uint32_t x : cycles[o]) hole.push_back(rot.keys[x]);
    holes[*holder].push_back(std::move(hole));
  }

  std::vector<SketchRegion> fresh;
  fresh.reserve(faces.size());
  for (std::size_t f : faces) {
    SketchRegion r;
    for (std::uint32_t x : cycles[f]) r.outer.push_back(rot.keys[x]);
    r.holes = std::move(holes[f]);
    fresh.push_back(std::move(r));
  }
  return fresh;
}

/// Stores freshly traced regions: a new region takes the key of the first unclaimed stored region
/// whose outer cycle is the same cycle, rotated; the rest are added, unclaimed ones removed.
RegionDiff adopt_regions(CowSlotMap<SketchRegionId, SketchRegion>& regions, std::vector<SketchRegion> fresh) {
  const std::vector<SketchRegionId> old_keys = regions.key_list();
  std::vector<char> claimed(old_keys.size(), 0);
  // Candidates by (length, smallest vertex key) of the outer cycle, in snapshot order.
  std::map<std::pair<std::size_t, SketchVertexId>, std::vector<std::size_t>> by_shape;
  for (std::size_t i = 0; i < old_keys.size(); ++i) {
    const auto& outer = regions.at(old_keys[i]).outer;
    if (outer.empty()) continue;
    by_shape[{outer.size(), *std::min_element(outer.begin(), outer.end())}].push_back(i);
  }

  RegionDiff diff;
  for (SketchRegion& r : fresh) {
    std::optional<std::size_t> match;
    if (!r.outer.empty()) {
      auto it = by_shape.find({r.outer.size(), *std::min_element(r.outer.begin(), r.outer.end())});
      if (it != by_shape.end()) {
        for (std::size_t i : it->second) {
          if (!claimed[i] && trace::same_cycle_rotated(regions.at(old_keys[i]).outer, r.outer)) {
            match = i;
            break;
          }
        }
      }
    }
    if (match) {
      claimed[*match] = 1;
      regions.at_mut(old_keys[*match]) = std::move(r);
    } else {
      diff.regions_added.push_back(regions.insert(std::move(r)));
    }
  }
  for (std::size_t i = 0; i < old_keys.size(); ++i) {
    if (claimed[i]) continue;
    regions.remove(old_keys[i]);
    diff.regions_removed.push_back(old_keys[i]);
  }
  return diff;
}

}  // namespace

RegionDiff Sketch::recompute_regions_with_diff() {
  drop_index();
  return adopt_regions(regions, edges.empty() ? std::vector<SketchRegion>{} : trace_regions(*this));
}

void Sketch::recompute_islands() {
  drop_index();
  rebuild_islands();
}

void Sketch::rebuild_islands() {
  // Old islands by their smallest live edge key; several islands with one smallest edge are
  // kept in slot order so that the smaller island key wins.
  std::map<SketchEdgeId, std::vector<SketchIslandId>> old_by_edge;
  for (const auto& [key, isl] : islands) {
    std::optional<SketchEdgeId> smallest;
    for (SketchEdgeId e : isl.edges) {
      if (edges.contains(e) && (!smallest || e < *smallest)) smallest = e;
    }
    if (smallest) old_by_edge[*smallest].push_back(key);
  }

  // Incidence lists per vertex slot, in edge slot order.
  const std::size_t vcap = vertices.slot_capacity();
  std::vector<std::uint32_t> offset(vcap + 1, 0);
  for (const auto& [key, e] : edges) {
    ++offset[e.from.index + 1];
    ++offset[e.to.index + 1];
  }
  for (std::size_t i = 0; i < vcap; ++i) offset[i + 1] += offset[i];
  std::vector<SketchEdgeId> inc(offset[vcap]);
  {
    std::vector<std::uint32_t> fill(offset.begin(), offset.end() - 1);
    for (const auto& [key, e] : edges) {
      inc[fill[e.from.index]++] = key;
      inc[fill[e.to.index]++] = key;
    }
  }

  std::vector<char> visited(edges.slot_capacity(), 0);
  std::vector<std::vector<SketchEdgeId>> components;
  std::vector<SketchEdgeId> stack;
  for (const auto& [key, e] : edges) {
    if (visited[key.index]) continue;
    visited[key.index] = 1;
    stack.push_back(key);
    std::vector<SketchEdgeId> comp;
    while (!stack.empty()) {
      const SketchEdgeId k = stack.back();
      stack.pop_back();
      comp.push_back(k);
      const SketchEdge& ek = edges.at(k);
      for (SketchVertexId end : {ek.from, ek.to}) {
        for (std::uint32_t i = offset[end.index]; i < offset[end.index + 1]; ++i) {
          if (visited[inc[i].index]) continue;
          visited[inc[i].index] = 1;
          stack.push_back(inc[i]);
        }
      }
    }
    std::sort(comp.begin(), comp.end());
    components.push_back(std::move(comp));
  }

  // Each component takes the unclaimed old island with the smallest smallest-edge inside it.
  std::vector<std::optional<SketchIslandId>> assigned(components.size());
  std::vector<SketchIslandId> claimed;
  for (std::size_t c = 0; c < components.size() && !old_by_edge.empty(); ++c) {
    for (SketchEdgeId e : components[c]) {
      auto it = old_by_edge.find(e);
      if (it == old_by_edge.end()) continue;
      auto& list = it->second;
      auto pick = std::find_if(list.begin(), list.end(), [&](SketchIslandId k) {
        return std::find(claimed.begin(), claimed.end(), k) == claimed.end();
      });
      if (pick == list.end()) continue;
      assigned[c] = *pick;
      claimed.push_back(*pick);
      break;
    }
  }
  std::sort(claimed.begin(), claimed.end());
  for (SketchIslandId k : islands.key_list()) {
    if (!std::binary_search(claimed.begin(), claimed.end(), k)) islands.remove(k);
  }
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (assigned[c]) {
      islands.at_mut(*assigned[c]).edges = CowSet<SketchEdgeId>(components[c].begin(), components[c].end());
    } else {
      islands.insert(SketchIsland{CowSet<SketchEdgeId>(components[c].begin(), components[c].end())});
    }
  }
}

}  // namespace zuv::kernel
