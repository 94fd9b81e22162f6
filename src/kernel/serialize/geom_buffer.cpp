// Geometry buffer: canonical little-endian writer and checked reader of geometry versions 1-6.
#include "kernel/serialize/geom_buffer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

#include "kernel/base/error.hpp"
#include "kernel/base/union_find.hpp"
#include "kernel/geom/point_order.hpp"

namespace zuv::kernel {

namespace {

using CurveSeq = std::vector<std::optional<CurveGeom>>;

// Compares lengths first, so a shorter sequence sorts before a longer one whatever it holds. At
// equal length the first differing entry decides, and a missing circle sorts before a present one:
// [none, circle] comes before [circle, none] because entry 0 already differs. Centres are compared
// before radii.
std::strong_ordering curve_seq_cmp(const CurveSeq& a, const CurveSeq& b) {
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.has_value() != y.has_value())
      return x.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (!x) continue;
    if (auto c = pos_cmp(x->center, y->center); c != 0) return c;
    if (auto c = total_cmp(x->radius, y->radius); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

// Lexicographic over axis point, axis direction and radius. The axis is turned into a point only
// so that `pos_cmp` can order directions and positions by the same rule.
std::strong_ordering surface_cmp(const SurfaceRef& a, const SurfaceRef& b) {
  if (auto c = pos_cmp(a.origin, b.origin); c != 0) return c;
  if (auto c = pos_cmp(Point3::from_vec(a.axis), Point3::from_vec(b.axis)); c != 0) return c;
  return total_cmp(a.radius, b.radius);
}

std::strong_ordering uv_cmp(const UvFrame& a, const UvFrame& b) {
  if (auto c = pos_cmp(Point3::from_vec(a.u_gradient), Point3::from_vec(b.u_gradient)); c != 0) return c;
  if (auto c = pos_cmp(Point3::from_vec(a.v_gradient), Point3::from_vec(b.v_gradient)); c != 0) return c;
  if (auto c = total_cmp(a.u_offset, b.u_offset); c != 0) return c;
  return total_cmp(a.v_offset, b.v_offset);
}

// Extends `cmp` to optional values: none sorts before some, and two nones are equal. `cmp` runs
// only when both sides hold a value, so the comparators passed in need no empty case.
template <class T, class F>
std::strong_ordering opt_cmp(const std::optional<T>& a, const std::optional<T>& b, F cmp) {
  if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a) return std::strong_ordering::equal;
  return cmp(*a, *b);
}

// Parallel arrays over one ring. Entry j is the ring's j-th vertex together with the edge that
// leaves it towards vertex j+1, so any reordering has to move all four arrays alike.
struct CanonRing {
  std::vector<VertexId> vertices;
  std::vector<Point3> points;
  CurveSeq curves;
  std::vector<bool> soft;
};

// A face in a form that can be compared with others by content. Vertex ids are carried along for
// the numbering but take no part in `face_key_cmp`, because they depend on how the store was
// filled.
struct CanonicalFace {
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  CanonRing outer;
  std::vector<CanonRing> holes;
  std::vector<std::vector<bool>> hole_soft;  // same order as holes, for the sequence comparison
  // `component` numbers components in store order and serves only for grouping. `rank` replaces it
  // for ordering, since it is derived from the component's faces; it holds 0 until
  // `rank_face_components` has run.
  std::size_t component = 0;
  std::size_t rank = 0;
  // All bits set means no material. The reader takes the same four bytes as a signed number and
  // sees -1.
  std::uint32_t material = 0xFFFFFFFFu;
};

// Total order on a face's content: ring positions first, then material, texture frame, surface
// claim, circles and soft flags. Any stored field left out here would let two different faces
// compare equal, and their order in the buffer would then fall back on component rank or store
// order.
std::strong_ordering face_key_cmp(const CanonicalFace& a, const CanonicalFace& b) {
  if (auto c = ring_cmp(a.outer.points, b.outer.points); c != 0) return c;
  if (auto c = a.holes.size() <=> b.holes.size(); c != 0) return c;
  // The hole counts are already known to be equal here, so `nh` covers each hole of both faces, in
  // this loop and in the curve loop at the end.
  const std::size_t nh = std::min(a.holes.size(), b.holes.size());
  for (std::size_t i = 0; i < nh; ++i)
    if (auto c = ring_cmp(a.holes[i].points, b.holes[i].points); c != 0) return c;
  if (auto c = a.material <=> b.material; c != 0) return c;
  if (auto c = opt_cmp(a.uv_frame, b.uv_frame, uv_cmp); c != 0) return c;
  if (auto c = opt_cmp(a.surface, b.surface, surface_cmp); c != 0) return c;
  if (auto c = curve_seq_cmp(a.outer.curves, b.outer.curves); c != 0) return c;
  if (auto c = a.outer.soft <=> b.outer.soft; c != 0) return c;
  if (auto c = a.hole_soft <=> b.hole_soft; c != 0) return c;
  for (std::size_t i = 0; i < nh; ++i)
    if (auto c = curve_seq_cmp(a.holes[i].curves, b.holes[i].curves); c != 0) return c;
  return std::strong_ordering::equal;
}

// Reads the loop from the start vertex that `canonical_rotation` picks from the positions, so the
// ring does not depend on which half-edge the loop happens to start with. With n = 4 and r = 3 the
// source indices are 3, 0, 1, 2; the cyclic direction is kept.
CanonRing canon_ring(const Object& o, LoopLink loop) {
  const std::vector<HalfEdgeId> hes = o.loop_half_edges(loop);
  std::vector<Point3> pts;
  pts.reserve(hes.size());
  for (HalfEdgeId h : hes) pts.push_back(o.vertices.at(o.half_edges.at(h).origin).pos);
  const std::size_t r = canonical_rotation(pts);
  const std::size_t n = hes.size();
  CanonRing ring;
  ring.vertices.reserve(n);
  ring.points.reserve(n);
  ring.curves.reserve(n);
  ring.soft.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    const HalfEdge& he = o.half_edges.at(hes[(r + j) % n]);
    // Curve and soft flag belong to the edge, which both twins share, so the two faces along it
    // each write the same claim. `restore_edge_curves` relies on that when it compares them.
    const Edge& e = o.edges.at(he.edge);
    ring.vertices.push_back(o.key(he.origin));
    ring.points.push_back(pts[(r + j) % n]);
    ring.curves.push_back(e.curve);
    ring.soft.push_back(e.soft);
  }
  return ring;
}

// The index must cover each material the object or its faces use. A gap is a broken precondition
// of the caller and trips the invariant; it is not reported as an encoding error.
std::uint32_t material_of(const std::optional<MaterialId>& m, const std::map<MaterialId, std::uint32_t>& index) {
  if (!m) return 0xFFFFFFFFu;
  const auto it = index.find(*m);
  ZUV_INVARIANT(it != index.end(), "geometry buffer: material of a saved object has no dense index");
  return it->second;
}

// Emits integers by shifting, lowest byte first, so the output does not depend on the host's byte
// order: 0x01020304 becomes 04 03 02 01.
struct Writer {
  std::vector<std::uint8_t> out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f64(double v) {
    // The bit pattern is copied instead of a converted value, so each double comes back exactly,
    // including the sign of a zero.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  void point(const Point3& p) {
    f64(p.x);
    f64(p.y);
    f64(p.z);
  }
  void vec(const Vec3& v) {
    f64(v.x);
    f64(v.y);
    f64(v.z);
  }
};

// --- writer ------------------------------------------------------------------------------------

/// Magic, version, watertight byte, the object's material and the imported flag.
void write_geom_header(Writer& w, const Object& o, const std::map<MaterialId, std::uint32_t>& material_index) {
  // The header has fixed offsets: magic at 0, version at 4, watertight at 8, material at 9,
  // imported flag at 13. `read_geom_header` and `check_decoded_object` quote 8, 9 and 13 in their
  // errors, so a change of layout has to change those too.
  w.out.insert(w.out.end(), {'Z', 'U', 'V', 'G'});
  w.u32(kGeometryVersion);
  w.u8(o.watertight == WatertightState::Watertight ? 1 : 0);
  w.u32(material_of(o.material, material_index));
  // Only one bit of the tolerance is stored. The reader turns 1 into 0.001 and 0 into 1e-9.
  w.u8(o.tolerance > 1e-9 ? 1 : 0);
}

/// The faces in store order with the connected component of each (union-find over twin links),
/// components numbered by their first face.
struct FaceComponents {
  std::vector<FaceId> faces;
  std::vector<std::size_t> component;
  std::size_t count = 0;
};

// Faces joined through twinned half-edges end up in one component. With four faces where 0 meets 2
// and 1 meets 3, `component` becomes 0, 1, 0, 1 and `count` is 2.
FaceComponents geom_face_components(const Object& o) {
  FaceComponents fc;
  // Indexed by slot, hence sized by slot capacity: freed slots can leave gaps, so a slot index may
  // exceed the number of live faces.
  std::vector<std::size_t> face_num(o.faces.slot_capacity(), 0);
  fc.faces.reserve(o.faces.size());
  for (FaceId f : o.faces.keys()) {
    face_num[f.index] = fc.faces.size();
    fc.faces.push_back(f);
  }
  const std::size_t nf = fc.faces.size();
  UnionFind uf(nf);
  for (const auto& [hk, he] : o.half_edges) {
    // An open boundary half-edge has no twin and joins nothing. A twinned pair is met from both
    // sides, and the second `unite` changes nothing.
    if (!he.twin) continue;
    uf.unite(face_num[o.loops.at(he.loop).face.index], face_num[o.loops.at(o.half_edges.at(*he.twin).loop).face.index]);
  }
  // SIZE_MAX marks a root that has no number yet. The scan below runs in face order, so a
  // component gets its number at its first face, whichever member the union-find chose as root.
  std::vector<std::size_t> comp_of_root(nf, SIZE_MAX);
  fc.component.reserve(nf);
  for (std::size_t i = 0; i < nf; ++i) {
    const std::size_t r = uf.find(i);
    if (comp_of_root[r] == SIZE_MAX) comp_of_root[r] = fc.count++;
    fc.component.push_back(comp_of_root[r]);
  }
  return fc;
}

/// One face with its rings in canonical rotation and its holes in ring order.
CanonicalFace canonical_face(const Object& o, const Face& f, std::size_t component,
                             const std::map<MaterialId, std::uint32_t>& material_index) {
  CanonicalFace cf;
  cf.uv_frame = f.uv_frame();
  cf.surface = f.surface();
  cf.material = material_of(f.material, material_index);
  cf.component = component;
  cf.outer = canon_ring(o, f.outer_loop);
  std::vector<CanonRing> holes;
  holes.reserve(f.holes().size());
  for (LoopLink l : f.holes()) holes.push_back(canon_ring(o, l));
  // Whole rings are sorted, so the curves and soft flags travel with their positions. Holes whose
  // positions compare equal stay in store order.
  std::stable_sort(holes.begin(), holes.end(),
                   [](const CanonRing& a, const CanonRing& b) { return ring_cmp(a.points, b.points) < 0; });
  cf.holes = std::move(holes);
  // Filled only after the sort; taken earlier, entry i would no longer belong to `holes[i]`.
  for (const CanonRing& h : cf.holes) cf.hole_soft.push_back(h.soft);
  return cf;
}

/// Ranks the components by their sorted face lists and gives each face its component's rank.
void rank_face_components(std::vector<CanonicalFace>& faces, std::size_t ncomp) {
  // Gives the components an order that comes from their content. It is needed where two faces have
  // equal keys but lie in different components, for instance two bodies touching along coincident
  // faces.
  std::vector<std::vector<std::size_t>> comp_faces(ncomp);
  for (std::size_t i = 0; i < faces.size(); ++i) comp_faces[faces[i].component].push_back(i);
  auto face_less = [&](std::size_t a, std::size_t b) { return face_key_cmp(faces[a], faces[b]) < 0; };
  // Sorting each list by face key first lets two components be compared position by position
  // below, without regard to store order.
  for (auto& list : comp_faces) std::stable_sort(list.begin(), list.end(), face_less);
  std::vector<std::size_t> comps(ncomp);
  std::iota(comps.begin(), comps.end(), std::size_t{0});
  // Lexicographic over the sorted lists: the first differing face decides, and if one list is a
  // prefix of the other, the shorter goes first.
  std::stable_sort(comps.begin(), comps.end(), [&](std::size_t a, std::size_t b) {
    const auto& la = comp_faces[a];
    const auto& lb = comp_faces[b];
    const std::size_t n = std::min(la.size(), lb.size());
    for (std::size_t k = 0; k < n; ++k)
      if (auto c = face_key_cmp(faces[la[k]], faces[lb[k]]); c != 0) return c < 0;
    return la.size() < lb.size();
  });
  std::vector<std::size_t> rank(ncomp);
  // Inverts the permutation: `comps` = [2, 0, 1] gives component 2 rank 0, component 0 rank 1 and
  // component 1 rank 2.
  for (std::size_t p = 0; p < ncomp; ++p) rank[comps[p]] = p;
  for (CanonicalFace& f : faces) f.rank = rank[f.component];
}

/// The order the faces are written in: by face key, equal keys by component rank.
std::vector<std::size_t> face_write_order(const std::vector<CanonicalFace>& faces) {
  // Needs the ranks set by `rank_face_components`. Faces alike in both key and rank keep their
  // store order through the stable sort.
  std::vector<std::size_t> order(faces.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (auto c = face_key_cmp(faces[a], faces[b]); c != 0) return c < 0;
    return faces[a].rank < faces[b].rank;
  });
  return order;
}

