// The per-face lists of the healing pipeline.
#include "mesh_heal/mesh.hpp"

#include <algorithm>

namespace zuv::mesh_heal {

std::size_t FaceLists::common_len() const { return std::min({faces.size(), face_materials.size(), face_uvs.size()}); }

const std::vector<Ring>& FaceLists::holes_of(std::size_t i) const {
  // Static, so the reference returned for a face past the end of `holes` outlives the call.
  static const std::vector<Ring> kNone;
  return i < holes.size() ? holes[i] : kNone;
}

void FaceLists::push_from(const FaceLists& from, std::size_t i) {
  faces.push_back(from.faces[i]);
  face_materials.push_back(from.face_materials[i]);
  face_uvs.push_back(from.face_uvs[i]);
  // Pushes an entry even when it is empty; `holes` stays aligned with `faces` only if both had the
  // same length before.
  holes.push_back(from.holes_of(i));
}

void FaceLists::reserve(std::size_t n) {
  faces.reserve(n);
  face_materials.reserve(n);
  face_uvs.reserve(n);
  holes.reserve(n);
}

FaceLists plain_faces(std::vector<Ring> faces) {
  FaceLists out;
  // Read before the move, after which the size of `faces` can't be relied on.
  const std::size_t n = faces.size();
  out.faces = std::move(faces);
  out.face_materials.assign(n, kNoMaterial);
  out.face_uvs.assign(n, {});
  out.holes.assign(n, {});
  return out;
}

}  // namespace zuv::mesh_heal
