// Building half-edge solids from indexed polygons: the checked and the trusting builder.
#include "kernel/topo/build.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/base/free_pages.hpp"

namespace zuv::kernel::build {

namespace {

// Inserts and links one half-edge per ring vertex and makes the first the loop's; returns the new
// half-edges in ring order (the callers record the directed pairs).
std::vector<HalfEdgeId> insert_ring(Object& object, std::span<const VertexId> ring, LoopId loop) {
  std::vector<HalfEdgeId> hes;
  hes.reserve(ring.size());
  for (VertexId v : ring) {
    hes.push_back(object.half_edges.insert(
        HalfEdge{v, HalfEdgeId::null(), HalfEdgeId::null(), EdgeId::null(), loop, std::nullopt}));
  }
  const std::size_t n = hes.size();
  for (std::size_t k = 0; k < n; ++k) {
    HalfEdge& he = object.half_edges.at_mut(hes[k]);
    he.next = hes[(k + 1) % n];
    he.prev = hes[(k + n - 1) % n];
  }
  object.loops.at_mut(loop).first = hes.front();
  return hes;
}

}  // namespace

std::expected<void, TopologyError> build_validated_loop(Object& object, std::span<const VertexId> vertex_keys,
                                                        std::span<const std::size_t> indices, LoopId loop,
                                                        std::vector<bool>& used, DirectedMap& directed,
                                                        std::size_t face_index) {
  if (indices.size() < 3) return std::unexpected(TopologyError::DegenerateFace{face_index});
  std::vector<VertexId> ring;
  ring.reserve(indices.size());
  for (std::size_t i : indices) {
    if (i >= vertex_keys.size()) return std::unexpected(TopologyError::InvalidVertexIndex{face_index, i});
    ring.push_back(vertex_keys[i]);
    used[i] = true;
  }
  std::vector<std::size_t> sorted(indices.begin(), indices.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return std::unexpected(TopologyError::DegenerateFace{face_index});
  }
  const std::vector<HalfEdgeId> hes = insert_ring(object, ring, loop);
  for (std::size_t k = 0; k < ring.size(); ++k) object.vertices.at_mut(ring[k]).outgoing = hes[k];
  const std::size_t n = ring.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (!directed.try_insert(ring[k], ring[(k + 1) % n], hes[k]))
      return std::unexpected(TopologyError::NonManifoldEdge{indices[k], indices[(k + 1) % n]});
  }
  return {};
}

void build_loop(Object& object, std::span<const VertexId> vertex_keys, std::span<const std::size_t> indices,
                LoopId loop, DirectedMap& directed) {
  std::vector<VertexId> ring;
  ring.reserve(indices.size());
  for (std::size_t i : indices) {
    ZUV_INVARIANT(i < vertex_keys.size(), "trusted face refers to a vertex index out of range");
    ring.push_back(vertex_keys[i]);
  }
  ZUV_INVARIANT(!ring.empty(), "trusted face has an empty ring");
  const std::vector<HalfEdgeId> hes = insert_ring(object, ring, loop);
  const std::size_t n = ring.size();
  for (std::size_t k = 0; k < n; ++k) directed.insert_or_assign(ring[k], ring[(k + 1) % n], hes[k]);
}

DirectedMap::Entry* DirectedMap::lookup(VertexId from, VertexId to) {
  if (from.index >= head_.size()) return nullptr;
  for (std::uint32_t i = head_[from.index]; i != kEnd; i = entries_[i].next) {
    if (pair_of(entries_[i]) == Pair{from, to}) return &entries_[i];
  }
  return nullptr;
}

std::optional<HalfEdgeId> DirectedMap::find(VertexId from, VertexId to) const {
  const Entry* e = const_cast<DirectedMap*>(this)->lookup(from, to);
  return e ? std::optional<HalfEdgeId>(key_of(*e)) : std::nullopt;
}

