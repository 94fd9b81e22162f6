// Display triangulation of one solid, face by face.
#include "tessellate/tessellate.hpp"

#include <algorithm>
#include <cmath>

#include "kernel/base/error.hpp"
#include "kernel/geom/geom2d.hpp"

namespace zuv::tessellate {

using kernel::FaceId;
using kernel::MaterialId;
using kernel::Object;
using kernel::Point3;
using kernel::Vec3;

std::string_view error_name(const TessellateError& e) {
  return e.kind == TessellateError::Kind::TooFewVertices ? "TooFewVertices" : "UnbridgeableHole";
}

std::string TessellateError::message() const {
  if (kind == Kind::TooFewVertices) return "face " + face.debug() + " has fewer than 3 vertices";
  return "face " + face.debug() + " has a hole that cannot be bridged";
}

std::vector<RingVertex> to_ring(std::span<const Point3> points, const Vec3& u, const Vec3& v) {
  std::vector<RingVertex> out;
  out.reserve(points.size());
  for (const Point3& p : points) {
    const Vec3 q = p.to_vec();
    out.push_back({p.x, p.y, p.z, q.dot(u), q.dot(v)});
  }
  return out;
}

std::optional<std::vector<RingVertex>> build_polygon_with_holes(std::span<const Point3> outer,
                                                                std::span<const std::vector<Point3>> holes,
                                                                const Vec3& u, const Vec3& v) {
  std::vector<std::vector<RingVertex>> hole_rings;
  hole_rings.reserve(holes.size());
  for (const auto& h : holes) hole_rings.push_back(to_ring(h, u, v));
  return bridge_holes(to_ring(outer, u, v), std::move(hole_rings));
}

std::vector<std::vector<Point3>> face_rings(const Object& object, const kernel::Face& face) {
  std::vector<std::vector<Point3>> rings;
  rings.reserve(1 + face.holes().size());
  rings.push_back(object.loop_positions(face.outer_loop));
  for (kernel::LoopLink l : face.holes()) rings.push_back(object.loop_positions(l));
  return rings;
}

std::expected<std::vector<RingVertex>, TessellateError> face_polygon(FaceId face_id, const Vec3& normal,
                                                                     std::span<const std::vector<Point3>> rings) {
  if (rings[0].size() < 3) return std::unexpected(TessellateError{TessellateError::Kind::TooFewVertices, face_id});
  const auto [u, v] = kernel::geom2d::plane_axes(normal, kernel::geom2d::BasisRule::CrossedX);
  auto merged = build_polygon_with_holes(rings[0], rings.subspan(1), u, v);
  if (!merged) return std::unexpected(TessellateError{TessellateError::Kind::UnbridgeableHole, face_id});
  return std::move(*merged);
}

MaterialLookup material_lookup(const kernel::MaterialStore& store) {
  return [&store](MaterialId id) -> std::optional<MaterialLook> {
    const kernel::Material* m = store.get(id);
    if (!m) return std::nullopt;
    MaterialLook look;
    look.rgba = {m->color.r, m->color.g, m->color.b, m->color.a};
    if (m->texture) look.texture_size = m->texture->size;
    return look;
  };
}

std::expected<RenderMesh, TessellateError> tessellate(const Object& object, const kernel::MaterialStore& materials) {
  return tessellate(object, material_lookup(materials));
}

namespace {

struct FaceData {
  std::optional<MaterialId> material;
  std::uint32_t first_vertex = 0;
  std::uint32_t first_triangle = 0;  ///< in the call's one list of triangles
  std::uint32_t triangle_count = 0;
};

using NormalSums = std::vector<std::pair<Point3, Vec3>>;

/// What faceting one face needs for a moment, kept per thread so that the faces of every object
/// a thread facets reuse the same buffers.
struct FaceScratch {
  std::vector<std::vector<Point3>> rings;
  std::vector<RingVertex> polygon;
  std::vector<Triangle> triangles;
  NormalSums normal_sums;
  EarClipScratch clip;
};

/// The positions of `loop`'s vertices in loop order, into `out`.
void read_loop_positions(const Object& object, kernel::LoopLink loop, std::vector<Point3>& out) {
  out.clear();
  const kernel::HalfEdgeLink first = object.loops.at(loop).first;
  kernel::HalfEdgeLink h = first;
  do {
    const kernel::HalfEdge& he = object.half_edges.at(h);
    out.push_back(object.vertices.at(he.origin).pos);
    h = he.next;
  } while (h != first);
}

/// `face_polygon` of `face` into `scratch.polygon`, with `scratch`'s buffers: a face without
/// holes is its outer ring as it stands, which is what bridging leaves of a ring with no holes.
std::optional<TessellateError> face_polygon_into(const Object& object, FaceId face_id, const kernel::Face& face,
                                                 FaceScratch& scratch) {
  const std::size_t ring_count = 1 + face.holes().size();
  if (scratch.rings.size() < ring_count) scratch.rings.resize(ring_count);
  read_loop_positions(object, face.outer_loop, scratch.rings[0]);
  for (std::size_t i = 0; i < face.holes().size(); ++i) {
    read_loop_positions(object, face.holes()[i], scratch.rings[i + 1]);
  }
  if (ring_count > 1) {
    auto merged = face_polygon(face_id, face.plane.normal, std::span(scratch.rings).first(ring_count));
    if (!merged) return merged.error();
    scratch.polygon = std::move(*merged);
    return std::nullopt;
  }
  const std::vector<Point3>& outer = scratch.rings[0];
  if (outer.size() < 3) return TessellateError{TessellateError::Kind::TooFewVertices, face_id};
  const auto [u, v] = kernel::geom2d::plane_axes(face.plane.normal, kernel::geom2d::BasisRule::CrossedX);
  scratch.polygon.clear();
  for (const Point3& p : outer) {
    const Vec3 q = p.to_vec();
    scratch.polygon.push_back({p.x, p.y, p.z, q.dot(u), q.dot(v)});
  }
  return std::nullopt;
}

void push3(std::vector<float>& out, double x, double y, double z) {
  out.push_back(static_cast<float>(x));
  out.push_back(static_cast<float>(y));
  out.push_back(static_cast<float>(z));
}

/// Per-vertex shading normals of one face.
class ShadingNormals {
 public:
  /// `sums` is working memory, emptied here and held for the object's life.
  ShadingNormals(const Object& object, FaceId face_id, NormalSums& sums)
      : face_(object.faces.at(face_id)), entries_(sums) {
    entries_.clear();
    const kernel::Face& face = face_;
    if (face.surface()) {
      const double off = face.plane.normal.dot(face.surface()->origin.to_vec()) - face.plane.d;
      if (std::fabs(off) > 1e-9) {
        curved_ = true;
        sign_ = off < 0.0 ? 1.0 : -1.0;
        return;
      }
    }
    auto add_loop = [&](kernel::LoopLink loop) {
      const kernel::HalfEdgeLink first = object.loops.at(loop).first;
      kernel::HalfEdgeLink he_id = first;
      do {
        const kernel::HalfEdge& he = object.half_edges.at(he_id);
        const kernel::Edge& edge = object.edges.at(he.edge);
        if (edge.soft && edge.twin) {
          const kernel::HalfEdgeLink other = edge.first == he_id ? *edge.twin : edge.first;
          const kernel::Loop& other_loop = object.loops.at(object.half_edges.at(other).loop);
          const Vec3 n = object.faces.at(other_loop.face).plane.normal;
          add(object.vertices.at(he.origin).pos, n);
          add(object.vertices.at(object.half_edges.at(he.next).origin).pos, n);
        }
        he_id = he.next;
      } while (he_id != first);
    };
    add_loop(face.outer_loop);
    for (kernel::LoopLink l : face.holes()) add_loop(l);
  }

