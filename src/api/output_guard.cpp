// Finding a solid whose coordinates pass what the drawing and export code can compute with, or
// what a saved file can hold.
#include "api/output_guard.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "api/ids.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/serialize/save.hpp"

namespace zuv::api {

namespace {

// True when the solid can be drawn and exported; the whole-document check and the two checks on
// freshly made solids share this verdict. The stored face planes are read as well as the vertices,
// so a solid with acceptable corners still fails on a plane that is not finite. A solid without
// vertices and faces passes.
bool held(const kernel::Object& solid) {
  // Written as "within the limit" rather than "past the limit" so that NaN fails too: any
  // comparison with NaN is false, and infinity exceeds the limit.
  auto coordinate_held = [](double c) { return std::fabs(c) <= kernel::tol::MAX_HELD_COORDINATE; };
  for (const auto& [vk, v] : solid.vertices)
    if (!coordinate_held(v.pos.x) || !coordinate_held(v.pos.y) || !coordinate_held(v.pos.z)) return false;
  for (const auto& [fk, f] : solid.faces)
    if (!f.plane.normal.is_finite() || !std::isfinite(f.plane.d)) return false;
  return true;
}

// Every coordinate lies where the solid checks still measure in the absolute point tolerance,
// finer than the coordinates' rounding (within about 70 km of the origin). A solid moved there
// can still fail them: it keeps the rounding it took farther out, and Newell's plane of a small
// face is tilted by the rounding of coordinates far smaller than 70 km.
bool within_absolute_tolerance(const kernel::Object& solid) {
  // The negated comparison puts a vertex outside when its scaled tolerance is NaN as well as when
  // it exceeds POINT_MERGE. One such vertex decides for the whole solid.
  for (const auto& [vk, v] : solid.vertices)
    if (!(kernel::tol::at_magnitude(kernel::tol::POINT_MERGE, v.pos.max_abs()) <= kernel::tol::POINT_MERGE))
      return false;
  return true;
}

/// The box of the corners of `box` mapped by `t`; none when a corner is not finite.
std::optional<kernel::Aabb3> mapped_box(const kernel::Aabb3& box, const kernel::Transform& t) {
  // Starts as the empty box and grows by the mapped corners. Both callers deal with an empty input
  // box before calling, so the corners read below belong to a box that holds something.
  kernel::Aabb3 out;
  // The bits of the counter pick the corner: bit 0 takes the high x, bit 1 the high y, bit 2 the
  // high z, so corner 5 (binary 101) is hi.x, lo.y, hi.z. All eight are needed because a turn can
  // make any of them the extreme one. A box from -1 to 1 in x and y turned 45 degrees about z
  // comes out about -1.414 to 1.414.
  for (int corner = 0; corner < 8; ++corner) {
    const kernel::Point3 q = t.apply_point(
        {corner & 1 ? box.hi.x : box.lo.x, corner & 2 ? box.hi.y : box.lo.y, corner & 4 ? box.hi.z : box.lo.z});
    if (!q.is_finite()) return std::nullopt;
    out.add(q);
  }
  return out;
}

/// What a definition places, boxed in its own coordinates: `empty` when it places nothing,
/// none when a nested pose carries it past what a double holds.
struct DefBoxes {
  const kernel::Document& doc;
  // Finished boxes by definition, so many instances of one definition cost a single walk. They
  // hold for the document as it stood when measured, so a DefBoxes must not be kept across an
  // edit.
  std::map<kernel::ComponentId, std::optional<kernel::Aabb3>> memo;

