// Assemble, the last stage of a boolean: the kept faces glued into a solid, their points
// interned, their half-edges twinned and their shells found as face components.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "kernel/ops/boolean.hpp"
#include "kernel/ops/boolean_stages.hpp"

namespace zuv::kernel::boolean {

namespace {

// Interning with an optional grid; the first pool point within 1e-18 wins either way.
class Interner {
 public:
  Interner(std::vector<Point3>& pool, Search search) : pool_(pool), search_(search) {}
  void reserve(std::size_t n) {
    pool_.reserve(n);
    if (search_ == Search::Indexed) grid_.reserve(n);
  }
  std::size_t operator()(const Point3& p) {
    if (search_ == Search::Plain) return intern(p, pool_);
    const std::size_t fresh = pool_.size();
    const std::size_t i =
        grid_.find_or_insert(p, fresh, [&](std::size_t v) { return distance_squared(pool_[v], p) <= kEpsSq; });
    if (i == fresh) pool_.push_back(p);
    return i;
  }

 private:
  std::vector<Point3>& pool_;
  Search search_;
  PointGrid grid_;
};

// Shells as face components over twinned edges, each walked depth-first from its first face.
// Neighbours are listed per face in edge order (a flat table, as the walk order shows in the
// shells' face lists).
// `pairs`: per twinned edge in slot order, the positions (in slot order) of its two faces.
void shells_from_face_pairs(Object& object, const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  const std::vector<FaceId> keys = object.faces.key_list();
  std::vector<std::size_t> start(keys.size() + 1, 0);
  for (const auto& [fa, fb] : pairs) {
    ++start[fa + 1];
    ++start[fb + 1];
  }
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<std::size_t> neighbours(start.back());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (const auto& [fa, fb] : pairs) {
    neighbours[fill[fa]++] = fb;
    neighbours[fill[fb]++] = fa;
  }
  std::vector<ShellId> old = object.shells.key_list();
  for (ShellId s : old) object.shells.remove(s);
  std::vector<char> visited(keys.size(), 0);
  std::vector<std::size_t> stack;
  for (std::size_t first = 0; first < keys.size(); ++first) {
    if (visited[first]) continue;
    Shell shell;
    stack.assign(1, first);
    visited[first] = 1;
    while (!stack.empty()) {
      const std::size_t f = stack.back();
      stack.pop_back();
      shell.faces.push_back(keys[f]);
      for (std::size_t i = start[f]; i < start[f + 1]; ++i)
        if (const std::size_t g = neighbours[i]; !visited[g]) {
          visited[g] = 1;
          stack.push_back(g);
        }
    }
    object.shells.insert(std::move(shell));
  }
}

// The same for a solid's edges as they are stored.
void rebuild_shells(Object& object) {
  constexpr std::size_t kNoFace = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> pos(object.faces.slot_capacity(), kNoFace);  // face slot index -> position
  std::size_t count = 0;
  for (FaceId k : object.faces.keys()) pos[k.index] = count++;
  auto face_pos = [&](HalfEdgeLink h) {
    const FaceLink f = object.loops.at(object.half_edges.at(h).loop).face;
    ZUV_INVARIANT(object.faces.contains(f), "loop face key is live");
    return pos[f.index];
  };
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(object.edges.size());
  for (const auto& [ek, e] : object.edges)
    if (e.twin) pairs.emplace_back(face_pos(e.first), face_pos(*e.twin));
  shells_from_face_pairs(object, pairs);
}

// ---- Assembly with carried faces -------------------------------------------------------------

// The kept faces as plain result faces, carried ones read from A.
std::vector<OrientedFace> kept_faces(const std::vector<KeptFace>& kept, std::vector<OrientedFace>& fresh,
                                     const Object& a) {
  std::vector<OrientedFace> all;
  all.reserve(kept.size());
  for (const KeptFace& k : kept) {
    if (k.fresh != KeptFace::kCarried) {
      all.push_back(std::move(fresh[k.fresh]));
      continue;
    }
    const Face& f = a.faces.at(k.carried);
    all.push_back({f.uv_frame(), f.surface(), a.loop_positions(f.outer_loop), {}, f.plane, f.material});
  }
  return all;
}

// The kept faces as rings of pool indices: the points of fresh faces interned one by one, the
// vertices of carried faces once each (interning a point again gives the same index, so a
// vertex's first answer stands for all its uses).
struct IndexedFaces {
  std::vector<Point3> pool;
  std::vector<std::uint32_t> index;       // pool index per ring point, ring after ring
  std::vector<std::uint32_t> ring_start;  // ring r is index[ring_start[r], ring_start[r + 1])
  std::vector<std::uint32_t> face_ring;   // first ring of each face (its outer ring); one past the last at the end
  std::vector<char> check;                // per face: whether its face checks must run
};

IndexedFaces index_kept_faces(const FaceSink& sink, const std::vector<OrientedFace>& fresh, const Object& a) {
  const std::vector<KeptFace>& kept = sink.kept();
  IndexedFaces out;
  Interner interner(out.pool, Search::Indexed);
  std::size_t points = 0;
  for (const KeptFace& k : kept) {
    if (k.fresh == KeptFace::kCarried) continue;
    points += fresh[k.fresh].outer.size();
    for (const auto& h : fresh[k.fresh].holes) points += h.size();
  }
  interner.reserve(points + a.vertices.size());
  out.index.reserve(points + a.half_edges.size());
  constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> vertex_index;
  out.ring_start.push_back(0);
  auto end_ring = [&] { out.ring_start.push_back(static_cast<std::uint32_t>(out.index.size())); };
  auto add_ring = [&](const std::vector<Point3>& ring) {
    for (const Point3& p : ring) out.index.push_back(static_cast<std::uint32_t>(interner(p)));
    end_ring();
  };
  // A loop of A, its vertices interned once each; whether some vertex met an earlier point
  // within the merge distance and moved onto it.
  auto add_loop = [&](LoopLink loop) {
    if (vertex_index.empty()) vertex_index.assign(a.vertices.slot_capacity(), kUnset);
    bool moved = false;
    const HalfEdgeLink first = a.loops.at(loop).first;
    HalfEdgeLink h = first;
    do {
      const HalfEdge& he = a.half_edges.at(h);
      const Point3& pos = a.vertices.at(he.origin).pos;
      std::uint32_t& slot = vertex_index[he.origin.index];
      if (slot == kUnset) slot = static_cast<std::uint32_t>(interner(pos));
      moved = moved || !(out.pool[slot] == pos);
      out.index.push_back(slot);
      h = he.next;
    } while (h != first);
    end_ring();
    return moved;
  };
  for (const KeptFace& k : kept) {
    out.face_ring.push_back(static_cast<std::uint32_t>(out.ring_start.size() - 1));
    if (k.fresh != KeptFace::kCarried) {
      const OrientedFace& f = fresh[k.fresh];
      add_ring(f.outer);
      for (std::size_t j = 0; j < f.holes.size(); ++j) {
        const LoopLink loop = sink.hole_loop(k, j);
        if (loop.is_null())
          add_ring(f.holes[j]);
        else
          add_loop(loop);
      }
      out.check.push_back(1);
      continue;
    }
    // A carried face whose vertices moved is no longer A's face as it was and is checked again.
    // Its ring was read from its loop as `add_loop` walks it.
    if (vertex_index.empty()) vertex_index.assign(a.vertices.slot_capacity(), kUnset);
    bool moved = false;
    for (std::size_t j = 0; j < k.vertices.size(); ++j) {
      const Point3& pos = k.outer[j];
      std::uint32_t& slot = vertex_index[k.vertices[j].index];
      if (slot == kUnset) slot = static_cast<std::uint32_t>(interner(pos));
      moved = moved || !(out.pool[slot] == pos);
      out.index.push_back(slot);
    }
    end_ring();
    out.check.push_back(moved ? 1 : 0);
  }
  out.face_ring.push_back(static_cast<std::uint32_t>(out.ring_start.size() - 1));
  return out;
}

// Each ring has at least three points and repeats none (stamped per ring).
bool rings_simple(const IndexedFaces& faces) {
  std::vector<std::uint32_t> stamp(faces.pool.size(), 0);
  for (std::size_t r = 0; r + 1 < faces.ring_start.size(); ++r) {
    const std::uint32_t b = faces.ring_start[r], e = faces.ring_start[r + 1];
    if (e - b < 3) return false;
    const auto mark = static_cast<std::uint32_t>(r + 1);
    for (std::uint32_t p = b; p < e; ++p) {
      if (stamp[faces.index[p]] == mark) return false;
      stamp[faces.index[p]] = mark;
    }
  }
  return true;
}

// The twinning of the result's half-edges: each one's twin and edge, and the edges in the order
// of their (lower, higher) vertex index pairs, each by its lower-to-higher half-edge.
struct Twinning {
  std::vector<std::uint32_t> twin, edge;  // per half-edge
  std::vector<std::uint32_t> first;       // per edge
};

// False when a directed pair is repeated or lacks its reverse: the result would not be a closed
// manifold.
bool twin_half_edges(const IndexedFaces& faces, const std::vector<std::uint32_t>& dest, Twinning& out) {
  const std::size_t nv = faces.pool.size(), nh = faces.index.size();
  std::vector<std::uint32_t> start(nv + 1, 0);
  for (std::uint32_t v : faces.index) ++start[v + 1];
  for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> by_origin(nh);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t p = 0; p < nh; ++p) by_origin[fill[faces.index[p]]++] = p;
  }
  for (std::size_t v = 0; v < nv; ++v)
    std::sort(by_origin.begin() + start[v], by_origin.begin() + start[v + 1],
              [&](std::uint32_t x, std::uint32_t y) { return dest[x] < dest[y]; });
  out.twin.assign(nh, 0);
  out.edge.assign(nh, 0);
  out.first.clear();
  out.first.reserve(nh / 2);
  for (std::uint32_t v = 0; v < nv; ++v)
    for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
      const std::uint32_t p = by_origin[i], w = dest[p];
      if (i > start[v] && dest[by_origin[i - 1]] == w) return false;
      const auto first = by_origin.begin() + start[w], last = by_origin.begin() + start[w + 1];
      const auto rev = std::lower_bound(first, last, v, [&](std::uint32_t x, std::uint32_t t) { return dest[x] < t; });
      if (rev == last || dest[*rev] != v) return false;
      if (!(v < w)) continue;
      const auto e = static_cast<std::uint32_t>(out.first.size());
      out.first.push_back(p);
      out.twin[p] = *rev;
      out.twin[*rev] = p;
      out.edge[p] = e;
      out.edge[*rev] = e;
    }
  return true;
}

