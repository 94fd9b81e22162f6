// Solid operations of a document: kernel operations through an object's history, push/pull,
// booleans and slicing, follow-me sweeps, moving and copying selections of nodes, and the reads
// of object records the commands need.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/document/follow_me_path.hpp"
#include "kernel/history/kernel_op.hpp"

namespace zuv::kernel {

struct CreatedNodes;

// ---- Object records (object_ops.cpp) -------------------------------------------------------------

/// The object record when the key resolves (deleted ones and definition members included).
[[nodiscard]] const ObjectRecord* object_record(const Document& doc, ObjectId id);
/// The number of records in the object store; deleted objects stay there for undo, so this bounds
/// the objects a save can write.
[[nodiscard]] std::size_t object_record_count(const Document& doc);
/// Every object not deleted, world or definition member, in ascending slot order.
[[nodiscard]] std::vector<ObjectId> undeleted_object_ids(const Document& doc);

// ---- Kernel operations on objects (object_ops.cpp) -----------------------------------------------

/// One kernel operation on a live world object through its history: `UnknownObject` for a
/// stale, deleted or definition-placed object; the operation's refusal as `Op` (nothing
/// recorded). On success records `AppliedObjectOp` and answers the report with the change.
[[nodiscard]] std::expected<std::pair<KernelOpReport, DocChange>, DocumentError> apply_object_op(Document& doc,
                                                                                                 ObjectId o,
                                                                                                 const KernelOp& op);
/// The same for a direct member object of a definition: `UnknownComponent` for a stale or
/// deleted definition, `UnknownObject` for an object that is not a live direct member.
/// Records `AppliedDefinitionOp`; the change lists the definition and its placing instances.
[[nodiscard]] std::expected<std::pair<KernelOpReport, DocChange>, DocumentError> apply_def_op(Document& doc,
                                                                                              ComponentId def,
                                                                                              ObjectId o,
                                                                                              const KernelOp& op);

// ---- Push/pull (push_pull.cpp) -------------------------------------------------------------------

/// What a document push/pull did: the pieces that replaced the object after a push-through, or
/// the report of the kernel operation applied to the object in place.
using PushPullOutcome = std::variant<std::vector<ObjectId>, KernelOpReport>;

/// Moves a face of an object by the signed `distance` along its outward normal. A push into a
/// watertight solid that reaches its back (`ops::pushes_through`) punches the face's prism out
/// and replaces the object by one new object per closed shell of the result (cavities stay with
/// their outer shell), placed where the object was; records `PushedThroughObject`. For a world
/// object the session scope gate, `UnknownObject` and `GroupedOperand` come first; for an
/// object of a definition `UnknownComponent` and `UnknownObject`; then the kernel's refusal as
/// `Op`. Every other push/pull is a kernel operation on the object itself (a sub-face lift for
/// an imprinted flat sub-face), through `apply_def_op` or `apply_object_op` by placement.
/// Answers the new objects in piece order, or the operation's report, with the change.
[[nodiscard]] std::expected<std::pair<PushPullOutcome, DocChange>, DocumentError> push_pull_face(Document& doc,
                                                                                                 ObjectId object,
                                                                                                 FaceId face,
                                                                                                 double distance);

// ---- Booleans and slicing (booleans.cpp) ---------------------------------------------------------

/// `error`, met by a kernel operation on geometry within `box`, noted far from the origin
/// (`DocumentError::far_from_origin`) when the box reaches where coordinates round by more than
/// the point tolerance (where the kernel works such operations in a frame of their own, at that
/// rounding); unchanged nearer.
[[nodiscard]] DocumentError met_within(DocumentError error, const Aabb3& box);

/// Combines two top-level nodes (objects or groups of objects) by operation `op` (0 union,
/// 1 subtract, 2 intersect). Refusals, in order: the scope gates of a then b, the same node
/// twice (`Boolean` wrapping `DegenerateContact`), the operand checks of a then b,
/// `GroupedOperand`, the wrapped kernel errors. On success the operands' subtrees are flagged
/// deleted, each separate solid of the result becomes a new object (inside a new group named
/// "label(a) sign label(b)" when there are several) and `CombinedNodes` is recorded. Returns
/// the group or the single object. Nothing changes on failure.
[[nodiscard]] std::expected<std::pair<NodeId, DocChange>, DocumentError> boolean_nodes(Document& doc, std::uint8_t op,
                                                                                       const NodeId& a,
                                                                                       const NodeId& b);
/// The leaf objects of an operand: `UnknownObject`/`UnknownGroup`/`UnknownInstance` for a node
/// that is not live, `BooleanOperandHasInstance`, `BooleanOperandEmpty`,
/// `BooleanOperandNotSolid` naming `which`.
[[nodiscard]] std::expected<std::vector<ObjectId>, DocumentError> boolean_operand_leaves(const Document& doc,
                                                                                         const NodeId& node,
                                                                                         Operand which);
/// The union of the leaves' solids, first leaf first (its default material stays). A lone leaf
/// is read where it lies; several are fused into `fused`, which the answer then points to.
[[nodiscard]] std::expected<const Object*, DocumentError> compose_operand_union(const Document& doc,
                                                                                const std::vector<ObjectId>& leaves,
                                                                                std::optional<Object>& fused);
/// Cuts a top-level world object by a plane with unit normal into (positive, negative) new
/// objects and flags it deleted; records `SlicedObject`. Refusals: the scope gate,
/// `UnknownObject`, `GroupedOperand`, `Slice` wrapping the kernel's error.
[[nodiscard]] std::expected<std::pair<ObjectId, ObjectId>, DocumentError> slice_object(Document& doc, ObjectId object,
                                                                                       const Plane& plane);

// ---- Follow-me (follow_me.cpp) -------------------------------------------------------------------

/// The points, closed flag and circles of a follow-me path. Sketch edges: `UnknownSketch` for a
/// sketch that is not live, then `FollowMe` with `EmptyPath`, `UnknownPathEdge`,
/// `PathBranches` or `PathDisconnected`; a chain starts at its lower-id end, a loop at its
/// lowest vertex. Face loops (always closed, no circles): `UnknownObject`, `UnknownFace`,
/// `UnknownInstance`, `Transform` for a mirrored instance.
[[nodiscard]] std::expected<ResolvedFollowMePath, DocumentError> resolve_follow_me_path(const Document& doc,
                                                                                        const FollowMePath& path);
/// The editing-session gate of a follow-me path.
[[nodiscard]] std::expected<void, DocumentError> explode_scope_follow_path(const Document& doc,
                                                                           const FollowMePath& path);
/// Sweeps a sketch region along the path and commits it like an extrusion (`CreatedObject`).
/// Refusals: the scope gates, `UnknownSketch`, `Sketch`, the path's, `FollowMe`.
[[nodiscard]] std::expected<std::pair<ObjectId, DocChange>, DocumentError> follow_me(Document& doc, SketchId s,
                                                                                     SketchRegionId region,
                                                                                     const FollowMePath& path);
/// Sweeps a face of a world object along the path into a new object. Along the loop of
/// another face of the same object the sweep is subtracted from it when they overlap and
/// united with it otherwise; the result replaces the object (the change lists the old id,
/// then the new one). Records `FollowMeSweep`. Refusals: the scope gates, `UnknownObject`,
/// `UnknownFace`, the path's, `FollowMe`, `GroupedOperand`, `Boolean`.
[[nodiscard]] std::expected<std::pair<ObjectId, DocChange>, DocumentError> follow_me_face(Document& doc,
                                                                                          ObjectId object, FaceId face,
                                                                                          const FollowMePath& path);

// ---- Moving and copying selections (transform.cpp) -----------------------------------------------

/// Applies `t` to a selection of world nodes: every leaf object under it is transformed once in
/// place, every leaf instance has its pose followed by `t` (mirrors included), groups move
/// through their members, and annotations anchored to moved nodes follow or detach. Refusals,
/// in order: `Transform` (singular, before anything else), `UnknownObject` / `UnknownGroup` /
/// `UnknownInstance` for a node that is not a live world node, `EmptySelection` when no object
/// or instance lies under the selection, `Transform` (`Reflection`) when an object refuses.
/// Nothing changes on failure. Records `TransformedSelection`; the change lists the moved
/// objects, the groups of the selection with their nested groups, and the moved instances.
[[nodiscard]] std::expected<DocChange, DocumentError> transform_selection(Document& doc,
                                                                          const std::vector<NodeId>& selection,
                                                                          const Transform& t);
/// Places `count` (at least 1) copies of the nodes: copy k of each node, in selection order, is
/// its subtree moved by `t` applied k times, joining the end of the node's parent group. One
/// node copied once checks scope, liveness, then `t`; otherwise scope of every node,
/// `DuplicateMember`, liveness, then `t`. Records `CopiedNode` for one node copied once,
/// `CopiedNodes` otherwise. Returns the new top nodes, copy-major, and the change. A failed
/// copy removes every record it made (with stable ids and attributes).
[[nodiscard]] std::expected<std::pair<std::vector<NodeId>, DocChange>, DocumentError> duplicate_nodes_array(
    Document& doc, const std::vector<NodeId>& nodes, const Transform& t, std::uint32_t count);
/// The change of placing copies: the records made, then each parent group not already listed.
[[nodiscard]] DocChange copies_change(const CreatedNodes& made, const std::vector<std::optional<GroupId>>& parents);
/// Carries every live, attached annotation with an anchor on one of `moved` along by `t` (or
/// detaches it where its geometry cannot follow) and returns the records of what changed.
std::vector<AnnotationReanchor> carry_annotations(Document& doc, const std::set<NodeId>& moved, const Transform& t);

}  // namespace zuv::kernel