bool DirectedMap::try_insert(VertexId from, VertexId to, HalfEdgeId h) {
  if (lookup(from, to)) return false;
  ZUV_INVARIANT(!from.is_null() && entries_.size() < kEnd, "directed map entry for a null origin");
  ZUV_INVARIANT((pair_of(Entry{h.index, kEnd}) == Pair{from, to}), "directed map entry for an unlinked half-edge");
  if (from.index >= head_.size()) head_.resize(std::max<std::size_t>(from.index + 1, head_.size() * 2), kEnd);
  entries_.push_back(Entry{h.index, head_[from.index]});
  head_[from.index] = static_cast<std::uint32_t>(entries_.size() - 1);
  return true;
}

void DirectedMap::insert_or_assign(VertexId from, VertexId to, HalfEdgeId h) {
  if (Entry* e = lookup(from, to)) {
    ZUV_INVARIANT((pair_of(Entry{h.index, kEnd}) == Pair{from, to}), "directed map entry for an unlinked half-edge");
    e->h = h.index;
  } else {
    try_insert(from, to, h);
  }
}

void DirectedMap::reserve(std::size_t entries, std::size_t origins) {
  entries_.reserve(entries);
  if (origins > head_.size()) head_.resize(origins, kEnd);
}

void create_edges(Object& object, DirectedMap&& directed) {
  // Twins are paired and the edges' first half-edges listed in creation order (four bytes an
  // edge) before the map goes, so the edges grow into the memory the map held rather than
  // beside it.
  std::vector<std::uint32_t> firsts;
  firsts.reserve(directed.size());  // one a half-edge at most; the pages past the last stay untouched
  directed.for_each_sorted([&](const DirectedMap::Pair& pair, HalfEdgeId h) {
    const auto& [a, b] = pair;
    const std::optional<HalfEdgeId> rev = directed.find(b, a);
    if (!rev) {
      firsts.push_back(h.index);
    } else if (a < b) {  // else handled at (b, a)
      firsts.push_back(h.index);
      object.half_edges.at_mut(h).twin = *rev;
      object.half_edges.at_mut(*rev).twin = h;
    }
  });
  directed = DirectedMap(object);
  for (const std::uint32_t slot : firsts) {
    const HalfEdgeId h{slot, object.half_edges.slot_version(slot)};
    const OptionalLink<HalfEdgeId> twin = object.half_edges.at(h).twin;
    const EdgeId e = object.edges.insert(Edge{std::nullopt, h, twin, false});
    object.half_edges.at_mut(h).edge = e;
    if (twin) object.half_edges.at_mut(*twin).edge = e;
  }
}

}  // namespace zuv::kernel::build

namespace zuv::kernel {

using build::DirectedMap;

namespace {

// The outer rings of the faces as the caller holds them.
class GivenRings {
 public:
  explicit GivenRings(std::span<const IndexRing> faces) : faces_(faces) {}
  [[nodiscard]] std::size_t size() const { return faces_.size(); }
  [[nodiscard]] std::size_t ring_size(std::size_t f) const { return faces_[f].size(); }
  [[nodiscard]] std::span<const std::size_t> operator[](std::size_t f) const { return faces_[f]; }

