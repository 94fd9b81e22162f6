// Welding, face remapping, the range filter and the Newell normal.
#include "mesh_heal/weld.hpp"

#include <algorithm>

#include "kernel/base/error.hpp"
#include "mesh_heal/cell.hpp"

namespace zuv::mesh_heal {

Welded weld_with_tol(std::span<const Point3> points, double tol) {
  Welded out;
  out.remap.reserve(points.size());
  CellMap<std::size_t> table(points.size() / 4);
  for (const Point3& p : points) {
    const Cell c = cell_of(p, tol);
    std::optional<std::size_t> hit;
    for (const Cell& n : neighbourhood(c)) {
      const std::size_t* r = table.find(n);
      // The first match in visiting order wins, even when a later neighbour is closer.
      if (r && distance(p, out.points[*r]) <= tol) {
        hit = *r;
        break;
      }
    }
    if (!hit) {
      hit = out.points.size();
      out.points.push_back(p);
      table[c] = *hit;
    }
    out.remap.push_back(*hit);
  }
  return out;
}

namespace {

// At least 3 vertices, all distinct (anywhere in the ring).
bool ring_valid(const Ring& ring) {
  if (ring.size() < 3) return false;
  if (ring.size() <= 16) {
    for (std::size_t i = 0; i < ring.size(); ++i)
      for (std::size_t j = i + 1; j < ring.size(); ++j)
        if (ring[i] == ring[j]) return false;
    return true;
  }
  Ring sorted = ring;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

Ring mapped(const Ring& ring, std::span<const std::size_t> remap) {
  Ring out;
  out.reserve(ring.size());
  for (std::size_t i : ring) {
    ZUV_INVARIANT(i < remap.size(), "face index outside the weld map");
    out.push_back(remap[i]);
  }
  return out;
}

}  // namespace

FaceLists remap_faces(const FaceLists& in, std::span<const std::size_t> remap) {
  const std::size_t n = in.common_len();
  FaceLists out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Ring ring = mapped(in.faces[i], remap);
    if (!ring_valid(ring)) continue;
    std::vector<Ring> holes;
    for (const Ring& h : in.holes_of(i)) {
      Ring mh = mapped(h, remap);
      if (ring_valid(mh)) holes.push_back(std::move(mh));
    }
    out.faces.push_back(std::move(ring));
    out.face_materials.push_back(in.face_materials[i]);
    out.face_uvs.push_back(in.face_uvs[i]);
    out.holes.push_back(std::move(holes));
  }
  return out;
}

void remap_faces_in_place(FaceLists& lists, std::span<const std::size_t> remap) {
  const std::size_t n = lists.common_len();
  lists.holes.resize(std::max(lists.holes.size(), n));
  auto map_ring = [&](Ring& ring) {
    for (std::size_t& i : ring) {
      ZUV_INVARIANT(i < remap.size(), "face index outside the weld map");
      i = remap[i];
    }
  };
  std::size_t w = 0;
  for (std::size_t f = 0; f < n; ++f) {
    map_ring(lists.faces[f]);
    if (!ring_valid(lists.faces[f])) continue;
    std::vector<Ring>& holes = lists.holes[f];
    for (Ring& h : holes) map_ring(h);
    std::erase_if(holes, [](const Ring& h) { return !ring_valid(h); });
    if (w != f) {
      lists.faces[w] = std::move(lists.faces[f]);
      lists.face_materials[w] = lists.face_materials[f];
      lists.face_uvs[w] = std::move(lists.face_uvs[f]);
      lists.holes[w] = std::move(holes);
    }
    ++w;
  }
  lists.faces.resize(w);
  lists.face_materials.resize(w);
  lists.face_uvs.resize(w);
  lists.holes.resize(w);
}

bool ring_in_range(const Ring& ring, std::size_t count) {
  return std::all_of(ring.begin(), ring.end(), [&](std::size_t i) { return i < count; });
}

FaceLists drop_out_of_range_faces(const FaceLists& in, std::size_t position_count) {
  const std::size_t n = in.common_len();
  FaceLists out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ring_in_range(in.faces[i], position_count)) continue;
    std::vector<Ring> holes;
    for (const Ring& h : in.holes_of(i))
      if (ring_in_range(h, position_count)) holes.push_back(h);
    out.faces.push_back(in.faces[i]);
    out.face_materials.push_back(in.face_materials[i]);
    out.face_uvs.push_back(in.face_uvs[i]);
    out.holes.push_back(std::move(holes));
  }
  return out;
}

Vec3 newell_sum(std::span<const Point3> ring) {
  Vec3 n;
  const std::size_t m = ring.size();
  for (std::size_t j = 0; j < m; ++j) {
    const Point3& a = ring[j];
    const Point3& b = ring[(j + 1) % m];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

std::optional<Vec3> face_normal(const Ring& ring, std::span<const Point3> positions) {
  Vec3 n;
  const std::size_t m = ring.size();
  for (std::size_t j = 0; j < m; ++j) {
    ZUV_INVARIANT(ring[j] < positions.size(), "face index outside the positions");
    const Point3& a = positions[ring[j]];
    const Point3& b = positions[ring[(j + 1) % m]];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const double len = n.length();
  if (!(len >= 1e-12)) return std::nullopt;
  return n / len;
}

}  // namespace zuv::mesh_heal
