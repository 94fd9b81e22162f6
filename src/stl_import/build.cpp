// Scene building of the STL importer.
#include "stl_import/build.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "kernel/base/union_find.hpp"
#include "kernel/geom/aabb.hpp"
#include "mesh_heal/heal.hpp"
#include "mesh_heal/orient.hpp"
#include "mesh_heal/split.hpp"
#include "mesh_heal/weld.hpp"

namespace zuv::stl_import::build {

using mesh_heal::kNoMaterial;

double stl_weld_tol(std::span<const Point3> points) {
  double m = 0.0;
  for (const Point3& p : points)
    for (double c : {p.x, p.y, p.z})
      if (!std::isnan(c)) m = std::max(m, std::fabs(c));
  return std::max(m * 1e-6, 1e-7);
}

bool shell_strictly_inside(std::span<const Point3> points, const Assembly& container) {
  if (points.empty()) return false;
  const std::size_t stride = (points.size() + 255) / 256;
  std::vector<std::size_t> faces;
  for (std::size_t f = 0; f < container.faces.size(); ++f)
    if (container.faces[f].size() > 2) faces.push_back(f);
  for (std::size_t i = 0; i < points.size(); i += stride) {
    const double w = mesh_heal::winding_number(points[i], container.positions, container.faces, faces);
    if (!(std::fabs(w) > 0.5)) return false;
  }
  return true;
}

kernel::import::MeshRecipe recipe_from_arrays(std::vector<Point3> positions, std::vector<Ring> faces,
                                              std::vector<std::vector<Ring>> holes) {
  kernel::import::MeshRecipe r;
  r.face_materials.assign(faces.size(), kernel::import::kNoMaterial);
  r.positions = std::move(positions);
  r.faces = std::move(faces);
  // The hole lists may stop at the last face with holes; most meshes have none, and a list of
  // empty lists is 24 bytes a face held through the build of the object.
  while (!holes.empty() && holes.back().empty()) holes.pop_back();
  if (!holes.empty()) r.holes = std::move(holes);
  return r;
}

namespace {

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Welded faces grouped into connected shells, each compacted to its own vertices; the faces are
// taken from `faces`.
std::vector<Shell> separate_shells(const std::vector<Point3>& welded, std::vector<Ring>& faces) {
  kernel::UnionFind uf(welded.size());
  for (const Ring& f : faces)
    for (std::size_t k = 1; k < f.size(); ++k) uf.unite(f[0], f[k]);
  std::vector<std::size_t> group_of_root(welded.size(), SIZE_MAX);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const std::size_t root = uf.find(faces[i][0]);
    if (group_of_root[root] == SIZE_MAX) {
      group_of_root[root] = groups.size();
      groups.emplace_back();
    }
    groups[group_of_root[root]].push_back(i);
  }
  uf = kernel::UnionFind(0);
  // A fresh vector, not `= {}`: assigning an empty list keeps the buffer.
  group_of_root = decltype(group_of_root)();
  // Compaction per shell with one shared scratch table, reset after each shell, so many small
  // shells cost their own size only.
  std::vector<std::size_t> fresh(welded.size(), SIZE_MAX);
  std::vector<std::size_t> originals;  // the welded index of each vertex of the shell at hand
  std::vector<Shell> shells;
  shells.reserve(groups.size());
  for (auto& group : groups) {
    Shell s;
    s.faces.reserve(group.size());
    for (std::size_t fi : group) {
      Ring r = std::move(faces[fi]);
      for (std::size_t& v : r) {
        if (fresh[v] == SIZE_MAX) {
          fresh[v] = s.positions.size();
          s.positions.push_back(welded[v]);
          originals.push_back(v);
        }
        v = fresh[v];
      }
      s.faces.push_back(std::move(r));
    }
    group = std::vector<std::size_t>();
    for (std::size_t v : originals) fresh[v] = SIZE_MAX;
    originals.clear();
    s.face_materials.assign(s.faces.size(), kNoMaterial);
    s.face_uvs.assign(s.faces.size(), {});
    // No hole list: an STL face has none, and the healing reads a face past its end as such.
    shells.push_back(std::move(s));
  }
  return shells;
}

struct Measures {
  bool closed = false;
  kernel::Aabb3 box;
  double volume = 0.0;  // six times the enclosed volume, non-negative
};

Measures measure(const Assembly& a) {
  Measures m;
  for (const Point3& p : a.positions) m.box.add(p);
  // Closed when the reverse of every directed edge is an edge too. The edges' targets are
  // bucketed by origin in a counting pass (linear, where sorting every edge is not), and the
  // reverse of an edge is looked for among the few edges leaving its target.
  const std::size_t nv = a.positions.size();
  const bool in_range = nv < 0xFFFFFFFFu && std::all_of(a.faces.begin(), a.faces.end(), [&](const Ring& r) {
                          return std::all_of(r.begin(), r.end(), [&](std::size_t v) { return v < nv; });
                        });
  if (in_range) {
    std::vector<std::size_t> start(nv + 1, 0);
    for (const Ring& r : a.faces)
      for (std::size_t v : r) ++start[v + 1];
    for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> targets(start[nv]);
    {
      std::vector<std::size_t> cursor(start.begin(), start.end() - 1);
      for (const Ring& r : a.faces)
        for (std::size_t i = 0; i < r.size(); ++i)
          targets[cursor[r[i]]++] = static_cast<std::uint32_t>(r[(i + 1) % r.size()]);
    }
    m.closed = true;
    for (std::size_t v = 0; v < nv && m.closed; ++v)
      for (std::size_t k = start[v]; k < start[v + 1] && m.closed; ++k) {
        const auto first = targets.begin() + static_cast<std::ptrdiff_t>(start[targets[k]]);
        const auto last = targets.begin() + static_cast<std::ptrdiff_t>(start[targets[k] + 1]);
        m.closed = std::find(first, last, static_cast<std::uint32_t>(v)) != last;
      }
  } else {
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    for (const Ring& r : a.faces)
      for (std::size_t i = 0; i < r.size(); ++i) edges.emplace_back(r[i], r[(i + 1) % r.size()]);
    std::sort(edges.begin(), edges.end());
    m.closed = std::all_of(edges.begin(), edges.end(), [&](const auto& e) {
      return std::binary_search(edges.begin(), edges.end(), std::pair{e.second, e.first});
    });
  }
  double v = 0.0;
  auto add_loop = [&](const Ring& r) {
    if (r.size() < 3) return;
    const kernel::Vec3 p0 = a.positions[r[0]].to_vec();
    for (std::size_t k = 1; k + 1 < r.size(); ++k)
      v += p0.dot(a.positions[r[k]].to_vec().cross(a.positions[r[k + 1]].to_vec()));
  };
  for (std::size_t f = 0; f < a.faces.size(); ++f) {
    add_loop(a.faces[f]);
    if (f < a.holes.size())
      for (const Ring& h : a.holes[f]) add_loop(h);
  }
  m.volume = std::fabs(v);
  return m;
}

// Maximum of hi.x over ranges of the sorted shells, so that the shells whose box can contain a
// given box are found without comparing every pair.
class MaxTree {
 public:
  explicit MaxTree(const std::vector<double>& values) {
    while (size_ < values.size()) size_ *= 2;
    tree_.assign(2 * size_, -INFINITY);
    for (std::size_t i = 0; i < values.size(); ++i) tree_[size_ + i] = values[i];
    for (std::size_t i = size_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }
  /// Calls fn(position) for every position in [0, end) whose value is at least `threshold`.
  template <class F>
  void visit_at_least(std::size_t end, double threshold, F&& fn) const {
    struct Item {
      std::size_t node, lo, hi;
    };
    std::vector<Item> stack{{1, 0, size_}};
    while (!stack.empty()) {
      const Item it = stack.back();
      stack.pop_back();
      if (it.lo >= end || !(tree_[it.node] >= threshold)) continue;
      if (it.hi - it.lo == 1) {
        fn(it.lo);
        continue;
      }
      const std::size_t mid = (it.lo + it.hi) / 2;
      stack.push_back({2 * it.node + 1, mid, it.hi});
      stack.push_back({2 * it.node, it.lo, mid});
    }
  }

 private:
  std::size_t size_ = 1;
  std::vector<double> tree_;
};

// Parent of each closed shell: the smallest-volume closed shell that contains it.
std::vector<std::optional<std::size_t>> find_parents(const std::vector<Assembly>& shells,
                                                     const std::vector<Measures>& m) {
  const std::size_t count = shells.size();
  std::vector<std::optional<std::size_t>> parent(count);
  std::vector<std::size_t> closed;
  for (std::size_t i = 0; i < count; ++i)
    if (m[i].closed) closed.push_back(i);
  std::sort(closed.begin(), closed.end(), [&](std::size_t a, std::size_t b) {
    return m[a].box.lo.x != m[b].box.lo.x ? m[a].box.lo.x < m[b].box.lo.x : a < b;
  });
  std::vector<double> hi_x;
  for (std::size_t i : closed) hi_x.push_back(m[i].box.hi.x);
  if (closed.empty()) return parent;
  const MaxTree tree(hi_x);
  for (std::size_t i : closed) {
    // Candidates have lo.x ≤ i's lo.x (a prefix of the sorted list) and hi.x ≥ i's hi.x.
    const std::size_t end =
        static_cast<std::size_t>(std::upper_bound(closed.begin(), closed.end(), m[i].box.lo.x,
                                                  [&](double v, std::size_t s) { return v < m[s].box.lo.x; }) -
                                 closed.begin());
    std::vector<std::size_t> candidates;
    tree.visit_at_least(end, m[i].box.hi.x, [&](std::size_t pos) {
      const std::size_t j = closed[pos];
      if (j != i && m[j].box.contains(m[i].box)) candidates.push_back(j);
    });
    std::sort(candidates.begin(), candidates.end());
    for (std::size_t j : candidates) {
      if (parent[i] && !(m[j].volume < m[*parent[i]].volume)) continue;
      if (shell_strictly_inside(shells[i].positions, shells[j])) parent[i] = j;
    }
  }
  return parent;
}

// Parent steps to a shell without parent; a walk longer than the shell count (a cycle of
// mutually containing shells) counts count + 1. Depths met on a walk are remembered, so nested
// chains cost their length once.
std::vector<std::size_t> depths(const std::vector<std::optional<std::size_t>>& parent) {
  const std::size_t count = parent.size();
  const std::size_t cap = count + 1;
  std::vector<std::size_t> depth(count, SIZE_MAX);
  std::vector<std::size_t> path;
  for (std::size_t i = 0; i < count; ++i) {
    if (depth[i] != SIZE_MAX) continue;
    path.clear();
    std::size_t cur = i;
    std::size_t end_depth = 0;
    for (;;) {
      if (depth[cur] != SIZE_MAX) {
        end_depth = depth[cur];
        break;
      }
      if (!parent[cur]) {
        end_depth = 0;
        path.push_back(cur);
        break;
      }
      if (path.size() > count) {
        end_depth = cap;
        break;
      }
      path.push_back(cur);
      cur = *parent[cur];
    }
    // path.back() is the root itself when one was reached (then it has depth end_depth = 0).
    const bool ended_at_root = !path.empty() && !parent[path.back()];
    for (std::size_t k = 0; k < path.size(); ++k) {
      const std::size_t steps = ended_at_root ? path.size() - 1 - k : path.size() - k;
      depth[path[k]] = end_depth >= cap ? cap : std::min(cap, end_depth + steps);
    }
  }
  return depth;
}

}  // namespace

SceneAndWarnings build_scene(parse::RawTriangles raw, const std::optional<std::string>& name, double scale) {
  SceneAndWarnings out;
  const std::size_t triangles = raw.triangle_count();
  for (Point3& p : raw.positions) p = {p.x * scale, p.y * scale, p.z * scale};
  mesh_heal::Welded welded = mesh_heal::weld_with_tol(raw.positions, stl_weld_tol(raw.positions));
  raw = {};
  // Triangles through the weld map; collapsed ones go (the rule of mesh_heal::remap_faces).
  std::vector<Ring> faces;
  faces.reserve(triangles);
  for (std::size_t k = 0; k < triangles; ++k) {
    const std::size_t a = welded.remap[3 * k], b = welded.remap[3 * k + 1], c = welded.remap[3 * k + 2];
    if (a != b && b != c && a != c) faces.push_back({a, b, c});
  }
  welded.remap = decltype(welded.remap)();
  if (faces.empty()) return out;
  std::vector<Shell> shells = separate_shells(welded.points, faces);
  faces = decltype(faces)();
  welded.points = decltype(welded.points)();

  std::size_t slivers = 0, non_manifold = 0, open_shells = 0;
  std::vector<Assembly> manifold;
  std::vector<mesh_heal::split::MeshPiece> open_pieces;
  for (Shell& s : shells) {
    mesh_heal::FaceLists lists{std::move(s.faces), std::move(s.face_materials), std::move(s.face_uvs),
                               std::move(s.holes)};
    const double tol = stl_weld_tol(s.positions);
    mesh_heal::HealedMesh healed =
        mesh_heal::heal_mesh_with_tol(s.positions, std::move(lists), tol, 0.001, kernel::Transform::identity());
    s = Shell{};
    slivers += healed.degenerate_removed;
    if (healed.faces.empty()) continue;
    mesh_heal::FaceLists healed_lists{std::move(healed.faces), std::move(healed.face_materials),
                                      std::move(healed.face_uvs), std::move(healed.holes)};
    auto pieces = mesh_heal::split::split_non_manifold(healed.positions, healed_lists);
    if (!pieces) {
      manifold.push_back({std::move(healed.positions), std::move(healed_lists.faces), std::move(healed_lists.holes)});
      continue;
    }
    ++non_manifold;
    open_shells += pieces->size();
    for (auto& p : *pieces)
      if (!p.faces.empty()) open_pieces.push_back(std::move(p));
  }
  shells = decltype(shells)();

  std::vector<Measures> measures;
  measures.reserve(manifold.size());
  for (const Assembly& a : manifold) measures.push_back(measure(a));
  const auto parent = find_parents(manifold, measures);
  const auto depth = depths(parent);

  std::vector<Assembly> assemblies;
  std::vector<std::size_t> assembly_of(manifold.size(), SIZE_MAX);
  for (std::size_t i = 0; i < manifold.size(); ++i)
    if (depth[i] % 2 == 0) {
      assembly_of[i] = assemblies.size();
      assemblies.push_back(std::move(manifold[i]));  // only cavities are read from `manifold` below
    }
  for (std::size_t i = 0; i < manifold.size(); ++i) {
    if (depth[i] % 2 == 0) continue;
    const Assembly& cavity = manifold[i];
    if (!parent[i] || assembly_of[*parent[i]] == SIZE_MAX) {
      assemblies.push_back(cavity);
      continue;
    }
    Assembly& a = assemblies[assembly_of[*parent[i]]];
    const std::size_t offset = a.positions.size();
    a.positions.insert(a.positions.end(), cavity.positions.begin(), cavity.positions.end());
    a.holes.resize(a.faces.size());
    for (std::size_t f = 0; f < cavity.faces.size(); ++f) {
      Ring r = cavity.faces[f];
      std::reverse(r.begin(), r.end());
      for (std::size_t& v : r) v += offset;
      a.faces.push_back(std::move(r));
      std::vector<Ring> hs;
      if (f < cavity.holes.size())
        for (Ring h : cavity.holes[f]) {
          std::reverse(h.begin(), h.end());
          for (std::size_t& v : h) v += offset;
          hs.push_back(std::move(h));
        }
      a.holes.push_back(std::move(hs));
    }
  }
  manifold = decltype(manifold)();

  std::vector<kernel::import::MeshRecipe> recipes;
  for (Assembly& a : assemblies)
    recipes.push_back(recipe_from_arrays(std::move(a.positions), std::move(a.faces), std::move(a.holes)));
  for (auto& p : open_pieces)
    recipes.push_back(recipe_from_arrays(std::move(p.positions), std::move(p.faces), std::move(p.holes)));

  std::string base;
  if (name) {
    const auto first = name->find_first_not_of(" \t\n\r\f\v");
    if (first != std::string::npos) base = name->substr(first, name->find_last_not_of(" \t\n\r\f\v") - first + 1);
  }
  if (base.empty()) base = "Imported";
  for (std::size_t k = 0; k < recipes.size(); ++k) {
    recipes[k].name = k == 0 ? base : fmt::format("{} ({})", base, k + 1);
    out.scene.roots.push_back(kernel::import::ImportNode{std::move(recipes[k])});
  }

  if (non_manifold != 0)
    out.warnings.push_back(fmt::format(
        "{} part{} had non-manifold geometry; imported as {} open shell{} (split at non-manifold edges, geometry "
        "unchanged)",
        non_manifold, plural(non_manifold), open_shells, plural(open_shells)));
  if (slivers != 0)
    out.warnings.push_back(
        fmt::format("{} degenerate sliver face{} (too thin to build) {} removed; an affected part may arrive leaky",
                    slivers, plural(slivers), slivers == 1 ? "was" : "were"));
  return out;
}

}  // namespace zuv::stl_import::build
