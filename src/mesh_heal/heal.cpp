// The healing driver: the fixed sequence of repairs from a soup to a buildable polygon mesh.
#include "mesh_heal/heal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/base/error.hpp"
#include "mesh_heal/key_sort.hpp"
#include "mesh_heal/merge.hpp"
#include "mesh_heal/orient.hpp"
#include "mesh_heal/t_junction.hpp"
#include "mesh_heal/weld.hpp"

namespace zuv::mesh_heal {

namespace {

// Twice the fan area against the longest edge: the face must be thicker than tol.
bool thicker_than(std::span<const Point3> pos, const Ring& r, double tol) {
  if (r.size() < 3) return false;
  double s = 0.0, longest = 0.0;
  const Point3& p0 = pos[r[0]];
  for (std::size_t k = 1; k + 1 < r.size(); ++k) s += (pos[r[k]] - p0).cross(pos[r[k + 1]] - p0).length();
  for (std::size_t i = 0; i < r.size(); ++i)
    longest = std::max(longest, distance(pos[r[i]], pos[r[(i + 1) % r.size()]]));
  return s * s > tol * tol * longest * longest;
}

// Keeps, in order, the faces of the common prefix for which keep(f) holds (read before any face
// moves), moving them down in place; every list ends with one entry per kept face, as a copy
// through push_from would have it, but for a hole list shorter than the faces: it is not
// lengthened (a face past its end has no holes), as a mesh without holes would otherwise hold an
// empty list for every face.
template <class Keep>
void keep_faces_if(FaceLists& lists, Keep&& keep) {
  const std::size_t n = lists.common_len();
  const std::size_t with_holes = std::min(lists.holes.size(), n);
  std::size_t w = 0, w_holes = 0;
  for (std::size_t f = 0; f < n; ++f) {
    if (!keep(f)) continue;
    if (w != f) {
      lists.faces[w] = std::move(lists.faces[f]);
      lists.face_materials[w] = lists.face_materials[f];
      lists.face_uvs[w] = std::move(lists.face_uvs[f]);
    }
    if (f < with_holes) {
      if (w != f) lists.holes[w] = std::move(lists.holes[f]);
      w_holes = w + 1;
    }
    ++w;
  }
  lists.faces.resize(w);
  lists.face_materials.resize(w);
  lists.face_uvs.resize(w);
  lists.holes.resize(w_holes);
}

void drop_slivers(std::span<const Point3> pos, FaceLists& lists, double tol) {
  keep_faces_if(lists, [&](std::size_t f) { return thicker_than(pos, lists.faces[f], tol); });
}

// `b` read cyclically equals `a` reversed.
bool is_reverse_of(const Ring& a, const Ring& b) {
  const std::size_t m = a.size();
  if (b.size() != m || m == 0) return false;
  const auto it = std::find(b.begin(), b.end(), a[0]);
  if (it == b.end()) return false;
  const std::size_t j = static_cast<std::size_t>(it - b.begin());
  for (std::size_t k = 0; k < m; ++k)
    if (b[(j + m - k) % m] != a[k]) return false;
  return true;
}

std::uint64_t key_hash(std::span<const std::size_t> sorted) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t v : sorted) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0x100000001B3ull;
  }
  return h;
}

// Whether two rings hold the same vertices with the same multiplicities.
bool same_vertex_set(const Ring& a, const Ring& b, Ring& sa, Ring& sb) {
  if (a.size() != b.size()) return false;
  sa.assign(a.begin(), a.end());
  sb.assign(b.begin(), b.end());
  std::sort(sa.begin(), sa.end());
  std::sort(sb.begin(), sb.end());
  return sa == sb;
}

// A later face with the same vertex set as an earlier kept face, wound the other way, goes.
void drop_back_to_back(FaceLists& lists) {
  const std::size_t n = lists.common_len();
  std::vector<KeyedIndex> order;
  Ring sa, sb;
  {
    std::vector<std::uint64_t> hashes(n);
    for (std::size_t f = 0; f < n; ++f) {
      sa.assign(lists.faces[f].begin(), lists.faces[f].end());
      std::sort(sa.begin(), sa.end());
      hashes[f] = key_hash(sa);
    }
    // Ordered by hash, then face.
    order = sorted_by_key(hashes, 64);
  }
  std::vector<bool> drop(n, false);
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && order[j].key == order[i].key) ++j;
    // Within a run of equal hashes (faces ascending), each face meets the first face of its
    // exact key; distinct keys sharing a hash each keep their own first face.
    if (j - i > 1) {
      firsts.clear();
      for (std::size_t a = i; a < j; ++a) {
        const std::size_t fa = order[a].index;
        const auto it = std::find_if(firsts.begin(), firsts.end(), [&](std::size_t fb) {
          return same_vertex_set(lists.faces[fb], lists.faces[fa], sa, sb);
        });
        if (it == firsts.end())
          firsts.push_back(fa);
        else if (is_reverse_of(lists.faces[*it], lists.faces[fa]))
          drop[fa] = true;
      }
    }
    i = j;
  }
  keep_faces_if(lists, [&](std::size_t f) { return !drop[f]; });
}

