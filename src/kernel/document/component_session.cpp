// Component editing sessions: opening a world instance moves its definition's parts into the world
// through the instance's pose and hides the definition's placements; closing folds every part back
// (parts whose shape the session left alone bit for bit from their snapshots), takes in what the
// session created and shows the placements again, or deletes a definition left without members.
#include "kernel/document/sessions.hpp"

#include <algorithm>
#include <set>

#include "kernel/base/append_once.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

const char* const kInvertible = "session pose is invertible by construction";

void move_object(Document& d, ObjectId o, const Transform& t) {
  Object* solid = d.object_mut(o);
  ZUV_INVARIANT(solid != nullptr, "a session object does not resolve");
  ZUV_INVARIANT(solid->apply_transform(t).has_value(), kInvertible);
}

void move_sketch(Document& d, SketchId s, const Transform& t) {
  auto copy = std::make_shared<Sketch>(*d.sketch(s));
  ZUV_INVARIANT(copy->apply_transform(t).has_value(), kInvertible);
  d.set_sketch(s, std::move(copy));
}

void set_owner(Document& d, ObjectId o, std::optional<ComponentId> def) {
  ObjectRecord& r = DocumentEdit::of(d).objects.at_mut(o);
  const auto parent = r.parent();
  r.placement = def ? Placement{DefPlacement{*def, parent}} : Placement{WorldPlacement{parent}};
}

template <class K>
bool contains(const std::vector<K>& v, const K& k) {
  return std::find(v.begin(), v.end(), k) != v.end();
}

// What the records pushed since a session opened did.
struct SessionScan {
  std::set<ObjectId> touched_objects;
  std::set<SketchId> touched_sketches;
  std::vector<ObjectId> created_objects;
  std::vector<SketchId> created_sketches;
  std::vector<GroupId> created_groups;
  std::vector<InstanceId> created_instances;
};

SessionScan scan_since(const Document& d, std::size_t depth) {
  SessionScan s;
  for (const ActionPtr& a : d.stores().undo_stack.entries_above(depth)) {
    for (ObjectId o : a->touched_objects()) s.touched_objects.insert(o);
    for (SketchId k : a->touched_sketches()) s.touched_sketches.insert(k);
    auto [objs, sks] = a->created_objects_and_sketches();
    for (ObjectId o : objs) append_once(s.created_objects, o);
    for (SketchId k : sks) append_once(s.created_sketches, k);
    for (const NodeId& n : a->created_nodes()) {
      if (const auto* g = std::get_if<GroupId>(&n))
        append_once(s.created_groups, *g);
      else if (const auto* i = std::get_if<InstanceId>(&n))
        append_once(s.created_instances, *i);
    }
  }
  return s;
}

// The part's solid as the definition stored it, with the default and face materials it holds
// now, when the pose still makes exactly `world` of it: edits that named or painted the part
// left the shape the opening gave it. None when the shape changed.
std::shared_ptr<const Object> unchanged_shape(const Object& stored, const Object& world, const Transform& pose) {
  if (stored.faces.size() != world.faces.size()) return nullptr;
  auto back = std::make_shared<Object>(stored);
  back->material = world.material;
  for (const FaceId fk : stored.faces.keys()) {
    const Face* now = world.faces.get(fk);
    if (now == nullptr) return nullptr;
    back->faces.get_mut(fk)->material = now->material;
  }
  Object placed = *back;
  if (!placed.apply_transform(pose) || !(placed == world)) return nullptr;
  return back;
}

const ExplodeSession* innermost_session(const Document& d) {
  if (d.stores().sessions.empty()) return nullptr;
  const auto* f = std::get_if<ComponentFrame>(&d.stores().sessions.back());
  return f ? f->session.get() : nullptr;
}

}  // namespace

