// Consistent and outward orientation of healed meshes.
#include "mesh_heal/orient.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "kernel/base/union_find.hpp"
#include "mesh_heal/edge_index.hpp"

namespace zuv::mesh_heal {

// Decides which faces of a mesh to reverse and carries out the reversal, with the decision kept as
// one flag per face. One pass spreads the winding of a start face across edges shared by two
// faces. The other groups faces into edge-connected components, finds the closed ones, takes the
// sign of their volume and uses the winding number to tell cavities from inside-out shells. That
// second pass reads windings as they stand, and an edge run in one direction only marks its
// component open, so windings have to be made consistent and applied before it is called.
FaceLists apply_winding_flips(const std::vector<bool>& flip, const FaceLists& in) {
  const std::size_t n = in.common_len();
  FaceLists out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_from(in, i);
    // A flag list shorter than the face lists is allowed: faces past its end are copied
    // unreversed.
    if (i < flip.size() && flip[i]) {
      std::reverse(out.faces.back().begin(), out.faces.back().end());
      std::reverse(out.face_uvs.back().begin(), out.face_uvs.back().end());
      for (Ring& h : out.holes.back()) std::reverse(h.begin(), h.end());
    }
  }
  return out;
}

void apply_winding_flips_in_place(const std::vector<bool>& flip, FaceLists& lists) {
  const std::size_t n = lists.common_len();
  lists.faces.resize(n);
  lists.face_materials.resize(n);
  lists.face_uvs.resize(n);
  if (lists.holes.size() > n) lists.holes.resize(n);
  for (std::size_t i = 0; i < n && i < flip.size(); ++i) {
    if (!flip[i]) continue;
    std::reverse(lists.faces[i].begin(), lists.faces[i].end());
    std::reverse(lists.face_uvs[i].begin(), lists.face_uvs[i].end());
    if (i < lists.holes.size())
      for (Ring& h : lists.holes[i]) std::reverse(h.begin(), h.end());
  }
}

std::vector<bool> consistent_flips(const FaceLists& in) {
  const std::size_t n = in.common_len();
  const EdgeIndex edges(in.faces, n);
  std::vector<bool> visited(n, false), flip(n, false);
  std::deque<std::size_t> queue;
  for (std::size_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    visited[start] = true;
    queue.push_back(start);
    while (!queue.empty()) {
      const std::size_t cur = queue.front();
      queue.pop_front();
      const Ring& r = in.faces[cur];
      for (std::size_t i = 0; i < r.size(); ++i) {
        // Only an edge of two uses ties two faces' windings (an edge of many would also cost
        // time that grows with its uses at each of them).
        const auto pair = edges.pair_of(cur, i);
        if (!pair) continue;
        const EdgeIndex::Use& other = *pair;
        const std::size_t nb = other.ring;
        // The first edge to reach a face settles its flag. On a surface that cannot be oriented,
        // such as a Möbius strip, a later edge that disagrees is passed over, so the walk still
        // ends.
        if (nb == cur || visited[nb]) continue;
        // Effective direction of the edge in the current face, as (from, to).
        std::size_t c = r[i], d = r[(i + 1) % r.size()];
        // A face already marked for reversal runs its edges backwards in the result. Without the
        // swap, neighbours would be matched to its input winding and the flags would alternate
        // wrongly.
        if (flip[cur]) std::swap(c, d);
        const std::size_t nb_from = other.forward ? other.lo : other.hi;
        // Neighbours agree when they run the shared edge in opposite directions. With the current
        // face [0, 1, 2] and edge 1 to 2, a neighbour [2, 1, 3] starts it at 2 and stays, while
        // [1, 2, 3] starts it at 1 and is flipped.
        if (nb_from == d) {
          flip[nb] = false;
        } else if (nb_from == c) {
          flip[nb] = true;
        } else {
          continue;
        }
        visited[nb] = true;
        queue.push_back(nb);
      }
    }
  }
  return flip;
}

FaceLists orient_consistent(const FaceLists& in) { return apply_winding_flips(consistent_flips(in), in); }