constexpr std::uint32_t kUnnumbered = 0xFFFFFFFFu;

/// Vertex numbers by slot index, and the vertices in number order.
struct VertexNumbering {
  // The two arrays are inverse to each other: for each k, `number[order[k].index]` is k. `number`
  // is sized by slot capacity, so slots without a live vertex stay at `kUnnumbered`.
  std::vector<std::uint32_t> number;
  std::vector<VertexId> order;
};

/// Numbers the vertices by first use along the faces in write order, then the unused ones by
/// position.
VertexNumbering number_geom_vertices(const Object& o, const std::vector<CanonicalFace>& faces,
                                     const std::vector<std::size_t>& order) {
  VertexNumbering vn;
  vn.number.assign(o.vertices.slot_capacity(), kUnnumbered);
  vn.order.reserve(o.vertices.size());
  // The first use fixes the number and later calls for the same vertex do nothing. If the first
  // face runs over a, b, c and the next over c, b, d, the numbers are a=0, b=1, c=2, d=3, and the
  // faces are written as 0 1 2 and 2 1 3.
  auto number = [&](VertexId v) {
    if (vn.number[v.index] == kUnnumbered) {
      vn.number[v.index] = static_cast<std::uint32_t>(vn.order.size());
      vn.order.push_back(v);
    }
  };
  for (std::size_t fi : order) {
    for (VertexId v : faces[fi].outer.vertices) number(v);
    for (const CanonRing& h : faces[fi].holes)
      for (VertexId v : h.vertices) number(v);
  }
  // Vertices that no ring touches are still written. They are sorted by position because the loop
  // collects them in slot order, which says nothing about the geometry.
  std::vector<VertexId> unused;
  for (const auto& [vk, vx] : o.vertices)
    if (vn.number[vk.index] == kUnnumbered) unused.push_back(vk);
  std::stable_sort(unused.begin(), unused.end(),
                   [&](VertexId a, VertexId b) { return pos_cmp(o.vertices.at(a).pos, o.vertices.at(b).pos) < 0; });
  for (VertexId v : unused) number(v);
  return vn;
}