  // Walks the members with an explicit stack and recurses only into the definitions of nested
  // instances. Callers must tell the two special results apart: an empty box means there is
  // nothing to place, while none means the reach is already exceeded.
  std::optional<kernel::Aabb3> of(kernel::ComponentId def) {
    if (const auto it = memo.find(def); it != memo.end()) return it->second;
    memo.emplace(def, kernel::Aabb3{});  // no definition reaches itself; this only guards the walk
    const kernel::ComponentDef* d = kernel::component_record(doc, def);
    std::optional<kernel::Aabb3> box = kernel::Aabb3{};
    // A definition without a record gets no members and so yields the empty box, the same as one
    // that places nothing. The order in which the stack is emptied does not matter, since the box
    // only grows.
    std::vector<kernel::NodeId> pending = d != nullptr ? d->members : std::vector<kernel::NodeId>{};
    // Once a nested placement has turned the box into none, no further member can change the
    // answer, so the walk stops.
    while (box && !pending.empty()) {
      const kernel::NodeId n = pending.back();
      pending.pop_back();
      if (!doc.node_live(n)) continue;
      if (const auto* o = std::get_if<kernel::ObjectId>(&n)) {
        if (auto b = doc.object_box(*o)) box->add(*b);
      } else if (const auto* g = std::get_if<kernel::GroupId>(&n)) {
        // Group members join the same stack with no transform applied: they are boxed in the
        // definition's own coordinates, like direct members.
        if (auto m = doc.group_members(*g)) pending.insert(pending.end(), m->begin(), m->end());
      } else {
        const kernel::InstanceRecord* r = kernel::instance_record(doc, std::get<kernel::InstanceId>(n));
        if (r == nullptr) continue;
        const std::optional<kernel::Aabb3> inner = of(r->def);
        // A nested definition that overflowed makes this one overflow too. An empty one is skipped
        // before mapping, as it has no corners to map.
        if (!inner)
          box = std::nullopt;
        else if (!inner->empty()) {
          const std::optional<kernel::Aabb3> placed = mapped_box(*inner, r->pose);
          if (placed)
            box->add(*placed);
          else
            box = std::nullopt;
        }
      }
    }
    // Replaces the empty placeholder with the real result. None is stored as well, so a definition
    // that overflowed is not walked again for its next instance.
    memo[def] = box;
    return box;
  }
};

}  // namespace

std::optional<CmdError> refuse_instances_out_of_reach(const kernel::Document& doc,
                                                      std::span<const kernel::InstanceId> instances) {
  // One memo serves the whole call, so instances that share a definition, directly or through
  // nesting, reuse its box.
  DefBoxes boxes{doc, {}};
  for (kernel::InstanceId i : instances) {
    const kernel::InstanceRecord* r = kernel::instance_record(doc, i);
    if (r == nullptr || r->deleted) continue;
    const std::optional<kernel::Aabb3> placed = boxes.of(r->def);
    // A definition that places nothing cannot reach too far, whatever the pose, so its instance
    // passes.
    if (placed && placed->empty()) continue;
    // None arises in two ways, from a nested pose inside the definition or from this instance's
    // own pose. Both fall through to the same refusal.
    const std::optional<kernel::Aabb3> world = placed ? mapped_box(*placed, r->pose) : std::nullopt;
    if (world && world->max_abs() <= kernel::tol::MAX_COORDINATE) continue;
    // Should the public name not be obtainable, that error is returned in place of the refusal.
    auto name = public_of_or_internal(doc, kernel::EntityRef{i});
    if (!name) return name.error();
    // The explanation spells the limit out as text, so changing the constant stops the build here
    // until the wording is changed with it.
    static_assert(kernel::tol::MAX_COORDINATE == 1e15, "the explanation names the reach");
    return CmdError::refused(
        Refusal::api("coordinates_out_of_reach",
                     "That would carry a component instance more than 1e15 m from the origin, farther than a model "
                     "can reach, so it was refused. Keep it nearer the origin.")
            .with_detail(Json{{"id", std::move(*name)}, {"max_coordinate", kernel::tol::MAX_COORDINATE}}));
  }
  return std::nullopt;
}

std::optional<CmdError> refuse_unheld_geometry(const kernel::Document& doc) {
  for (kernel::ObjectId id : kernel::undeleted_object_ids(doc)) {
    // The dereference relies on the listed undeleted ids resolving to an object. The check on made
    // objects gets its ids from a caller and tests for null instead.
    if (held(*doc.object(id))) continue;
    static_assert(kernel::tol::MAX_HELD_COORDINATE == 1e75, "the explanation names the reach");
    return CmdError::refused(
        Refusal::api("coordinates_out_of_reach",
                     "The model holds a solid whose coordinates are not finite or lie more than 1e75 m from the "
                     "origin, too far to draw or export. Delete or rescale it first.")
            .with_detail(Json{{"max_coordinate", kernel::tol::MAX_HELD_COORDINATE}}));
  }
  return std::nullopt;
}

namespace {

/// The refusal of the first of `made` whose coordinates pass the reach, `explanation` saying what
/// was refused.
std::optional<CmdError> refuse_first_unheld(const kernel::Document& doc, std::span<const kernel::ObjectId> made,
                                            const char* explanation) {
  for (kernel::ObjectId id : made) {
    const kernel::Object* solid = doc.object(id);
    // Passes over ids that no longer resolve, which lets a caller hand in everything an edit
    // touched even if some of it has since been consumed.
    if (solid == nullptr || held(*solid)) continue;
    return CmdError::refused(Refusal::api("coordinates_out_of_reach", explanation)
                                 .with_detail(Json{{"max_coordinate", kernel::tol::MAX_HELD_COORDINATE}}));
  }
  return std::nullopt;
}

}  // namespace

std::optional<CmdError> refuse_unheld_made(const kernel::Document& doc, std::span<const kernel::ObjectId> made) {
  // Asserted here rather than in the shared helper, because the number appears in the text that
  // this function passes in.
  static_assert(kernel::tol::MAX_HELD_COORDINATE == 1e75, "the explanation names the reach");
  return refuse_first_unheld(doc, made,
                             "That would build a solid whose coordinates lie more than 1e75 m from the origin, too "
                             "far to draw or export, so it was refused. Use a shorter distance, or draw nearer the "
                             "origin.");
}

std::optional<CmdError> refuse_unheld_import(const kernel::Document& doc, std::span<const kernel::ObjectId> made) {
  static_assert(kernel::tol::MAX_HELD_COORDINATE == 1e75, "the explanation names the reach");
  return refuse_first_unheld(doc, made,
                             "That file holds a solid whose coordinates lie more than 1e75 m from the origin, too far "
                             "to draw or export, so it was not imported. Scale the model down before importing it.");
}

std::optional<CmdError> refuse_unreopenable(const kernel::Document& doc, std::span<const kernel::ObjectId> placed,
                                            bool rigid) {
  // Stops at the first solid that fails. `rigid` has no say in whether a solid is refused, only in
  // which explanation is given.
  for (kernel::ObjectId id : placed) {
    const kernel::Object* solid = doc.object(id);
    if (solid == nullptr || solid->validate_reopened()) continue;
    auto name = public_of_or_internal(doc, kernel::EntityRef{id});
    if (!name) return name.error();
    // A failing solid this near the origin would make the "so far from the origin" text below
    // misleading, so a rigid move gets its own wording. Other edits take the general text at any
    // distance.
    if (rigid && within_absolute_tolerance(*solid))
      return CmdError::refused(
          Refusal::api("coordinates_out_of_reach",
                       "That would leave a solid whose faces are bent by the rounding of its coordinates past what "
                       "its file holds, so it was refused: a solid moved back near the origin keeps the rounding "
                       "it took far out, and small faces bend under the rounding of coordinates kilometres out. "
                       "Undo the move that carried it far out, or keep it nearer the origin.")
              .with_detail(Json{{"id", std::move(*name)}}));
    return CmdError::refused(
        Refusal::api("coordinates_out_of_reach",
                     "That would carry a solid so far from the origin that the rounding of its coordinates bends "
                     "its faces, and its file could not be opened again, so it was refused. Move the model nearer "
                     "the origin first.")
            .with_detail(Json{{"id", std::move(*name)}}));
  }
  return std::nullopt;
}

std::vector<ReshapedAt> reshaped_by(std::span<const kernel::ActionPtr> records, Stepped stepped) {
  std::vector<ReshapedAt> out;
  // Maps an object to its slot in `out`, which keeps one entry per object however many records
  // reshaped it.
  std::map<kernel::ObjectId, std::size_t> at;
  // The lambda receives itself as `self` in order to recurse. Actions inside a compound, at any
  // depth, are booked under the index of the top-level record, which is the index callers can
  // relate to their list.
  auto visit = [&](const auto& self, const kernel::DocAction& a, std::size_t record) -> void {
    const std::vector<kernel::ActionPtr>* inner = nullptr;
    if (const auto* c = a.get_if<kernel::action::Compound>()) inner = &c->actions;
    if (const auto* p = a.get_if<kernel::action::PlaceTextCompound>()) inner = &p->actions;
    // A compound contributes through its inner actions alone, so the undo and redo filter below
    // judges each inner action by its own kind.
    if (inner != nullptr) {
      for (const kernel::ActionPtr& i : *inner) self(self, *i, record);
      return;
    }
    const bool returned = a.get_if<kernel::action::ClosedExplodeSession>() != nullptr;
    // Undo and redo bring most solids back as they were recorded; kernel operations are
    // replayed, and a session's close folds its parts back anew.
    if (stepped == Stepped::by_undo_or_redo && !returned && a.get_if<kernel::action::AppliedObjectOp>() == nullptr &&
        a.get_if<kernel::action::AppliedDefinitionOp>() == nullptr)
      return;
    for (kernel::ObjectId o : a.reshaped_objects()) {
      // A later record overwrites the slot in place, flag included: an object returned by a
      // session and then reshaped by another action no longer counts as returned.
      const auto [it, fresh] = at.emplace(o, out.size());
      if (fresh)
        out.push_back({{o, returned}, record});
      else
        out[it->second] = {{o, returned}, record};
    }
  };
  for (std::size_t r = 0; r < records.size(); ++r) visit(visit, *records[r], r);
  // Overwriting leaves slots in order of first appearance, so they are sorted by last record. If
  // records 0 and 2 reshape A and record 1 reshapes B, `out` holds A at 2, B at 1, and becomes B
  // at 1, A at 2. Stability keeps the order found within one record.
  std::stable_sort(out.begin(), out.end(),
                   [](const ReshapedAt& a, const ReshapedAt& b) { return a.record < b.record; });
  return out;
}

std::optional<std::pair<std::size_t, CmdError>> refuse_unsaveable(const kernel::Document& doc,
                                                                  std::span<const ReshapedObject> reshaped) {
  for (std::size_t i = 0; i < reshaped.size(); ++i) {
    const kernel::ObjectId id = reshaped[i].object;
    const kernel::ObjectRecord* record = kernel::object_record(doc, id);
    // The record must hold a solid before its saved form is asked for, as the result is
    // dereferenced without a further test.
    if (record == nullptr || record->deleted || !record->object) continue;
    const std::shared_ptr<const kernel::Object> saved = kernel::saved_solid(doc, id);
    if (saved->validate_reopened()) continue;
    auto name = public_of_or_internal(doc, kernel::EntityRef{id});
    // The index goes with this error too, so the caller can still tell which entry stopped the
    // check.
    if (!name) return std::pair{i, std::move(name.error())};
    // Brought back through the inverse pose now, or when the open session closes: the solid held
    // its shape out where the instance stands and the rounding of the way back bent it.
    const bool returned =
        reshaped[i].returned_by_session || (saved != record->object && record->object->validate_reopened());
    if (returned)
      return std::pair{i,
                       CmdError::refused(Refusal::api("coordinates_out_of_reach",
                                                      "That would bring a part of the component back from where its "
                                                      "instance stands with its faces bent by the rounding of its "
                                                      "coordinates there, past what its file holds, so it was refused. "
                                                      "Edit the component through an instance nearer the origin.")
                                             .with_detail(Json{{"id", std::move(*name)}}))};
    return std::pair{i, CmdError::refused(Refusal::api("unsaveable_result",
                                                       "That would leave a solid whose saved geometry would not "
                                                       "open again: some of its faces or edges lie too close "
                                                       "together, or are too small for where they stand, for the "
                                                       "checks a file is opened with. It was refused and the model "
                                                       "left as it was. Try a slightly different size or position.")
                                              .with_detail(Json{{"id", std::move(*name)}}))};
  }
  return std::nullopt;
}

}  // namespace zuv::api