// Each half-edge's destination, next and previous half-edge in its ring, and its ring.
struct RingLinks {
  std::vector<std::uint32_t> dest, next, prev, ring_of;
};

RingLinks link_rings(const IndexedFaces& faces) {
  const std::size_t nh = faces.index.size(), nr = faces.ring_start.size() - 1;
  RingLinks l{std::vector<std::uint32_t>(nh), std::vector<std::uint32_t>(nh), std::vector<std::uint32_t>(nh),
              std::vector<std::uint32_t>(nh)};
  for (std::uint32_t r = 0; r < nr; ++r) {
    const std::uint32_t b = faces.ring_start[r], e = faces.ring_start[r + 1];
    for (std::uint32_t p = b; p < e; ++p) {
      l.next[p] = p + 1 == e ? b : p + 1;
      l.prev[p] = p == b ? e - 1 : p - 1;
      l.dest[p] = faces.index[l.next[p]];
      l.ring_of[p] = r;
    }
  }
  return l;
}

// The face each ring bounds.
std::vector<std::uint32_t> faces_of_rings(const IndexedFaces& faces, std::size_t face_count) {
  std::vector<std::uint32_t> face_of_ring(faces.ring_start.size() - 1);
  for (std::uint32_t fi = 0; fi < face_count; ++fi)
    for (std::uint32_t r = faces.face_ring[fi]; r < faces.face_ring[fi + 1]; ++r) face_of_ring[r] = fi;
  return face_of_ring;
}

