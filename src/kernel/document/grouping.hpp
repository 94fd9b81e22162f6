// Restructuring the node tree of a document: grouping sibling world nodes, exploding a group,
// deleting a subtree and copying one through a transform.
//
// Each edit checks everything first and changes nothing when it refuses; a recording edit pushes
// exactly one action and clears the redo stack.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// The records a subtree copy created, each list in creation order.
struct CreatedNodes {
  std::vector<ObjectId> objects;
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
};

/// Whether a node's copy takes over the source's user-hidden state.
enum class HiddenState : std::uint8_t { Dropped, Kept };

/// The group record, deleted ones included; null for a stale key.
[[nodiscard]] const GroupRecord* group_record(const Document& doc, GroupId group);

/// The checks grouping and making a component share, in this order: the session scope, no
/// members (refused `empty`), a member listed twice, a member that is not a live world node,
/// members under different parents. Gives the members' common parent.
[[nodiscard]] std::expected<std::optional<GroupId>, DocumentError> sibling_selection(const Document& doc,
                                                                                     const std::vector<NodeId>& members,
                                                                                     DocErrorKind empty);

/// Groups sibling world nodes into a new group that stands where the earliest of them stood in
/// the parent's member list. Refusals, first failing check wins: `ExplodeSessionScope` (a
/// component session anywhere on the stack, or a member outside an innermost group session),
/// `EmptyGroup`, `DuplicateMember`, `UnknownObject` / `UnknownGroup` / `UnknownInstance`,
/// `MixedParents`. Records `GroupedNodes`.
[[nodiscard]] std::expected<GroupId, DocumentError> group_nodes(Document& doc, const std::vector<NodeId>& members);

/// Dissolves a world group: its members take its place in the parent's list, the group is
/// flagged deleted and keeps its member list. `UnknownGroup`, `ExplodeSessionScope` (an
/// innermost group session only). Records `ExplodedGroup`.
[[nodiscard]] std::expected<DocChange, DocumentError> explode_group(Document& doc, GroupId group);

/// Flags a live world node and its live subtree deleted and takes it out of its parent's list.
/// `UnknownObject` / `UnknownGroup` / `UnknownInstance`; no session check. Records `DeletedNode`.
[[nodiscard]] std::expected<DocChange, DocumentError> delete_node(Document& doc, const NodeId& node);

/// Writes the deleted flag of one node record (the key must resolve). No checks, no undo entry.
void set_node_deleted(Document& doc, const NodeId& n, bool deleted);

/// Copies a node's subtree under `parent` through `t`: names, tags and attributes kept, new
/// keys and sids, kernel histories and user-hidden state not carried over. The copies are
/// appended to `created` in creation order. Records nothing (the caller records the copy); a
/// refused object transform returns `Transform` and leaves the records made before it for the
/// caller's transaction to roll back. The source must be live.
[[nodiscard]] std::expected<NodeId, DocumentError> clone_subtree(Document& doc, const NodeId& node,
                                                                 std::optional<GroupId> parent, const Transform& t,
                                                                 CreatedNodes& created);

/// Inserts a copy of a live instance record: the source's name, tags and definition, at `pose`
/// under `parent` inside `owner` (none: the world), the source's attribute dictionaries copied
/// and its user-hidden state carried when `hidden` is `Kept`. Records nothing.
InstanceId copy_instance_record(Document& doc, InstanceId source, const Transform& pose, std::optional<GroupId> parent,
                                std::optional<ComponentId> owner, HiddenState hidden);

}  // namespace zuv::kernel
