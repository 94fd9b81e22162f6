// Group editing sessions and the scope gates every edit asks while a session is open.
//
// Entering a group surfaces it: its members become top-level world nodes and the group is flagged
// deleted, so every ordinary edit works on them as on any top-level node. Leaving puts the
// surviving members, and the top-level nodes made meanwhile, back into the group. The scope of a
// group session is therefore read from the undo records pushed since it opened: the work of a gate
// grows with the session's own edits, never with the document or the history below the session.
#include <algorithm>

#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"

namespace zuv::kernel {

namespace {

void push_once(std::vector<NodeId>& out, const NodeId& n) {
  if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
}

// The member lists of the groups exploded by `a`, compound records looked through.
void exploded_members(const Document& d, const DocAction& a, std::vector<NodeId>& out) {
  if (const auto* c = a.get_if<action::Compound>()) {
    for (const auto& inner : c->actions) exploded_members(d, *inner, out);
  } else if (const auto* p = a.get_if<action::PlaceTextCompound>()) {
    for (const auto& inner : p->actions) exploded_members(d, *inner, out);
  } else if (const auto* x = a.get_if<action::ExplodedGroup>()) {
    for (const NodeId& m : d.stores().groups.at(x->group).members) push_once(out, m);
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

bool Document::in_group_session() const {
  return !sessions.empty() && std::holds_alternative<GroupFrame>(sessions.back());
}

std::vector<NodeId> Document::nodes_surfaced_since(std::size_t depth) const {
  ZUV_INVARIANT(depth <= undo_stack.size(), "session undo depth lies beyond the undo stack");
  std::vector<NodeId> out;
  for (const ActionPtr& a : undo_stack.entries_above(depth)) {
    for (const NodeId& n : a->created_nodes()) push_once(out, n);
    exploded_members(*this, *a, out);
  }
  return out;
}

std::optional<std::vector<NodeId>> Document::group_session_scope() const {
  if (!in_group_session()) return std::nullopt;
  const auto& frame = std::get<GroupFrame>(sessions.back());
  std::vector<NodeId> scope = frame.members;
  for (const NodeId& n : nodes_surfaced_since(frame.undo_depth)) push_once(scope, n);
  return scope;
}

bool Document::node_in_group_scope(const std::vector<NodeId>& scope, const NodeId& node) const {
  NodeId at = node;
  // Parent links form a tree; the step bound only keeps a corrupted document from hanging here.
  for (std::size_t steps = 0; steps <= groups.size() + 1; ++steps) {
    if (std::find(scope.begin(), scope.end(), at) != scope.end()) return true;
    const auto parent = node_parent(at);
    if (!parent) return false;
    at = *parent;
  }
  return false;
}

// ---- Scope gates -------------------------------------------------------------------------------

std::expected<void, DocumentError> Document::explode_scope_node(const NodeId& node) const {
  if (sessions.empty()) return {};
  if (in_group_session()) {
    if (node_in_group_scope(*group_session_scope(), node)) return {};
    return std::unexpected(DocErrorKind::ExplodeSessionScope);
  }
  if (const auto* o = std::get_if<ObjectId>(&node)) return explode_scope_object(*o);
  const ExplodeSession* s = innermost_component(*this);
  if (!s) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  bool listed = false;
  if (const auto* g = std::get_if<GroupId>(&node))
    listed = std::find(s->groups.begin(), s->groups.end(), *g) != s->groups.end();
  else {
    const InstanceId i = std::get<InstanceId>(node);
    listed = std::find(s->nested.begin(), s->nested.end(), i) != s->nested.end();
  }
  if (listed || created_since(*this, s->undo_depth, node)) return {};
  return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> Document::explode_scope_object(ObjectId object) const {
  if (sessions.empty()) return {};
  if (in_group_session()) return explode_scope_node(NodeId{object});
  const auto scope = explode_session_scope();
  if (scope && scope->first.contains(object)) return {};
  return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> Document::explode_scope_sketch(SketchId sketch) const {
  // Group sessions do not restrict sketches: groups hold no sketches, and a solid drawn at the
  // top level during the session joins the group when it closes.
  if (sessions.empty() || in_group_session()) return {};
  const auto scope = explode_session_scope();
  if (scope && scope->second.contains(sketch)) return {};
  return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> Document::refuse_during_component_session() const {
  for (const SessionFrame& f : sessions)
    if (std::holds_alternative<ComponentFrame>(f)) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  return {};
}

// ---- Entering and leaving ----------------------------------------------------------------------

std::expected<DocChange, DocumentError> Document::enter_group(GroupId group) {
  if (auto gate = explode_scope_node(group); !gate) return std::unexpected(gate.error());
  const GroupRecord* r = groups.get(group);
  if (!r || r->deleted || r->owner) return std::unexpected(DocErrorKind::UnknownGroup);
  if (r->parent) return std::unexpected(DocErrorKind::ExplodeSessionNestedGroup);

  std::vector<NodeId> members = r->members;
  for (const NodeId& m : members) set_node_parent(m, std::nullopt);
  groups.at_mut(group).deleted = true;
  auto reanchors = reevaluate_liveness_recorded(*this, {NodeId{group}});
  DocChange change = group_change(group, std::nullopt, members);
  record(DocAction{action::OpenedGroupSession{members, group, std::move(reanchors)}});
  sessions.emplace_back(GroupFrame{std::move(members), group, undo_stack.size()});
  return change;
}

std::pair<DocChange, DocAction> Document::exit_group_session() {
  ZUV_INVARIANT(in_group_session(), "exit_group_session called with no group session innermost — caller bug");
  const GroupFrame frame = std::get<GroupFrame>(sessions.back());
  sessions.pop_back();
  const std::vector<NodeId> surfaced = nodes_surfaced_since(frame.undo_depth);
  std::vector<NodeId> before = groups.at(frame.group).members;

  std::vector<NodeId> after;
  for (const NodeId& m : frame.members)
    if (node_is_top_level_world(m)) push_once(after, m);
  for (const NodeId& n : surfaced)
    if (node_is_top_level_world(n)) push_once(after, n);
  for (const NodeId& m : after) set_node_parent(m, frame.group);
  groups.at_mut(frame.group).members = after;

  std::vector<AnnotationReanchor> reanchors;
  if (!after.empty()) {
    groups.at_mut(frame.group).deleted = false;
    reanchors = reevaluate_liveness_recorded(*this, {NodeId{frame.group}});
  }
  DocChange change = group_change(frame.group, std::nullopt, after);
  return {std::move(change),
          DocAction{action::ClosedGroupSession{std::move(before), std::move(after), std::move(reanchors), frame.group,
                                               frame.undo_depth}}};
}

std::expected<DocChange, DocumentError> Document::exit_session() {
  if (sessions.empty()) return std::unexpected(DocErrorKind::ExplodeSessionNotOpen);
  if (!in_group_session()) {
    ZUV_INVARIANT(innermost_component(*this) != nullptr, "a component frame without its session");
    if (auto budget = refuse_session_exit_growth(); !budget) return std::unexpected(budget.error());
    auto [change, closed] = exit_explode_session();
    record(std::move(closed));
    return change;
  }
  auto [change, closed] = exit_group_session();
  record(std::move(closed));
  return change;
}

Document Document::session_closed() const {
  if (sessions.empty()) return *this;
  Document copy = *this;
  copy.part_counts_.reset();  // closing records nothing, so the kept counts cannot follow it
  while (!copy.sessions.empty()) {
    if (copy.in_group_session())
      (void)copy.exit_group_session();
    else if (innermost_component(copy))
      (void)copy.exit_explode_session();
    else
      copy.sessions.pop_back();  // a frame without its state closes nothing
  }
  return copy;
}

}  // namespace zuv::kernel
