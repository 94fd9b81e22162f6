// Loop builders shared by the two polygon builders of Object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel::build {

/// Directed vertex pair (origin, target) -> the half-edge running between them, for half-edges
/// of `object` already linked to their successor: an entry holds only the half-edge's slot,
/// and its pair is read back from the half-edge (its origin, and its successor's). Entries are
/// chained per origin slot, so look-ups scan only the few half-edges leaving one vertex;
/// `for_each_sorted` hands the entries out in ascending key order (origin, then target), the
/// order in which edges are created.
class DirectedMap {
 public:
  using Pair = std::pair<VertexId, VertexId>;

  explicit DirectedMap(const Object& object) : object_(&object) {}
  /// Inserts when absent; false (and no change) when the pair is already present.
  bool try_insert(VertexId from, VertexId to, HalfEdgeId h);
  /// Inserts or overwrites.
  void insert_or_assign(VertexId from, VertexId to, HalfEdgeId h);
  /// The half-edge from `from` to `to`, if any.
  std::optional<HalfEdgeId> find(VertexId from, VertexId to) const;
  std::size_t size() const { return entries_.size(); }
  /// Room for `entries` pairs leaving origins of slot index below `origins`.
  void reserve(std::size_t entries, std::size_t origins);
  /// Calls fn(pair, half-edge) for every entry in ascending key order.
  template <class F>
  void for_each_sorted(F&& fn) const;

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
  struct Entry {
    std::uint32_t h;     // slot index of the half-edge
    std::uint32_t next;  // next entry with the same origin slot
  };
  HalfEdgeId key_of(const Entry& e) const { return HalfEdgeId{e.h, object_->half_edges.slot_version(e.h)}; }
  Pair pair_of(const Entry& e) const {
    const HalfEdge& he = object_->half_edges.at(key_of(e));
    return {object_->vertices.key(he.origin), object_->vertices.key(object_->half_edges.at(he.next).origin)};
  }
  Entry* lookup(VertexId from, VertexId to);
  const Object* object_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> head_;  // per origin slot index
};

template <class F>
void DirectedMap::for_each_sorted(F&& fn) const {
  // Origin slots ascend; the few entries of one origin are sorted in a scratch list.
  std::vector<std::pair<Pair, HalfEdgeId>> run;
  for (std::uint32_t head : head_) {
    run.clear();
    for (std::uint32_t i = head; i != kEnd; i = entries_[i].next)
      run.push_back({pair_of(entries_[i]), key_of(entries_[i])});
    std::sort(run.begin(), run.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [pair, h] : run) fn(pair, h);
  }
}

/// Builds one loop with checks: fewer than 3 indices or a repeated index is `DegenerateFace`,
/// an index out of range `InvalidVertexIndex`, a directed pair already used `NonManifoldEdge`.
/// Marks the indices in `used` and sets each vertex's `outgoing`.
[[nodiscard]] std::expected<void, TopologyError> build_validated_loop(Object& object,
                                                                      std::span<const VertexId> vertex_keys,
                                                                      std::span<const std::size_t> indices, LoopId loop,
                                                                      std::vector<bool>& used, DirectedMap& directed,
                                                                      std::size_t face_index);

/// Builds one loop without checks (a pair already present is overwritten); leaves `outgoing`.
void build_loop(Object& object, std::span<const VertexId> vertex_keys, std::span<const std::size_t> indices,
                LoopId loop, DirectedMap& directed);

/// Creates the edges of every directed pair in ascending key order, pairing twins. The map is
/// emptied, its memory freed, before the first edge is made.
void create_edges(Object& object, DirectedMap&& directed);

/// `Object::from_polygons_impl` (without surfaces) on points and rings the caller hands over:
/// the points are freed once the vertices hold them, the outer rings (packed in 32-bit indices
/// when they fit) before the first face is built, and each face's hole rings once its loops are
/// built, so the input shrinks as the solid grows. Afterwards `points` is empty
/// (unless there were no faces) and the rings of every face built (all of them on success) are empty.
[[nodiscard]] std::expected<Object, TopologyError> from_polygons_releasing(
    std::vector<Point3>& points, std::vector<IndexRing>& faces, std::span<const std::optional<MaterialId>> materials,
    std::span<const std::optional<UvFrame>> uv_frames, std::vector<std::vector<IndexRing>>& holes, double tolerance);

}  // namespace zuv::kernel::build
