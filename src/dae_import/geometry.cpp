// Reading mesh geometries: sources through their accessors, primitives through their index arrays.
#include "dae_import/geometry.hpp"

#include <algorithm>

namespace zuv::dae_import::parse {
namespace {

using mesh_heal::Ring;
using mesh_heal::Uv;

// Builds one polygon mesh per geometry, with faces from all its primitives appended to a single
// shared RawMesh. Positions must be loaded first, because FaceReader::loop checks each corner
// index against them. Each supported primitive with a VERTEX input then gets a Layout and a
// FaceReader, and the reader for its kind finds where polygons start while loop and add validate
// and store them. Bad references and indices shrink the result instead of raising an error, and a
// mesh left with no faces becomes none.
const doc::Source* find_source(std::span<const doc::Source> sources, std::string_view ref) {
  const auto id = doc::local_ref(ref);
  if (!id) return nullptr;
  for (const doc::Source& s : sources) {
    if (s.id == *id) return &s;
  }
  return nullptr;
}

/// Calls `take(o)` for the start o of each accessor element while `width` values fit from o on.
template <class F>
void walk_accessor(const doc::Accessor& acc, std::size_t size, std::uint64_t width, F&& take) {
  // A stride below the width is raised to it, so elements never overlap and a stride of 0 still
  // advances. With stride 1 and width 3 the starts are 0, 3, 6.
  const std::uint64_t stride = std::max(acc.stride, width);
  std::uint64_t o = acc.offset;
  for (std::uint64_t i = 0; i < acc.count; ++i) {
    // Testing o > size first keeps the unsigned subtraction from wrapping. With 8 floats, width 3
    // and stride 3, starts 0 and 3 are taken and 6 stops the walk, however large the count is.
    if (o > size || size - o < width) break;
    take(static_cast<std::size_t>(o));
    // This also bounds the addition below: o and stride are both at most size here, so the sum
    // cannot wrap.
    if (stride > size) break;  // the next element starts past the end
    o += stride;
  }
}

// Any missing link (vertices, POSITION input, source, float array or accessor) gives an empty
// list. Every index is then out of range, so the mesh ends up without faces.
std::vector<Point3> read_positions(const doc::Mesh& mesh) {
  std::vector<Point3> out;
  if (!mesh.vertices) return out;
  const auto in = std::find_if(mesh.vertices->begin(), mesh.vertices->end(),
                               [](const doc::Input& i) { return i.semantic == "POSITION"; });
  if (in == mesh.vertices->end()) return out;
  const doc::Source* src = find_source(mesh.sources, in->source);
  if (!src || !src->floats || !src->accessor) return out;
  const std::vector<float>& a = *src->floats;
  // The walk stops at the first element that does not fit rather than skipping it, so entry i of
  // the result is accessor element i, as index values expect.
  walk_accessor(*src->accessor, a.size(), 3, [&](std::size_t o) {
    out.push_back({double(a[o]), double(a[o + 1]), double(a[o + 2])});
  });
  return out;
}

/// What one primitive needs to turn index values into corners.
struct Layout {
  std::size_t k = 1;  ///< index values per vertex
  std::size_t vertex_offset = 0;
  // The TEXCOORD input's offset within a vertex and its coordinate pairs; none makes add store an
  // empty UV list for the face.
  std::optional<std::pair<std::uint32_t, std::vector<Uv>>> uvs;
};

std::optional<Layout> layout(const doc::Primitive& p, std::span<const doc::Source> sources) {
  const auto vertex =
      std::find_if(p.inputs.begin(), p.inputs.end(), [](const doc::Input& i) { return i.semantic == "VERTEX"; });
  if (vertex == p.inputs.end()) return std::nullopt;
  Layout l;
  l.vertex_offset = vertex->offset;
  std::uint32_t largest = 0;
  // Inputs that are not read, such as normals, still occupy index slots and must count. Offsets 0,
  // 1 and 2 give k = 3; two inputs sharing an offset add only one slot.
  for (const doc::Input& i : p.inputs) largest = std::max(largest, i.offset);
  l.k = std::size_t{largest} + 1;
  l.uvs = find_texcoord_source(p.inputs, sources);
  return l;
}

/// Appends faces to a raw mesh, reading corners out of one index array.
class FaceReader {
 public:
  // Keeps references to the mesh and the layout, so both must outlive the reader.
  FaceReader(RawMesh& out, const Layout& l, std::string material) : out_(out), l_(l), material_(std::move(material)) {}

  /// The loop of `corners` corners starting at index value `start`; none when a corner lies past
  /// the array or names no position, or when fewer than 3 corners remain.
  std::optional<Ring> loop(std::span<const std::uint32_t> idx, std::size_t start, std::size_t corners) const {
    if (corners < 3) return std::nullopt;
    Ring ring;
    ring.reserve(corners);
    for (std::size_t j = 0; j < corners; ++j) {
      // With k = 3, vertex offset 1 and start 9, corner 2 is read at 9 + 1 + 2·3 = 16.
      const std::size_t at = start + l_.vertex_offset + j * l_.k;
      if (at >= idx.size() || idx[at] >= out_.positions.size()) return std::nullopt;
      ring.push_back(idx[at]);
    }
    return ring;
  }

  // Expects the same idx and start that loop built the ring from, since the UVs are looked up
  // again corner by corner. Holes carry no UVs.
  void add(std::span<const std::uint32_t> idx, std::size_t start, Ring ring, std::vector<Ring> holes = {}) {
    std::vector<Uv> uvs;
    if (l_.uvs) {
      const auto& [offset, pairs] = *l_.uvs;
      uvs.reserve(ring.size());
      for (std::size_t j = 0; j < ring.size(); ++j) {
        const std::size_t at = start + offset + j * l_.k;
        // A bad UV index yields a default pair instead of dropping the face, which keeps one pair
        // per corner.
        uvs.push_back(at < idx.size() && idx[at] < pairs.size() ? pairs[idx[at]] : Uv{});
      }
    }
    // The four lists grow together here; skipping one push would shift the data of every later
    // face.
    out_.faces.push_back(std::move(ring));
    out_.face_materials.push_back(material_);
    out_.face_uvs.push_back(std::move(uvs));
    out_.holes.push_back(std::move(holes));
  }