// A session part goes back to the definition exactly as it came out unless its shape changed:
// the inverse pose rounds, and millions of metres out it rounds by more than the file's checks
// allow, so a part only renamed or painted in a far instance would otherwise come back bent.
ReturnedSolid returned_solid(const Document& doc, const ExplodeSession& s, ObjectId o) {
  const std::shared_ptr<const Object> now = doc.object_ptr(o);
  ZUV_INVARIANT(now != nullptr, "a session object does not resolve");
  if (const auto c = s.carried_out.find(o); c != s.carried_out.end() && c->second.world == now)
    return {c->second.returned, false};
  if (const auto snap = s.object_snapshots.find(o); snap != s.object_snapshots.end())
    if (auto same = unchanged_shape(*snap->second, *now, s.pose)) return {std::move(same), false};
  auto back = std::make_shared<Object>(*now);
  ZUV_INVARIANT(back->apply_transform(s.inverse).has_value(), kInvertible);
  return {std::move(back), true};
}

std::shared_ptr<const Object> saved_solid(const Document& doc, ObjectId o) {
  const std::shared_ptr<const Object> now = doc.object_ptr(o);
  const auto* r = doc.stores().objects.get(o);
  if (r == nullptr || r->deleted || !r->in_world()) return now;
  // Closing every session, innermost first, returns a world object through the first component
  // session, from the innermost, whose parts or creations hold it; a session moves its parts into
  // its definition, so none further out sees them.
  const auto& frames = doc.stores().sessions;
  for (std::size_t i = frames.size(); i-- > 0;) {
    const auto* f = std::get_if<ComponentFrame>(&frames[i]);
    if (f == nullptr) continue;
    const ExplodeSession& s = *f->session;
    bool held = contains(s.objects, o);
    for (const ActionPtr& a : doc.stores().undo_stack.entries_above(s.undo_depth)) {
      if (held) break;
      held = contains(a->created_objects_and_sketches().first, o);
    }
    if (held) return returned_solid(doc, s, o).solid;
  }
  return now;
}

// ---- Scope ---------------------------------------------------------------------------------------

std::optional<std::pair<std::set<ObjectId>, std::set<SketchId>>> explode_session_scope(const Document& doc) {
  const ExplodeSession* s = innermost_session(doc);
  if (!s) return std::nullopt;
  std::pair<std::set<ObjectId>, std::set<SketchId>> out;
  out.first.insert(s->objects.begin(), s->objects.end());
  out.second.insert(s->sketches.begin(), s->sketches.end());
  for (const ActionPtr& a : doc.stores().undo_stack.entries_above(s->undo_depth)) {
    auto [objs, sks] = a->created_objects_and_sketches();
    out.first.insert(objs.begin(), objs.end());
    out.second.insert(sks.begin(), sks.end());
  }
  const auto& fresh = doc.stores().fresh_sketches;
  out.second.insert(fresh.begin(), fresh.end());
  return out;
}

std::optional<std::vector<ObjectId>> explode_session_objects(const Document& doc) {
  auto scope = explode_session_scope(doc);
  if (!scope) return std::nullopt;
  std::vector<ObjectId> out;
  for (ObjectId o : scope->first)
    if (doc.node_live(o)) out.push_back(o);
  return out;
}

std::vector<NodeId> innermost_session_nodes(const Document& doc) {
  if (!in_session(doc)) return {};
  if (in_group_session(doc)) {
    auto scope = group_session_scope(doc);
    ZUV_INVARIANT(scope.has_value(), "the innermost group session has no scope");
    return std::move(*scope);
  }
  const ExplodeSession* s = innermost_session(doc);
  ZUV_INVARIANT(s != nullptr, "a component frame without its session");
  ZUV_INVARIANT(s->undo_depth <= doc.stores().undo_stack.size(),
                "a component session opened above the undo stack's top");
  auto objects = explode_session_objects(doc);
  ZUV_INVARIANT(objects.has_value(), "the innermost component session has no scope");
  std::vector<NodeId> out;
  for (ObjectId o : *objects) out.emplace_back(o);
  for (GroupId g : s->groups) out.emplace_back(g);
  for (InstanceId i : s->nested) out.emplace_back(i);
  // Objects made since the session opened are already among its objects.
  for (const ActionPtr& a : doc.stores().undo_stack.entries_above(s->undo_depth))
    for (const NodeId& n : a->created_nodes())
      if (!std::holds_alternative<ObjectId>(n)) out.push_back(n);
  return out;
}

// ---- Opening -------------------------------------------------------------------------------------

