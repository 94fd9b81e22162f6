// Undo and redo of the material, tag, guide and annotation records. Faces, materials, guides,
// annotations and nodes whose keys no longer resolve are skipped; a painted face rebuilt under a
// new key is found again by its outline.
#include <algorithm>

#include "kernel/document/document.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/tags.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

using Result = std::expected<DocChange, DocumentError>;

DocChange guides_change(std::vector<GuideId> guides) {
  DocChange c;
  c.guides = std::move(guides);
  return c;
}

// Whether the ring equals the outline up to where it starts, each point within `tol`.
bool same_ring(const std::vector<Point3>& ring, const std::vector<Point3>& outline, double tol) {
  const std::size_t n = outline.size();
  if (n == 0 || ring.size() != n) return false;
  for (std::size_t shift = 0; shift < n; ++shift) {
    bool all = true;
    for (std::size_t i = 0; i < n && all; ++i) all = distance(ring[(i + shift) % n], outline[i]) <= tol;
    if (all) return true;
  }
  return false;
}

// The face a paint record names: its own key while it resolves, otherwise the first face (slot
// order) whose outer ring matches the recorded outline.
std::optional<FaceId> find_painted_face(const Object& solid, const action::PaintedFace& x) {
  if (solid.faces.contains(x.face)) return x.face;
  for (auto [id, f] : solid.faces)
    if (same_ring(solid.loop_positions(f.outer_loop), x.outline, solid.tolerance)) return id;
  return std::nullopt;
}

}  // namespace

std::optional<Result> step_style_record(Document& d, const DocAction& a, Direction dir, ActionPtr& push_back) {
  using namespace action;
  DocumentStores& s = DocumentEdit::of(d);
  const bool forward = dir == Direction::Redo;

  if (const auto* x = a.get_if<PaintedFace>()) {
    if (const Object* solid = d.object(x->object)) {
      // A later edit undone in between may have rebuilt the face under a new key. Reporting
      // success without repainting would lose the step, so an unfound face refuses.
      const auto face = find_painted_face(*solid, *x);
      if (!face) return Result(std::unexpect, DocErrorKind::UnknownFace);
      d.object_mut(x->object)->faces.at_mut(*face).material = forward ? x->after : x->before;
      if (*face != x->face) {
        PaintedFace moved = *x;
        moved.face = *face;
        push_back = std::make_shared<const DocAction>(std::move(moved));
      }
    }
    return paint_change(d, x->object);
  }
  if (const auto* x = a.get_if<SetObjectMaterial>()) {
    if (s.objects.contains(x->object)) d.object_mut(x->object)->material = forward ? x->after : x->before;
    return paint_change(d, x->object);
  }
  if (const auto* x = a.get_if<SetFaceUvFrame>()) {
    const Object* solid = d.object(x->object);
    if (solid != nullptr && solid->faces.contains(x->face))
      d.object_mut(x->object)->faces.at_mut(x->face).set_uv_frame(forward ? x->after : x->before);
    return paint_change(d, x->object);
  }
  if (const auto* x = a.get_if<ReplacedMaterial>()) {
    if (auto live = replace_material_targets_live(d, x->faces, x->objects); !live)
      return Result(std::unexpect, live.error());
    const MaterialId m = forward ? x->after : x->before;
    for (const auto& [o, f] : x->faces) d.object_mut(o)->faces.at_mut(f).material = m;
    for (ObjectId o : x->objects) d.object_mut(o)->material = m;
    return replace_material_change(d, x->faces, x->objects);
  }
  if (const auto* x = a.get_if<SetMaterialOpacity>()) {
    if (Material* mat = s.materials.get_mut(x->material)) mat->color.a = forward ? x->after : x->before;
    return DocChange{};
  }

  if (const auto* x = a.get_if<AddedGuide>()) {
    if (GuideRecord* g = s.guides.get_mut(x->guide)) g->deleted = !forward;
    return guides_change({x->guide});
  }
  if (const auto* x = a.get_if<RemovedGuide>()) {
    if (GuideRecord* g = s.guides.get_mut(x->guide)) g->deleted = forward;
    return guides_change({x->guide});
  }
  if (const auto* x = a.get_if<ClearedGuides>()) {
    for (GuideId id : x->guides)
      if (GuideRecord* g = s.guides.get_mut(id)) g->deleted = forward;
    return guides_change(x->guides);
  }

  if (const auto* x = a.get_if<DeletedTag>()) {
    if (forward) {
      for (const auto& [path, hidden] : x->registry_entries) {
        s.tags.erase(path);
        d.remove_sid(path);
        const AttrTarget target = AttrTarget::of(path);
        if (d.attrs_of(target)) d.replace_attrs_of(target, {});
      }
    } else {
      for (const auto& [path, hidden] : x->registry_entries) {
        // A path registered again in the meantime keeps that registration.
        if (s.tags.contains(path)) continue;
        const auto identity = std::find_if(x->identities.begin(), x->identities.end(),
                                           [&](const TagIdentity& t) { return t.path == path; });
        if (identity == x->identities.end()) {
          d.register_tag(path, hidden);
          continue;
        }
        s.tags[path] = hidden;
        d.set_sid(path, identity->sid);
        if (!identity->attrs.empty()) d.replace_attrs_of(AttrTarget::of(path), identity->attrs);
      }
    }
    for (const auto& r : x->node_tags) d.apply_node_tags(r.node, forward ? r.after : r.before);
    return nodes_change(x->node_tags);
  }
  if (const auto* x = a.get_if<RenamedTag>()) {
    if (forward) {
      for (const auto& [from, to] : x->moves) move_tag_identity(d, from, to);
    } else {
      for (auto it = x->moves.rbegin(); it != x->moves.rend(); ++it) move_tag_identity(d, it->second, it->first);
    }
    for (const auto& r : x->node_tags) d.apply_node_tags(r.node, forward ? r.after : r.before);
    return nodes_change(x->node_tags);
  }

  if (const auto* x = a.get_if<AddedAnnotation>()) {
    if (AnnotationRecord* r = s.annotations.get_mut(x->annotation)) r->deleted = !forward;
    return DocChange{};
  }
  if (const auto* x = a.get_if<RemovedAnnotation>()) {
    if (AnnotationRecord* r = s.annotations.get_mut(x->annotation)) r->deleted = forward;
    return DocChange{};
  }
  if (const auto* x = a.get_if<EditedAnnotation>()) {
    restore_reanchors(d, {x->edit}, forward);
    return DocChange{};
  }
  return std::nullopt;
}

}  // namespace zuv::kernel
