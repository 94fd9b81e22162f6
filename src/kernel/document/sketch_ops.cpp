// Sketch gestures, sketch transforms, deleting sketches and committing a region as a new solid.
#include "kernel/document/sketch_ops.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "kernel/document/sessions.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/sketch/sketch_change.hpp"

namespace zuv::kernel {

namespace {

/// Gives a stored sketch a history stamp of its own, copying it first when it is shared:
/// always when `fresh`, otherwise only when it has none yet.
void stamp_stored(std::shared_ptr<const Sketch>& stored, bool fresh) {
  if (!fresh && stored->stamp.value() != 0) return;
  if (stored.use_count() != 1) stored = std::make_shared<Sketch>(*stored);
  const_cast<Sketch&>(*stored).stamp = HistoryStamp::fresh();
}

/// The change of an edit of a sketch: the sketch, and the definition owning it with the
/// instances that show it.
DocChange owned_sketch_change(const Document& doc, SketchId s) {
  DocChange c;
  c.sketches.push_back(s);
  auto owner = doc.def_sketch_owner_change(s);
  c.components = std::move(owner.components);
  c.instances = std::move(owner.instances);
  return c;
}

/// Adds the curve and the segments of `input` to `s`; the first failure stops it.
std::expected<void, DocumentError> add_gesture_segments(Sketch& s, const SketchGestureInput& input,
                                                        SketchGestureOutput& out) {
  if (input.curve) {
    auto curve = s.begin_curve_with_kind(input.curve->center, input.curve->radius, input.curve->kind);
    if (!curve) return std::unexpected(DocumentError::sketch(curve.error()));
    out.curve = *curve;
  }
  CreatedRegions created;
  for (const auto& [a, b] : input.curve_segments) {
    // A curve whose radius passed its own check may still have facets shorter than the point
    // tolerance: the first such facet is refused as any segment whose ends coincide.
    auto added = s.add_segment(a, b);
    if (!added) return std::unexpected(DocumentError::sketch(added.error()));
    created.add(*added);
  }
  s.current_curve.reset();
  for (const auto& [a, b] : input.plain_segments) {
    auto added = s.add_segment(a, b);
    if (!added) return std::unexpected(DocumentError::sketch(added.error()));
    created.add(*added);
  }
  out.regions = created.take();
  return {};
}

}  // namespace

std::optional<SketchId> open_sketch_gesture(const Document& doc) {
  const auto& gesture = doc.stores().sketch_gesture;
  return gesture ? std::optional(gesture->sketch) : std::nullopt;
}

std::expected<void, DocumentError> begin_sketch_gesture(Document& doc, SketchId s) {
  DocumentStores& st = DocumentEdit::of(doc);
  if (st.sketch_gesture) return std::unexpected(DocErrorKind::SketchGestureAlreadyOpen);
  if (st.consumed_sketches.contains(s) || !st.sketches.contains(s)) return std::unexpected(DocErrorKind::UnknownSketch);
  stamp_stored(st.sketches.at_mut(s), false);
  auto snapshot = doc.sketch_ptr(s);
  const bool fresh_and_empty = st.fresh_sketches.contains(s) && !snapshot->has_edges();
  // The snapshot shares the stored sketch; the first write through `sketch_mut` copies it.
  st.sketch_gesture = PendingSketchGesture{s, std::move(snapshot), fresh_and_empty};
  return {};
}

std::expected<DocChange, DocumentError> end_sketch_gesture(Document& doc, SketchId s) {
  DocumentStores& st = DocumentEdit::of(doc);
  if (st.sketches.contains(s)) {
    // Clearing the current curve first, even when the call then fails.
    auto& stored = st.sketches.at_mut(s);
    if (stored->current_curve) {
      if (stored.use_count() != 1) stored = std::make_shared<Sketch>(*stored);
      const_cast<Sketch&>(*stored).current_curve.reset();
    }
  }
  if (!st.sketch_gesture || st.sketch_gesture->sketch != s) return std::unexpected(DocErrorKind::SketchGestureNotOpen);
  PendingSketchGesture g = std::move(*st.sketch_gesture);
  st.sketch_gesture.reset();
  if (st.consumed_sketches.contains(s) || !st.sketches.contains(s)) return std::unexpected(DocErrorKind::UnknownSketch);

  if (doc.sketch_ptr(s) == g.snapshot || sketch_equal_for_gesture(*doc.sketch_ptr(s), *g.snapshot)) return DocChange{};

  stamp_stored(st.sketches.at_mut(s), true);
  auto now = doc.sketch_ptr(s);
  auto change = std::make_shared<const SketchChange>(SketchChange::between(*g.snapshot, *now));
  doc.record(DocAction{action::SketchGesture{s, std::move(change), g.fresh_and_empty}});
  st.fresh_sketches.erase(s);
  return owned_sketch_change(doc, s);
}

std::expected<DocChange, DocumentError> transform_sketch(Document& doc, SketchId s, const Transform& t) {
  if (auto inv = t.inverse(); !inv) return std::unexpected(DocumentError::transform(inv.error()));
  if (doc.live_sketch(s) == nullptr) return std::unexpected(DocErrorKind::UnknownSketch);
  auto before = doc.sketch_ptr(s);
  auto moved = std::make_shared<Sketch>(*before);
  if (auto r = moved->apply_transform(t); !r) return std::unexpected(DocumentError::transform(r.error()));
  doc.set_sketch(s, std::move(moved));
  doc.record(DocAction{action::TransformedSketch{std::move(before), s, t}});
  DocChange c;
  c.sketches.push_back(s);
  return c;
}

std::expected<DocChange, DocumentError> delete_sketch(Document& doc, SketchId s) {
  if (doc.live_sketch(s) == nullptr) return std::unexpected(DocErrorKind::UnknownSketch);
  DocumentEdit::of(doc).consumed_sketches.insert(s);
  doc.record(DocAction{action::DeletedSketch{s}});
  return owned_sketch_change(doc, s);
}

DocChange commit_region_object_owned(Document& doc, SketchId s, const std::set<SketchEdgeId>& scaffolding,
                                     Object object) {
  DocumentStores& st = DocumentEdit::of(doc);
  ZUV_INVARIANT(st.sketches.contains(s), "region commit on a sketch that is not live");
  stamp_stored(st.sketches.at_mut(s), false);
  auto edited = std::make_shared<Sketch>(*doc.sketch(s));
  Sketch& sk = *edited;

  auto removed = std::make_shared<RemovedScaffolding>();
  for (SketchEdgeId e : scaffolding) {
    const SketchEdge* edge = sk.edges.get(e);
    if (!edge) continue;
    removed->edges.push_back({sk.vertices.at(edge->from).position, sk.vertices.at(edge->to).position, edge->curve});
  }
  // Vertices whose every edge goes are deleted by the removal; remember their positions.
  SecondaryMap<SketchVertexId, std::pair<std::size_t, std::size_t>> counts(sk.vertices.slot_capacity());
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
    if (c && c->first != 0 && c->first == c->second) removed->points.push_back(vertex.position);
  }

