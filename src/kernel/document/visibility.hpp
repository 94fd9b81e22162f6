// Hidden state: the user-hidden nodes, the hidden tags, and the leaves they hide. Every picture
// and every raycast applies the same rule.
#pragma once

#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// Whether the node's key is in the user-hidden set of its kind (no liveness test).
[[nodiscard]] bool node_user_hidden(const Document& doc, const NodeId& n);
/// Whether the node, or any group above it, is user-hidden (tags play no part).
[[nodiscard]] bool node_or_ancestor_hidden(const Document& doc, const NodeId& n);
/// The user-hidden nodes: hidden objects, then groups, then instances, each in key order.
[[nodiscard]] std::vector<NodeId> user_hidden_nodes(const Document& doc);
/// Every registered tag path whose hidden flag is set, in registry order.
[[nodiscard]] std::vector<TagPath> hidden_tag_paths(const Document& doc);
/// The leaves hidden by the nodes and tag paths: each node's leaves (a group's members
/// recursively, an instance as a whole), plus the leaves of every world node carrying a path
/// at or under one of the tag paths. Both lists ascending, without repeats.
[[nodiscard]] HiddenLeafIds union_hidden_leaves(const Document& doc, const std::vector<NodeId>& nodes,
                                                const std::vector<TagPath>& tag_paths);
/// The document's own hidden leaves: its live user-hidden nodes and its hidden tags.
[[nodiscard]] HiddenLeafIds own_hidden_leaves(const Document& doc);

/// The sids of the registered tags whose hidden flag is set, in registry order.
[[nodiscard]] std::vector<Sid> hidden_tag_sids(const Document& doc);
/// The sids of the user-hidden nodes that pass `node_live`, in `user_hidden_nodes` order.
[[nodiscard]] std::vector<Sid> hidden_node_sids(const Document& doc);
/// Inserts the node's key into, or removes it from, the hidden set of its kind. No liveness
/// test, no undo entry.
void set_node_user_hidden(Document& doc, const NodeId& n, bool hidden);

}  // namespace zuv::kernel