// `order` must be the one from `number_geom_vertices`: a vertex's place in this list is the index
// that the face rings refer to. Each takes 24 bytes, which `read_geom_vertices` uses for its size
// check.
void write_geom_vertices(Writer& w, const Object& o, const std::vector<VertexId>& order) {
  w.u32(static_cast<std::uint32_t>(order.size()));
  for (VertexId v : order) w.point(o.vertices.at(v).pos);
}

/// The face's material, texture frame and surface claim.
void write_face_claims(Writer& w, const CanonicalFace& f) {
  // Material, frame and surface come before the rings, and soft flags and circles after them.
  // `read_geom_face` consumes them in exactly this sequence, and nothing in the record marks where
  // a field starts.
  w.u32(f.material);
  w.u8(f.uv_frame ? 1 : 0);
  if (f.uv_frame) {
    w.vec(f.uv_frame->u_gradient);
    w.vec(f.uv_frame->v_gradient);
    w.f64(f.uv_frame->u_offset);
    w.f64(f.uv_frame->v_offset);
  }
  w.u8(f.surface ? 1 : 0);
  if (f.surface) {
    w.point(f.surface->origin);
    w.vec(f.surface->axis);
    w.f64(f.surface->radius);
  }
}

/// The outer ring and the holes as vertex numbers.
void write_face_rings(Writer& w, const CanonicalFace& f, const std::vector<std::uint32_t>& vnum) {
  // Each ring vertex was numbered by `number_geom_vertices` beforehand, so `kUnnumbered` cannot
  // end up in a ring.
  w.u32(static_cast<std::uint32_t>(f.outer.vertices.size()));
  for (VertexId v : f.outer.vertices) w.u32(vnum[v.index]);
  w.u32(static_cast<std::uint32_t>(f.holes.size()));
  for (const CanonRing& h : f.holes) {
    w.u32(static_cast<std::uint32_t>(h.vertices.size()));
    for (VertexId v : h.vertices) w.u32(vnum[v.index]);
  }
}