void drop_planeless(std::span<const Point3> pos, FaceLists& lists, std::size_t& removed) {
  std::vector<Point3> ring;
  keep_faces_if(lists, [&](std::size_t f) {
    ring.clear();
    for (std::size_t v : lists.faces[f]) ring.push_back(pos[v]);
    if (kernel::Plane::from_polygon(ring)) return true;
    ++removed;
    return false;
  });
}

void orient_holes(std::span<const Point3> pos, FaceLists& lists) {
  for (std::size_t f = 0; f < lists.faces.size() && f < lists.holes.size(); ++f) {
    if (lists.holes[f].empty()) continue;
    const auto n = face_normal(lists.faces[f], pos);
    if (!n) continue;
    for (Ring& h : lists.holes[f]) {
      const auto hn = face_normal(h, pos);
      if (hn && hn->dot(*n) > 0.0) std::reverse(h.begin(), h.end());
    }
  }
}

}  // namespace

HealedMesh heal_mesh_with_tol(std::span<const Point3> positions, const FaceLists& faces, double tol, double plane_tol,
                              const kernel::Transform& transform) {
  return heal_mesh_with_tol(positions, FaceLists(faces), tol, plane_tol, transform);
}

HealedMesh heal_mesh_with_tol(std::span<const Point3> positions, FaceLists&& faces, double tol, double plane_tol,
                              const kernel::Transform& transform) {
  FaceLists lists = std::move(faces);
  keep_faces_if(lists, [&](std::size_t f) { return ring_in_range(lists.faces[f], positions.size()); });
  for (std::vector<Ring>& hs : lists.holes)
    std::erase_if(hs, [&](const Ring& h) { return !ring_in_range(h, positions.size()); });
  // The mesh is healed in its placement's linear frame and moved by the translation last: welds,
  // slivers and planes are judged on coordinates whose rounding does not grow with the distance
  // the mesh is placed at. Adding the translation to the mapped point gives the bits
  // `apply_point` gives, so a placement without translation heals as before.
  std::vector<Point3> placed;
  placed.reserve(positions.size());
  for (const Point3& p : positions) {
    const kernel::Vec3 v = transform.apply_vector({p.x, p.y, p.z});
    placed.push_back({v.x, v.y, v.z});
  }
  Welded welded = weld_with_tol(placed, tol);
  placed.clear();
  placed.shrink_to_fit();
  const std::vector<Point3>& pos = welded.points;
  remap_faces_in_place(lists, welded.remap);
  // A fresh vector, not `= {}`: assigning an empty list keeps the buffer.
  welded.remap = decltype(welded.remap)();
  drop_slivers(pos, lists, tol);
  drop_back_to_back(lists);
  split_t_junctions_in_place(pos, lists, std::max(tol, 1e-9));
  apply_winding_flips_in_place(consistent_flips(lists), lists);
  apply_winding_flips_in_place(outward_flips(pos, lists), lists);
  lists = merge_coplanar(pos, std::move(lists), plane_tol);
  HealedMesh out;
  drop_planeless(pos, lists, out.degenerate_removed);
  orient_holes(pos, lists);
  Compacted compact = compact_unused(pos, std::move(lists.faces), std::move(lists.holes));
  out.positions = std::move(compact.positions);
  for (Point3& p : out.positions) p += transform.t;
  out.faces = std::move(compact.faces);
  out.holes = std::move(compact.holes);
  out.holes.resize(out.faces.size());
  out.face_materials = std::move(lists.face_materials);
  out.face_uvs = std::move(lists.face_uvs);
  return out;
}

kernel::Transform y_up_to_z_up() {
  auto t = kernel::Transform::rotation({1.0, 0.0, 0.0}, std::numbers::pi / 2.0);
  ZUV_INVARIANT(t.has_value(), "rotation about a unit axis cannot fail");
  return *t;
}

}  // namespace zuv::mesh_heal