  Vec3 at(const Point3& p) const {
    const Vec3 n = face_.plane.normal;
    if (curved_) {
      const kernel::SurfaceRef& s = *face_.surface();
      const Vec3 d = p - s.origin;
      const Vec3 r = d - s.axis * d.dot(s.axis);
      const double len = r.length();
      if (!(len >= 1e-12)) return n;
      return r * (sign_ / len);
    }
    for (const auto& [pos, sum] : entries_) {
      if (pos == p) {
        const Vec3 t = n + sum;
        const double len = t.length();
        return len < 1e-12 ? n : t / len;
      }
    }
    return n;
  }

 private:
  void add(const Point3& p, const Vec3& n) {
    for (auto& [pos, sum] : entries_) {
      if (pos == p) {
        sum += n;
        return;
      }
    }
    entries_.emplace_back(p, n);
  }

  const kernel::Face& face_;
  bool curved_ = false;
  double sign_ = 1.0;
  NormalSums& entries_;
};

/// Room for every per-vertex array, the faces and the face records: every face's corners become
/// vertices of its own (a merged ring adds two per hole), so the arrays are sized once instead of
/// growing through copies of themselves. Answers that vertex estimate.
std::size_t reserve_mesh(const Object& object, RenderMesh& mesh) {
  const std::size_t holes = object.loops.size() - std::min(object.loops.size(), object.faces.size());
  const std::size_t vertex_estimate = object.half_edges.size() + 2 * holes;
  mesh.positions.reserve(3 * vertex_estimate);
  mesh.normals.reserve(3 * vertex_estimate);
  mesh.colors.reserve(3 * vertex_estimate);
  mesh.uvs.reserve(2 * vertex_estimate);
  mesh.faces.reserve(object.faces.size());
  return vertex_estimate;
}

/// What a face's vertices take from its material: the colour, and the texture size its plane
/// coordinates are divided by (1 x 1 without a texture).
struct FaceLook {
  std::optional<MaterialId> material;
  std::array<std::uint8_t, 4> rgba = kDefaultRgba;
  double texture_width = 1.0;
  double texture_height = 1.0;
};

FaceLook face_look(const Object& object, const kernel::Face& face, const MaterialLookup& materials) {
  FaceLook out;
  out.material = face.material ? face.material : object.material;
  if (out.material && materials) {
    if (auto look = materials(*out.material)) {
      out.rgba = look->rgba;
      if (look->texture_size) {
        out.texture_width = (*look->texture_size)[0];
        out.texture_height = (*look->texture_size)[1];
      }
    }
  }
  return out;
}

/// The vertices of one face's merged ring: position, shading normal, colour and texture
/// coordinates (from the face's frame, else from the ring's plane coordinates).
void append_face_vertices(RenderMesh& mesh, const kernel::Face& face, const std::vector<RingVertex>& merged,
                          const ShadingNormals& normals, const FaceLook& look) {
  for (const RingVertex& rv : merged) {
    const Point3 p{rv.x, rv.y, rv.z};
    push3(mesh.positions, rv.x, rv.y, rv.z);
    const Vec3 sn = normals.at(p);
    push3(mesh.normals, sn.x, sn.y, sn.z);
    push3(mesh.colors, look.rgba[0] / 255.0, look.rgba[1] / 255.0, look.rgba[2] / 255.0);
    if (face.uv_frame()) {
      const Vec3 q = p.to_vec();
      mesh.uvs.push_back(static_cast<float>(q.dot(face.uv_frame()->u_gradient) + face.uv_frame()->u_offset));
      mesh.uvs.push_back(static_cast<float>(q.dot(face.uv_frame()->v_gradient) + face.uv_frame()->v_offset));
    } else {
      mesh.uvs.push_back(static_cast<float>(rv.u / look.texture_width));
      mesh.uvs.push_back(static_cast<float>(rv.v / look.texture_height));
    }
  }
}

/// Every face in slot order: its vertices and face record into `mesh`, its triangles (indices
/// into its own vertices) appended to `triangles`, and where they lie to `face_data`. The first
/// face that cannot be faceted stops it.
std::optional<TessellateError> facet_faces(const Object& object, const MaterialLookup& materials, RenderMesh& mesh,
                                           std::vector<FaceData>& face_data, std::vector<Triangle>& triangles) {
  thread_local FaceScratch scratch;
  for (const auto& [face_id, face] : object.faces) {
    const ShadingNormals normals(object, face_id, scratch.normal_sums);
    const FaceLook look = face_look(object, face, materials);
    if (auto failed = face_polygon_into(object, face_id, face, scratch)) return failed;
    const std::vector<RingVertex>& merged = scratch.polygon;

    const auto first_vertex = static_cast<std::uint32_t>(mesh.vertex_count());
    append_face_vertices(mesh, face, merged, normals, look);
    mesh.faces.push_back({face_id, first_vertex, static_cast<std::uint32_t>(merged.size())});
    ear_clip(merged, scratch.clip, scratch.triangles);
    face_data.push_back({look.material, first_vertex, static_cast<std::uint32_t>(triangles.size()),
                         static_cast<std::uint32_t>(scratch.triangles.size())});
    triangles.insert(triangles.end(), scratch.triangles.begin(), scratch.triangles.end());
  }
  return std::nullopt;
}

/// Indices grouped by material, groups in first-seen order, each face's triangles in face order
/// within its group: the groups are counted first, then every face writes at its group's cursor.
void write_grouped_indices(const std::vector<FaceData>& face_data, const std::vector<Triangle>& triangles,
                           RenderMesh& mesh) {
  std::vector<std::uint32_t> group_of(face_data.size());
  for (std::size_t f = 0; f < face_data.size(); ++f) {
    const FaceData& fd = face_data[f];
    auto it = std::find_if(mesh.groups.begin(), mesh.groups.end(),
                           [&](const MaterialGroup& g) { return g.material == fd.material; });
    if (it == mesh.groups.end()) {
      mesh.groups.push_back({fd.material, 0, 0});
      it = std::prev(mesh.groups.end());
    }
    group_of[f] = static_cast<std::uint32_t>(it - mesh.groups.begin());
    it->index_count += 3 * fd.triangle_count;
  }
  std::uint32_t next = 0;
  for (MaterialGroup& g : mesh.groups) {
    g.first_index = next;
    next += g.index_count;
  }
  mesh.indices.resize(next);
  std::vector<std::uint32_t> cursor(mesh.groups.size());
  for (std::size_t g = 0; g < mesh.groups.size(); ++g) cursor[g] = mesh.groups[g].first_index;
  for (std::size_t f = 0; f < face_data.size(); ++f) {
    const FaceData& fd = face_data[f];
    std::uint32_t& at = cursor[group_of[f]];
    for (std::uint32_t t = fd.first_triangle; t < fd.first_triangle + fd.triangle_count; ++t) {
      for (std::uint32_t k : triangles[t]) mesh.indices[at++] = fd.first_vertex + k;
    }
  }
}

/// An edge draws soft when it is marked soft or joins two faces of one cylinder; a boundary
/// edge never does.
bool edge_draws_soft(const Object& object, const kernel::Edge& edge) {
  if (!edge.twin) return false;
  if (edge.soft) return true;
  const kernel::HalfEdge& he = object.half_edges.at(edge.first);
  const auto& f1 = object.faces.at(object.loops.at(he.loop).face);
  const auto& f2 = object.faces.at(object.loops.at(object.half_edges.at(*edge.twin).loop).face);
  return f1.surface() && f2.surface() && f1.surface()->same_surface(*f2.surface());
}

/// Edge lines in slot order, soft ones in their own list: which are soft is settled first, so
/// each list is sized once.
void write_edge_lines(const Object& object, RenderMesh& mesh) {
  std::vector<std::uint8_t> edge_soft;
  edge_soft.reserve(object.edges.size());
  std::size_t soft_count = 0;
  for (const auto& [edge_id, edge] : object.edges) {
    const bool soft = edge_draws_soft(object, edge);
    edge_soft.push_back(soft ? 1 : 0);
    soft_count += soft ? 1 : 0;
  }
  mesh.edges.reserve(6 * (edge_soft.size() - soft_count));
  mesh.soft_edges.reserve(6 * soft_count);
  std::size_t edge_index = 0;
  for (const auto& [edge_id, edge] : object.edges) {
    const kernel::HalfEdge& he = object.half_edges.at(edge.first);
    const Point3 a = object.vertices.at(he.origin).pos;
    const Point3 b = object.vertices.at(object.half_edges.at(he.next).origin).pos;
    auto& out = edge_soft[edge_index++] != 0 ? mesh.soft_edges : mesh.edges;
    push3(out, a.x, a.y, a.z);
    push3(out, b.x, b.y, b.z);
  }
}

}  // namespace

std::expected<RenderMesh, TessellateError> tessellate(const Object& object, const MaterialLookup& materials) {
  RenderMesh mesh;
  const std::size_t vertex_estimate = reserve_mesh(object, mesh);
  std::vector<FaceData> face_data;
  face_data.reserve(object.faces.size());
  // Every ring of n corners clips into at most n - 2 triangles, and the faces' corners are the
  // object's half-edges plus two a hole.
  std::vector<Triangle> triangles;
  triangles.reserve(vertex_estimate);
  if (auto failed = facet_faces(object, materials, mesh, face_data, triangles)) return std::unexpected(*failed);
  write_grouped_indices(face_data, triangles, mesh);
  write_edge_lines(object, mesh);
  return mesh;
}

}  // namespace zuv::tessellate