/// One soft flag per ring edge, outer ring then holes, behind a flag saying whether any is set.
void write_face_soft_flags(Writer& w, const CanonicalFace& f) {
  // No count is written, since the reader adds up the ring sizes itself. A face with an outer ring
  // of 4 and one hole of 3 takes 1 byte here when nothing is soft, otherwise 1 + 7 = 8.
  bool any_soft = std::ranges::any_of(f.outer.soft, [](bool s) { return s; });
  for (const CanonRing& h : f.holes) any_soft = any_soft || std::ranges::any_of(h.soft, [](bool s) { return s; });
  w.u8(any_soft ? 1 : 0);
  if (!any_soft) return;
  for (bool s : f.outer.soft) w.u8(s ? 1 : 0);
  for (const CanonRing& h : f.holes)
    for (bool s : h.soft) w.u8(s ? 1 : 0);
}

/// One circle claim per ring edge, in the order of the soft flags, behind a flag saying whether
/// any edge has one.
void write_face_edge_curves(Writer& w, const CanonicalFace& f) {
  // A claimed edge takes 33 bytes (flag, centre, radius) and an unclaimed one 1. A ring of 4 with
  // a single claim therefore takes 1 + 33 + 3 = 37 bytes, against 1 byte when there are no claims.
  bool any_curve = std::ranges::any_of(f.outer.curves, [](const auto& c) { return c.has_value(); });
  for (const CanonRing& h : f.holes)
    any_curve = any_curve || std::ranges::any_of(h.curves, [](const auto& c) { return c.has_value(); });
  w.u8(any_curve ? 1 : 0);
  if (!any_curve) return;
  auto put = [&](const std::optional<CurveGeom>& c) {
    w.u8(c ? 1 : 0);
    if (c) {
      w.point(c->center);
      w.f64(c->radius);
    }
  };
  for (const auto& c : f.outer.curves) put(c);
  for (const CanonRing& h : f.holes)
    for (const auto& c : h.curves) put(c);
}

}  // namespace

// Vertices come before faces in the buffer, yet their numbers depend on the face order. All
// ordering is therefore settled first: canonical faces, component ranks, write order, vertex
// numbers. Only then is anything after the header written.
std::vector<std::uint8_t> encode_object(const Object& o, const std::map<MaterialId, std::uint32_t>& material_index) {
  Writer w;
  w.out.reserve(64 + o.vertices.size() * 24 + o.faces.size() * 64);
  write_geom_header(w, o, material_index);

  const FaceComponents fc = geom_face_components(o);
  std::vector<CanonicalFace> faces;
  faces.reserve(fc.faces.size());
  for (std::size_t i = 0; i < fc.faces.size(); ++i)
    faces.push_back(canonical_face(o, o.faces.at(fc.faces[i]), fc.component[i], material_index));
  rank_face_components(faces, fc.count);
  const std::vector<std::size_t> order = face_write_order(faces);
  const VertexNumbering vn = number_geom_vertices(o, faces, order);

  write_geom_vertices(w, o, vn.order);
  w.u32(static_cast<std::uint32_t>(faces.size()));
  for (std::size_t fi : order) {
    const CanonicalFace& f = faces[fi];
    write_face_claims(w, f);
    write_face_rings(w, f, vn.number);
    write_face_soft_flags(w, f);
    write_face_edge_curves(w, f);
  }
  // `w.out` is a member and not a local variable, so a plain return would copy the whole buffer.
  return std::move(w.out);
}

// --- reader ------------------------------------------------------------------------------------

namespace {

/// Cursor over the buffer; a read that runs past the end fails and does not advance.
struct ByteReader {
  // `pos` stays at or below `b.size()`, because each read checks `remaining()` before it advances.
  // The subtraction in `remaining()` relies on this to stay clear of unsigned wrap-around.
  std::span<const std::uint8_t> b;
  std::size_t pos = 0;

