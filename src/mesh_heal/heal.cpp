// The healing driver: the fixed sequence of repairs from a soup to a buildable polygon mesh.
#include "mesh_heal/heal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/base/error.hpp"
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

FaceLists drop_slivers(std::span<const Point3> pos, const FaceLists& in, double tol) {
  FaceLists out;
  const std::size_t n = in.common_len();
  out.reserve(n);
  for (std::size_t f = 0; f < n; ++f)
    if (thicker_than(pos, in.faces[f], tol)) out.push_from(in, f);
  return out;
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

std::uint64_t key_hash(const Ring& sorted) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t v : sorted) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0x100000001B3ull;
  }
  return h;
}

// A later face with the same vertex set as an earlier kept face, wound the other way, goes.
FaceLists drop_back_to_back(const FaceLists& in) {
  const std::size_t n = in.common_len();
  std::vector<Ring> keys(n);
  std::vector<std::pair<std::uint64_t, std::size_t>> order(n);
  for (std::size_t f = 0; f < n; ++f) {
    keys[f] = in.faces[f];
    std::sort(keys[f].begin(), keys[f].end());
    order[f] = {key_hash(keys[f]), f};
  }
  std::sort(order.begin(), order.end());
  std::vector<bool> drop(n, false);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && order[j].first == order[i].first) ++j;
    // Within a run of equal hashes (faces ascending), each face meets the first face of its
    // exact key; distinct keys sharing a hash each keep their own first face.
    std::vector<std::size_t> firsts;
    for (std::size_t a = i; a < j; ++a) {
      const std::size_t fa = order[a].second;
      const auto it = std::find_if(firsts.begin(), firsts.end(), [&](std::size_t fb) { return keys[fb] == keys[fa]; });
      if (it == firsts.end())
        firsts.push_back(fa);
      else if (is_reverse_of(in.faces[*it], in.faces[fa]))
        drop[fa] = true;
    }
    i = j;
  }
  FaceLists out;
  out.reserve(n);
  for (std::size_t f = 0; f < n; ++f)
    if (!drop[f]) out.push_from(in, f);
  return out;
}

FaceLists drop_planeless(std::span<const Point3> pos, const FaceLists& in, std::size_t& removed) {
  FaceLists out;
  const std::size_t n = in.common_len();
  out.reserve(n);
  std::vector<Point3> ring;
  for (std::size_t f = 0; f < n; ++f) {
    ring.clear();
    for (std::size_t v : in.faces[f]) ring.push_back(pos[v]);
    if (kernel::Plane::from_polygon(ring))
      out.push_from(in, f);
    else
      ++removed;
  }
  return out;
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
  FaceLists lists = drop_out_of_range_faces(faces, positions.size());
  std::vector<Point3> placed;
  placed.reserve(positions.size());
  for (const Point3& p : positions) placed.push_back(transform.apply_point(p));
  Welded welded = weld_with_tol(placed, tol);
  placed.clear();
  placed.shrink_to_fit();
  const std::vector<Point3>& pos = welded.points;
  lists = remap_faces(lists, welded.remap);
  lists = drop_slivers(pos, lists, tol);
  lists = drop_back_to_back(lists);
  lists = split_t_junctions_impl(pos, lists, std::max(tol, 1e-9));
  lists = orient_consistent(lists);
  lists = orient_outward(pos, lists);
  lists = merge_coplanar(pos, lists, plane_tol);
  HealedMesh out;
  lists = drop_planeless(pos, lists, out.degenerate_removed);
  orient_holes(pos, lists);
  Compacted compact = compact_unused(pos, std::move(lists.faces), std::move(lists.holes));
  out.positions = std::move(compact.positions);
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
