// Group editing sessions and the scope gates every edit asks while a session is open.
//
// Entering a group surfaces it: its members become top-level world nodes and the group is flagged
// deleted, so every ordinary edit works on them as on any top-level node. Leaving puts the
// surviving members, and the top-level nodes made meanwhile, back into the group. The scope of a
// group session is therefore read from the undo records pushed since it opened: the work of a gate
// grows with the session's own edits, never with the document or the history below the session.
#include "kernel/document/sessions.hpp"

#include <algorithm>

#include "kernel/base/append_once.hpp"
#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

namespace {

// The member lists of the groups exploded by `a`, compound records looked through.
void exploded_members(const Document& d, const DocAction& a, std::vector<NodeId>& out) {
  if (const auto* c = a.get_if<action::Compound>()) {
    for (const auto& inner : c->actions) exploded_members(d, *inner, out);
  } else if (const auto* p = a.get_if<action::PlaceTextCompound>()) {
    for (const auto& inner : p->actions) exploded_members(d, *inner, out);
  } else if (const auto* x = a.get_if<action::ExplodedGroup>()) {
    for (const NodeId& m : d.stores().groups.at(x->group).members) append_once(out, m);
  }
}

// The innermost component session; null under a group frame or with no frame.
const ExplodeSession* innermost_component(const Document& d) {
  if (d.stores().sessions.empty()) return nullptr;
  const auto* f = std::get_if<ComponentFrame>(&d.stores().sessions.back());
  return f ? f->session.get() : nullptr;
}

// Whether a node was created by a record pushed since `depth`.
bool created_since(const Document& d, std::size_t depth, const NodeId& n) {
  for (const ActionPtr& a : d.stores().undo_stack.entries_above(depth)) {
    const auto made = a->created_nodes();
    if (std::find(made.begin(), made.end(), n) != made.end()) return true;
  }
  return false;
}

}  // namespace

const CowList<SessionFrame>& open_sessions(const Document& doc) { return doc.stores().sessions; }

bool in_session(const Document& doc) { return !doc.stores().sessions.empty(); }

bool in_group_session(const Document& doc) {
  const auto& sessions = doc.stores().sessions;
  return !sessions.empty() && std::holds_alternative<GroupFrame>(sessions.back());
}

std::vector<NodeId> nodes_surfaced_since(const Document& doc, std::size_t depth) {
  const ActionStack& undo_stack = doc.stores().undo_stack;
  ZUV_INVARIANT(depth <= undo_stack.size(), "session undo depth lies beyond the undo stack");
  std::vector<NodeId> out;
  for (const ActionPtr& a : undo_stack.entries_above(depth)) {
    for (const NodeId& n : a->created_nodes()) append_once(out, n);
    exploded_members(doc, *a, out);
  }
  return out;
}

std::optional<std::vector<NodeId>> group_session_scope(const Document& doc) {
  if (!in_group_session(doc)) return std::nullopt;
  const auto& frame = std::get<GroupFrame>(doc.stores().sessions.back());
  std::vector<NodeId> scope = frame.members;
  for (const NodeId& n : nodes_surfaced_since(doc, frame.undo_depth)) append_once(scope, n);
  return scope;
}

bool node_in_group_scope(const Document& doc, const std::vector<NodeId>& scope, const NodeId& node) {
  NodeId at = node;
  // Parent links form a tree; the step bound only keeps a corrupted document from hanging here.
  for (std::size_t steps = 0; steps <= doc.stores().groups.size() + 1; ++steps) {
    if (std::find(scope.begin(), scope.end(), at) != scope.end()) return true;
    const auto parent = doc.node_parent(at);
    if (!parent) return false;
    at = *parent;
  }
  return false;
}

// ---- Scope gates -------------------------------------------------------------------------------

