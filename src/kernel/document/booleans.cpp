// Booleans and plane slicing of document nodes: operands from node selections, results as new
// records that take the operands' place, one undoable action each.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/document/boolean_error.hpp"
#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/naming.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/geom/local_frame.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/slice.hpp"
#include "kernel/ops/split_solids.hpp"

namespace zuv::kernel {

DocumentError replace::boolean_error(const ops::BooleanError& e) {
  return DocumentError::wrap(DocErrorKind::Boolean, e, "BooleanError");
}

namespace {

using replace::boolean_error;

// The sign between the two labels of a multi-piece result's name.
std::string_view op_symbol(std::uint8_t op) {
  // Any code other than union and subtract gets the intersection sign, so a new operation needs
  // its own case.
  switch (op) {
    case boolean::kUnion: return "\u222A";
    case boolean::kSubtract: return "\u2212";
    default: return "\u2229";
  }
}

DocErrorKind unknown_kind(const NodeId& n) {
  if (std::holds_alternative<ObjectId>(n)) return DocErrorKind::UnknownObject;
  if (std::holds_alternative<GroupId>(n)) return DocErrorKind::UnknownGroup;
  return DocErrorKind::UnknownInstance;
}

}  // namespace

DocumentError met_within(DocumentError error, const Aabb3& box) {
  // The magnitude of the frame around the box is added to the error; when the box yields no frame,
  // the error passes through unchanged.
  if (const std::optional<LocalFrame> frame = LocalFrame::around(box))
    return std::move(error).far_from_origin(frame->magnitude);
  return error;
}

// The order of the checks decides which error a caller sees: a node outside the world first, then
// one that is or contains an instance, then one without objects, then a leaf whose solid is open.
// A group holding both an instance and an open solid therefore reports the instance.
std::expected<std::vector<ObjectId>, DocumentError> boolean_operand_leaves(const Document& doc, const NodeId& node,
                                                                           Operand which) {
  if (!doc.node_in_world(node)) return std::unexpected(unknown_kind(node));
  if (std::holds_alternative<InstanceId>(node) || !doc.leaf_instances_under(node).empty())
    return std::unexpected(DocErrorKind::BooleanOperandHasInstance);
  std::vector<ObjectId> leaves = doc.leaf_objects_under(node);
  if (leaves.empty()) return std::unexpected(DocErrorKind::BooleanOperandEmpty);
  for (ObjectId o : leaves) {
    const Object* solid = doc.object(o);
    ZUV_INVARIANT(solid != nullptr, "operand leaves resolve");
    if (solid->watertight == WatertightState::Open)
      return std::unexpected(DocumentError::boolean_operand_not_solid(which));
  }
  return leaves;
}

// Folds the leaves left to right, so p, q and r become (p union q) union r. With a single leaf no
// boolean runs, fused stays empty and the result points at the document's own object; otherwise it
// points into fused. The caller must keep fused in place and the document unchanged while it uses
// the pointer.
std::expected<const Object*, DocumentError> compose_operand_union(const Document& doc,
                                                                  const std::vector<ObjectId>& leaves,
                                                                  std::optional<Object>& fused) {
  ZUV_INVARIANT(!leaves.empty(), "operand leaves are non-empty");
  const Object* running = doc.object(leaves.front());
  for (std::size_t i = 1; i < leaves.size(); ++i) {
    auto united = boolean::execute(boolean::kUnion, *running, *doc.object(leaves[i]), Transform::identity());
    if (!united) return std::unexpected(boolean_error(united.error()));
    // running may already point into fused, so the new union is finished in united before it
    // overwrites fused.
    fused = std::move(*united);
    running = &*fused;
  }
  return running;
}

std::expected<std::pair<NodeId, DocChange>, DocumentError> boolean_nodes(Document& doc, std::uint8_t op,
                                                                         const NodeId& a, const NodeId& b) {
  // Each operand must lie in the open session's reach; the parent test comes after the operand
  // checks, so a member of a group inside an entered group is in scope yet refused as grouped.
  if (auto gate = explode_scope_node(doc, a); !gate) return std::unexpected(gate.error());
  if (auto gate = explode_scope_node(doc, b); !gate) return std::unexpected(gate.error());
  // Tested before the leaves are gathered, so a node paired with itself gets this error whatever
  // it contains.
  if (a == b) return std::unexpected(boolean_error(ops::BooleanErrorKind::DegenerateContact));
  auto leaves_a = boolean_operand_leaves(doc, a, Operand::A);
  if (!leaves_a) return std::unexpected(leaves_a.error());
  auto leaves_b = boolean_operand_leaves(doc, b, Operand::B);
  if (!leaves_b) return std::unexpected(leaves_b.error());
  if (doc.node_parent(a) || doc.node_parent(b)) return std::unexpected(DocErrorKind::GroupedOperand);

  // A failure of the kernel says where the operands lie, for a refusal to name the precision there.
  auto kernel_failure = [&](DocumentError e) {
    // The box covers the leaves of both operands, even when the failure arose while fusing just
    // one of them.
    Aabb3 box;
    for (const auto* leaves : {&*leaves_a, &*leaves_b})
      for (ObjectId o : *leaves) box.add(doc.object(o)->vertex_box());
    return std::unexpected(met_within(std::move(e), box));
  };
  // These must outlive the boolean below, because solid_a and solid_b may point into them.
  std::optional<Object> fused_a, fused_b;
  auto solid_a = compose_operand_union(doc, *leaves_a, fused_a);
  if (!solid_a) return kernel_failure(solid_a.error());
  auto solid_b = compose_operand_union(doc, *leaves_b, fused_b);
  if (!solid_b) return kernel_failure(solid_b.error());
  auto result = boolean::execute(op, **solid_a, **solid_b, Transform::identity());
  if (!result) return kernel_failure(boolean_error(result.error()));

  // Edges that already split coplanar faces in an operand stay; splits the cut made go.
  std::vector<ops::Seam> seams;
  for (const auto* leaves : {&*leaves_a, &*leaves_b})
    for (ObjectId o : *leaves) {
      // Read from the original leaves rather than from the fused operands, so an edge that exists
      // only because leaves were united is not listed as a seam to keep.
      auto s = ops::coplanar_edge_segments(*doc.object(o));
      seams.insert(seams.end(), s.begin(), s.end());
    }
  ops::merge_coplanar_faces(*result, seams, ops::SweepInput::Valid);
  std::vector<Object> pieces = split_solids(std::move(*result));

  std::optional<std::string> name;
  // Built while both operands are still live. A single piece leaves the name empty, and the empty
  // name also means that no group is made below.
  if (pieces.size() >= 2) name = node_label(doc, a) + " " + std::string(op_symbol(op)) + " " + node_label(doc, b);

  // Nothing has changed so far; from here on every step succeeds.
  DocumentStores& st = DocumentEdit::of(doc);
  std::vector<NodeId> removed;
  doc.collect_subtree(a, removed);
  doc.collect_subtree(b, removed);
  for (const NodeId& n : removed) {
    ZUV_INVARIANT(!std::holds_alternative<InstanceId>(n),
                  "internal error: entered unreachable code: instance operands were refused");
    if (const auto* o = std::get_if<ObjectId>(&n))
      st.objects.at_mut(*o).retire();  // only an undo brings an operand back: its solid is packed
    else
      st.groups.at_mut(std::get<GroupId>(n)).deleted = true;
  }
  // Must follow the retirements: the liveness test asks whether each anchor's node is in the
  // world, and before them it would still find the operands there.
  std::vector<AnnotationReanchor> reanchors = reevaluate_liveness_recorded(doc, removed);

  std::optional<GroupId> group;
  // The group goes in without members because each piece needs its id as parent; the list is
  // filled once the pieces have ids of their own.
  if (name) group = doc.insert_group_record(GroupRecord{{}, name, {}, std::nullopt, std::nullopt, false});
  std::vector<ObjectId> created;
  for (Object& piece : pieces) created.push_back(doc.insert_object_record(std::move(piece), WorldPlacement{group}));
  // Needs at least one piece from split_solids. A single piece is itself the result, at top level;
  // with two or more, the group takes over as the result.
  NodeId result_node = created.front();
  if (group) {
    auto& members = st.groups.at_mut(*group).members;
    for (ObjectId o : created) members.emplace_back(o);
    result_node = *group;
  }
  DocChange change = boolean_nodes_change(removed, created, group);
  doc.record(DocAction{action::CombinedNodes{removed, created, std::move(reanchors), group, a, b}});
  return std::pair{result_node, std::move(change)};
}

std::expected<std::pair<ObjectId, ObjectId>, DocumentError> slice_object(Document& doc, ObjectId id,
                                                                         const Plane& plane) {
  if (auto gate = explode_scope_object(doc, id); !gate) return std::unexpected(gate.error());
  const ObjectRecord* rec = doc.stores().objects.get(id);
  if (!rec || rec->deleted || !rec->in_world()) return std::unexpected(DocErrorKind::UnknownObject);
  // The halves are inserted without a parent, so an object inside a group is refused.
  if (rec->parent()) return std::unexpected(DocErrorKind::GroupedOperand);
  // The cut is made before anything is inserted, so a failure leaves the document as it was.
  auto pieces = ops::slice(*rec->object, plane);
  if (!pieces)
    return std::unexpected(
        met_within(DocumentError::wrap(DocErrorKind::Slice, pieces.error(), "SliceError"), rec->object->vertex_box()));
  const ObjectId positive = doc.insert_object_record(std::move(pieces->first));
  const ObjectId negative = doc.insert_object_record(std::move(pieces->second));
  DocumentEdit::of(doc).objects.at_mut(id).retire();
  // Annotations anchored to the object are detached, not handed to one of the halves. The object
  // has to be retired first for the test to see it gone.
  std::vector<AnnotationReanchor> reanchors = reevaluate_liveness_recorded(doc, {NodeId{id}});
  doc.record(DocAction{action::SlicedObject{id, positive, negative, std::move(reanchors)}});
  return std::pair{positive, negative};
}

}  // namespace zuv::kernel