ExplodeSession bake_explode_session(Document& doc, InstanceId instance, ComponentId def, const Transform& pose,
                                    const std::vector<ObjectId>& objs, const std::vector<SketchId>& sks,
                                    const std::vector<InstanceId>& placements, const std::vector<GroupId>& grps,
                                    const std::vector<InstanceId>& nested) {
  DocumentStores& st = DocumentEdit::of(doc);
  ExplodeSession s;
  s.instance = instance;
  s.definition = def;
  s.pose = pose;
  auto inverse = pose.inverse();
  ZUV_INVARIANT(inverse.has_value(), kInvertible);
  s.inverse = *inverse;
  for (ObjectId o : objs) {
    if (!doc.node_live(o)) continue;
    s.object_snapshots[o] = doc.object_ptr(o);
    move_object(doc, o, pose);
    set_owner(doc, o, std::nullopt);
  }
  for (SketchId k : sks) {
    if (st.consumed_sketches.contains(k)) continue;
    s.sketch_snapshots[k] = doc.sketch_ptr(k);
    move_sketch(doc, k, pose);
    st.def_sketches.erase(k);
  }
  for (GroupId g : grps)
    if (doc.node_live(g)) st.groups.at_mut(g).owner.reset();
  for (InstanceId i : nested) {
    if (!doc.node_live(i)) continue;
    InstanceRecord& r = st.instances.at_mut(i);
    s.nested_poses[i] = r.pose;
    r.pose = r.pose.then(pose);
    r.owner.reset();
  }
  for (InstanceId p : placements) st.instances.at_mut(p).deleted = true;
  s.objects = objs;
  s.sketches = sks;
  s.placements = placements;
  s.groups = grps;
  s.nested = nested;
  return s;
}

std::expected<DocChange, DocumentError> open_explode_session(Document& doc, InstanceId instance) {
  const DocumentStores& st = doc.stores();
  if (!st.sessions.empty() && std::holds_alternative<ComponentFrame>(st.sessions.back()))
    if (auto gate = explode_scope_node(doc, instance); !gate) return std::unexpected(gate.error());
  const auto* ir = st.instances.get(instance);
  if (!ir || ir->deleted || ir->owner) return std::unexpected(DocErrorKind::UnknownInstance);
  const ComponentId def = ir->def;
  if (contains(defs_on_loan(doc), def)) return std::unexpected(DocErrorKind::ExplodeSessionOpen);
  const auto* dr = st.components.get(def);
  if (!dr || dr->deleted) return std::unexpected(DocErrorKind::UnknownInstance);
  const Transform pose = ir->pose;
  if (!pose.similarity_scale() || !(pose.determinant() > 0.0))
    return std::unexpected(DocErrorKind::ExplodeSessionPoseUnsupported);
  const std::vector<InstanceId> all = instances_of(doc, def);
  for (InstanceId i : all)
    if (st.instances.at(i).parent) return std::unexpected(DocErrorKind::ExplodeSessionGroupedInstance);

  // One walk of the member tree, depth first in member order, over live nodes.
  std::vector<ObjectId> objs;
  std::vector<GroupId> grps;
  std::vector<InstanceId> nested;
  std::vector<NodeId> stack(dr->members.rbegin(), dr->members.rend());
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    if (!doc.node_live(n)) continue;
    if (const auto* o = std::get_if<ObjectId>(&n))
      objs.push_back(*o);
    else if (const auto* g = std::get_if<GroupId>(&n)) {
      grps.push_back(*g);
      const auto& m = st.groups.at(*g).members;
      stack.insert(stack.end(), m.rbegin(), m.rend());
    } else {
      nested.push_back(std::get<InstanceId>(n));
    }
  }
  std::vector<SketchId> sks;
  for (const auto& [k, owner] : st.def_sketches)
    if (owner == def && !st.consumed_sketches.contains(k)) sks.push_back(k);
  std::vector<InstanceId> placements;
  for (InstanceId i : all)
    if (!st.instances.at(i).owner) placements.push_back(i);

  DocChange change;
  change.objects = objs;
  change.sketches = sks;
  change.groups = grps;
  change.instances = nested;
  for (InstanceId i : placing_instances(doc, def)) change.instances.push_back(i);
  change.components.push_back(def);

  ExplodeSession s = bake_explode_session(doc, instance, def, pose, objs, sks, placements, grps, nested);
  action::OpenedExplodeSession rec;
  rec.objects = s.objects;
  rec.sketches = s.sketches;
  rec.placements = s.placements;
  rec.object_snapshots.assign(s.object_snapshots.begin(), s.object_snapshots.end());
  rec.sketch_snapshots.assign(s.sketch_snapshots.begin(), s.sketch_snapshots.end());
  rec.groups = s.groups;
  for (InstanceId i : s.nested)
    if (const auto it = s.nested_poses.find(i); it != s.nested_poses.end())
      rec.instance_poses.emplace_back(i, it->second);
  rec.instance = instance;
  rec.definition = def;
  rec.pose = pose;
  doc.record(DocAction{std::move(rec)});
  s.undo_depth = doc.stores().undo_stack.size();
  DocumentEdit::of(doc).sessions.push_back(ComponentFrame{std::make_shared<const ExplodeSession>(std::move(s))});
  return change;
}

