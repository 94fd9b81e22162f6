// Push/pull on a document object: a push that reaches the back of its solid replaces the object
// by the pieces of the cut; every other push/pull is a kernel operation in the object's history.
#include <algorithm>
#include <utility>
#include <vector>

#include "kernel/document/components.hpp"
#include "kernel/document/boolean_error.hpp"
#include "kernel/document/annotations.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/ops/push_through.hpp"
#include "kernel/ops/split_solids.hpp"
#include "kernel/ops/sub_face.hpp"

namespace zuv::kernel {

namespace {

// The change of a push-through and of its undo: pieces, then the source; for an object of a
// definition also the group that lists it, the definition and the instances that show it.
DocChange pushed_through_change(const Document& d, const action::PushedThroughObject& x) {
  DocChange c;
  c.objects = x.pieces;
  c.objects.push_back(x.source);
  const ObjectRecord& rec = d.stores().objects.at(x.source);
  if (const auto* in_def = std::get_if<DefPlacement>(&rec.placement)) {
    if (in_def->parent) c.groups.push_back(*in_def->parent);
    c.components.push_back(in_def->def);
    c.instances = placing_instances(d, in_def->def);
  }
  return c;
}

}  // namespace

std::expected<std::pair<PushPullOutcome, DocChange>, DocumentError> push_pull_face(Document& doc, ObjectId o,
                                                                                   FaceId face, double distance) {
  const ObjectRecord* rec = doc.stores().objects.get(o);
  const bool live = rec != nullptr && !rec->deleted;

  if (live && ops::pushes_through(*rec->object, face, distance)) {
    if (const auto def = rec->owner()) {
      // No session gate here: a definition's objects are edited wherever they are shown.
      const ComponentDef* d = doc.stores().components.get(*def);
      if (d == nullptr || d->deleted) return std::unexpected(DocErrorKind::UnknownComponent);
      const std::vector<NodeId>* listed = &d->members;
      if (const auto parent = rec->parent()) {
        const GroupRecord* g = doc.stores().groups.get(*parent);
        if (g == nullptr || g->deleted || g->owner != def) return std::unexpected(DocErrorKind::UnknownObject);
        listed = &g->members;
      }
      if (std::find(listed->begin(), listed->end(), NodeId{o}) == listed->end())
        return std::unexpected(DocErrorKind::UnknownObject);
    } else {
      if (auto gate = explode_scope_object(doc, o); !gate) return std::unexpected(gate.error());
      if (rec->parent()) return std::unexpected(DocErrorKind::GroupedOperand);
    }
    auto cut = ops::push_through(*rec->object, face, distance);
    if (!cut) return std::unexpected(DocumentError::op(KernelOpError(cut.error())));

    // Closed shells, not edge-connected pieces: a cavity the cut did not open stays inside
    // its solid instead of becoming an object of its own.
    std::vector<Object> shells = split_solids(*cut);
    const Placement placement = rec->placement;
    action::PushedThroughObject x{{}, {}, o};
    for (Object& shell : shells) x.pieces.push_back(doc.insert_object_record(std::move(shell), placement));
    DocChange change = set_pushed_through(doc, x, true);
    x.reanchors = reevaluate_liveness_recorded(doc, {NodeId{o}});
    std::vector<ObjectId> pieces = x.pieces;
    doc.record(DocAction{std::move(x)});
    return std::pair{PushPullOutcome{std::move(pieces)}, std::move(change)};
  }

  KernelOp op = kernel_op::PushPull{face, distance};
  if (live && ops::flat_sub_face(*rec->object, face)) op = kernel_op::ExtrudeSubFace{face, distance};
  const std::optional<ComponentId> def = rec != nullptr ? rec->owner() : std::nullopt;
  auto applied = def ? apply_def_op(doc, *def, o, op) : apply_object_op(doc, o, op);
  if (!applied) return std::unexpected(applied.error());
  return std::pair{PushPullOutcome{std::move(applied->first)}, std::move(applied->second)};
}

DocChange set_pushed_through(Document& doc, const action::PushedThroughObject& x, bool applied,
                             const HeldSolids* held) {
  DocumentStores& s = DocumentEdit::of(doc);
  set_retired(s.objects.at_mut(x.source), x.source, applied, held);
  for (ObjectId p : x.pieces) set_retired(s.objects.at_mut(p), p, !applied, held);
  std::vector<NodeId> pieces(x.pieces.begin(), x.pieces.end());
  // The pieces stand where the source stood: in its group's list in its place, or at the end of
  // its definition's list. A world source has no parent (grouped objects are refused).
  if (const auto* in_def = std::get_if<DefPlacement>(&s.objects.at(x.source).placement)) {
    if (in_def->parent) {
      if (applied)
        doc.splice_out_parent(*in_def->parent, NodeId{x.source}, pieces);
      else
        doc.splice_in_parent(*in_def->parent, pieces, NodeId{x.source});
    } else {
      auto& members = s.components.at_mut(in_def->def).members;
      std::erase_if(members, [&](const NodeId& n) { return std::ranges::find(pieces, n) != pieces.end(); });
      if (applied) members.insert(members.end(), pieces.begin(), pieces.end());
    }
  }
  restore_reanchors(doc, x.reanchors, applied);
  return pushed_through_change(doc, x);
}

}  // namespace zuv::kernel
