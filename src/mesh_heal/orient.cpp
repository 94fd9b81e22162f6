// Consistent and outward orientation of healed meshes.
#include "mesh_heal/orient.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <tuple>

#include "kernel/base/union_find.hpp"
#include "mesh_heal/edge_index.hpp"

namespace zuv::mesh_heal {

FaceLists apply_winding_flips(const std::vector<bool>& flip, const FaceLists& in) {
  const std::size_t n = in.common_len();
  FaceLists out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_from(in, i);
    if (i < flip.size() && flip[i]) {
      std::reverse(out.faces.back().begin(), out.faces.back().end());
      std::reverse(out.face_uvs.back().begin(), out.face_uvs.back().end());
      for (Ring& h : out.holes.back()) std::reverse(h.begin(), h.end());
    }
  }
  return out;
}

FaceLists orient_consistent(const FaceLists& in) {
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
        const auto group = edges.group_of(cur, i);
        if (group.size() != 2) continue;
        const auto& other = group[0].ring == cur ? group[1] : group[0];
        const std::size_t nb = other.ring;
        if (nb == cur || visited[nb]) continue;
        // Effective direction of the edge in the current face, as (from, to).
        std::size_t c = r[i], d = r[(i + 1) % r.size()];
        if (flip[cur]) std::swap(c, d);
        const std::size_t nb_from = other.forward ? other.lo : other.hi;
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
  return apply_winding_flips(flip, in);
}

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
      const double num = a.dot(b.cross(c));
      const double den = la * lb * lc + a.dot(b) * lc + a.dot(c) * lb + b.dot(c) * la;
      sum += 2.0 * std::atan2(num, den);
    }
  }
  return sum / 12.566370614359172;
}

namespace {

// Unites every two faces sharing an undirected edge of their outer or hole rings.
void connect_by_edges(kernel::UnionFind& uf, const FaceLists& in, std::size_t n) {
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> keys;
  auto add_ring = [&](const Ring& r, std::size_t f) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::size_t a = r[i], b = r[(i + 1) % r.size()];
      keys.emplace_back(std::min(a, b), std::max(a, b), f);
    }
  };
  for (std::size_t f = 0; f < n; ++f) {
    add_ring(in.faces[f], f);
    for (const Ring& h : in.holes_of(f)) add_ring(h, f);
  }
  std::sort(keys.begin(), keys.end());
  // Chaining equal neighbours joins the same faces as joining each to the edge's first face.
  for (std::size_t k = 1; k < keys.size(); ++k) {
    if (std::get<0>(keys[k]) == std::get<0>(keys[k - 1]) && std::get<1>(keys[k]) == std::get<1>(keys[k - 1]))
      uf.unite(std::get<2>(keys[k]), std::get<2>(keys[k - 1]));
  }
}

struct Comp {
  std::vector<std::size_t> faces;  // ascending
  double volume6 = 0.0;
  bool closed = true;
};

double six_volume(std::span<const Point3> positions, const FaceLists& in, const std::vector<std::size_t>& faces) {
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
    for (std::size_t k = 1; k + 1 < r.size(); ++k)
      sum += p0.dot((positions[r[k]] - *ref).cross(positions[r[k + 1]] - *ref));
  }
  return sum;
}

}  // namespace

FaceLists orient_outward(std::span<const Point3> positions, const FaceLists& in) {
  const std::size_t n = in.common_len();
  kernel::UnionFind uf(n);
  connect_by_edges(uf, in, n);

  std::vector<std::size_t> comp_of(n);
  std::vector<Comp> comps;
  {
    std::vector<std::size_t> by_root(n, SIZE_MAX);
    for (std::size_t f = 0; f < n; ++f) {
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
  const EdgeIndex outer(in.faces, n);
  const auto uses = outer.uses();
  for (std::size_t k = 0; k < uses.size();) {
    const std::size_t end = outer.group_end(k);
    bool fwd = false, bwd = false;
    for (std::size_t q = k; q < end; ++q) (uses[q].forward ? fwd : bwd) = true;
    if (!(fwd && bwd))
      for (std::size_t q = k; q < end; ++q) comps[comp_of[uses[q].ring]].closed = false;
    k = end;
  }
  for (Comp& c : comps) c.volume6 = c.closed ? six_volume(positions, in, c.faces) : 0.0;

  std::vector<bool> flip(n, false);
  for (std::size_t ci = 0; ci < comps.size(); ++ci) {
    const Comp& c = comps[ci];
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
      const Point3& q = positions[(*first)[0]];
      for (std::size_t cj = 0; cj < comps.size() && !cavity; ++cj) {
        if (cj == ci || !comps[cj].closed || !(comps[cj].volume6 > 0.0)) continue;
        cavity = std::fabs(winding_number(q, positions, in.faces, comps[cj].faces)) > 0.5;
      }
    }
    if (!cavity)
      for (std::size_t f : c.faces) flip[f] = true;
  }
  return apply_winding_flips(flip, in);
}

}  // namespace zuv::mesh_heal
