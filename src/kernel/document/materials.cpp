// Painting: a face's material, an object's default material, a material's opacity, the check
// that a recorded material replacement can still be replayed, and the changes a paint reports.
#include "kernel/document/materials.hpp"

#include <algorithm>

#include "kernel/history/actions.hpp"

namespace zuv::kernel {

// Reads the material store and changes materials on faces, objects and the store itself. The
// setters share one path: refuse bad ids before any write, copy the old value, write the new one,
// then record an action holding both. The two paint setters report through paint_change, which
// adds what def_owner_change gives for the object. A material replacement is handled in bulk by
// the last functions: one checks that its targets still exist, the other merges the per-object
// changes into one.
const MaterialStore& material_palette(const Document& doc) { return doc.stores().materials; }

const Material* material_record(const Document& doc, MaterialId m) { return doc.stores().materials.get(m); }

std::size_t material_count(const Document& doc) { return doc.stores().materials.size(); }

std::expected<DocChange, DocumentError> paint_face(Document& doc, ObjectId o, FaceId f,
                                                   std::optional<MaterialId> material) {
  // An empty material skips this check and is written as it is, which clears the face's own
  // material.
  if (material && !doc.stores().materials.contains(*material)) return std::unexpected(DocErrorKind::UnknownMaterial);
  if (!doc.node_live(NodeId{o})) return std::unexpected(DocErrorKind::UnknownObject);
  const Object* solid = doc.object(o);
  const Face* face = solid ? solid->faces.get(f) : nullptr;
  if (face == nullptr) return std::unexpected(DocErrorKind::UnknownFace);
  // The outline and the old material are copied out before object_mut, because the action needs
  // the state before the write and `face` points into the solid as it was read.
  std::vector<Point3> outline = solid->loop_positions(face->outer_loop);
  const std::optional<MaterialId> before = face->material;
  doc.object_mut(o)->faces.at_mut(f).material = material;
  doc.record(DocAction{action::PaintedFace{o, f, before, material, std::move(outline)}});
  return paint_change(doc, o);
}

std::expected<DocChange, DocumentError> set_object_material(Document& doc, ObjectId o,
                                                            std::optional<MaterialId> material) {
  if (material && !doc.stores().materials.contains(*material)) return std::unexpected(DocErrorKind::UnknownMaterial);
  if (!doc.node_live(NodeId{o})) return std::unexpected(DocErrorKind::UnknownObject);
  // The dereference has no null check of its own; it relies on the node_live test above.
  const std::optional<MaterialId> before = doc.object(o)->material;
  doc.object_mut(o)->material = material;
  doc.record(DocAction{action::SetObjectMaterial{o, before, material}});
  return paint_change(doc, o);
}

std::expected<DocChange, DocumentError> set_material_opacity(Document& doc, MaterialId m, std::uint8_t alpha) {
  Material* mat = DocumentEdit::of(doc).materials.get_mut(m);
  if (mat == nullptr) return std::unexpected(DocErrorKind::UnknownMaterial);
  const std::uint8_t before = mat->color.a;
  // An unchanged alpha returns before the record, so it adds no history entry.
  if (before == alpha) return DocChange{};
  mat->color.a = alpha;
  doc.record(DocAction{action::SetMaterialOpacity{m, before, alpha}});
  return DocChange{};
}

std::expected<void, DocumentError> replace_material_targets_live(const Document& doc,
                                                                 const std::vector<std::pair<ObjectId, FaceId>>& faces,
                                                                 const std::vector<ObjectId>& objs) {
  auto live = [&](ObjectId o) {
    const ObjectRecord* r = doc.stores().objects.get(o);
    return r != nullptr && !r->deleted;
  };
  // The order of the tests matters: live(o) must hold before the object is dereferenced to look up
  // the face. One stale target refuses the whole list, and nothing is written here.
  for (const auto& [o, f] : faces)
    if (!live(o) || !doc.object(o)->faces.contains(f)) return std::unexpected(DocErrorKind::ReplaceMaterialReplayStale);
  for (ObjectId o : objs)
    if (!live(o)) return std::unexpected(DocErrorKind::ReplaceMaterialReplayStale);
  return {};
}

DocChange paint_change(const Document& doc, ObjectId o) {
  DocChange c;
  c.objects.push_back(o);
  auto owner = doc.def_owner_change(o);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
  return c;
}

DocChange replace_material_change(const Document& doc, const std::vector<std::pair<ObjectId, FaceId>>& faces,
                                  const std::vector<ObjectId>& objs) {
  std::vector<ObjectId> list = objs;
  for (const auto& [o, f] : faces) list.push_back(o);
  // Sorting comes first because unique drops only adjacent repeats. With objs {B} and faces on A,
  // A and B, the list B, A, A, B becomes A, B, so paint_change runs once per object.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  DocChange c;
  for (ObjectId o : list) {
    DocChange p = paint_change(doc, o);
    c.objects.insert(c.objects.end(), p.objects.begin(), p.objects.end());
    c.instances.insert(c.instances.end(), p.instances.begin(), p.instances.end());
    c.components.insert(c.components.end(), p.components.begin(), p.components.end());
  }
  auto dedup = [](auto& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  // Distinct objects can still report the same component or instances, so the merged lists are
  // reduced again; each comes out ascending.
  dedup(c.objects);
  dedup(c.components);
  dedup(c.instances);
  return c;
}

}  // namespace zuv::kernel
