// Coplanar merge by boundary tracing, and compaction.
#include "mesh_heal/merge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

#include "kernel/base/error.hpp"
#include "kernel/base/union_find.hpp"
#include "mesh_heal/edge_index.hpp"
#include "mesh_heal/weld.hpp"

namespace zuv::mesh_heal {

namespace {

struct Traced {
  Ring ring;
  std::vector<Uv> uvs;  // empty unless every boundary edge carried a coordinate
};

// The single boundary loop of a group of faces, or none.
std::optional<Traced> trace_group(std::span<const Point3> positions, const FaceLists& in,
                                  std::span<const std::size_t> group, double plane_tol) {
  struct Directed {
    std::size_t a, b;
  };
  std::vector<Directed> all;
  for (std::size_t f : group) {
    const Ring& r = in.faces[f];
    for (std::size_t i = 0; i < r.size(); ++i) all.push_back({r[i], r[(i + 1) % r.size()]});
  }
  auto less = [](const Directed& x, const Directed& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; };
  std::vector<Directed> sorted = all;
  std::sort(sorted.begin(), sorted.end(), less);
  auto has = [&](std::size_t a, std::size_t b) {
    return std::binary_search(sorted.begin(), sorted.end(), Directed{a, b}, less);
  };
  struct Next {
    std::size_t b;
    std::optional<Uv> uv;
  };
  std::map<std::size_t, Next> boundary;
  for (std::size_t f : group) {
    const Ring& r = in.faces[f];
    const std::vector<Uv>& uvs = in.face_uvs[f];
    const bool complete = uvs.size() == r.size();
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::size_t a = r[i], b = r[(i + 1) % r.size()];
      if (has(b, a)) continue;
      std::optional<Uv> uv;
      if (complete) uv = uvs[i];
      if (!boundary.emplace(a, Next{b, uv}).second) return std::nullopt;
    }
  }
  if (boundary.empty()) return std::nullopt;
  const std::size_t start = boundary.begin()->first;
  Traced out;
  bool all_uv = true;
  std::size_t cur = start;
  std::size_t steps = 0;
  do {
    auto it = boundary.find(cur);
    if (it == boundary.end() || steps >= boundary.size()) return std::nullopt;
    out.ring.push_back(cur);
    if (it->second.uv)
      out.uvs.push_back(*it->second.uv);
    else
      all_uv = false;
    cur = it->second.b;
    ++steps;
  } while (cur != start);
  if (steps != boundary.size() || out.ring.size() <= 2) return std::nullopt;
  {
    Ring sorted_ring = out.ring;
    std::sort(sorted_ring.begin(), sorted_ring.end());
    if (std::adjacent_find(sorted_ring.begin(), sorted_ring.end()) != sorted_ring.end()) return std::nullopt;
  }
  const auto n = face_normal(out.ring, positions);
  if (!n) return std::nullopt;
  Vec3 c;
  for (std::size_t v : out.ring) c += positions[v].to_vec();
  c = c / static_cast<double>(out.ring.size());
  for (std::size_t v : out.ring) {
    if (!(std::fabs(n->dot(positions[v].to_vec() - c)) <= plane_tol)) return std::nullopt;
  }
  if (!all_uv) out.uvs.clear();
  return out;
}

/// Whether two faces' normals agree closely enough for the faces to join.
bool joins(const Vec3& a, const Vec3& b) { return a.dot(b) >= 0.999999; }

/// Up to this many uses, the faces of an edge are compared in pairs. An edge of more is joined by
/// `join_around_edge`, in time that follows its uses: comparing every pair would take time that
/// grows with their square (a file holding one solid many times over welds into one shell whose
/// edges each join every copy).
constexpr std::size_t kPairwiseUses = 16;

struct Joinable {
  std::uint32_t material;
  double angle;  ///< of the normal about the edge
  Vec3 normal;
  std::uint32_t face;
};

/// Joins the faces of one edge of many uses as comparing them in pairs would, up to the normals
/// that differ: faces of one material and an equal normal join each other (as any pair of them
/// would); of the distinct normals of a material, up to `kPairwiseUses` are compared in pairs,
/// and more are ordered by their angle about the edge, each compared with the next around the
/// circle (normals close enough to join lie next to each other there: a face's normal is
/// perpendicular to its edges). Faces with holes or without a normal join none, as in pairs.
/// `scratch` is reused between edges.
void join_around_edge(std::span<const Point3> positions, const std::vector<std::uint32_t>& materials,
                      const std::vector<Vec3>& normals, const std::vector<bool>& has_holes,
                      std::span<const EdgeIndex::Use> group, std::vector<Joinable>& scratch, kernel::UnionFind& uf) {
  // A frame across the edge; an edge without a direction orders its normals by their components.
  const Vec3 e = positions[group.front().hi] - positions[group.front().lo];
  const Vec3 helper = std::fabs(e.x) <= std::fabs(e.y) && std::fabs(e.x) <= std::fabs(e.z) ? Vec3{1, 0, 0}
                      : std::fabs(e.y) <= std::fabs(e.z)                                   ? Vec3{0, 1, 0}
                                                                                           : Vec3{0, 0, 1};
  const Vec3 u = e.cross(helper);
  const Vec3 v = e.cross(u);
  scratch.clear();
  for (const EdgeIndex::Use& use : group) {
    const Vec3& nf = normals[use.ring];
    if (has_holes[use.ring] || !(nf.dot(nf) >= 0.0)) continue;  // the second: a face without a normal
    double angle = std::atan2(nf.dot(v), nf.dot(u));
    if (!std::isfinite(angle)) angle = 0.0;
    scratch.push_back({materials[use.ring], angle, nf, use.ring});
  }
  const auto key = [](const Joinable& j) {
    return std::tuple(j.material, j.angle, j.normal.x, j.normal.y, j.normal.z);
  };
  std::sort(scratch.begin(), scratch.end(), [&](const Joinable& a, const Joinable& b) {
    return std::tuple(key(a), a.face) < std::tuple(key(b), b.face);
  });
  const auto same_normal = [](const Joinable& a, const Joinable& b) {
    return a.material == b.material && a.normal.x == b.normal.x && a.normal.y == b.normal.y && a.normal.z == b.normal.z;
  };
  // Per material: one face per distinct normal, after joining the faces of that normal to it.
  std::size_t first = 0;
  while (first < scratch.size()) {
    std::size_t last = first;
    while (last < scratch.size() && scratch[last].material == scratch[first].material) ++last;
    std::size_t distinct = first;
    for (std::size_t i = first; i < last; ++i) {
      if (i > first && same_normal(scratch[i], scratch[distinct - 1])) {
        uf.unite(scratch[distinct - 1].face, scratch[i].face);
        continue;
      }
      scratch[distinct++] = scratch[i];
    }
    const std::size_t count = distinct - first;
    if (count <= kPairwiseUses) {
      for (std::size_t i = first; i < distinct; ++i)
        for (std::size_t j = i + 1; j < distinct; ++j)
          if (joins(scratch[i].normal, scratch[j].normal)) uf.unite(scratch[i].face, scratch[j].face);
    } else {
      for (std::size_t i = first; i < distinct; ++i) {
        const std::size_t next = i + 1 < distinct ? i + 1 : first;
        if (joins(scratch[i].normal, scratch[next].normal)) uf.unite(scratch[i].face, scratch[next].face);
      }
    }
    first = last;
  }
}

}  // namespace