std::expected<void, DocumentError> explode_scope_node(const Document& doc, const NodeId& node) {
  if (!in_session(doc)) return {};
  if (in_group_session(doc)) {
    if (node_in_group_scope(doc, *group_session_scope(doc), node)) return {};
    return std::unexpected(DocErrorKind::ExplodeSessionScope);
  }
  if (const auto* o = std::get_if<ObjectId>(&node)) return explode_scope_object(doc, *o);
  const ExplodeSession* s = innermost_component(doc);
  if (!s) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  bool listed = false;
  if (const auto* g = std::get_if<GroupId>(&node))
    listed = std::find(s->groups.begin(), s->groups.end(), *g) != s->groups.end();
  else {
    const InstanceId i = std::get<InstanceId>(node);
    listed = std::find(s->nested.begin(), s->nested.end(), i) != s->nested.end();
  }
  if (listed || created_since(doc, s->undo_depth, node)) return {};
  return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> explode_scope_object(const Document& doc, ObjectId object) {
  if (!in_session(doc)) return {};
  if (in_group_session(doc)) return explode_scope_node(doc, NodeId{object});
  const auto scope = explode_session_scope(doc);
  if (scope && scope->first.contains(object)) return {};
  return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> explode_scope_sketch(const Document& doc, SketchId sketch) {
  // Group sessions do not restrict sketches: groups hold no sketches, and a solid drawn at the
  // top level during the session joins the group when it closes.
  if (!in_session(doc) || in_group_session(doc)) return {};
  const auto scope = explode_session_scope(doc);
  if (scope && scope->second.contains(sketch)) return {};
  return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> refuse_during_component_session(const Document& doc) {
  for (const SessionFrame& f : doc.stores().sessions)
    if (std::holds_alternative<ComponentFrame>(f)) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  return {};
}

// ---- Entering and leaving ----------------------------------------------------------------------

std::expected<DocChange, DocumentError> enter_group(Document& doc, GroupId group) {
  if (auto gate = explode_scope_node(doc, group); !gate) return std::unexpected(gate.error());
  const GroupRecord* r = doc.stores().groups.get(group);
  if (!r || r->deleted || r->owner) return std::unexpected(DocErrorKind::UnknownGroup);
  if (r->parent) return std::unexpected(DocErrorKind::ExplodeSessionNestedGroup);

  std::vector<NodeId> members = r->members;
  for (const NodeId& m : members) doc.set_node_parent(m, std::nullopt);
  DocumentEdit::of(doc).groups.at_mut(group).deleted = true;
  auto reanchors = reevaluate_liveness_recorded(doc, {NodeId{group}});
  DocChange change = group_change(group, std::nullopt, members);
  doc.record(DocAction{action::OpenedGroupSession{members, group, std::move(reanchors)}});
  DocumentEdit::of(doc).sessions.push_back(GroupFrame{std::move(members), group, doc.stores().undo_stack.size()});
  return change;
}

std::pair<DocChange, DocAction> exit_group_session(Document& doc) {
  ZUV_INVARIANT(in_group_session(doc), "exit_group_session called with no group session innermost — caller bug");
  DocumentStores& s = DocumentEdit::of(doc);
  const GroupFrame frame = std::get<GroupFrame>(s.sessions.back());
  s.sessions.pop_back();
  const std::vector<NodeId> surfaced = nodes_surfaced_since(doc, frame.undo_depth);
  std::vector<NodeId> before = s.groups.at(frame.group).members;

  std::vector<NodeId> after;
  for (const NodeId& m : frame.members)
    if (doc.node_is_top_level_world(m)) append_once(after, m);
  for (const NodeId& n : surfaced)
    if (doc.node_is_top_level_world(n)) append_once(after, n);
  for (const NodeId& m : after) doc.set_node_parent(m, frame.group);
  s.groups.at_mut(frame.group).members = after;

  std::vector<AnnotationReanchor> reanchors;
  if (!after.empty()) {
    s.groups.at_mut(frame.group).deleted = false;
    reanchors = reevaluate_liveness_recorded(doc, {NodeId{frame.group}});
  }
  DocChange change = group_change(frame.group, std::nullopt, after);
  return {std::move(change),
          DocAction{action::ClosedGroupSession{std::move(before), std::move(after), std::move(reanchors), frame.group,
                                               frame.undo_depth}}};
}

std::expected<DocChange, DocumentError> exit_session(Document& doc) {
  if (!in_session(doc)) return std::unexpected(DocErrorKind::ExplodeSessionNotOpen);
  if (!in_group_session(doc)) {
    ZUV_INVARIANT(innermost_component(doc) != nullptr, "a component frame without its session");
    if (auto budget = refuse_session_exit_growth(doc); !budget) return std::unexpected(budget.error());
    auto [change, closed] = exit_explode_session(doc);
    doc.record(std::move(closed));
    return change;
  }
  auto [change, closed] = exit_group_session(doc);
  doc.record(std::move(closed));
  return change;
}

Document session_closed(const Document& doc) {
  if (!in_session(doc)) return doc;
  // Closing records nothing; the kept part counts see the sessions go and count afresh.
  Document copy = doc;
  while (in_session(copy)) {
    if (in_group_session(copy))
      (void)exit_group_session(copy);
    else if (innermost_component(copy))
      (void)exit_explode_session(copy);
    else
      DocumentEdit::of(copy).sessions.pop_back();  // a frame without its state closes nothing
  }
  return copy;
}

}  // namespace zuv::kernel