// ---- Closing -------------------------------------------------------------------------------------

std::expected<void, DocumentError> refuse_session_exit_growth(const Document& doc) {
  const ExplodeSession* s = innermost_session(doc);
  ZUV_INVARIANT(s != nullptr, "the exit budget is asked with no component session innermost");
  const SessionScan scan = scan_since(doc, s->undo_depth);
  DefCountMemo memo;
  std::uint64_t added = explode_session_objects(doc)->size();
  // The world total already renders the nested and new instances while the session is open:
  // they are counted once, as parts of the definition.
  std::uint64_t counted = 0;
  auto take = [&](InstanceId i) {
    const auto* r = doc.stores().instances.get(i);
    if (!r || r->deleted) return;
    const std::uint64_t c = def_placement_count_memo(doc, r->def, memo);
    added = std::min(added + c, kPartCountCap);
    if (!r->owner) counted += c;
  };
  for (InstanceId i : s->nested) take(i);
  for (InstanceId i : scan.created_instances)
    if (!contains(s->nested, i)) take(i);
  const std::uint64_t m = session_fold_multiplier(doc);
  if (added != 0 && m > kMaxExpandedParts / added) return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
  const std::uint64_t total = expanded_total(doc);
  const std::uint64_t rest = total >= kPartCountCap ? total : total - std::min(total, counted);
  if (rest + added * m > kMaxExpandedParts) return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
  return {};
}