  [[nodiscard]] std::size_t remaining() const { return b.size() - pos; }
  [[nodiscard]] bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = b[pos++];
    return true;
  }
  [[nodiscard]] bool u32(std::uint32_t& v) {
    if (remaining() < 4) return false;
    v = static_cast<std::uint32_t>(b[pos]) | (static_cast<std::uint32_t>(b[pos + 1]) << 8) |
        (static_cast<std::uint32_t>(b[pos + 2]) << 16) | (static_cast<std::uint32_t>(b[pos + 3]) << 24);
    pos += 4;
    return true;
  }
  // Reinterprets the same 32 bits as signed, so the writer's 0xFFFFFFFF for no material arrives as
  // -1.
  [[nodiscard]] bool i32(std::int32_t& v) {
    std::uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  [[nodiscard]] bool f64(double& v) {
    if (remaining() < 8) return false;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(b[pos + static_cast<std::size_t>(i)]) << (8 * i);
    v = std::bit_cast<double>(bits);
    pos += 8;
    return true;
  }
  // The coordinates are read one after another and the chain stops at the first that does not fit,
  // so a point cut short leaves the cursor behind its last complete coordinate. The callers give
  // up at that moment and do not read on.
  [[nodiscard]] bool point(Point3& p) { return f64(p.x) && f64(p.y) && f64(p.z); }
  [[nodiscard]] bool vec(Vec3& p) { return f64(p.x) && f64(p.y) && f64(p.z); }
};

// A face as the bytes describe it, before any topology exists. `plane` is not stored in the
// buffer; `read_face_rings` computes it from the outer ring.
struct RawFace {
  std::optional<MaterialId> material;
  std::optional<UvFrame> uv_frame;
  std::optional<SurfaceRef> surface;
  IndexRing outer;
  std::vector<IndexRing> holes;
  Plane plane;
  std::vector<std::uint8_t> soft;                // one per ring vertex, outer then holes; empty when none
  std::vector<std::optional<CurveGeom>> curves;  // same order; empty when none
};

// Returns from the enclosing function when a read fails, so it fits only functions whose result
// can hold a `DecodeError`. It expands to a bare `if`, and an `else` placed after it would attach
// to that.
#define ZUV_GEOM_READ(call) \
  if (!(call)) return std::unexpected(DecodeError::truncated())

/// Reads one ring of `count` indices, each below `vcount`, refusing at the first bad index.
std::expected<IndexRing, DecodeError> read_ring(ByteReader& r, std::uint32_t count, std::uint32_t vcount,
                                                std::string_view bad_index) {
  IndexRing ring;
  // `count` is only a claim made by the buffer, so the reservation is capped by what the remaining
  // bytes can hold: a count of 1,000,000 with 40 bytes left reserves 10 entries. The loop then
  // reports the truncation.
  ring.reserve(std::min<std::size_t>(count, r.remaining() / 4));
  for (std::uint32_t k = 0; k < count; ++k) {
    // Noted before the read, so that an error points at the offending index and not behind it.
    const std::size_t at = r.pos;
    std::uint32_t idx = 0;
    ZUV_GEOM_READ(r.u32(idx));
    if (idx >= vcount) return std::unexpected(DecodeError::corrupt(at, bad_index));
    ring.push_back(idx);
  }
  return ring;
}

bool unit_length(const Vec3& v) {
  // Bounds instead of |len - 1| so that a length of exactly 1 + 1e-9 passes; NaN fails.
  const double len = v.length();
  return len <= 1.0 + 1e-9 && len >= 1.0 - 1e-9;
}

/// The fields before the vertices.
struct GeomHeader {
  std::uint32_t version = 0;
  std::uint8_t watertight = 0;
  // The defaults matter for old buffers: versions 1 and 2 have no imported flag and keep the
  // tolerance of 1e-9. A base material of -1 means none.
  std::int32_t base_material = -1;
  double tolerance = 1e-9;
};

/// Magic, version, watertight byte, the object's material and (version 3 on) the imported flag.
std::expected<GeomHeader, DecodeError> read_geom_header(ByteReader& r, std::uint64_t nmat) {
  if (r.b.size() < 4) return std::unexpected(DecodeError::truncated());
  if (std::memcmp(r.b.data(), "ZUVG", 4) != 0) return std::unexpected(DecodeError::corrupt(0, "bad magic (not ZUVG)"));
  // The magic was compared directly on the span without moving the cursor, so it is skipped by
  // hand here.
  r.pos = 4;
  GeomHeader h;
  ZUV_GEOM_READ(r.u32(h.version));
  if (h.version == 0 || h.version > kGeometryVersion)
    return std::unexpected(DecodeError::unsupported_version(h.version));
  ZUV_GEOM_READ(r.u8(h.watertight));
  if (h.watertight > 1) return std::unexpected(DecodeError::corrupt(8, "watertight byte must be 0 or 1"));
  ZUV_GEOM_READ(r.i32(h.base_material));
  // The cast lets one comparison handle negative ids too: -2 becomes 4294967294 and fails the
  // range test like any id that is too large. -1 is let through first because it means no
  // material.
  if (h.base_material != -1 && static_cast<std::uint32_t>(h.base_material) >= nmat)
    return std::unexpected(DecodeError::corrupt(9, "base material id out of range"));
  if (h.version >= 3) {
    std::uint8_t imported = 0;
    ZUV_GEOM_READ(r.u8(imported));
    if (imported > 1) return std::unexpected(DecodeError::corrupt(13, "imported flag must be 0 or 1"));
    if (imported == 1) h.tolerance = 0.001;
  }
  return h;
}

std::expected<std::vector<Point3>, DecodeError> read_geom_vertices(ByteReader& r) {
  std::uint32_t vcount = 0;
  ZUV_GEOM_READ(r.u32(vcount));
  // Dividing the remaining bytes avoids a product that could overflow, and the check precedes the
  // allocation. With 100 bytes left at most 4 vertices fit, so a count of 5 is refused before any
  // memory is taken for it.
  if (r.remaining() / 24 < vcount) return std::unexpected(DecodeError::truncated());
  std::vector<Point3> points(vcount);
  for (Point3& p : points) ZUV_GEOM_READ(r.point(p));
  return points;
}

/// A flag byte that must be 0 or 1.
std::expected<bool, DecodeError> read_geom_flag(ByteReader& r, std::string_view not_a_flag) {
  // The result has two levels: a missing value is a read error, a held false is a valid flag of 0.
  // Callers must therefore test `!present` before they look at `!*present`.
  const std::size_t at = r.pos;
  std::uint8_t flag = 0;
  ZUV_GEOM_READ(r.u8(flag));
  if (flag > 1) return std::unexpected(DecodeError::corrupt(at, not_a_flag));
  return flag == 1;
}

std::expected<void, DecodeError> read_face_material(ByteReader& r, std::span<const MaterialId> material_ids,
                                                    RawFace& face) {
  const std::size_t at = r.pos;
  std::int32_t mat = 0;
  ZUV_GEOM_READ(r.i32(mat));
  // No material is a valid state, so `face.material` is left empty. Other negative values turn
  // into large unsigned ones and fail the range test below.
  if (mat == -1) return {};
  if (static_cast<std::uint32_t>(mat) >= material_ids.size())
    return std::unexpected(DecodeError::corrupt(at, "face material id out of range"));
  face.material = material_ids[static_cast<std::uint32_t>(mat)];
  return {};
}

std::expected<void, DecodeError> read_face_uv_frame(ByteReader& r, RawFace& face) {
  const auto present = read_geom_flag(r, "uv_frame flag must be 0 or 1");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  UvFrame uv;
  ZUV_GEOM_READ(r.vec(uv.u_gradient) && r.vec(uv.v_gradient) && r.f64(uv.u_offset) && r.f64(uv.v_offset));
  face.uv_frame = uv;
  return {};
}

/// A cylinder claim; every field is read before any is checked.
std::expected<void, DecodeError> read_face_surface(ByteReader& r, RawFace& face) {
  const auto present = read_geom_flag(r, "surface flag must be 0 or 1");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  SurfaceRef s;
  // The offset of each field is noted before its read. The checks come after all the reads, so a
  // record cut short is reported as truncated even if its axis is bad as well.
  const std::size_t origin_at = r.pos;
  ZUV_GEOM_READ(r.point(s.origin));
  const std::size_t axis_at = r.pos;
  ZUV_GEOM_READ(r.vec(s.axis));
  const std::size_t radius_at = r.pos;
  ZUV_GEOM_READ(r.f64(s.radius));
  if (!unit_length(s.axis)) return std::unexpected(DecodeError::corrupt(axis_at, "surface axis is not a unit vector"));
  // The negated comparison also refuses NaN, for which `>` is false. Positive infinity passes it
  // and is caught by `isfinite`.
  if (!(s.radius > 1e-9) || !std::isfinite(s.radius))
    return std::unexpected(DecodeError::corrupt(radius_at, "surface radius must be finite and positive"));
  // A claim whose axis point is not finite is refused like a bad radius.
  if (!s.origin.is_finite())
    return std::unexpected(DecodeError::corrupt(origin_at, "surface axis point must be finite"));
  face.surface = s;
  return {};
}

/// The outer ring, which must span the face's plane, then the holes.
std::expected<void, DecodeError> read_face_rings(ByteReader& r, std::span<const Point3> points, RawFace& face) {
  const auto vcount = static_cast<std::uint32_t>(points.size());
  std::size_t at = r.pos;
  std::uint32_t outer_count = 0;
  ZUV_GEOM_READ(r.u32(outer_count));
  if (outer_count < 3) return std::unexpected(DecodeError::corrupt(at, "outer_count < 3 (degenerate face)"));
  auto outer = read_ring(r, outer_count, vcount, "vertex index out of range");
  if (!outer) return std::unexpected(outer.error());
  face.outer = std::move(*outer);
  {
    // The indices are already known to be below the vertex count, so they can be used directly.
    // The plane comes from the outer ring alone; holes play no part in it.
    std::vector<Point3> ring_pts;
    ring_pts.reserve(face.outer.size());
    for (std::size_t i : face.outer) ring_pts.push_back(points[i]);
    auto plane = Plane::from_polygon(ring_pts);
    if (!plane) return std::unexpected(DecodeError::corrupt(r.pos, "outer loop vertices do not span a plane"));
    face.plane = *plane;
  }
  std::uint32_t hole_count = 0;
  ZUV_GEOM_READ(r.u32(hole_count));
  // Nothing is reserved for `hole_count`, which is as yet unchecked. Each round has to read at
  // least a 4-byte count, so an exaggerated number runs into the end of the buffer and fails
  // there.
  for (std::uint32_t h = 0; h < hole_count; ++h) {
    at = r.pos;
    std::uint32_t n = 0;
    ZUV_GEOM_READ(r.u32(n));
    if (n < 3) return std::unexpected(DecodeError::corrupt(at, "hole_vertex_count < 3 (degenerate hole)"));
    auto hole = read_ring(r, n, vcount, "hole vertex index out of range");
    if (!hole) return std::unexpected(hole.error());
    face.holes.push_back(std::move(*hole));
  }
  return {};
}

/// One soft flag per ring vertex, when the face's flag says there are any.
std::expected<void, DecodeError> read_face_soft_flags(ByteReader& r, std::size_t ring_vertices, RawFace& face) {
  const auto present = read_geom_flag(r, "soft-edges flag must be 0 or 1");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  // Flags take one byte each, so the remaining byte count bounds how many can follow.
  face.soft.reserve(std::min(ring_vertices, r.remaining()));
  for (std::size_t k = 0; k < ring_vertices; ++k) {
    const std::size_t at = r.pos;
    std::uint8_t s = 0;
    ZUV_GEOM_READ(r.u8(s));
    if (s > 1) return std::unexpected(DecodeError::corrupt(at, "soft edge flag must be 0 or 1"));
    face.soft.push_back(s);
  }
  return {};
}

/// One optional circle claim per ring vertex, when the face's flag says there are any.
std::expected<void, DecodeError> read_face_edge_curves(ByteReader& r, std::size_t ring_vertices, RawFace& face) {
  const auto present = read_geom_flag(r, "edge-curves flag must be 0 or 1");
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  face.curves.reserve(std::min(ring_vertices, r.remaining()));
  for (std::size_t k = 0; k < ring_vertices; ++k) {
    const auto claimed = read_geom_flag(r, "edge curve flag must be 0 or 1");
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) {
      // An edge without a claim still gets an empty entry. Skipping it would shift all later
      // claims onto the wrong edges, because entry k is matched with ring vertex k.
      face.curves.emplace_back();
      continue;
    }
    CurveGeom c;
    const std::size_t center_at = r.pos;
    ZUV_GEOM_READ(r.point(c.center));
    const std::size_t radius_at = r.pos;
    ZUV_GEOM_READ(r.f64(c.radius));
    if (!(c.radius > 1e-9) || !std::isfinite(c.radius))
      return std::unexpected(DecodeError::corrupt(radius_at, "edge curve radius must be finite and positive"));
    // A circle whose centre is not finite is refused like a bad radius.
    if (!c.center.is_finite())
      return std::unexpected(DecodeError::corrupt(center_at, "edge curve center must be finite"));
    face.curves.push_back(c);
  }
  return {};
}