 private:
  std::span<const IndexRing> faces_;
};

// The outer rings laid end to end in 32-bit indices. Each ring the caller holds is a block of
// memory of its own, a few dozen bytes scattered among everything else the import allocated:
// freeing them one by one as their faces are built leaves the pages they sit on held, while
// packing them first lets them all go, and their pages back to the system, before the solid
// grows.
class PackedRings {
 public:
  // The rings packed; none when an index or their total length does not fit 32 bits.
  static std::optional<PackedRings> pack(std::span<const IndexRing> faces) {
    std::size_t total = 0;
    for (const IndexRing& r : faces) {
      total += r.size();
      for (std::size_t i : r)
        if (i >= 0xFFFFFFFFu) return std::nullopt;
    }
    if (total >= 0xFFFFFFFFu) return std::nullopt;
    PackedRings out;
    out.index_.reserve(total);
    out.start_.reserve(faces.size() + 1);
    for (const IndexRing& r : faces) {
      out.start_.push_back(static_cast<std::uint32_t>(out.index_.size()));
      for (std::size_t i : r) out.index_.push_back(static_cast<std::uint32_t>(i));
    }
    out.start_.push_back(static_cast<std::uint32_t>(out.index_.size()));
    return out;
  }
  [[nodiscard]] std::size_t size() const { return start_.size() - 1; }
  [[nodiscard]] std::size_t ring_size(std::size_t f) const { return start_[f + 1] - start_[f]; }
  // Ring f, valid until the next ring is asked for.
  [[nodiscard]] std::span<const std::size_t> operator[](std::size_t f) {
    ring_.assign(index_.begin() + start_[f], index_.begin() + start_[f + 1]);
    return ring_;
  }
  // Ring f as the caller gave it.
  [[nodiscard]] IndexRing unpacked(std::size_t f) const {
    return IndexRing(index_.begin() + start_[f], index_.begin() + start_[f + 1]);
  }

