// Visible-document items: hidden sets, the renderable items and the box of the visible geometry.
#include "softrender/visible.hpp"
#include "kernel/base/parallel_for.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/visibility.hpp"

#include <algorithm>
#include <map>
#include <thread>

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

/// Meshes of one listing, by object: each object is triangulated at most once. Objects are
/// gathered first and triangulated together on every core (solids are immutable values and each
/// triangulation reads only its own), so the meshes are the ones a single thread would make.
class MeshCache {
 public:
  explicit MeshCache(const kernel::Document& doc) : doc_(doc) {}

  /// Asks for the object's mesh; `get` hands it out after `triangulate`.
  void want(kernel::ObjectId id) {
    if (!slots_.try_emplace(id, objects_.size()).second) return;
    objects_.push_back(doc_.object(id));
  }

  void triangulate() {
    const tessellate::MaterialLookup lookup = tessellate::material_lookup(kernel::material_palette(doc_));
    meshes_.resize(objects_.size());
    kernel::parallel_for(objects_.size(), std::min(kernel::usable_cores(), 16u), [&](std::size_t i) {
      if (!objects_[i]) return;
      if (auto mesh = tessellate::tessellate(*objects_[i], lookup))
        meshes_[i] = std::make_shared<const tessellate::RenderMesh>(std::move(*mesh));
    });
  }

  /// The object's mesh; null when it has no solid or does not triangulate.
  std::shared_ptr<const tessellate::RenderMesh> get(kernel::ObjectId id) const {
    const auto it = slots_.find(id);
    return it == slots_.end() ? nullptr : meshes_[it->second];
  }

 private:
  const kernel::Document& doc_;
  std::map<kernel::ObjectId, std::size_t> slots_;
  std::vector<const kernel::Object*> objects_;
  std::vector<std::shared_ptr<const tessellate::RenderMesh>> meshes_;
};

bool world_object_shown(const kernel::Document& doc, const HiddenLeaves& hidden, kernel::ObjectId id) {
  return !hidden.objects.contains(id) && !kernel::node_or_ancestor_hidden(doc, id) && doc.node_live(id);
}

bool instance_shown(const kernel::Document& doc, const HiddenLeaves& hidden, kernel::InstanceId id) {
  return !hidden.instances.contains(id) && !kernel::node_or_ancestor_hidden(doc, id) && doc.node_live(id);
}

}  // namespace

std::vector<DocumentItem> document_items_hiding(const kernel::Document& doc, const HiddenLeaves& hidden) {
  // The placements first, in listing order; then the meshes of the objects they place.
  struct Placed {
    kernel::ObjectId object;
    kernel::Transform transform;
    std::uint64_t sid = 0;
  };
  std::vector<Placed> placed;
  MeshCache meshes(doc);
  for (kernel::ObjectId id : doc.world_object_ids()) {
    if (!world_object_shown(doc, hidden, id)) continue;
    auto sid = doc.sid_of(id);
    if (!sid) continue;
    placed.push_back({id, kernel::Transform::identity(), *sid});
  }
  for (kernel::InstanceId id : doc.instance_ids()) {
    if (!instance_shown(doc, hidden, id)) continue;
    auto sid = doc.sid_of(id);
    if (!sid) continue;
    const kernel::InstanceRecord& rec = *kernel::instance_record(doc, id);
    for (const auto& [object, placement] : kernel::expanded_def_placements(doc, rec.def)) {
      if (hidden.objects.contains(object) || !doc.node_live(object)) continue;
      placed.push_back({object, placement.then(rec.pose), *sid});
    }
  }
  for (const Placed& p : placed) meshes.want(p.object);
  meshes.triangulate();

  std::vector<DocumentItem> items;
  items.reserve(placed.size());
  for (const Placed& p : placed) {
    auto mesh = meshes.get(p.object);
    if (!mesh) continue;
    items.push_back(DocumentItem{std::move(mesh), p.transform, p.sid});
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
  for (kernel::ObjectId id : doc.world_object_ids()) {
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