/// One face record into `face`; the fields a version lacks keep their defaults.
std::expected<void, DecodeError> read_geom_face(ByteReader& r, std::uint32_t version, std::span<const Point3> points,
                                                std::span<const MaterialId> material_ids, RawFace& face) {
  if (auto ok = read_face_material(r, material_ids, face); !ok) return std::unexpected(ok.error());
  // The version tests follow the byte layout, not the age of the fields: soft flags (version 6)
  // stand before the circles (version 5). A version 5 buffer has circles directly after the rings.
  if (version >= 2)
    if (auto ok = read_face_uv_frame(r, face); !ok) return std::unexpected(ok.error());
  if (version >= 4)
    if (auto ok = read_face_surface(r, face); !ok) return std::unexpected(ok.error());
  if (auto ok = read_face_rings(r, points, face); !ok) return std::unexpected(ok.error());
  // The soft flags and circles carry no count of their own, so their number is the sum of all ring
  // sizes: an outer ring of 4 and holes of 3 and 5 give 12.
  std::size_t ring_vertices = face.outer.size();
  for (const IndexRing& h : face.holes) ring_vertices += h.size();
  if (version >= 6)
    if (auto ok = read_face_soft_flags(r, ring_vertices, face); !ok) return std::unexpected(ok.error());
  if (version >= 5)
    if (auto ok = read_face_edge_curves(r, ring_vertices, face); !ok) return std::unexpected(ok.error());
  return {};
}