 private:
  std::vector<std::uint32_t> index_, start_;
  std::vector<std::size_t> ring_;  // the ring handed out last
};

// Reserves the stores for the polygons and returns their half-edge count.
template <class Rings>
std::size_t reserve_for(Object& obj, std::size_t points, const Rings& faces,
                        std::span<const std::vector<IndexRing>> holes) {
  std::size_t hes = 0, loops = faces.size();
  const std::size_t nfaces = faces.size();
  for (std::size_t f = 0; f < nfaces; ++f) hes += faces.ring_size(f);
  for (const auto& hs : holes) {
    loops += hs.size();
    for (const IndexRing& h : hs) hes += h.size();
  }
  obj.vertices.reserve(points);
  obj.half_edges.reserve(hes);
  obj.edges.reserve((hes + 1) / 2);  // two half-edges an edge but on open boundaries
  obj.loops.reserve(loops);
  obj.faces.reserve(nfaces);
  return hes;
}

// The checked build of indexed polygons; `built(L)` is called once face L's rings are read for
// the last time, so a caller that owns the rings may let them go while the solid grows. Once
// the vertices hold the points, `copied()` is called; when it answers true the caller lets the
// points go, and they are read from the vertices from then on.
template <class Rings, class Built, class Copied>
std::expected<Object, TopologyError> build_checked_polygons(std::span<const Point3> points, Rings& faces,
                                                            std::span<const std::optional<MaterialId>> materials,
                                                            std::span<const std::optional<UvFrame>> uv_frames,
                                                            std::span<const std::optional<SurfaceRef>> surfaces,
                                                            std::span<const std::vector<IndexRing>> holes,
                                                            double tolerance, Built&& built, Copied&& copied) {
  if (points.empty() || faces.size() == 0) return std::unexpected(TopologyError::EmptyObject{});
  Object obj = Object::empty();
  obj.tolerance = tolerance;
  const std::size_t point_count = points.size();
  const std::size_t hes = reserve_for(obj, point_count, faces, holes);
  std::vector<VertexId> keys;
  keys.reserve(point_count);
  for (const Point3& p : points) keys.push_back(obj.vertices.insert(Vertex{p, std::nullopt}));
  const bool from_vertices = copied();
  if (from_vertices) points = {};
  auto point_at = [&](std::size_t i) -> const Point3& {
    return from_vertices ? obj.vertices.at(keys[i]).pos : points[i];
  };
  std::vector<bool> used(point_count, false);
  DirectedMap directed(obj);
  directed.reserve(hes, obj.vertices.slot_capacity());
  static const std::vector<IndexRing> kNoHoles;

  for (std::size_t L = 0; L < faces.size(); ++L) {
    const std::span<const std::size_t> outer = faces[L];
    const std::vector<IndexRing>& face_holes = L < holes.size() ? holes[L] : kNoHoles;
    if (outer.size() < 3) return std::unexpected(TopologyError::DegenerateFace{L});
    std::vector<Point3> ring;
    ring.reserve(outer.size());
    for (std::size_t i : outer) {
      if (i >= point_count) return std::unexpected(TopologyError::InvalidVertexIndex{L, i});
      ring.push_back(point_at(i));
    }
    const auto plane = Plane::from_polygon(ring);
    if (!plane) return std::unexpected(TopologyError::DegenerateFace{L});
    // The validator's measure: the tolerance, or the rounding of the face's coordinates where
    // coarser. NaN-safe: a point with a NaN distance is off the plane.
    double magnitude = 0.0;
    for (const Point3& p : ring) magnitude = std::fmax(magnitude, p.max_abs());
    for (const IndexRing& hr : face_holes)
      for (std::size_t i : hr)
        if (i < point_count) magnitude = std::fmax(magnitude, point_at(i).max_abs());
    const double face_tolerance = tol::at_magnitude(tolerance, magnitude);
    auto on_plane = [&](const Point3& p) { return std::fabs(plane->signed_distance(p)) <= face_tolerance; };
    for (const Point3& p : ring) {
      if (!on_plane(p)) return std::unexpected(TopologyError::NonPlanarFace{L});
    }
    for (const IndexRing& hr : face_holes) {
      for (std::size_t i : hr) {
        if (i >= point_count || !on_plane(point_at(i))) return std::unexpected(TopologyError::NonPlanarFace{L});
      }
    }
    const LoopId outer_loop = obj.loops.insert(Loop{FaceId::null(), HalfEdgeId::null(), false});
    Face face;
    face.set_uv_frame(L < uv_frames.size() ? uv_frames[L] : std::nullopt);
    face.set_surface(L < surfaces.size() ? surfaces[L] : std::nullopt);
    face.outer_loop = outer_loop;
    face.plane = *plane;
    face.material = L < materials.size() ? materials[L] : std::nullopt;
    const FaceId fk = obj.faces.insert(std::move(face));
    obj.loops.at_mut(outer_loop).face = fk;
    if (auto r = build::build_validated_loop(obj, keys, outer, outer_loop, used, directed, L); !r) {
      return std::unexpected(r.error());
    }
    for (const IndexRing& hr : face_holes) {
      const LoopId hl = obj.loops.insert(Loop{fk, HalfEdgeId::null(), true});
      obj.faces.at_mut(fk).add_hole(hl);
      if (auto r = build::build_validated_loop(obj, keys, hr, hl, used, directed, L); !r) {
        return std::unexpected(r.error());
      }
    }
    built(L);
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) return std::unexpected(TopologyError::UnreferencedVertex{i});
  }
  // Fresh values, not `clear()`: the edges grow into their memory.
  keys = std::vector<VertexId>();
  used = std::vector<bool>();
  build::create_edges(obj, std::move(directed));
  obj.shells.insert(shell_of_every_face(obj));
  obj.watertight = obj.computed_watertight();
  return obj;
}
}  // namespace

std::expected<Object, TopologyError> Object::from_polygons_impl(std::span<const Point3> points,
                                                                std::span<const IndexRing> faces,
                                                                std::span<const std::optional<MaterialId>> materials,
                                                                std::span<const std::optional<UvFrame>> uv_frames,
                                                                std::span<const std::optional<SurfaceRef>> surfaces,
                                                                std::span<const std::vector<IndexRing>> holes,
                                                                double tolerance) {
  GivenRings rings(faces);
  return build_checked_polygons(
      points, rings, materials, uv_frames, surfaces, holes, tolerance, [](std::size_t) {}, [] { return false; });
}

