// Tags: the registry of paths with their hidden flags, the tag lists of nodes, and the edits that
// assign, delete and rename paths together with everything under them.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// The tag registry: every registered path with its hidden flag, in path order.
[[nodiscard]] const CowMap<TagPath, bool>& tag_registry(const Document& doc);
/// The hidden flag of a registered path; none when the path is not registered.
[[nodiscard]] std::optional<bool> tag_hidden(const Document& doc, const TagPath& path);

/// Registers the path with the flag (a new path takes the next sid); an empty path is ignored.
/// Registry state: no undo entry.
void set_tag_hidden(Document& doc, const TagPath& path, bool hidden);
/// The node's tag list; empty when the node fails `node_live`.
[[nodiscard]] std::vector<TagPath> node_tags(const Document& doc, const NodeId& n);
/// Whether any registered path is at or under `path`.
[[nodiscard]] bool tag_registered_under(const Document& doc, const TagPath& path);
/// Whether a registered path, or a tag of a live world node, is at or under `path`.
[[nodiscard]] bool tag_in_use_under(const Document& doc, const TagPath& path);
/// Puts `path` on the node (appended) or takes its first equal entry off. `node_meta` errors
/// for a node that is not live; an assignment that changes nothing records nothing. Records
/// `SetNodeMeta`. Does not register the path.
[[nodiscard]] std::expected<DocChange, DocumentError> assign_tag(Document& doc, const NodeId& n, const TagPath& path,
                                                                 bool remove);
/// Removes every registered path at or under `path` (sid and attributes with it) and every
/// such path from every current node's list. Records `DeletedTag` unless nothing changed.
DocChange delete_tag(Document& doc, const TagPath& path);
/// Moves every known path at or under `old_path` to `new_path` plus its remaining segments,
/// registered paths keeping their flag, sid and attributes. `InvalidTagPath` for an empty path,
/// a blank new segment or a new path under the old one; `DuplicateTag` when a target is a known
/// path outside the moved subtree. Records `RenamedTag` unless nothing moved.
[[nodiscard]] std::expected<DocChange, DocumentError> rename_tag(Document& doc, const TagPath& old_path,
                                                                 const TagPath& new_path);
/// Moves one path's registry entry, sid and attributes to another path (each when present).
void move_tag_identity(Document& doc, const TagPath& from, const TagPath& to);

}  // namespace zuv::kernel