std::expected<std::vector<RawFace>, DecodeError> read_geom_faces(ByteReader& r, std::uint32_t version,
                                                                 std::span<const Point3> points,
                                                                 std::span<const MaterialId> material_ids) {
  std::uint32_t fcount = 0;
  ZUV_GEOM_READ(r.u32(fcount));
  std::vector<RawFace> faces;
  // A face record takes at least 16 bytes (material, counts and three indices).
  faces.reserve(std::min<std::size_t>(fcount, r.remaining() / 16));
  for (std::uint32_t fi = 0; fi < fcount; ++fi)
    if (auto ok = read_geom_face(r, version, points, material_ids, faces.emplace_back()); !ok)
      return std::unexpected(ok.error());
  return faces;
}

/// The solid built from the face records, with the object's material and tolerance.
Object build_decoded_object(const std::vector<Point3>& points, const std::vector<RawFace>& faces,
                            const GeomHeader& header, std::span<const MaterialId> material_ids) {
  // Inputs are passed on in record order. `decoded_ring_half_edges` later pairs the object's faces
  // with the records by position and depends on this.
  std::vector<FaceInput> inputs;
  inputs.reserve(faces.size());
  for (const RawFace& f : faces)
    inputs.push_back(FaceInput{f.outer, f.holes, f.plane, f.material, f.uv_frame, f.surface});
  Object obj = Object::from_faces_with_holes(points, inputs);
  // The index is in range because `read_geom_header` checked it against the size of the same
  // material list.
  if (header.base_material != -1) obj.material = material_ids[static_cast<std::uint32_t>(header.base_material)];
  obj.tolerance = header.tolerance;
  return obj;
}

/// Per face, the half-edges of its rings in record order: the k-th ring vertex's half-edge
/// leaves ring vertex k. Each walk is bounded by the ring's size, since the solid is not
/// validated yet; a broken ring yields null keys.
std::vector<std::vector<HalfEdgeId>> decoded_ring_half_edges(const Object& obj, const std::vector<RawFace>& faces) {
  auto ring_half_edges = [&](LoopLink loop, std::size_t n, std::vector<HalfEdgeId>& out) {
    const Loop* l = obj.loops.get(loop);
    HalfEdgeLink h = l != nullptr ? HalfEdgeLink(l->first) : HalfEdgeLink{};
    // Pushes exactly n entries even when the walk breaks off, filling up with null keys. The holes
    // thus keep their place behind the outer ring: with an outer ring of 4, the first hole starts
    // at entry 4 in any case.
    for (std::size_t k = 0; k < n; ++k) {
      const HalfEdge* he = obj.half_edges.get(h);
      out.push_back(he != nullptr ? obj.half_edges.key(h) : HalfEdgeId::null());
      h = he != nullptr ? he->next : HalfEdgeLink{};
    }
  };
  std::vector<std::vector<HalfEdgeId>> face_hes;
  face_hes.reserve(faces.size());
  // Steps along with the object's face iteration, so record `fi` and the visited face must be the
  // same one. That holds as long as the faces iterate in the order in which they were built.
  std::size_t fi = 0;
  for (const auto& [fk, face] : obj.faces) {
    std::vector<HalfEdgeId> hes;
    ring_half_edges(face.outer_loop, faces[fi].outer.size(), hes);
    for (std::size_t h = 0; h < face.holes().size() && h < faces[fi].holes.size(); ++h)
      ring_half_edges(face.holes()[h], faces[fi].holes[h].size(), hes);
    face_hes.push_back(std::move(hes));
    ++fi;
  }
  return face_hes;
}

