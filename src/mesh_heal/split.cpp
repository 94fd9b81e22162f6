// Splitting at non-manifold edges, with corner detachment inside a piece.
#include "mesh_heal/split.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kernel/base/union_find.hpp"
#include "mesh_heal/orient.hpp"

namespace zuv::mesh_heal::split {

namespace {

using Directed = std::pair<std::size_t, std::size_t>;

// The rings of a face in walking order: the outer ring, then each hole ring.
template <class F>
void for_each_ring(std::vector<Ring>& outer, std::vector<std::vector<Ring>>& holes, std::size_t f, F&& fn) {
  fn(outer[f]);
  if (f < holes.size())
    for (Ring& h : holes[f]) fn(h);
}

// Whether a directed edge of the outer or hole rings of faces [0, n) is there twice. The edges'
// targets are bucketed by origin in a counting pass, four bytes an edge (a sorted copy of the
// edges takes sixteen, and sorting is not linear), and a repeat is looked for among the few
// edges leaving each vertex. Rings naming vertices past their edge count (not a compacted mesh)
// or past 32 bits have their edges sorted instead.
bool has_repeated_directed_edge(const FaceLists& in, std::size_t n) {
  auto for_each_edge = [&](auto&& fn) {
    auto ring_edges = [&](const Ring& r) {
      for (std::size_t i = 0; i < r.size(); ++i) fn(r[i], r[(i + 1) % r.size()]);
    };
    for (std::size_t f = 0; f < n; ++f) {
      ring_edges(in.faces[f]);
      for (const Ring& h : in.holes_of(f)) ring_edges(h);
    }
  };
  std::size_t edges = 0, largest = 0;
  for_each_edge([&](std::size_t a, std::size_t b) {
    ++edges;
    largest = std::max({largest, a, b});
  });
  if (edges == 0) return false;
  if (largest >= edges || edges >= 0xFFFFFFFFu) {
    std::vector<Directed> all;
    all.reserve(edges);
    for_each_edge([&](std::size_t a, std::size_t b) { all.emplace_back(a, b); });
    std::sort(all.begin(), all.end());
    return std::adjacent_find(all.begin(), all.end()) != all.end();
  }
  // start[v]: where the targets of v begin; after the filling pass, where they end.
  std::vector<std::uint32_t> start(largest + 2, 0);
  for_each_edge([&](std::size_t a, std::size_t) { ++start[a + 1]; });
  for (std::size_t v = 0; v <= largest; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> targets(edges);
  for_each_edge([&](std::size_t a, std::size_t b) { targets[start[a]++] = static_cast<std::uint32_t>(b); });
  for (std::size_t v = 0; v <= largest; ++v) {
    const auto first = targets.begin() + (v == 0 ? 0 : start[v - 1]);
    const auto last = targets.begin() + start[v];
    if (last - first > 16) {
      std::sort(first, last);
      if (std::adjacent_find(first, last) != last) return true;
      continue;
    }
    for (auto it = first; it != last; ++it)
      if (std::find(it + 1, last, *it) != last) return true;
  }
  return false;
}

struct PairHash {
  std::size_t operator()(const Directed& d) const {
    return std::hash<std::size_t>()(d.first * 0x9E3779B97F4A7C15ull ^ d.second);
  }
};

// Replaces corners until no directed edge of the piece repeats; new vertices are appended to
// `extra` and numbered after all of `positions`. One walk does it: a corner's detachment only
// makes edges unique, so a fresh walk would pass the same prefix without meeting a repeat; the
// walk goes on from the repeat with the tallies updated in place.
void detach_repeated(std::vector<Ring>& outer, std::vector<std::vector<Ring>>& holes,
                     const std::vector<std::size_t>& faces, std::span<const Point3> positions,
                     std::vector<Point3>& extra) {
  auto undirected = [](std::size_t a, std::size_t b) { return Directed{std::min(a, b), std::max(a, b)}; };
  std::unordered_map<Directed, std::size_t, PairHash> uses;
  for (std::size_t f : faces)
    for_each_ring(outer, holes, f, [&](Ring& r) {
      for (std::size_t i = 0; i < r.size(); ++i) ++uses[undirected(r[i], r[(i + 1) % r.size()])];
    });
  auto used = [&](std::size_t a, std::size_t b) {
    auto it = uses.find(undirected(a, b));
    return it == uses.end() ? std::size_t{0} : it->second;
  };
  std::unordered_set<Directed, PairHash> met;
  for (std::size_t f : faces)
    for_each_ring(outer, holes, f, [&](Ring& r) {
      const std::size_t m = r.size();
      for (std::size_t i = 0; i < m;) {
        const Directed e{r[i], r[(i + 1) % m]};
        if (!met.contains(e)) {
          met.insert(e);
          ++i;
          continue;
        }
        std::size_t corner = (i + 1) % m;
        if (used(r[(i + 1) % m], r[(i + 2) % m]) < 2)
          corner = (i + 1) % m;
        else if (used(r[(i + m - 1) % m], r[i]) < 2)
          corner = i;
        const std::size_t old_v = r[corner];
        const std::size_t new_v = positions.size() + extra.size();
        extra.push_back(old_v < positions.size() ? positions[old_v] : extra[old_v - positions.size()]);
        // The two edges at the corner: positions corner−1 and corner.
        for (const std::size_t p : {(corner + m - 1) % m, corner}) {
          const std::size_t a = r[p], b = r[(p + 1) % m];
          const std::size_t na = a == old_v && p == corner ? new_v : a;
          const std::size_t nb = p != corner ? new_v : b;
          --uses[undirected(a, b)];
          ++uses[undirected(na, nb)];
          if (p < i) {
            met.erase({a, b});
            met.insert({na, nb});
          }
        }
        r[corner] = new_v;
      }
    });
}

}  // namespace

std::optional<std::vector<MeshPiece>> split_non_manifold(std::span<const Point3> positions, const FaceLists& in) {
  const std::size_t n = in.common_len();
  if (!has_repeated_directed_edge(in, n)) return std::nullopt;

  // Edge uses (outer and hole rings), faces ascending per undirected edge.
  std::map<Directed, std::vector<std::pair<std::size_t, bool>>> edge_uses;
  auto add = [&](const Ring& r, std::size_t f) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::size_t a = r[i], b = r[(i + 1) % r.size()];
      edge_uses[{std::min(a, b), std::max(a, b)}].emplace_back(f, a < b);
    }
  };
  for (std::size_t f = 0; f < n; ++f) {
    add(in.faces[f], f);
    for (const Ring& h : in.holes_of(f)) add(h, f);
  }
  kernel::UnionFind uf(n);
  for (const auto& [edge, u] : edge_uses) {
    if (u.size() == 2 && u[0].first != u[1].first && u[0].second != u[1].second) uf.unite(u[0].first, u[1].first);
  }