FaceLists merge_coplanar(std::span<const Point3> positions, const FaceLists& in, double plane_tol) {
  return merge_coplanar(positions, FaceLists(in), plane_tol);
}

FaceLists merge_coplanar(std::span<const Point3> positions, FaceLists&& in, double plane_tol) {
  const std::size_t n = in.common_len();
  kernel::UnionFind uf(n);
  {
    // The normals and the edge index are only needed to join faces; they go before the output
    // is built.
    // A face without a normal holds NaNs, which no comparison of normals lets join.
    std::vector<Vec3> normals(n);
    std::vector<bool> has_holes(n);
    for (std::size_t f = 0; f < n; ++f) {
      const auto normal = face_normal(in.faces[f], positions);
      constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
      normals[f] = normal ? *normal : Vec3{kNone, kNone, kNone};
      has_holes[f] = !in.holes_of(f).empty();
    }
    const EdgeIndex edges(in.faces, n, false);
    const auto uses = edges.uses();
    std::vector<Joinable> scratch;
    for (std::size_t k = 0; k < uses.size();) {
      const std::size_t end = edges.group_end(k);
      const std::span<const EdgeIndex::Use> group = uses.subspan(k, end - k);
      if (group.size() <= kPairwiseUses) {
        for (std::size_t i = 0; i < group.size(); ++i)
          for (std::size_t j = i + 1; j < group.size(); ++j) {
            const std::size_t f = group[i].ring, g = group[j].ring;
            if (f == g || has_holes[f] || has_holes[g] || in.face_materials[f] != in.face_materials[g]) continue;
            if (!joins(normals[f], normals[g])) continue;
            uf.unite(f, g);
          }
      } else {
        join_around_edge(positions, in.face_materials, normals, has_holes, group, scratch, uf);
      }
      k = end;
    }
  }
  // Groups in ascending order of their smallest face, each listing its faces ascending, held
  // as one list with a start per group.
  std::vector<std::size_t> group_of(n);
  std::vector<std::size_t> group_start;
  {
    std::vector<std::size_t> group_of_root(n, SIZE_MAX);
    for (std::size_t f = 0; f < n; ++f) {
      const std::size_t root = uf.find(f);
      if (group_of_root[root] == SIZE_MAX) {
        group_of_root[root] = group_start.size();
        group_start.push_back(0);
      }
      group_of[f] = group_of_root[root];
    }
  }
  const std::size_t group_count = group_start.size();
  group_start.push_back(0);
  for (std::size_t f = 0; f < n; ++f) ++group_start[group_of[f] + 1];
  for (std::size_t g = 0; g < group_count; ++g) group_start[g + 1] += group_start[g];
  std::vector<std::size_t> members(n);
  {
    std::vector<std::size_t> cursor(group_start.begin(), group_start.end() - 1);
    for (std::size_t f = 0; f < n; ++f) members[cursor[group_of[f]]++] = f;
  }
  // A fresh vector, not `= {}`: assigning an empty list keeps the buffer.
  group_of = decltype(group_of)();
  FaceLists out;
  out.reserve(group_count);  // a face per group, more only where a group's boundary is not one loop
  auto move_face = [&](std::size_t f) {
    out.faces.push_back(std::move(in.faces[f]));
    out.face_materials.push_back(in.face_materials[f]);
    out.face_uvs.push_back(std::move(in.face_uvs[f]));
    out.holes.push_back(f < in.holes.size() ? std::move(in.holes[f]) : std::vector<Ring>{});
  };
  for (std::size_t g = 0; g < group_count; ++g) {
    const std::span<const std::size_t> group(members.data() + group_start[g], group_start[g + 1] - group_start[g]);
    if (group.size() > 1) {
      if (auto traced = trace_group(positions, in, group, plane_tol)) {
        out.faces.push_back(std::move(traced->ring));
        out.face_materials.push_back(in.face_materials[group.front()]);
        out.face_uvs.push_back(std::move(traced->uvs));
        out.holes.emplace_back();
        // The merged faces are read no more; their rings' memory goes to the rings that follow.
        for (std::size_t f : group) {
          in.faces[f] = Ring();
          in.face_uvs[f] = std::vector<Uv>();
        }
        continue;
      }
    }
    for (std::size_t f : group) move_face(f);
  }
  return out;
}

Compacted compact_unused(std::span<const Point3> positions, std::vector<Ring> faces,
                         std::vector<std::vector<Ring>> holes) {
  Compacted out;
  // At most every position is kept (all of them after healing, as a rule): room for them all
  // spares the copies of a list growing by doubling.
  out.positions.reserve(positions.size());
  std::vector<std::size_t> fresh(positions.size(), SIZE_MAX);
  auto renumber = [&](Ring& r) {
    for (std::size_t& v : r) {
      ZUV_INVARIANT(v < positions.size(), "face index outside the positions");
      if (fresh[v] == SIZE_MAX) {
        fresh[v] = out.positions.size();
        out.positions.push_back(positions[v]);
      }
      v = fresh[v];
    }
  };
  for (std::size_t f = 0; f < faces.size(); ++f) {
    renumber(faces[f]);
    if (f < holes.size())
      for (Ring& h : holes[f]) renumber(h);
  }
  out.faces = std::move(faces);
  out.holes = std::move(holes);
  return out;
}

}  // namespace zuv::mesh_heal
