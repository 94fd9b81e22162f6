// Editing sessions of a document and the scope gates every edit asks while one is open.
//
// A group session surfaces a top-level group's members to the top level; a component session
// moves a world instance's definition into the world through the instance's pose. Sessions nest;
// the innermost frame decides what an edit may touch. While a session is open every edit asks
// the gate of what it touches before it changes anything (`explode_scope_node` for nodes,
// `explode_scope_object` for solids, `explode_scope_sketch` for sketches,
// `refuse_during_component_session` for edits that restructure the tree); each passes when no
// session is open and refuses `ExplodeSessionScope`.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

// ---- Reading the session stack -------------------------------------------------------------

/// The open session frames, outermost first.
[[nodiscard]] const CowList<SessionFrame>& open_sessions(const Document& doc);
/// Whether any session is open.
[[nodiscard]] bool in_session(const Document& doc);
/// Whether the innermost frame is a group frame.
[[nodiscard]] bool in_group_session(const Document& doc);
/// The document as saving and export see it: itself when no editing session is open, otherwise
/// a copy with every session exited, innermost first.
[[nodiscard]] Document session_closed(const Document& doc);

// ---- Group sessions --------------------------------------------------------------------------

/// Opens a group session on a top-level world group: its members surface to the top level and
/// the group is flagged deleted. `ExplodeSessionScope`, `UnknownGroup`,
/// `ExplodeSessionNestedGroup`. Records `OpenedGroupSession`, then pushes the frame.
[[nodiscard]] std::expected<DocChange, DocumentError> enter_group(Document& doc, GroupId group);
/// Closes the innermost session and records its action. `ExplodeSessionNotOpen`.
[[nodiscard]] std::expected<DocChange, DocumentError> exit_session(Document& doc);
/// Closes the innermost frame, which must be a group frame (else the program stops); returns
/// the change and the `ClosedGroupSession` action for the caller to record.
std::pair<DocChange, DocAction> exit_group_session(Document& doc);
/// The scope list of the innermost frame when it is a group frame: its members followed by
/// the nodes surfaced since it opened, each once.
[[nodiscard]] std::optional<std::vector<NodeId>> group_session_scope(const Document& doc);
/// Whether `node`, or a group above it, is in `scope`.
[[nodiscard]] bool node_in_group_scope(const Document& doc, const std::vector<NodeId>& scope, const NodeId& node);
/// Nodes created by the undo records from `depth` up, and the members of groups exploded
/// there, each once in first-seen order. A depth beyond the stack stops the program.
[[nodiscard]] std::vector<NodeId> nodes_surfaced_since(const Document& doc, std::size_t depth);

// ---- Scope gates -----------------------------------------------------------------------------

[[nodiscard]] std::expected<void, DocumentError> explode_scope_node(const Document& doc, const NodeId& node);
[[nodiscard]] std::expected<void, DocumentError> explode_scope_object(const Document& doc, ObjectId object);
[[nodiscard]] std::expected<void, DocumentError> explode_scope_sketch(const Document& doc, SketchId sketch);
/// Refuses while any component frame is on the stack, even below a group frame.
[[nodiscard]] std::expected<void, DocumentError> refuse_during_component_session(const Document& doc);

// ---- Component sessions ----------------------------------------------------------------------

/// Opens a world instance's definition for editing in world coordinates. `ExplodeSessionScope`,
/// `UnknownInstance`, `ExplodeSessionOpen`, `ExplodeSessionPoseUnsupported`,
/// `ExplodeSessionGroupedInstance`. Records `OpenedExplodeSession`, then pushes the frame.
[[nodiscard]] std::expected<DocChange, DocumentError> open_explode_session(Document& doc, InstanceId instance);
/// Moves the listed parts into the world by the pose and builds the session (no record).
ExplodeSession bake_explode_session(Document& doc, InstanceId instance, ComponentId def, const Transform& pose,
                                    const std::vector<ObjectId>& objs, const std::vector<SketchId>& sks,
                                    const std::vector<InstanceId>& placements, const std::vector<GroupId>& grps,
                                    const std::vector<InstanceId>& nested);
/// Closes the innermost frame, which must be a component frame (else the program stops), folding
/// the parts back into the definition; returns the change and the `ClosedExplodeSession` record.
std::pair<DocChange, DocAction> exit_explode_session(Document& doc);
/// The budget check of leaving the innermost session, which must be a component session (else
/// the program stops): `ComponentExpansionExceeded` when folding its parts back would pass it.
[[nodiscard]] std::expected<void, DocumentError> refuse_session_exit_growth(const Document& doc);
/// The solid a component session's part goes back to its definition with, and whether it went
/// through the session's inverse pose: a part whose shape is still the one the opening (or an
/// undo of the close) carried out comes back as exactly the solid it came out as, with the
/// materials painted on it since; a reshaped part, or one made in the session, moves back
/// through the inverse pose. Costs a copy and a comparison of that one part.
struct ReturnedSolid {
  std::shared_ptr<const Object> solid;
  bool remapped = false;
};
[[nodiscard]] ReturnedSolid returned_solid(const Document& doc, const ExplodeSession& s, ObjectId o);
/// The solid of `o` as a save writes it, that is with every session closed (`session_closed`):
/// for a part of an open component session, or an object made in one, the solid that closing
/// returns to the definition; otherwise the solid it holds. Reads the records pushed since each
/// open component session began, not the rest of the document.
[[nodiscard]] std::shared_ptr<const Object> saved_solid(const Document& doc, ObjectId o);
/// The innermost component session's object and sketch scope; none under a group frame or none.
[[nodiscard]] std::optional<std::pair<std::set<ObjectId>, std::set<SketchId>>> explode_session_scope(
    const Document& doc);
/// The live objects of that scope, ascending.
[[nodiscard]] std::optional<std::vector<ObjectId>> explode_session_objects(const Document& doc);
/// The nodes that may stand as direct members inside the innermost session, before any
/// filtering: a group session's scope, or a component session's live objects, groups, nested
/// instances and the groups and instances made since it opened. Empty with no session open.
[[nodiscard]] std::vector<NodeId> innermost_session_nodes(const Document& doc);

}  // namespace zuv::kernel
