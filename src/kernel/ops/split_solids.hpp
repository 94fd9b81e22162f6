// Splitting an object into separate objects: by edge-connected faces, or by closed outer shells
// that keep their cavities.
#pragma once

#include <map>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// Groups of edge-connected faces, ordered by their first face; faces in slot order within each.
/// Fewer than two faces make one group holding all of them (possibly none).
[[nodiscard]] std::vector<std::vector<FaceId>> face_components(const Object& object);

/// Root of `i` in a parent list, compressing the path walked.
std::size_t face_components_find(std::vector<std::size_t>& parents, std::size_t i);

/// A fresh object made of exactly `faces` (in list order), vertices numbered by first use; the
/// faces keep uv frames, surface claims, planes and materials; the object keeps the source's
/// default material and tolerance. A stale face key is a broken invariant.
[[nodiscard]] Object rebuild_component(const Object& object, const std::vector<FaceId>& faces);

/// Pool indices of a loop's vertices, from its first half-edge; new vertices are appended to
/// the pool and recorded in the map.
std::vector<std::size_t> rebuild_component_loop_indices(const Object& object, LoopLink loop, std::vector<Point3>& pool,
                                                        std::map<VertexId, std::size_t>& index);

/// One object per group of edge-connected faces; a single group gives a copy of the object.
[[nodiscard]] std::vector<Object> split_connected_components(const Object& object);

/// One object per closed outer shell; each cavity stays with the smallest outer shell that
/// contains it. When a cavity lies in no outer shell, or no component has positive volume, the
/// object comes back whole (as one copy).
[[nodiscard]] std::vector<Object> split_solids(const Object& object);
/// The same, taking the object: when it stays whole it is moved out, not copied.
[[nodiscard]] std::vector<Object> split_solids(Object&& object);

/// Signed volume of a set of faces: positive for outward-facing closed shells.
[[nodiscard]] double component_signed_volume(const Object& object, const std::vector<FaceId>& faces);

}  // namespace zuv::kernel
