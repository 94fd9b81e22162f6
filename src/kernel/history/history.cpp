// The object kernel history: apply with inverse derivation, and proven undo and redo.
#include "kernel/history/history.hpp"

#include <fmt/format.h>

namespace zuv::kernel {

namespace {

// Moves edits between two stacks: apply and redo push onto applied, undo pushes onto redo_entries,
// and each entry carries an edit, an anchor to find its target and a proof of the state to be
// reached. The path of a face merge has to be read before the merge runs, because the merge
// removes the edges it follows and derive_inverse needs it. Undo and redo share replay, which
// assigns the object only after the proof holds; the stacks change after that.
std::optional<std::vector<Point3>> pre_merge_path(const Object& object, const KernelOp& op) {
  if (const auto* m = std::get_if<kernel_op::MergeFaces>(&op)) return reconstruct_merge_path(object, m->edge);
  return std::nullopt;
}

// One proven step: re-find the target, replay on a copy, prove, commit. Returns the replayed
// operation, its report, the pre-merge path and the proof of the state left behind.
struct Replayed {
  KernelOp op;
  KernelOpReport report;
  std::optional<std::vector<Point3>> path;
  StateProof left;
};

std::expected<Replayed, HistoryError> replay(Object& object, const KernelOp& recorded, const OpAnchor& anchor,
                                             const StateProof& proof) {
  auto op = re_anchor(object, recorded, anchor);
  if (!op) return std::unexpected(op.error());
  // Uses the re-anchored operation, not the recorded one, and runs ahead of the replay while the
  // edge is still there.
  auto path = pre_merge_path(object, *op);
  Object copy = object;
  auto report = dispatch_replay(copy, *op);
  if (!report) return std::unexpected(HistoryError::inverse_failed(report.error()));
  // Checks the copy and also snaps its coordinates, so it must come before the commit; on a
  // mismatch the copy is dropped and the object stays as it was.
  if (!proof.verify_and_align(copy)) return std::unexpected(HistoryErrorKind::Diverged);
  // Taken before the object is overwritten: the opposite step will be proven against this state.
  StateProof left = StateProof::of(object);
  object = std::move(copy);
  return Replayed{std::move(*op), std::move(*report), std::move(path), std::move(left)};
}

}  // namespace

std::string_view error_name(const HistoryError& e) {
  switch (e.kind()) {
    case HistoryErrorKind::NothingToUndo: return "NothingToUndo";
    case HistoryErrorKind::NothingToRedo: return "NothingToRedo";
    case HistoryErrorKind::InverseFailed: return "InverseFailed";
    case HistoryErrorKind::Diverged: return "Diverged";
  }
  invariant_failed("HistoryError kind out of range");
}

std::string HistoryError::message() const {
  switch (kind_) {
    case HistoryErrorKind::NothingToUndo: return "nothing to undo";
    case HistoryErrorKind::NothingToRedo: return "nothing to redo";
    case HistoryErrorKind::InverseFailed:
      return fmt::format("inverse op failed (kernel bug): {}", op_error_ ? op_error_->message() : std::string());
    case HistoryErrorKind::Diverged: return "replayed op diverged from the recorded state (kernel bug)";
  }
  invariant_failed("HistoryError kind out of range");
}

std::string HistoryError::debug() const {
  // An InverseFailed built from the kind alone has no operation error and falls through to the
  // bare name.
  if (kind_ == HistoryErrorKind::InverseFailed && op_error_)
    return fmt::format("InverseFailed({})", op_error_->debug());
  return std::string(error_name(*this));
}

KernelOpResult<KernelOpReport> History::apply(Object& object, const KernelOp& op) {
  auto path = pre_merge_path(object, op);
  // Captured before dispatch, since undo must prove that it got back to the state the edit started
  // from.
  StateProof proof = StateProof::of(object);
  auto report = dispatch(object, op);
  if (!report) return report;
  KernelOp inverse = derive_inverse(op, *report, path);
  // The inverse targets what exists after the edit, so its anchor is read from the changed object.
  OpAnchor anchor = anchor_of(object, inverse);
  applied.push(AppliedEntry{std::move(anchor), op, std::move(inverse), std::move(proof)});
  // Undone edits were recorded against a state this edit has now left. A refused edit returns
  // earlier and keeps them.
  redo_entries.clear();
  return report;
}

std::expected<KernelOpReport, HistoryError> History::undo(Object& object) {
  const AppliedEntry* top = applied.top();
  if (top == nullptr) return std::unexpected(HistoryErrorKind::NothingToUndo);
  auto step = replay(object, top->inverse, top->anchor, top->proof);
  if (!step) return std::unexpected(step.error());
  // Popping may free the entry that top points to, so the lines below read only from step. A
  // failed replay has already returned, leaving the entry in place.
  applied.pop();
  // Inverts the inverse just replayed, so the redo edit carries handles from this replay rather
  // than those of the first run.
  KernelOp redo_op = derive_inverse(step->op, step->report, step->path);
  OpAnchor anchor = anchor_of(object, redo_op);
  redo_entries.push(RedoEntry{std::move(anchor), std::move(redo_op), std::move(step->left)});
  return std::move(step->report);
}

std::expected<KernelOpReport, HistoryError> History::redo(Object& object) {
  const RedoEntry* top = redo_entries.top();
  if (top == nullptr) return std::unexpected(HistoryErrorKind::NothingToRedo);
  auto step = replay(object, top->op, top->anchor, top->proof);
  if (!step) return std::unexpected(step.error());
  redo_entries.pop();
  KernelOp inverse = derive_inverse(step->op, step->report, step->path);
  OpAnchor anchor = anchor_of(object, inverse);
  // The operation is moved out last, after derive_inverse has read it.
  applied.push(AppliedEntry{std::move(anchor), std::move(step->op), std::move(inverse), std::move(step->left)});
  return std::move(step->report);
}

}  // namespace zuv::kernel