/// The edge a ring vertex's half-edge runs along; null on a broken ring (validation reports it).
Edge* decoded_ring_edge(Object& obj, HalfEdgeId h) {
  const HalfEdge* he = obj.half_edges.get(h);
  return he != nullptr ? obj.edges.get_mut(he->edge) : nullptr;
}

/// Puts each face's circle claims on its edges; the two faces of a shared edge must agree.
std::expected<void, DecodeError> restore_edge_curves(Object& obj, const std::vector<RawFace>& faces,
                                                     const std::vector<std::vector<HalfEdgeId>>& face_hes,
                                                     std::size_t end_of_faces) {
  // Goes through the records in order. The first claim for an edge is put on it, and a claim from
  // the other face is compared with it before it takes its place. An edge claimed by one face only
  // keeps that claim without a comparison.
  for (std::size_t fi = 0; fi < faces.size(); ++fi) {
    const auto& curves = faces[fi].curves;
    for (std::size_t k = 0; k < curves.size() && k < face_hes[fi].size(); ++k) {
      if (!curves[k]) continue;
      Edge* e = decoded_ring_edge(obj, face_hes[fi][k]);
      // A broken ring is passed over here, so that `check_decoded_object` can report it as invalid
      // geometry.
      if (e == nullptr) continue;
      if (e->curve) {
        // 1e-9 apart, or the rounding of the centres' coordinates where that is coarser.
        const double rounding = tol::ROUNDING_REL * std::fmax(e->curve->center.max_abs(), curves[k]->center.max_abs());
        // The centre test compares squared distances, so its limit is squared as well, while the
        // radius test uses the plain one. Far from the origin `rounding` grows with the
        // coordinates and takes over as the limit.
        const bool same = distance_squared(e->curve->center, curves[k]->center) <=
                              std::fmax(tol::POINT_MERGE_SQ, rounding * rounding) &&
                          std::fabs(e->curve->radius - curves[k]->radius) <= std::fmax(tol::POINT_MERGE, rounding);
        if (!same)
          return std::unexpected(
              DecodeError::corrupt(end_of_faces, "shared edge has disagreeing analytic circle claims"));
      }
      e->curve = curves[k];
    }
  }
  return {};
}

/// An edge is soft when either of its faces says so.
void restore_soft_edges(Object& obj, const std::vector<RawFace>& faces,
                        const std::vector<std::vector<HalfEdgeId>>& face_hes) {
  for (std::size_t fi = 0; fi < faces.size(); ++fi) {
    const auto& soft = faces[fi].soft;
    for (std::size_t k = 0; k < soft.size() && k < face_hes[fi].size(); ++k) {
      // A zero flag is skipped and does not clear the edge, so the result does not depend on which
      // of the two faces comes first.
      if (soft[k] == 0) continue;
      if (Edge* e = decoded_ring_edge(obj, face_hes[fi][k]); e != nullptr) e->soft = true;
    }
  }
}

/// The rebuilt solid must be valid and as watertight as its stored byte says.
std::expected<void, DecodeError> check_decoded_object(const Object& obj, std::uint8_t watertight) {
  // Validation comes first, so that the watertight comparison below looks only at topology that
  // has passed it.
  if (auto ok = obj.validate(); !ok) return std::unexpected(DecodeError::invalid_geometry(ok.error().message()));
  const WatertightState want = watertight == 1 ? WatertightState::Watertight : WatertightState::Open;
  if (obj.computed_watertight() != want)
    return std::unexpected(DecodeError::corrupt(8, "watertight byte disagrees with rebuilt topology"));
  return {};
}

}  // namespace

// Gives back spare capacity in the object's stores. `decode_object` calls it last, after
// `keep_slots_together`.
void trim_decoded_stores(Object& obj) {
  obj.vertices.shrink_to_fit();
  obj.half_edges.shrink_to_fit();
  obj.edges.shrink_to_fit();
  obj.loops.shrink_to_fit();
  obj.faces.shrink_to_fit();
  obj.shells.shrink_to_fit();
}

// Reads the header, vertices and faces completely before it builds anything, so malformed bytes
// are refused without creating an object. Circles and soft flags need the finished edges and are
// therefore put on afterwards, ahead of the final validity check.
std::expected<Object, DecodeError> decode_object_unplaced(std::span<const std::uint8_t> bytes,
                                                          std::span<const MaterialId> material_ids) {
  ByteReader r{bytes, 0};
  const auto header = read_geom_header(r, material_ids.size());
  if (!header) return std::unexpected(header.error());
  const auto points = read_geom_vertices(r);
  if (!points) return std::unexpected(points.error());
  const auto faces = read_geom_faces(r, header->version, *points, material_ids);
  if (!faces) return std::unexpected(faces.error());
  // A disagreement between circles involves two face records and has no single offset, so
  // `restore_edge_curves` reports this position.
  const std::size_t end_of_faces = r.pos;

  Object obj = build_decoded_object(*points, *faces, *header, material_ids);
  const auto face_hes = decoded_ring_half_edges(obj, *faces);
  if (auto ok = restore_edge_curves(obj, *faces, face_hes, end_of_faces); !ok) return std::unexpected(ok.error());
  restore_soft_edges(obj, *faces, face_hes);
  if (auto ok = check_decoded_object(obj, header->watertight); !ok) return std::unexpected(ok.error());
  return obj;
}

std::expected<Object, DecodeError> decode_object(std::span<const std::uint8_t> bytes,
                                                 std::span<const MaterialId> material_ids) {
  auto obj = decode_object_unplaced(bytes, material_ids);
  // Both steps run only on a decoded object; an error is passed on unchanged. Callers of
  // `decode_object_unplaced` get the object without either step.
  if (obj) {
    obj->keep_slots_together();
    trim_decoded_stores(*obj);
  }
  return obj;
}

}  // namespace zuv::kernel
