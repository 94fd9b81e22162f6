// Group editing sessions and the scope gates every edit asks while a session is open.
//
// Entering a group surfaces it: its members become top-level world nodes and the group is flagged
// deleted, so every ordinary edit works on them as on any top-level node. Leaving puts the
// surviving members, and the top-level nodes made meanwhile, back into the group. The scope of a
// group session is therefore read from the undo records pushed since it opened: the work of a gate
// grows with the session's own edits, never with the document or the history below the session.
#include <algorithm>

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
        for (const NodeId& m : d.groups.at(x->group).members) push_once(out, m);
    }
}

// Component sessions arrive with component editing; until then no code opens one, and meeting a
// component frame means the session stack was built by something this build does not know.
[[noreturn]] void component_frame_unsupported() {
    invariant_failed("a component editing session is on the session stack, but this build cannot open one");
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
    if (std::holds_alternative<ComponentFrame>(sessions.back())) component_frame_unsupported();
    if (node_in_group_scope(*group_session_scope(), node)) return {};
    return std::unexpected(DocErrorKind::ExplodeSessionScope);
}

std::expected<void, DocumentError> Document::explode_scope_object(ObjectId object) const {
    return explode_scope_node(NodeId{object});
}

std::expected<void, DocumentError> Document::explode_scope_sketch(SketchId) const {
    // Group sessions do not restrict sketches: groups hold no sketches, and a solid drawn at the
    // top level during the session joins the group when it closes.
    if (sessions.empty() || in_group_session()) return {};
    component_frame_unsupported();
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
    auto reanchors = reevaluate_liveness_recorded({NodeId{group}});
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
        reanchors = reevaluate_liveness_recorded({NodeId{frame.group}});
    }
    DocChange change = group_change(frame.group, std::nullopt, after);
    return {std::move(change), DocAction{action::ClosedGroupSession{std::move(before), std::move(after),
                                                                    std::move(reanchors), frame.group,
                                                                    frame.undo_depth}}};
}

std::expected<DocChange, DocumentError> Document::exit_session() {
    if (sessions.empty()) return std::unexpected(DocErrorKind::ExplodeSessionNotOpen);
    if (!in_group_session()) component_frame_unsupported();
    auto [change, closed] = exit_group_session();
    record(std::move(closed));
    return change;
}

Document Document::session_closed() const {
    if (sessions.empty()) return *this;
    Document copy = *this;
    while (!copy.sessions.empty()) {
        if (!copy.in_group_session()) component_frame_unsupported();
        (void)copy.exit_group_session();
    }
    return copy;
}

}  // namespace zuv::kernel