  sk.remove_edges(scaffolding);
  const bool consumed = !sk.has_edges();
  sk.stamp = HistoryStamp::fresh();
  auto change = std::make_shared<const SketchChange>(SketchChange::between(*doc.sketch(s), sk));
  doc.set_sketch(s, std::move(edited));
  if (consumed) st.consumed_sketches.insert(s);

  const ObjectId id = doc.insert_object_record(std::move(object), WorldPlacement{});
  action::CreatedObject rec;
  rec.scaffolding = std::move(removed);
  rec.sketch_change = std::move(change);
  rec.object = id;
  rec.sketch = s;
  rec.consumed = consumed;
  doc.record(DocAction{std::move(rec)});

  DocChange c;
  c.objects.push_back(id);
  c.sketches.push_back(s);
  return c;
}

std::expected<SketchRegionCut, DocumentError> model_region_cut(const Document& doc, SketchId s, SketchRegionId region) {
  if (doc.live_sketch(s) == nullptr || doc.stores().def_sketches.contains(s))
    return std::unexpected(DocErrorKind::UnknownSketch);
  const Sketch& sk = *doc.sketch(s);
  auto profile = sk.profile(region);
  if (!profile) return std::unexpected(DocumentError::sketch(profile.error()));
  auto scaffolding = sk.region_scaffolding(region);
  if (!scaffolding) return std::unexpected(DocumentError::sketch(scaffolding.error()));
  return SketchRegionCut{std::move(*profile), std::move(*scaffolding)};
}