namespace {

// The session's own parts go back into the definition: an object or sketch the session did not
// touch takes its opening snapshot back, as does a touched object whose shape is unchanged (with
// its paint); any other moves back through the inverse pose and is listed in `rec`; a nested
// instance still where the open put it takes its stored pose back.
void return_session_parts(Document& doc, DocumentStores& st, const ExplodeSession& s, const SessionScan& scan,
                          action::ClosedExplodeSession& rec) {
  const ComponentId def = s.definition;
  for (ObjectId o : s.objects) {
    if (!doc.node_live(o)) continue;
    const auto snap = s.object_snapshots.find(o);
    if (!scan.touched_objects.contains(o) && snap != s.object_snapshots.end()) {
      doc.set_object(o, snap->second);
    } else {
      ReturnedSolid back = returned_solid(doc, s, o);
      doc.set_object(o, std::move(back.solid));
      if (back.remapped) rec.objects_remapped.push_back(o);
    }
    set_owner(doc, o, def);
  }
  for (GroupId g : s.groups)
    if (doc.node_live(g)) st.groups.at_mut(g).owner = def;
  for (InstanceId i : s.nested) {
    if (!doc.node_live(i)) continue;
    InstanceRecord& r = st.instances.at_mut(i);
    const auto stored = s.nested_poses.find(i);
    if (stored != s.nested_poses.end() && r.pose.to_array() == stored->second.then(s.pose).to_array())
      r.pose = stored->second;
    else
      r.pose = r.pose.then(s.inverse);
    r.owner = def;
  }
}

// The definition's members after the session, from `before`: members deleted in the session
// leave. A group of the definition exploded in the session leaves too, and its members that
// stand at the top now take its place, so the parts it held stay in the definition.
std::vector<NodeId> kept_members(const Document& doc, const DocumentStores& st, const ExplodeSession& s,
                                 const std::vector<NodeId>& before) {
  std::vector<NodeId> kept;
  auto listed = [&](const NodeId& n) {
    return std::visit(
        [&](auto id) {
          using K = decltype(id);
          if constexpr (std::is_same_v<K, ObjectId>)
            return contains(s.objects, id);
          else if constexpr (std::is_same_v<K, GroupId>)
            return contains(s.groups, id);
          else
            return contains(s.nested, id);
        },
        n);
  };
  auto top_level = [&](const NodeId& n) { return doc.node_live(n) && !doc.node_parent(n); };
  std::vector<NodeId> pending(before.rbegin(), before.rend());
  while (!pending.empty()) {
    const NodeId n = pending.back();
    pending.pop_back();
    if (contains(kept, n)) continue;
    if (!listed(n) || doc.node_live(n)) {
      kept.push_back(n);
      continue;
    }
    if (const auto* g = std::get_if<GroupId>(&n)) {
      const auto& m = st.groups.at(*g).members;
      for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (listed(*it) && top_level(*it)) pending.push_back(*it);
    }
  }
  return kept;
}

// The session's sketches go back as its objects do (snapshot or inverse pose).
void return_session_sketches(Document& doc, DocumentStores& st, const ExplodeSession& s, const SessionScan& scan) {
  for (SketchId k : s.sketches) {
    if (st.consumed_sketches.contains(k)) continue;
    const auto snap = s.sketch_snapshots.find(k);
    if (!scan.touched_sketches.contains(k) && snap != s.sketch_snapshots.end())
      doc.set_sketch(k, snap->second);
    else
      move_sketch(doc, k, s.inverse);
    st.def_sketches[k] = s.definition;
  }
}

// What the session created joins the definition through the inverse pose; the top-level ones
// become members. Each joiner is listed in `rec`, in creation order per kind.
void adopt_created_parts(Document& doc, DocumentStores& st, const ExplodeSession& s, const SessionScan& scan,
                         std::vector<NodeId>& members, action::ClosedExplodeSession& rec) {
  const ComponentId def = s.definition;
  for (ObjectId o : scan.created_objects) {
    const auto* r = st.objects.get(o);
    if (!r || r->deleted || !r->in_world() || contains(s.objects, o)) continue;
    doc.set_object(o, returned_solid(doc, s, o).solid);
    set_owner(doc, o, def);
    if (!st.objects.at(o).parent()) members.emplace_back(o);
    rec.objects_added.push_back(o);
  }
  for (SketchId k : scan.created_sketches) {
    if (st.consumed_sketches.contains(k) || st.def_sketches.contains(k) || !st.sketches.contains(k)) continue;
    move_sketch(doc, k, s.inverse);
    st.def_sketches[k] = def;
    rec.sketches_added.push_back(k);
  }
  for (GroupId g : scan.created_groups) {
    auto* r = st.groups.get_mut(g);
    if (!r || r->deleted || r->owner) continue;
    r->owner = def;
    if (!r->parent) members.emplace_back(g);
    rec.groups_added.push_back(g);
  }
  for (InstanceId i : scan.created_instances) {
    auto* r = st.instances.get_mut(i);
    if (!r || r->deleted || r->owner || contains(s.nested, i)) continue;
    r->pose = r->pose.then(s.inverse);
    r->owner = def;
    if (!r->parent) members.emplace_back(i);
    rec.instances_added.push_back(i);
  }
}

// A definition left with members has its placements back; one left with none is deleted.
void settle_definition(DocumentStores& st, const ExplodeSession& s, const std::vector<NodeId>& members,
                       action::ClosedExplodeSession& rec) {
  rec.definition_deleted = members.empty();
  if (!rec.definition_deleted) {
    for (InstanceId p : s.placements)
      if (auto* r = st.instances.get_mut(p)) r->deleted = false;
  } else {
    st.components.at_mut(s.definition).deleted = true;
  }
}

// Everything the close touched: the session's parts, then what joined, the placements and every
// instance placing the definition, and the definition.
DocChange closing_change(const Document& doc, const ExplodeSession& s, const action::ClosedExplodeSession& rec) {
  DocChange change;
  change.objects = s.objects;
  change.objects.insert(change.objects.end(), rec.objects_added.begin(), rec.objects_added.end());
  change.sketches = s.sketches;
  change.sketches.insert(change.sketches.end(), rec.sketches_added.begin(), rec.sketches_added.end());
  change.groups = s.groups;
  change.groups.insert(change.groups.end(), rec.groups_added.begin(), rec.groups_added.end());
  change.instances = s.nested;
  change.instances.insert(change.instances.end(), rec.instances_added.begin(), rec.instances_added.end());
  change.instances.insert(change.instances.end(), s.placements.begin(), s.placements.end());
  for (InstanceId i : placing_instances(doc, s.definition)) change.instances.push_back(i);
  change.components.push_back(s.definition);
  return change;
}

// The session as it was opened, for undoing the close: its parts, the nested instances' poses
// (as stored at the open, else as they stand), and where it sat.
void record_session(const DocumentStores& st, const ExplodeSession& s, action::ClosedExplodeSession& rec) {
  rec.objects = s.objects;
  rec.sketches = s.sketches;
  rec.placements = s.placements;
  rec.groups = s.groups;
  for (InstanceId i : s.nested) {
    const auto stored = s.nested_poses.find(i);
    rec.instance_poses.emplace_back(i, stored != s.nested_poses.end() ? stored->second : st.instances.at(i).pose);
  }
  rec.instance = s.instance;
  rec.definition = s.definition;
  rec.pose = s.pose;
  rec.depth = s.undo_depth;
}

}  // namespace

