// Loop builders shared by the two polygon builders of Object.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel::build {

/// Directed vertex pair (origin, target) -> the half-edge running between them. Entries are
/// chained per origin slot, so look-ups scan only the few half-edges leaving one vertex;
/// `sorted` hands the entries out in ascending key order (origin, then target), the order in
/// which edges are created.
class DirectedMap {
 public:
  using Pair = std::pair<VertexId, VertexId>;

  /// Inserts when absent; false (and no change) when the pair is already present.
  bool try_insert(VertexId from, VertexId to, HalfEdgeId h);
  /// Inserts or overwrites.
  void insert_or_assign(VertexId from, VertexId to, HalfEdgeId h);
  /// The half-edge from `from` to `to`, if any.
  std::optional<HalfEdgeId> find(VertexId from, VertexId to) const;
  std::size_t size() const { return entries_.size(); }
  /// Every entry in ascending key order.
  std::vector<std::pair<Pair, HalfEdgeId>> sorted() const;

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;
  struct Entry {
    VertexId from, to;
    HalfEdgeId h;
    std::uint32_t next;  // next entry with the same origin slot
  };
  Entry* lookup(VertexId from, VertexId to);
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> head_;  // per origin slot index
};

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

/// Creates the edges of every directed pair in ascending key order, pairing twins.
void create_edges(Object& object, const DirectedMap& directed);

}  // namespace zuv::kernel::build