  [[nodiscard]] std::size_t k() const { return l_.k; }

 private:
  RawMesh& out_;
  const Layout& l_;
  std::string material_;
};

void read_triangles(const doc::Primitive& p, FaceReader& r) {
  if (!p.indices) return;
  const std::span<const std::uint32_t> idx = *p.indices;
  const std::size_t per = 3 * r.k();
  // The array length caps the count given in the file. The + 1 lets an incomplete last triangle be
  // tried: with k = 2, VERTEX at offset 0 and 5 values, the corners at 0, 2 and 4 all exist, so it
  // is kept.
  const std::uint64_t n = std::min<std::uint64_t>(p.count, idx.size() / per + 1);
  for (std::uint64_t t = 0; t < n; ++t) {
    const std::size_t start = static_cast<std::size_t>(t) * per;
    // A rejected triangle is skipped alone; the next start depends only on t.
    if (auto ring = r.loop(idx, start, 3)) r.add(idx, start, std::move(*ring));
  }
}

void read_polylist(const doc::Primitive& p, FaceReader& r) {
  if (!p.indices) return;
  const std::span<const std::uint32_t> idx = *p.indices;
  const std::size_t k = r.k();
  std::size_t start = 0;
  for (const std::uint64_t n : p.vcount) {
    if (start >= idx.size()) break;  // every later polygon has at most one corner
    const std::size_t left = idx.size() - start;
    // Dividing avoids computing n·k, which could overflow for a huge n from the file.
    const bool runs_past = n > left / k;  // n·k index values do not fit
    const std::size_t corners = runs_past ? std::min<std::uint64_t>(n, left / k + 1) : static_cast<std::size_t>(n);
    if (auto ring = r.loop(idx, start, corners)) r.add(idx, start, std::move(*ring));
    if (runs_past) break;  // the next polygon would start past the end
    // Advances even when the polygon was rejected, so later ones stay aligned. A vcount of 2 adds
    // no face but still consumes 2·k values.
    start += static_cast<std::size_t>(n) * k;
  }
}

void read_polygons(const doc::Primitive& p, FaceReader& r) {
  const std::size_t k = r.k();
  for (const doc::PolygonIndices& poly : p.polygons) {
    // Each polygon has its own array, so reading starts at 0 and the corner count comes from the
    // length. Values short of a full vertex are ignored: 9 values with k = 2 give 4 corners.
    auto ring = r.loop(poly.outer, 0, poly.outer.size() / k);
    if (!ring) continue;
    std::vector<Ring> holes;
    for (const auto& h : poly.holes) {
      // A bad hole is dropped alone and the face stays, whereas a bad outer loop above discards
      // the polygon with its holes.
      if (auto hole = r.loop(h, 0, h.size() / k)) holes.push_back(std::move(*hole));
    }
    r.add(poly.outer, 0, std::move(*ring), std::move(holes));
  }
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::vector<Uv>>> find_texcoord_source(std::span<const doc::Input> inputs,
                                                                              std::span<const doc::Source> sources) {
  const auto in =
      std::find_if(inputs.begin(), inputs.end(), [](const doc::Input& i) { return i.semantic == "TEXCOORD"; });
  if (in == inputs.end()) return std::nullopt;
  const doc::Source* src = find_source(sources, in->source);
  if (!src || !src->floats || !src->accessor) return std::nullopt;
  const std::vector<float>& a = *src->floats;
  std::vector<Uv> pairs;
  // Takes the first two values of each element, so a source with stride 3 loses its third
  // coordinate.
  walk_accessor(*src->accessor, a.size(), 2, [&](std::size_t o) { pairs.push_back({double(a[o]), double(a[o + 1])}); });
  // Returning none here leaves faces with empty UV lists instead of lists filled with default
  // pairs.
  if (pairs.empty()) return std::nullopt;
  return std::pair{in->offset, std::move(pairs)};
}

std::optional<RawMesh> read_mesh(const doc::Mesh& mesh) {
  RawMesh raw;
  raw.positions = read_positions(mesh);
  for (const doc::Primitive& p : mesh.primitives) {
    if (p.kind == doc::PrimitiveKind::Other) continue;
    const auto l = layout(p, mesh.sources);
    if (!l) continue;
    FaceReader reader(raw, *l, p.material);
    switch (p.kind) {
      case doc::PrimitiveKind::Triangles: read_triangles(p, reader); break;
      case doc::PrimitiveKind::Polylist: read_polylist(p, reader); break;
      case doc::PrimitiveKind::Polygons: read_polygons(p, reader); break;
      case doc::PrimitiveKind::Other: break;
    }
  }
  // Positions alone do not make a mesh; at least one face must have been accepted.
  if (raw.faces.empty()) return std::nullopt;
  return raw;
}

GeometryTable build_geometry_table(const doc::Document& d) {
  GeometryTable table;
  for (const doc::Geometry& g : d.geometries) {
    if (!g.id || !g.mesh) continue;
    // Stores an entry even when no face was read, so a later faceless geometry replaces an earlier
    // good mesh with the same id. One without an id or a plain mesh is skipped above and replaces
    // nothing.
    table[*g.id] = read_mesh(*g.mesh);
  }
  return table;
}

}  // namespace zuv::dae_import::parse