HalfEdgeId kept_half_edge_key(std::uint32_t p) { return HalfEdgeId{p + 1, 1}; }

// The solid's records, each store filled in key order so that every key is the one the builder
// hands out: vertices, half-edges, edges, loops, faces.
Object kept_records(const IndexedFaces& faces, const RingLinks& links, const Twinning& twins,
                    const std::vector<std::uint32_t>& face_of_ring, const std::vector<KeptFace>& kept,
                    const std::vector<OrientedFace>& fresh, const Object& a) {
  const std::size_t nh = faces.index.size(), nv = faces.pool.size(), nr = faces.ring_start.size() - 1;
  const auto he_key = kept_half_edge_key;
  Object object;
  object.vertices.reserve(nv);
  object.half_edges.reserve(nh);
  object.edges.reserve(twins.first.size());
  object.loops.reserve(nr);
  object.faces.reserve(kept.size());
  {
    // Each vertex leaves along its last half-edge, as the builder leaves it.
    std::vector<std::uint32_t> outgoing(nv, 0);
    for (std::uint32_t p = 0; p < nh; ++p) outgoing[faces.index[p]] = p;
    for (std::uint32_t v = 0; v < nv; ++v) object.vertices.insert(Vertex{faces.pool[v], he_key(outgoing[v])});
  }
  for (std::uint32_t p = 0; p < nh; ++p)
    object.half_edges.insert(HalfEdge{VertexId{faces.index[p] + 1, 1}, he_key(links.next[p]), he_key(links.prev[p]),
                                      EdgeId{twins.edge[p] + 1, 1}, LoopId{links.ring_of[p] + 1, 1},
                                      he_key(twins.twin[p])});
  for (std::uint32_t p : twins.first) object.edges.insert(Edge{std::nullopt, he_key(p), he_key(twins.twin[p]), false});
  for (std::uint32_t r = 0; r < nr; ++r)
    object.loops.insert(
        Loop{FaceId{face_of_ring[r] + 1, 1}, he_key(faces.ring_start[r]), r != faces.face_ring[face_of_ring[r]]});
  for (std::size_t fi = 0; fi < kept.size(); ++fi) {
    const KeptFace& k = kept[fi];
    const std::uint32_t r0 = faces.face_ring[fi], r1 = faces.face_ring[fi + 1];
    Face face;
    if (k.fresh != KeptFace::kCarried) {
      const OrientedFace& f = fresh[k.fresh];
      face = Face{f.plane, f.material, f.uv_frame, f.surface, LoopId{r0 + 1, 1}};
    } else {
      const Face& f = a.faces.at(k.carried);
      face = Face{f.plane, f.material, f.uv_frame(), f.surface(), LoopId{r0 + 1, 1}};
    }
    if (r1 - r0 > 1) {
      std::vector<LoopLink> holes;
      holes.reserve(r1 - r0 - 1);
      for (std::uint32_t r = r0 + 1; r < r1; ++r) holes.push_back(LoopId{r + 1, 1});
      face.set_holes(std::move(holes));
    }
    object.faces.insert(std::move(face));
  }
  return object;
}