std::pair<DocChange, DocAction> exit_explode_session(Document& doc) {
  DocumentStores& st = DocumentEdit::of(doc);
  ZUV_INVARIANT(innermost_session(doc) != nullptr,
                "exit_explode_session called with no component session innermost — caller bug");
  const std::shared_ptr<const ExplodeSession> held = std::get<ComponentFrame>(st.sessions.back()).session;
  const ExplodeSession& s = *held;
  st.sessions.pop_back();
  const ComponentId def = s.definition;
  const SessionScan scan = scan_since(doc, s.undo_depth);
  ZUV_INVARIANT(st.components.contains(def), "the edited definition does not resolve");
  action::ClosedExplodeSession rec;
  rec.members_before = st.components.at(def).members;

  return_session_parts(doc, st, s, scan, rec);
  st.components.at_mut(def).members = kept_members(doc, st, s, rec.members_before);
  std::vector<NodeId>& members = st.components.at_mut(def).members;
  return_session_sketches(doc, st, s, scan);
  adopt_created_parts(doc, st, s, scan, members, rec);
  settle_definition(st, s, members, rec);
  DocChange change = closing_change(doc, s, rec);
  record_session(st, s, rec);
  return {std::move(change), DocAction{std::move(rec)}};
}

// ---- Undo and redo -------------------------------------------------------------------------------

