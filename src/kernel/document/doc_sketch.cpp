// Sketch gestures, sketch transforms, deleting sketches and committing a region as a new solid.
#include <algorithm>

#include "kernel/document/document.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/sketch/sketch_change.hpp"

namespace zuv::kernel {

namespace {

/// Gives a stored sketch a history stamp of its own, copying it first when it is shared:
/// always when `fresh`, otherwise only when it has none yet.
void stamp_stored(std::shared_ptr<const Sketch>& stored, bool fresh) {
  // A stamp of 0 means none was given yet. Callers pass the document's own slot by reference, so a
  // copy made below replaces the stored pointer and other holders keep the old sketch.
  if (!fresh && stored->stamp.value != 0) return;
  if (stored.use_count() != 1) stored = std::make_shared<Sketch>(*stored);
  const_cast<Sketch&>(*stored).stamp.value = SketchChange::next_stamp();
}

}  // namespace

// One gesture can be open in the whole document, and that is tested first: with one open, even an
// unknown sketch gets `SketchGestureAlreadyOpen`.
std::expected<void, DocumentError> Document::begin_sketch_gesture(SketchId s) {
  if (sketch_gesture) return std::unexpected(DocErrorKind::SketchGestureAlreadyOpen);
  // A consumed sketch keeps its entry in `sketches`, so both sets have to be asked.
  if (consumed_sketches.contains(s) || !sketches.contains(s)) return std::unexpected(DocErrorKind::UnknownSketch);
  // Stamped before the snapshot is taken, so the state the gesture starts from carries a stamp of
  // its own.
  stamp_stored(sketches.at_mut(s), false);
  auto snapshot = sketch_ptr(s);
  // Taken now, since the gesture may add edges before the record is written.
  const bool fresh_and_empty = fresh_sketches.contains(s) && !snapshot->has_edges();
  // The snapshot shares the stored sketch; the first write through `sketch_mut` copies it.
  sketch_gesture = PendingSketchGesture{s, std::move(snapshot), fresh_and_empty};
  return {};
}

std::expected<DocChange, DocumentError> Document::end_sketch_gesture(SketchId s) {
  if (sketches.contains(s)) {
    // Clearing the current curve first, even when the call then fails.
    auto& stored = sketches.at_mut(s);
    if (stored->current_curve) {
      if (stored.use_count() != 1) stored = std::make_shared<Sketch>(*stored);
      const_cast<Sketch&>(*stored).current_curve.reset();
    }
  }
  if (!sketch_gesture || sketch_gesture->sketch != s) return std::unexpected(DocErrorKind::SketchGestureNotOpen);
  // The gesture is closed before the sketch is checked again, so one whose sketch was deleted
  // meanwhile still ends and does not block the next `begin_sketch_gesture`.
  PendingSketchGesture g = std::move(*sketch_gesture);
  sketch_gesture.reset();
  if (consumed_sketches.contains(s) || !sketches.contains(s)) return std::unexpected(DocErrorKind::UnknownSketch);

  // The same pointer means nothing was written; otherwise the contents are compared. A gesture
  // without effect records nothing and leaves the sketch fresh.
  if (sketch_ptr(s) == g.snapshot || sketch_equal_for_gesture(*sketch_ptr(s), *g.snapshot)) return DocChange{};

  // A new stamp is forced because the edited sketch was copied from the snapshot and may still
  // carry the same one.
  stamp_stored(sketches.at_mut(s), true);
  auto now = sketch_ptr(s);
  auto change = std::make_shared<const SketchChange>(SketchChange::between(*g.snapshot, *now));
  record(DocAction{action::SketchGesture{s, std::move(change), g.fresh_and_empty}});
  // From the first recorded gesture on, later ones get `fresh_and_empty` false, even if the sketch
  // has lost its edges again.
  fresh_sketches.erase(s);
  DocChange c;
  c.sketches.push_back(s);
  auto owner = def_sketch_owner_change(s);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
  return c;
}

// A transform without an inverse is refused before the sketch is even looked up. The move is done
// on a copy, so a refusal by `apply_transform` leaves the stored sketch untouched.
std::expected<DocChange, DocumentError> Document::transform_sketch(SketchId s, const Transform& t) {
  if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  if (consumed_sketches.contains(s) || !sketches.contains(s)) return std::unexpected(DocErrorKind::UnknownSketch);
  auto before = sketch_ptr(s);
  auto moved = std::make_shared<Sketch>(*before);
  if (auto r = moved->apply_transform(t); !r) return std::unexpected(DocumentError::transform(r.error()));
  set_sketch(s, std::move(moved));
  // The record keeps the earlier sketch and the transform, not the result.
  record(DocAction{action::TransformedSketch{std::move(before), s, t}});
  DocChange c;
  c.sketches.push_back(s);
  return c;
}

std::expected<DocChange, DocumentError> Document::delete_sketch(SketchId s) {
  if (consumed_sketches.contains(s) || !sketches.contains(s)) return std::unexpected(DocErrorKind::UnknownSketch);
  // Deleting only marks the sketch as consumed; its data stays in `sketches` under the same id.
  consumed_sketches.insert(s);
  record(DocAction{action::DeletedSketch{s}});
  DocChange c;
  c.sketches.push_back(s);
  auto owner = def_sketch_owner_change(s);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
  return c;
}

// Cuts the region's scaffolding edges out of the sketch and inserts the finished solid, as one
// record. The caller checks that the sketch may be used; here only its presence is asserted.
DocChange Document::commit_region_object_owned(SketchId s, const std::set<SketchEdgeId>& scaffolding, Object object) {
  ZUV_INVARIANT(sketches.contains(s), "region commit on a sketch that is not live");
  stamp_stored(sketches.at_mut(s), false);
  // Read after the stamping, which may have replaced the stored pointer.
  auto edited = std::make_shared<Sketch>(*sketch(s));
  Sketch& sk = *edited;

  auto removed = std::make_shared<RemovedScaffolding>();
  // Has to run before `remove_edges`, while edges and end positions can still be read; ids that
  // match no edge are skipped.
  for (SketchEdgeId e : scaffolding) {
    const SketchEdge* edge = sk.edges.get(e);
    if (!edge) continue;
    removed->edges.push_back({sk.vertices.at(edge->from).position, sk.vertices.at(edge->to).position, edge->curve});
  }
  // Vertices whose every edge goes are deleted by the removal; remember their positions.
  SecondaryMap<SketchVertexId, std::pair<std::size_t, std::size_t>> counts(sk.vertices.slot_capacity());
  // For each vertex, `first` counts the edge ends that meet there and `second` those that go. With
  // three edges of which two are scaffolding the pair is {3, 2} and the vertex stays; {2, 2} means
  // it goes.
  for (auto [id, edge] : sk.edges) {
    const bool gone = scaffolding.contains(id);
    for (SketchVertexId v : {edge.from, edge.to}) {
      auto& c = counts.entry(v, {0, 0});
      ++c.first;
      if (gone) ++c.second;
    }
  }
  for (auto [id, vertex] : sk.vertices) {
    const auto* c = counts.get(id);
    // A vertex without edges has no count and is not remembered.
    if (c && c->first != 0 && c->first == c->second) removed->points.push_back(vertex.position);
  }

  sk.remove_edges(scaffolding);
  const bool consumed = !sk.has_edges();
  sk.stamp.value = SketchChange::next_stamp();
  // `sketch(s)` is still the sketch before the cut, so the difference must be taken before
  // `set_sketch` replaces it.
  auto change = std::make_shared<const SketchChange>(SketchChange::between(*sketch(s), sk));
  set_sketch(s, std::move(edited));
  // A sketch left without edges is used up, and the record carries the same flag.
  if (consumed) consumed_sketches.insert(s);

  const ObjectId id = insert_object_record(std::move(object), WorldPlacement{});
  action::CreatedObject rec;
  rec.scaffolding = std::move(removed);
  rec.sketch_change = std::move(change);
  rec.object = id;
  rec.sketch = s;
  rec.consumed = consumed;
  record(DocAction{std::move(rec)});

  DocChange c;
  c.objects.push_back(id);
  c.sketches.push_back(s);
  return c;
}

std::expected<std::pair<ObjectId, DocChange>, DocumentError> Document::extrude_region(SketchId s, SketchRegionId region,
                                                                                      double distance) {
  // Sketches inside a component definition are refused as well, since the commit places the solid
  // in the world.
  if (!sketches.contains(s) || consumed_sketches.contains(s) || def_sketches.contains(s))
    return std::unexpected(DocErrorKind::UnknownSketch);
  const Sketch& sk = *sketch(s);
  auto profile = sk.profile(region);
  if (!profile) return std::unexpected(DocumentError::sketch(profile.error()));
  auto scaffolding = sk.region_scaffolding(region);
  if (!scaffolding) return std::unexpected(DocumentError::sketch(scaffolding.error()));
  auto solid = from_extrusion(*profile, distance);
  if (!solid) return std::unexpected(DocumentError::extrude(solid.error()));
  // Everything that can refuse has run by now, so a failed extrusion leaves the document
  // unchanged. `sk` must not be used after this call, which replaces the stored sketch.
  DocChange c = commit_region_object_owned(s, *scaffolding, std::move(*solid));
  // The id is read before the change is moved into the result.
  const ObjectId id = c.objects.front();
  return std::pair{id, std::move(c)};
}

}  // namespace zuv::kernel
