// Loop builders shared by the two polygon builders of Object.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "kernel/topo.hpp"

namespace zuv::kernel::build {

/// Directed vertex pair (origin, target) -> the half-edge running between them, walked in
/// ascending key order when edges are created.
using DirectedMap = std::map<std::pair<VertexId, VertexId>, HalfEdgeId>;

/// Builds one loop with checks: fewer than 3 indices or a repeated index is `DegenerateFace`,
/// an index out of range `InvalidVertexIndex`, a directed pair already used `NonManifoldEdge`.
/// Marks the indices in `used` and sets each vertex's `outgoing`.
[[nodiscard]] std::expected<void, TopologyError> build_validated_loop(Object& object, std::span<const VertexId> vertex_keys,
                                                                      std::span<const std::size_t> indices, LoopId loop,
                                                                      std::vector<bool>& used, DirectedMap& directed,
                                                                      std::size_t face_index);

/// Builds one loop without checks (a pair already present is overwritten); leaves `outgoing`.
void build_loop(Object& object, std::span<const VertexId> vertex_keys, std::span<const std::size_t> indices, LoopId loop,
                DirectedMap& directed);

/// Creates the edges of every directed pair in ascending key order, pairing twins.
void create_edges(Object& object, const DirectedMap& directed);

}  // namespace zuv::kernel::build
