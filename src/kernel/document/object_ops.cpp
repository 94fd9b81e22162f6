// Object records: reading them, applying a kernel operation through an object's history, and
// stepping that history for undo and redo.
#include <algorithm>
#include <memory>

#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/document/undo_engine.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/history/history.hpp"

namespace zuv::kernel {

namespace {

using OpResult = std::expected<std::pair<KernelOpReport, DocChange>, DocumentError>;

// Runs the op on copies of the object and its history; both take the record's place only on success.
KernelOpResult<KernelOpReport> apply_to_record(ObjectRecord& rec, const KernelOp& op) {
  // A null history means no operation has been applied yet and stands for an empty one.
  // `rec.object` has no such fallback and must be set.
  History history = rec.history ? *rec.history : History{};
  Object object = *rec.object;
  auto report = history.apply(object, op);
  if (!report) return report;
  // Fresh shared objects replace the old ones instead of editing them, so whoever still holds the
  // previous pointer keeps seeing the previous state.
  rec.object = std::make_shared<const Object>(std::move(object));
  rec.history = std::make_shared<const History>(std::move(history));
  return report;
}

}  // namespace

const ObjectRecord* object_record(const Document& doc, ObjectId id) { return doc.stores().objects.get(id); }

std::size_t object_record_count(const Document& doc) { return doc.stores().objects.size(); }

// Only the deleted flag is tested, so objects owned by component definitions are listed along with
// world objects.
std::vector<ObjectId> undeleted_object_ids(const Document& doc) {
  std::vector<ObjectId> out;
  for (const auto& [id, rec] : doc.stores().objects)
    if (!rec.deleted) out.push_back(id);
  return out;
}

// Accepts world objects only; a definition's object answers `UnknownObject` here and goes through
// `apply_def_op`. A failing operation returns before `record`, leaving the object, its history and
// the undo stack as they were.
OpResult apply_object_op(Document& doc, ObjectId o, const KernelOp& op) {
  ObjectRecord* rec = DocumentEdit::of(doc).objects.get_mut(o);
  if (rec == nullptr || rec->deleted || !rec->in_world()) return std::unexpected(DocErrorKind::UnknownObject);
  auto report = apply_to_record(*rec, op);
  if (!report) return std::unexpected(DocumentError::op(report.error()));
  // The entry names just the object; the operation itself lives in the object's own history. Each
  // such entry must therefore match one step there, which `step_object_history` relies on.
  doc.record(action::AppliedObjectOp{o});
  DocChange c;
  c.objects.push_back(o);
  return std::pair{std::move(*report), std::move(c)};
}

// Checks the definition first, then that `o` stands directly in its member list (groups in that
// list are not searched), then the record.
OpResult apply_def_op(Document& doc, ComponentId def, ObjectId o, const KernelOp& op) {
  const ComponentDef* d = doc.stores().components.get(def);
  if (d == nullptr || d->deleted) return std::unexpected(DocErrorKind::UnknownComponent);
  if (std::find(d->members.begin(), d->members.end(), NodeId{o}) == d->members.end())
    return std::unexpected(DocErrorKind::UnknownObject);
  ObjectRecord* rec = DocumentEdit::of(doc).objects.get_mut(o);
  if (rec == nullptr || rec->deleted) return std::unexpected(DocErrorKind::UnknownObject);
  auto report = apply_to_record(*rec, op);
  if (!report) return std::unexpected(DocumentError::op(report.error()));
  doc.record(action::AppliedDefinitionOp{def, o});
  DocChange c;
  c.objects.push_back(o);
  // An edit to a definition's object shows in each instance placing it, so those and the
  // definition join the change.
  c.instances = placing_instances(doc, def);
  c.components.push_back(def);
  return std::pair{std::move(*report), std::move(c)};
}

// Moves the object's own history one step on copies and swaps them in only on success, so a
// returned error leaves the record unchanged. The document's undo and redo stacks are not touched
// here, nor is the deleted flag tested.
std::expected<void, DocumentError> step_object_history(Document& doc, ObjectId o, Direction dir) {
  const bool forward = dir == Direction::Redo;
  ObjectRecord* rec = DocumentEdit::of(doc).objects.get_mut(o);
  ZUV_INVARIANT(rec != nullptr, "object slots are never removed");
  History history = rec->history ? *rec->history : History{};
  Object object = *rec->object;
  auto r = forward ? history.redo(object) : history.undo(object);
  if (!r) {
    const HistoryError& e = r.error();
    // A failed inverse or a divergence is an error the caller can handle. An empty history is not:
    // it means the document holds an entry with no matching step in the object, so it is treated
    // as a broken invariant.
    switch (e.kind()) {
      case HistoryErrorKind::InverseFailed: return std::unexpected(DocumentError::inverse_failed(*e.op_error()));
      case HistoryErrorKind::Diverged: return std::unexpected(DocErrorKind::InverseDiverged);
      case HistoryErrorKind::NothingToUndo:
      case HistoryErrorKind::NothingToRedo:
        invariant_failed("document/object history desync — kernel bug: " + e.message());
    }
  }
  rec->object = std::make_shared<const Object>(std::move(object));
  rec->history = std::make_shared<const History>(std::move(history));
  return {};
}

}  // namespace zuv::kernel
