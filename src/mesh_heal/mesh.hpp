// The indexed polygon mesh of the healing pipeline: parallel per-face lists over one vertex list.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/geom/math.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::mesh_heal {

using kernel::Point3;
using kernel::Vec3;
/// A ring of vertex indices in order, without a closing repeat.
using Ring = kernel::IndexRing;

/// Material index meaning "no material".
inline constexpr std::uint32_t kNoMaterial = 0xFFFFFFFFu;

/// One texture coordinate.
struct Uv {
  double u = 0.0;
  double v = 0.0;
  friend constexpr bool operator==(const Uv&, const Uv&) = default;
};

/// The per-face lists, corresponding by position:
/// - faces: the outer ring of each face;
/// - face_materials: material index per face (`kNoMaterial` = none), carried along, never read;
/// - face_uvs: texture coordinates per corner of the outer ring; a list whose length differs from
///   its ring's is not interpolated;
/// - holes: hole rings per face; may be shorter than faces (a face past its end has no holes).
/// Where faces, face_materials and face_uvs differ in length, operations work on the shortest
/// prefix and drop the rest.
struct FaceLists {
  std::vector<Ring> faces;
  std::vector<std::uint32_t> face_materials;
  std::vector<std::vector<Uv>> face_uvs;
  std::vector<std::vector<Ring>> holes;

  /// Length of the common prefix of faces, face_materials and face_uvs.
  [[nodiscard]] std::size_t common_len() const;
  /// Hole rings of face i (empty past the end of `holes`).
  [[nodiscard]] const std::vector<Ring>& holes_of(std::size_t i) const;
  /// Appends face i of `from` (its material, coordinates and holes).
  void push_from(const FaceLists& from, std::size_t i);
  void reserve(std::size_t n);
  friend bool operator==(const FaceLists&, const FaceLists&) = default;
};

/// Per-face lists for plain faces: every face without material, coordinates or holes.
[[nodiscard]] FaceLists plain_faces(std::vector<Ring> faces);

}  // namespace zuv::mesh_heal