namespace {

// Undo folds the parts back into the definition from the opening snapshots; redo moves them out
// again through the recorded pose.
DocChange step_opened_session(Document& d, const action::OpenedExplodeSession& x, Direction dir) {
  DocumentStores& st = DocumentEdit::of(d);
  std::vector<InstanceId> nested;
  for (const auto& p : x.instance_poses) nested.push_back(p.first);
  DocChange c;
  if (dir == Direction::Redo) {
    ExplodeSession s = bake_explode_session(d, x.instance, x.definition, x.pose, x.objects, x.sketches, x.placements,
                                            x.groups, nested);
    s.undo_depth = st.undo_stack.size() + 1;
    c.objects = s.objects;
    c.sketches = s.sketches;
    c.groups = s.groups;
    c.instances = s.placements;
    c.instances.insert(c.instances.end(), s.nested.begin(), s.nested.end());
    c.components.push_back(x.definition);
    st.sessions.push_back(ComponentFrame{std::make_shared<const ExplodeSession>(std::move(s))});
    return c;
  }
  for (const auto& [o, snap] : x.object_snapshots) {
    d.set_object(o, snap);
    set_owner(d, o, x.definition);
  }
  for (const auto& [k, snap] : x.sketch_snapshots) {
    d.set_sketch(k, snap);
    st.def_sketches[k] = x.definition;
  }
  for (GroupId g : x.groups) st.groups.at_mut(g).owner = x.definition;
  for (const auto& [i, pose] : x.instance_poses) {
    InstanceRecord& r = st.instances.at_mut(i);
    r.pose = pose;
    r.owner = x.definition;
  }
  for (InstanceId p : x.placements) st.instances.at_mut(p).deleted = false;
  if (innermost_session(d)) st.sessions.pop_back();
  c.objects = x.objects;
  c.sketches = x.sketches;
  c.groups = x.groups;
  c.instances = x.placements;
  c.instances.insert(c.instances.end(), nested.begin(), nested.end());
  c.components.push_back(x.definition);
  return c;
}

// Redo closes the session again as the command did; undo opens it again as it was at closing.
DocChange step_closed_session(Document& d, const action::ClosedExplodeSession& x, Direction dir) {
  if (dir == Direction::Redo) {
    ZUV_INVARIANT(innermost_session(d) != nullptr,
                  "redo of a component-session close finds no component session innermost");
    return exit_explode_session(d).first;
  }
  DocumentStores& st = DocumentEdit::of(d);
  if (x.definition_deleted) st.components.at_mut(x.definition).deleted = false;
  std::map<ObjectId, ExplodeSession::CarriedOut> carried;
  for (ObjectId o : x.objects_added) {
    auto& c = carried[o];
    c.returned = d.object_ptr(o);
    move_object(d, o, x.pose);
    c.world = d.object_ptr(o);
    set_owner(d, o, std::nullopt);
  }
  for (SketchId k : x.sketches_added) {
    move_sketch(d, k, x.pose);
    st.def_sketches.erase(k);
  }
  for (GroupId g : x.groups_added) st.groups.at_mut(g).owner.reset();
  for (InstanceId i : x.instances_added) {
    InstanceRecord& r = st.instances.at_mut(i);
    r.pose = r.pose.then(x.pose);
    r.owner.reset();
  }
  st.components.at_mut(x.definition).members = x.members_before;
  std::vector<InstanceId> nested;
  for (const auto& p : x.instance_poses) nested.push_back(p.first);
  ExplodeSession s =
      bake_explode_session(d, x.instance, x.definition, x.pose, x.objects, x.sketches, x.placements, x.groups, nested);
  s.undo_depth = x.depth;
  for (const auto& [o, returned] : s.object_snapshots) carried[o] = {returned, d.object_ptr(o)};
  s.carried_out = std::move(carried);
  // The snapshots taken when the session first opened, from its opening record below.
  if (x.depth >= 1) {
    const ActionPtr opened = st.undo_stack.at_depth(x.depth);
    if (const auto* o = opened ? opened->get_if<action::OpenedExplodeSession>() : nullptr) {
      s.object_snapshots = {o->object_snapshots.begin(), o->object_snapshots.end()};
      s.sketch_snapshots = {o->sketch_snapshots.begin(), o->sketch_snapshots.end()};
      s.nested_poses = {o->instance_poses.begin(), o->instance_poses.end()};
    }
  }
  DocChange c;
  c.objects = s.objects;
  c.objects.insert(c.objects.end(), x.objects_added.begin(), x.objects_added.end());
  c.sketches = s.sketches;
  c.sketches.insert(c.sketches.end(), x.sketches_added.begin(), x.sketches_added.end());
  c.groups = s.groups;
  c.groups.insert(c.groups.end(), x.groups_added.begin(), x.groups_added.end());
  c.instances = s.placements;
  c.instances.insert(c.instances.end(), nested.begin(), nested.end());
  c.instances.insert(c.instances.end(), x.instances_added.begin(), x.instances_added.end());
  for (InstanceId i : placing_instances(d, x.definition)) c.instances.push_back(i);
  c.components.push_back(x.definition);
  st.sessions.push_back(ComponentFrame{std::make_shared<const ExplodeSession>(std::move(s))});
  return c;
}

}  // namespace

std::optional<DocChange> step_session_record(Document& doc, const DocAction& a, Direction dir) {
  if (const auto* x = a.get_if<action::OpenedExplodeSession>()) return step_opened_session(doc, *x, dir);
  if (const auto* x = a.get_if<action::ClosedExplodeSession>()) return step_closed_session(doc, *x, dir);
  return std::nullopt;
}

}  // namespace zuv::kernel
