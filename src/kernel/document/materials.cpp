// Painting: a face's material, an object's default material, a material's opacity, and the check
// that a recorded material replacement can still be replayed.
#include "kernel/document/document.hpp"

namespace zuv::kernel {

std::expected<DocChange, DocumentError> Document::paint_face(ObjectId o, FaceId f, std::optional<MaterialId> material) {
  if (material && !materials.contains(*material)) return std::unexpected(DocErrorKind::UnknownMaterial);
  if (!node_live(NodeId{o})) return std::unexpected(DocErrorKind::UnknownObject);
  const Object* solid = object(o);
  const Face* face = solid ? solid->faces.get(f) : nullptr;
  if (face == nullptr) return std::unexpected(DocErrorKind::UnknownFace);
  std::vector<Point3> outline = solid->loop_positions(face->outer_loop);
  const std::optional<MaterialId> before = face->material;
  object_mut(o)->faces.at_mut(f).material = material;
  record(DocAction{action::PaintedFace{o, f, before, material, std::move(outline)}});
  return paint_change(o);
}

std::expected<DocChange, DocumentError> Document::set_object_material(ObjectId o, std::optional<MaterialId> material) {
  if (material && !materials.contains(*material)) return std::unexpected(DocErrorKind::UnknownMaterial);
  if (!node_live(NodeId{o})) return std::unexpected(DocErrorKind::UnknownObject);
  const std::optional<MaterialId> before = object(o)->material;
  object_mut(o)->material = material;
  record(DocAction{action::SetObjectMaterial{o, before, material}});
  return paint_change(o);
}

std::expected<DocChange, DocumentError> Document::set_material_opacity(MaterialId m, std::uint8_t alpha) {
  Material* mat = materials.get_mut(m);
  if (mat == nullptr) return std::unexpected(DocErrorKind::UnknownMaterial);
  const std::uint8_t before = mat->color.a;
  if (before == alpha) return DocChange{};
  mat->color.a = alpha;
  record(DocAction{action::SetMaterialOpacity{m, before, alpha}});
  return DocChange{};
}

std::expected<void, DocumentError> Document::replace_material_targets_live(
    const std::vector<std::pair<ObjectId, FaceId>>& faces, const std::vector<ObjectId>& objs) const {
  auto live = [&](ObjectId o) {
    const ObjectRecord* r = objects.get(o);
    return r != nullptr && !r->deleted;
  };
  for (const auto& [o, f] : faces)
    if (!live(o) || !object(o)->faces.contains(f)) return std::unexpected(DocErrorKind::ReplaceMaterialReplayStale);
  for (ObjectId o : objs)
    if (!live(o)) return std::unexpected(DocErrorKind::ReplaceMaterialReplayStale);
  return {};
}

}  // namespace zuv::kernel
