// Display triangulation of a solid's planar faces: the render mesh with normals, colours,
// texture coordinates, material groups and hard and soft edge lines.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/model/material.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/topo/topo.hpp"
#include "tessellate/ear_clip.hpp"
#include "tessellate/polygon.hpp"
#include "tessellate/ring.hpp"

namespace zuv::tessellate {

/// A face that cannot be triangulated. Messages: "face FaceId(1v1) has fewer than 3 vertices",
/// "face FaceId(1v1) has a hole that cannot be bridged".
struct TessellateError {
  enum class Kind { TooFewVertices, UnbridgeableHole };
  Kind kind = Kind::TooFewVertices;
  kernel::FaceId face;

  std::string message() const;
  friend bool operator==(const TessellateError&, const TessellateError&) = default;
};

/// "TooFewVertices" or "UnbridgeableHole".
[[nodiscard]] std::string_view error_name(const TessellateError& e);
[[nodiscard]] inline std::string error_message(const TessellateError& e) { return e.message(); }

/// Indices of one material in `RenderMesh::indices`.
struct MaterialGroup {
  std::optional<kernel::MaterialId> material;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  friend bool operator==(const MaterialGroup&, const MaterialGroup&) = default;
};

/// The vertices of one triangulated face.
struct FaceRange {
  kernel::FaceId face;
  std::uint32_t first_vertex = 0;
  std::uint32_t vertex_count = 0;
  friend bool operator==(const FaceRange&, const FaceRange&) = default;
};

/// Display mesh of one object, in the object's own coordinates.
struct RenderMesh {
  std::vector<float> positions;        ///< 3 per vertex
  std::vector<float> normals;          ///< 3 per vertex, unit
  std::vector<std::uint32_t> indices;  ///< 3 per triangle, material group after group
  std::vector<float> colors;           ///< 3 per vertex, byte / 255
  std::vector<float> uvs;              ///< 2 per vertex
  std::vector<MaterialGroup> groups;   ///< first-seen material order
  std::vector<float> edges;            ///< 6 per hard edge line
  std::vector<float> soft_edges;       ///< 6 per soft edge line
  std::vector<FaceRange> faces;        ///< face order

  std::size_t vertex_count() const { return positions.size() / 3; }
  std::size_t triangle_count() const { return indices.size() / 3; }
};

/// What the triangulation takes from a live material.
struct MaterialLook {
  std::array<std::uint8_t, 4> rgba{204, 204, 204, 255};
  /// World size of the material's texture (width, height in metres); none without a texture.
  std::optional<std::array<double, 2>> texture_size;
};
/// Resolves a material id of the document's material store; nothing when it does not resolve.
using MaterialLookup = std::function<std::optional<MaterialLook>(kernel::MaterialId)>;

/// Lookup in the document's material store (live slots only).
MaterialLookup material_lookup(const kernel::MaterialStore& store);

/// Grey of faces without a (live) material.
inline constexpr std::array<std::uint8_t, 4> kDefaultRgba{204, 204, 204, 255};

/// Ring vertices of 3D points in the basis (u, v).
std::vector<RingVertex> to_ring(std::span<const kernel::Point3> points, const kernel::Vec3& u, const kernel::Vec3& v);

/// Splices the holes into the outer ring (rings in loop order, holes in the face's order);
/// nothing when a hole cannot be bridged.
std::optional<std::vector<RingVertex>> build_polygon_with_holes(std::span<const kernel::Point3> outer,
                                                                std::span<const std::vector<kernel::Point3>> holes,
                                                                const kernel::Vec3& u, const kernel::Vec3& v);

/// The rings of `face`: its outer loop's, then its holes' in the face's order.
std::vector<std::vector<kernel::Point3>> face_rings(const kernel::Object& object, const kernel::Face& face);

/// The rings of face `face_id` (outer first) spliced into one polygon in the face plane's basis
/// of `normal`. Fails with `TooFewVertices` when the outer ring has fewer than 3 points and with
/// `UnbridgeableHole` when a hole cannot be bridged.
[[nodiscard]] std::expected<std::vector<RingVertex>, TessellateError> face_polygon(
    kernel::FaceId face_id, const kernel::Vec3& normal, std::span<const std::vector<kernel::Point3>> rings);

/// Triangulates every live face of `object` in face-store order. The first face that fails ends
/// the call; no partial mesh. `materials` may be empty (every material then counts as missing).
[[nodiscard]] std::expected<RenderMesh, TessellateError> tessellate(const kernel::Object& object,
                                                                    const MaterialLookup& materials);

/// `tessellate` with the document's material store.
[[nodiscard]] std::expected<RenderMesh, TessellateError> tessellate(const kernel::Object& object,
                                                                    const kernel::MaterialStore& materials);

}  // namespace zuv::tessellate