double winding_number(const Point3& q, std::span<const Point3> positions, std::span<const Ring> rings,
                      std::span<const std::size_t> which) {
  double sum = 0.0;
  for (std::size_t f : which) {
    const Ring& r = rings[f];
    if (r.size() < 3) continue;
    const Vec3 a = positions[r[0]] - q;
    const double la = a.length();
    for (std::size_t k = 1; k + 1 < r.size(); ++k) {
      const Vec3 b = positions[r[k]] - q;
      const Vec3 c = positions[r[k + 1]] - q;
      const double lb = b.length(), lc = c.length();
      // Numerator and denominator give the tangent of half the signed solid angle the triangle
      // spans from q. If q is a corner of the triangle both are zero, and atan2(0, 0) adds
      // nothing.
      const double num = a.dot(b.cross(c));
      const double den = la * lb * lc + a.dot(b) * lc + a.dot(c) * lb + b.dot(c) * la;
      // atan2 keeps the quadrant when the denominator is negative, which a plain quotient would
      // lose for triangles spanning more than a hemisphere's half.
      sum += 2.0 * std::atan2(num, den);
    }
  }
  // Dividing by 4π, the full sphere, gives about 1 inside a closed outward surface, about -1
  // inside an inward one and about 0 outside.
  return sum / 12.566370614359172;
}

namespace {

// Unites every two faces sharing an undirected edge of their outer or hole rings. The edges are
// bucketed by their smaller index and each bucket ordered by the larger one; which faces end up
// joined depends on the pairs alone, not on the order of the unions.
void connect_by_edges(kernel::UnionFind& uf, const FaceLists& in, std::size_t n) {
  struct Key {
    std::size_t hi, face;
  };
  std::size_t buckets = 0;
  auto for_each_edge = [&](auto&& fn) {
    for (std::size_t f = 0; f < n; ++f) {
      auto ring_edges = [&](const Ring& r) {
        for (std::size_t i = 0; i < r.size(); ++i) {
          const std::size_t a = r[i], b = r[(i + 1) % r.size()];
          fn(std::min(a, b), std::max(a, b), f);
        }
      };
      ring_edges(in.faces[f]);
      for (const Ring& h : in.holes_of(f)) ring_edges(h);
    }
  };
  for_each_edge([&](std::size_t lo, std::size_t, std::size_t) { buckets = std::max(buckets, lo + 1); });
  std::vector<std::size_t> start(buckets + 1, 0);
  // Counts go one slot up so that the running sum turns them into bucket starts. Smaller indices
  // 0, 0, 2 give [0, 2, 0, 1], then [0, 2, 2, 3]: bucket 0 holds keys 0 and 1, bucket 1 is empty,
  // bucket 2 holds key 2.
  for_each_edge([&](std::size_t lo, std::size_t, std::size_t) { ++start[lo + 1]; });
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<Key> keys(start[buckets]);
  {
    // Filling advances a copy, because the sorting loop below still needs the original bucket
    // bounds.
    std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
    for_each_edge([&](std::size_t lo, std::size_t hi, std::size_t f) { keys[cursor[lo]++] = {hi, f}; });
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(start[b]);
    const auto last = keys.begin() + static_cast<std::ptrdiff_t>(start[b + 1]);
    std::sort(first, last, [](const Key& x, const Key& y) { return x.hi != y.hi ? x.hi < y.hi : x.face < y.face; });
    // Joining neighbours in the sorted bucket is enough: three faces on one edge become one set
    // through two unions.
    for (auto it = first; it != last && it + 1 != last; ++it)
      if (it->hi == (it + 1)->hi) uf.unite((it + 1)->face, it->face);
  }
}

struct Comp {
  std::vector<std::size_t> faces;  // ascending
  double volume6 = 0.0;
  bool closed = true;
};

double six_volume(std::span<const Point3> positions, const FaceLists& in, const std::vector<std::size_t>& faces) {
  // Measuring from a vertex of the component keeps the products small for a mesh far from the
  // origin; the volume of a closed surface does not depend on the reference point. With no ring of
  // three corners the result is zero, which leaves the component unflipped.
  const Point3* ref = nullptr;
  for (std::size_t f : faces)
    if (in.faces[f].size() >= 3) {
      ref = &positions[in.faces[f][0]];
      break;
    }
  if (!ref) return 0.0;
  double sum = 0.0;
  for (std::size_t f : faces) {
    const Ring& r = in.faces[f];
    if (r.size() < 3) continue;
    const Vec3 p0 = positions[r[0]] - *ref;
    // Adds six times the signed volume of the tetrahedron between the reference and each fan
    // triangle. For the outward unit corner tetrahedron, measured from the origin, the sum is 1.
    for (std::size_t k = 1; k + 1 < r.size(); ++k)
      sum += p0.dot((positions[r[k]] - *ref).cross(positions[r[k + 1]] - *ref));
  }
  return sum;
}

}  // namespace