std::expected<std::pair<ObjectId, DocChange>, DocumentError> extrude_region(Document& doc, SketchId s,
                                                                            SketchRegionId region, double distance) {
  if (auto gate = explode_scope_sketch(doc, s); !gate) return std::unexpected(gate.error());
  auto cut = model_region_cut(doc, s, region);
  if (!cut) return std::unexpected(cut.error());
  auto solid = from_extrusion(cut->profile, distance);
  if (!solid) return std::unexpected(DocumentError::extrude(solid.error()));
  DocChange c = commit_region_object_owned(doc, s, cut->scaffolding, std::move(*solid));
  const ObjectId id = c.objects.front();
  return std::pair{id, std::move(c)};
}

SketchRegionId CreatedRegions::last_in(std::uint32_t slot) const {
  // A slot whose regions all went before the last compaction may point past the list, or at
  // another slot's region.
  const std::uint32_t at = slot < place_.size() ? place_[slot] : kNowhere;
  return at < order_.size() && order_[at].index == slot ? order_[at] : SketchRegionId{};
}

std::optional<std::size_t> CreatedRegions::live_at(SketchRegionId r) const {
  if (last_in(r.index) == r) return place_[r.index];
  if (auto it = aside_.find(r); it != aside_.end()) return it->second;
  return std::nullopt;
}

void CreatedRegions::add(const SegmentAdded& segment) {
  // A key that is gone counts as never seen (adding it again starts afresh, removing it again
  // changes nothing).
  for (SketchRegionId r : segment.regions_removed) {
    if (const auto at = live_at(r)) {
      order_[*at] = SketchRegionId{};
      aside_.erase(r);
      ++gone_;
    }
  }
  for (SketchRegionId r : segment.regions_added) {
    if (live_at(r)) continue;
    // The slot's last region still there, under another key, keeps its place aside.
    if (const SketchRegionId last = last_in(r.index); !last.is_null()) aside_.emplace(last, place_[r.index]);
    aside_.erase(r);
    if (place_.size() <= r.index) place_.resize(std::size_t{r.index} + 1, kNowhere);
    // A full list makes room by dropping its gone entries before it grows.
    if (order_.size() == order_.capacity() && 8 * gone_ > order_.size()) compact();
    place_[r.index] = static_cast<std::uint32_t>(order_.size());
    order_.push_back(r);
  }
  // Gone entries are dropped once they are a quarter of those still there: the list stays
  // within a quarter of its live length at a constant cost per region.
  if (gone_ > 1024 && 4 * gone_ > order_.size() - gone_) compact();
}

void CreatedRegions::compact() {
  std::size_t kept = 0;
  for (const SketchRegionId r : order_) {
    if (r.is_null()) continue;
    if (auto it = aside_.find(r); it != aside_.end())
      it->second = kept;
    else
      place_[r.index] = static_cast<std::uint32_t>(kept);
    order_[kept++] = r;
  }
  order_.resize(kept);
  gone_ = 0;
}

std::vector<SketchRegionId> CreatedRegions::take() {
  compact();
  place_ = {};
  aside_.clear();
  std::vector<SketchRegionId> out = std::move(order_);
  *this = CreatedRegions{};
  return out;
}

std::vector<SketchRegionId> net_created_regions(const std::vector<SegmentAdded>& records) {
  CreatedRegions created;
  for (const SegmentAdded& rec : records) created.add(rec);
  return created.take();
}

std::expected<SketchGestureOutput, DocumentError> run_sketch_gesture(Document& doc, SketchId s,
                                                                     const SketchGestureInput& input) {
  if (auto begun = begin_sketch_gesture(doc, s); !begun) return std::unexpected(begun.error());
  Sketch* sk = doc.sketch_mut(s);
  ZUV_INVARIANT(sk != nullptr, "a sketch whose gesture just began is live");
  SketchGestureOutput out;
  auto added = add_gesture_segments(*sk, input, out);
  // The end step clears the current curve and runs on every path after a successful begin.
  auto ended = end_sketch_gesture(doc, s);
  if (!added) return std::unexpected(std::move(added.error()));
  if (!ended) return std::unexpected(std::move(ended.error()));
  return out;
}

}  // namespace zuv::kernel
