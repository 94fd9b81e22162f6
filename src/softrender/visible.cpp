// Visible-document items: hidden sets, the renderable items and the box of the visible geometry.
#include "softrender/visible.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/visibility.hpp"

#include <map>

#include "kernel/document/components.hpp"

namespace zuv::softrender {

HiddenLeaves HiddenLeaves::of_document(const kernel::Document& doc) {
  const kernel::HiddenLeafIds leaves = kernel::own_hidden_leaves(doc);
  return from_lists(leaves.objects, leaves.instances);
}

HiddenLeaves HiddenLeaves::from_lists(const std::vector<kernel::ObjectId>& objects,
                                      const std::vector<kernel::InstanceId>& instances) {
  return HiddenLeaves{{objects.begin(), objects.end()}, {instances.begin(), instances.end()}};
}

namespace {

/// Meshes of one listing, by object: each object is triangulated at most once.
class MeshCache {
 public:
  explicit MeshCache(const kernel::Document& doc)
      : doc_(doc), lookup_(tessellate::material_lookup(kernel::material_palette(doc))) {}

  /// The object's mesh; null when it has no solid or does not triangulate.
  std::shared_ptr<const tessellate::RenderMesh> get(kernel::ObjectId id) {
    auto [it, fresh] = meshes_.try_emplace(id);
    if (fresh) {
      if (const kernel::Object* object = doc_.object(id)) {
        if (auto mesh = tessellate::tessellate(*object, lookup_))
          it->second = std::make_shared<const tessellate::RenderMesh>(std::move(*mesh));
      }
    }
    return it->second;
  }

 private:
  const kernel::Document& doc_;
  tessellate::MaterialLookup lookup_;
  std::map<kernel::ObjectId, std::shared_ptr<const tessellate::RenderMesh>> meshes_;
};

bool world_object_shown(const kernel::Document& doc, const HiddenLeaves& hidden, kernel::ObjectId id) {
  return !hidden.objects.contains(id) && !kernel::node_or_ancestor_hidden(doc, id) && doc.node_live(id);
}

bool instance_shown(const kernel::Document& doc, const HiddenLeaves& hidden, kernel::InstanceId id) {
  return !hidden.instances.contains(id) && !kernel::node_or_ancestor_hidden(doc, id) && doc.node_live(id);
}

}  // namespace

std::vector<DocumentItem> document_items_hiding(const kernel::Document& doc, const HiddenLeaves& hidden) {
  std::vector<DocumentItem> items;
  MeshCache meshes(doc);
  for (kernel::ObjectId id : doc.visible_object_ids()) {
    if (!world_object_shown(doc, hidden, id)) continue;
    auto mesh = meshes.get(id);
    if (!mesh) continue;
    auto sid = doc.sid_of(id);
    if (!sid) continue;
    items.push_back(DocumentItem{std::move(mesh), kernel::Transform::identity(), *sid});
  }
  for (kernel::InstanceId id : doc.instance_ids()) {
    if (!instance_shown(doc, hidden, id)) continue;
    auto sid = doc.sid_of(id);
    if (!sid) continue;
    const kernel::InstanceRecord& rec = *kernel::instance_record(doc, id);
    for (const auto& [object, placement] : kernel::expanded_def_placements(doc, rec.def)) {
      if (hidden.objects.contains(object) || !doc.node_live(object)) continue;
      auto mesh = meshes.get(object);
      if (!mesh) continue;
      items.push_back(DocumentItem{std::move(mesh), placement.then(rec.pose), *sid});
    }
  }
  return items;
}

namespace {

// Seeded with the first point, so that a NaN there stays in the box.
class BoxBuilder {
 public:
  void add(const kernel::Point3& p) {
    if (!any_) {
      box_ = kernel::Aabb3::of_point(p);
      any_ = true;
      return;
    }
    box_.add(p);
  }
  kernel::Aabb3 result() const { return any_ ? box_ : kernel::Aabb3{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}}; }

 private:
  kernel::Aabb3 box_;
  bool any_ = false;
};

}  // namespace

kernel::Aabb3 document_bbox_hiding(const kernel::Document& doc, const HiddenLeaves& hidden) {
  BoxBuilder box;
  for (kernel::ObjectId id : doc.visible_object_ids()) {
    if (!world_object_shown(doc, hidden, id)) continue;
    if (const kernel::Object* object = doc.object(id))
      for (const auto& [vid, v] : object->vertices) box.add(v.pos);
  }
  for (kernel::InstanceId id : doc.instance_ids()) {
    if (!instance_shown(doc, hidden, id)) continue;
    const kernel::InstanceRecord& rec = *kernel::instance_record(doc, id);
    for (const auto& [object, placement] : kernel::expanded_def_placements(doc, rec.def)) {
      if (hidden.objects.contains(object) || !doc.node_live(object)) continue;
      const kernel::Object* solid = doc.object(object);
      if (!solid) continue;
      const kernel::Transform world = placement.then(rec.pose);
      for (const auto& [vid, v] : solid->vertices) box.add(world.apply_point(v.pos));
    }
  }
  return box.result();
}

}  // namespace zuv::softrender