// One shell of every face, split where the faces fall apart along the edges; the solid is
// watertight, with at least `tolerance`.
void close_kept_solid(Object& object, const RingLinks& links, const Twinning& twins,
                      const std::vector<std::uint32_t>& face_of_ring, double tolerance) {
  object.shells.insert(shell_of_every_face(object));
  object.watertight = WatertightState::Watertight;
  if (!(object.tolerance >= tolerance)) object.tolerance = std::isnan(tolerance) ? object.tolerance : tolerance;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(twins.first.size());
  for (std::uint32_t p : twins.first)
    pairs.emplace_back(face_of_ring[links.ring_of[p]], face_of_ring[links.ring_of[twins.twin[p]]]);
  shells_from_face_pairs(object, pairs);
}

}  // namespace

// Glues the kept faces into a solid equal to `assemble` of the same faces: records are laid out
// in the builder's order (vertices by first use; per face its outer loop, the face, its
// half-edges, then each hole's loop and half-edges; edges by vertex pair), so every key is the
// one a fresh build hands out. Faces carried whole from A keep A's face checks: only fresh faces
// and faces whose vertices moved are checked again (A must validate). Faces without holes
// anywhere go through `assemble`, whose builder then differs.
std::expected<Object, BooleanError> assemble_kept(const FaceSink& sink, std::vector<OrientedFace>& fresh,
                                                  const Object& a, double tolerance, double reach,
                                                  std::vector<FaceId>* made) {
  const std::vector<KeptFace>& kept = sink.kept();
  const bool any_hole = std::any_of(fresh.begin(), fresh.end(), [](const OrientedFace& f) { return !f.holes.empty(); });
  if (!any_hole) return assemble(kept_faces(kept, fresh, a), tolerance, Search::Indexed, reach);
  const IndexedFaces faces = index_kept_faces(sink, fresh, a);
  if (!rings_simple(faces)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  if (!std::all_of(faces.pool.begin(), faces.pool.end(), [](const Point3& p) { return p.is_finite(); }))
    return std::unexpected(BooleanErrorKind::DegenerateContact);

  // The links and the twinning come before any record is made; the records then go in as they
  // are, in key order.
  const RingLinks links = link_rings(faces);
  Twinning twins;
  if (!twin_half_edges(faces, links.dest, twins)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  const std::vector<std::uint32_t> face_of_ring = faces_of_rings(faces, kept.size());
  Object object = kept_records(faces, links, twins, face_of_ring, kept, fresh, a);
  close_kept_solid(object, links, twins, face_of_ring, tolerance);
  for (std::size_t fi = 0; fi < kept.size(); ++fi) {
    if (!faces.check[fi]) continue;
    const FaceId face{static_cast<std::uint32_t>(fi + 1), 1};
    if (!object.validate_face(face, reach)) return std::unexpected(BooleanErrorKind::DegenerateContact);
    if (made) made->push_back(face);
  }
  return object;
}

std::expected<Object, BooleanError> assemble(std::vector<OrientedFace> faces, double tolerance, Search search,
                                             double reach) {
  std::vector<Point3> pool;
  Interner interner(pool, search);
  std::vector<IndexRing> outers;
  std::vector<std::vector<IndexRing>> holes;
  outers.reserve(faces.size());
  holes.reserve(faces.size());
  bool any_hole = false;
  for (const auto& f : faces) {
    IndexRing ring;
    for (const Point3& p : f.outer) ring.push_back(interner(p));
    outers.push_back(std::move(ring));
    std::vector<IndexRing> hs;
    for (const auto& h : f.holes) {
      IndexRing hr;
      for (const Point3& p : h) hr.push_back(interner(p));
      hs.push_back(std::move(hr));
    }
    any_hole = any_hole || !hs.empty();
    holes.push_back(std::move(hs));
  }

  Object object;
  if (any_hole) {
    // The unchecked builder trusts its indices: a ring that repeats a point (two ring points
    // interned together) would build a broken loop, so such results are refused here.
    // Each ring stamps its points; meeting its own stamp again is a repeat.
    std::vector<std::size_t> stamp(pool.size(), 0);
    std::size_t ring_count = 0;
    auto ring_ok = [&](const IndexRing& r) {
      if (r.size() < 3) return false;
      ++ring_count;
      for (std::size_t i : r) {
        if (stamp[i] == ring_count) return false;
        stamp[i] = ring_count;
      }
      return true;
    };
    std::vector<FaceInput> inputs;
    inputs.reserve(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
      if (!ring_ok(outers[i])) return std::unexpected(BooleanErrorKind::DegenerateContact);
      for (const auto& h : holes[i])
        if (!ring_ok(h)) return std::unexpected(BooleanErrorKind::DegenerateContact);
      inputs.push_back({std::move(outers[i]), std::move(holes[i]), faces[i].plane, faces[i].material, faces[i].uv_frame,
                        faces[i].surface});
    }
    object = Object::from_faces_with_holes(pool, inputs);
  } else {
    std::vector<std::optional<MaterialId>> materials;
    std::vector<std::optional<UvFrame>> uvs;
    std::vector<std::optional<SurfaceRef>> surfaces;
    for (const auto& f : faces) {
      materials.push_back(f.material);
      uvs.push_back(f.uv_frame);
      surfaces.push_back(f.surface);
    }
    auto built = Object::from_polygons_impl(pool, outers, materials, uvs, surfaces, {}, kEps);
    if (!built) return std::unexpected(BooleanErrorKind::DegenerateContact);
    object = std::move(*built);
  }
  if (!(object.tolerance >= tolerance)) object.tolerance = std::isnan(tolerance) ? object.tolerance : tolerance;
  if (object.watertight == WatertightState::Open) return std::unexpected(BooleanErrorKind::DegenerateContact);
  rebuild_shells(object);
  if (!object.validate(reach)) return std::unexpected(BooleanErrorKind::DegenerateContact);
  return object;
}

}  // namespace zuv::kernel::boolean