std::vector<bool> outward_flips(std::span<const Point3> positions, const FaceLists& in) {
  const std::size_t n = in.common_len();
  kernel::UnionFind uf(n);
  connect_by_edges(uf, in, n);

  std::vector<std::size_t> comp_of(n);
  std::vector<Comp> comps;
  {
    std::vector<std::size_t> by_root(n, SIZE_MAX);
    for (std::size_t f = 0; f < n; ++f) {
      // Visiting faces in ascending order numbers components by their lowest face and keeps each
      // face list ascending.
      const std::size_t root = uf.find(f);
      if (by_root[root] == SIZE_MAX) {
        by_root[root] = comps.size();
        comps.emplace_back();
      }
      comp_of[f] = by_root[root];
      comps[comp_of[f]].faces.push_back(f);
    }
  }
  // Closed: every directed outer edge has its reverse; faces sharing an edge share a component,
  // so an edge group of one direction only opens the component holding it.
  const EdgeIndex outer(in.faces, n, false);
  const auto uses = outer.uses();
  for (std::size_t k = 0; k < uses.size();) {
    const std::size_t end = outer.group_end(k);
    bool fwd = false, bwd = false;
    for (std::size_t q = k; q < end; ++q) (uses[q].forward ? fwd : bwd) = true;
    if (!(fwd && bwd))
      for (std::size_t q = k; q < end; ++q) comps[comp_of[uses[q].ring]].closed = false;
    k = end;
  }
  // Has to wait until the loop above has seen all edge groups, since a late one can still open a
  // component.
  for (Comp& c : comps) c.volume6 = c.closed ? six_volume(positions, in, c.faces) : 0.0;

  std::vector<bool> flip(n, false);
  for (std::size_t ci = 0; ci < comps.size(); ++ci) {
    const Comp& c = comps[ci];
    // Written as a negated comparison so that a NaN volume also skips the component.
    if (!c.closed || !(c.volume6 < 0.0)) continue;
    const Ring* first = nullptr;
    for (std::size_t f : c.faces) {
      if (!in.faces[f].empty()) {
        first = &in.faces[f];
        break;
      }
    }
    bool cavity = false;
    if (first) {
      // One vertex stands for the whole component, which holds as long as the surfaces do not
      // cross.
      const Point3& q = positions[(*first)[0]];
      for (std::size_t cj = 0; cj < comps.size() && !cavity; ++cj) {
        // The volumes are those of the input winding and are not updated by flips, so the outcome
        // does not depend on component order.
        if (cj == ci || !comps[cj].closed || !(comps[cj].volume6 > 0.0)) continue;
        // For an inward box inside an outward one the value is about 1, so the inner box is kept
        // as a cavity; beside it the value is about 0 and the box is flipped.
        cavity = std::fabs(winding_number(q, positions, in.faces, comps[cj].faces)) > 0.5;
      }
    }
    if (!cavity)
      for (std::size_t f : c.faces) flip[f] = true;
  }
  return flip;
}

}  // namespace zuv::mesh_heal