std::expected<Object, TopologyError> build::from_polygons_releasing(
    std::vector<Point3>& points, std::vector<IndexRing>& faces, std::span<const std::optional<MaterialId>> materials,
    std::span<const std::optional<UvFrame>> uv_frames, std::vector<std::vector<IndexRing>>& holes, double tolerance) {
  auto copied = [&] {
    points = std::vector<Point3>();
    return true;
  };
  std::optional<PackedRings> packed;
  if (!points.empty() && !faces.empty()) packed = PackedRings::pack(faces);
  if (!packed) {
    GivenRings rings(faces);
    return build_checked_polygons(
        points, rings, materials, uv_frames, {}, holes, tolerance,
        [&](std::size_t f) {
          // Fresh values, not `clear()`: clearing keeps the buffers.
          faces[f] = IndexRing();
          if (f < holes.size()) holes[f] = std::vector<IndexRing>();
        },
        copied);
  }
  for (IndexRing& r : faces) r = IndexRing();
  return_free_heap_pages();
  std::size_t built = 0;  // faces whose loops are built
  auto object = build_checked_polygons(
      points, *packed, materials, uv_frames, {}, holes, tolerance,
      [&](std::size_t f) {
        built = f + 1;
        if (f < holes.size()) holes[f] = std::vector<IndexRing>();
      },
      copied);
  // A refusal leaves the rings of the faces not built as they were given.
  if (!object)
    for (std::size_t f = built; f < faces.size(); ++f) faces[f] = packed->unpacked(f);
  return object;
}

Object Object::from_faces_with_holes(std::span<const Point3> points, std::span<const FaceInput> faces) {
  Object obj = Object::empty();
  {
    std::size_t hes = 0, loops = 0;
    for (const FaceInput& f : faces) {
      hes += f.outer.size();
      loops += 1 + f.holes.size();
      for (const IndexRing& h : f.holes) hes += h.size();
    }
    obj.vertices.reserve(points.size());
    obj.half_edges.reserve(hes);
    obj.edges.reserve((hes + 1) / 2);  // two half-edges an edge but on open boundaries
    obj.loops.reserve(loops);
    obj.faces.reserve(faces.size());
  }
  std::vector<VertexId> keys;
  keys.reserve(points.size());
  for (const Point3& p : points) keys.push_back(obj.vertices.insert(Vertex{p, std::nullopt}));
  DirectedMap directed(obj);
  std::vector<FaceLink> shell_faces;
  shell_faces.reserve(faces.size());
  for (const FaceInput& in : faces) {
    const LoopId outer_loop = obj.loops.insert(Loop{FaceId::null(), HalfEdgeId::null(), false});
    Face face;
    face.set_uv_frame(in.uv_frame);
    face.set_surface(in.surface);
    face.outer_loop = outer_loop;
    face.plane = in.plane;
    face.material = in.material;
    const FaceId fk = obj.faces.insert(std::move(face));
    obj.loops.at_mut(outer_loop).face = fk;
    shell_faces.push_back(fk);
    build::build_loop(obj, keys, in.outer, outer_loop, directed);
    for (const IndexRing& hr : in.holes) {
      const LoopId hl = obj.loops.insert(Loop{fk, HalfEdgeId::null(), true});
      obj.faces.at_mut(fk).add_hole(hl);
      build::build_loop(obj, keys, hr, hl, directed);
    }
  }
  build::create_edges(obj, std::move(directed));
  for (const auto& [k, he] : obj.half_edges) obj.vertices.at_mut(he.origin).outgoing = k;
  obj.shells.insert(Shell{std::move(shell_faces)});
  // Every half-edge has a twin (vacuously so for no half-edges at all).
  bool all_twinned = true;
  for (const auto& [k, he] : obj.half_edges) all_twinned = all_twinned && he.twin.has_value();
  obj.watertight = all_twinned ? WatertightState::Watertight : WatertightState::Open;
  return obj;
}

}  // namespace zuv::kernel
