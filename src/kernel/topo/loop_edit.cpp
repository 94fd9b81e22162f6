// Walks and edits of loops that the operations share: a face's loops, the face across an edge,
// and the link and twin writes of rewiring.
#include <algorithm>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

// Reads and rewires the half-edge graph: gathers a face's loops, steps across an edge to the
// neighbouring face, finds a face's shell, and writes next/prev and twin/edge fields. Records hold
// compact links, so the readers turn them back into full keys through the object. The writers
// touch only those four fields; loop membership and vertex data stay as they were.
std::vector<LoopId> face_loops(const Object& object, FaceId face) {
  const Face& f = object.faces.at(face);
  std::vector<LoopId> out;
  out.reserve(1 + f.holes().size());
  out.push_back(object.key(f.outer_loop));
  for (LoopLink l : f.holes()) out.push_back(object.key(l));
  return out;
}

FaceId twin_face(const Object& object, HalfEdgeId h) {
  const auto& twin = object.half_edges.at(h).twin;
  ZUV_INVARIANT(twin.has_value(), "face boundary half-edge has a twin");
  return object.key(object.loops.at(object.half_edges.at(*twin).loop).face);
}

ShellId shell_of(const Object& object, FaceId face) {
  for (const auto& [sk, s] : object.shells) {
    if (std::find(s.faces.begin(), s.faces.end(), FaceLink(face)) != s.faces.end()) return sk;
  }
  invariant_failed("every face belongs to a shell");
}

// Includes `start` and leaves out `stop`, so equal arguments give an empty list. A chain that
// misses `stop` would circle forever; holding more entries than there are half-edges proves a
// repeat and stops the walk.
std::vector<HalfEdgeId> collect_chain(const Object& object, HalfEdgeId start, HalfEdgeId stop) {
  std::vector<HalfEdgeId> out;
  HalfEdgeId h = start;
  while (h != stop) {
    out.push_back(h);
    ZUV_INVARIANT(out.size() <= object.half_edges.size(), "collect_chain: infinite loop detected — broken topology");
    h = object.key(object.half_edges.at(h).next);
  }
  return out;
}

void link_half_edges(Object& object, HalfEdgeLink from, HalfEdgeLink to) {
  object.half_edges.at_mut(from).next = to;
  object.half_edges.at_mut(to).prev = from;
}

// Links neighbours only and leaves the ends open: a, b, c gives a to b and b to c, but not c to a.
void link_chain(Object& object, std::initializer_list<HalfEdgeLink> chain) {
  for (const HalfEdgeLink* h = chain.begin(); h + 1 < chain.end(); ++h) link_half_edges(object, h[0], h[1]);
}

void link_cycle(Object& object, std::span<const HalfEdgeId> cycle) {
  const std::size_t n = cycle.size();
  for (std::size_t i = 0; i < n; ++i) {
    HalfEdge& h = object.half_edges.at_mut(cycle[i]);
    h.next = cycle[(i + 1) % n];
    // Adding n first keeps the unsigned index from wrapping below zero: with n = 4, i = 0 gives 3.
    h.prev = cycle[(i + n - 1) % n];
  }
}

void pair_twins(Object& object, HalfEdgeId a, HalfEdgeId b, EdgeId e) {
  HalfEdge& ha = object.half_edges.at_mut(a);
  ha.twin = b;
  ha.edge = e;
  HalfEdge& hb = object.half_edges.at_mut(b);
  hb.twin = a;
  hb.edge = e;
}

EdgeId twin_half_edges(Object& object, HalfEdgeId a, HalfEdgeId b) {
  const EdgeId e = object.edges.insert(Edge{std::nullopt, a, b, false});
  pair_twins(object, a, b, e);
  return e;
}

}  // namespace zuv::kernel