  std::vector<std::size_t> piece_of_root(n, SIZE_MAX);
  std::vector<std::vector<std::size_t>> pieces;
  for (std::size_t f = 0; f < n; ++f) {
    const std::size_t root = uf.find(f);
    if (piece_of_root[root] == SIZE_MAX) {
      piece_of_root[root] = pieces.size();
      pieces.emplace_back();
    }
    pieces[piece_of_root[root]].push_back(f);
  }

  std::vector<Ring> outer(in.faces.begin(), in.faces.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::vector<Ring>> holes(n);
  for (std::size_t f = 0; f < n; ++f) holes[f] = in.holes_of(f);
  std::vector<Point3> extra;
  std::vector<MeshPiece> out;
  out.reserve(pieces.size());
  for (const auto& faces : pieces) {
    detach_repeated(outer, holes, faces, positions, extra);
    MeshPiece piece;
    std::unordered_map<std::size_t, std::size_t> local;
    auto renumber = [&](const Ring& r) {
      Ring lr;
      lr.reserve(r.size());
      for (std::size_t v : r) {
        auto [it, fresh] = local.emplace(v, piece.positions.size());
        if (fresh) piece.positions.push_back(v < positions.size() ? positions[v] : extra[v - positions.size()]);
        lr.push_back(it->second);
      }
      return lr;
    };
    FaceLists lists;
    for (std::size_t f : faces) lists.faces.push_back(renumber(outer[f]));
    for (std::size_t f : faces) {
      std::vector<Ring> hs;
      for (const Ring& h : holes[f]) hs.push_back(renumber(h));
      lists.holes.push_back(std::move(hs));
      lists.face_materials.push_back(in.face_materials[f]);
      lists.face_uvs.push_back(in.face_uvs[f]);
    }
    lists = orient_consistent(lists);
    piece.faces = std::move(lists.faces);
    piece.face_materials = std::move(lists.face_materials);
    piece.face_uvs = std::move(lists.face_uvs);
    piece.holes = std::move(lists.holes);
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace zuv::mesh_heal::split
