// The undo engine of the document layer: one step of the history in either direction, and the
// arms that state each recorded kind's edit both ways. Private to src/kernel/document: the
// document's `undo` and `redo` are its only entry points from outside.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::kernel {

/// Which way a step goes through the history.
enum class Direction { Undo, Redo };

/// What the arms of one record (not a compound) do to the solids of object records.
struct SolidSteps {
  enum class Kind {
    Flags,  ///< only steps deleted flags: redo brings `live` back and takes `gone` away, undo the reverse
    Reads,  ///< a kernel operation reads and replaces the solid of `read`, and nothing else
    None,   ///< reads no solid and flags no object
    Other,  ///< may read, replace or flag solids it does not name
  };
  Kind kind = Kind::Other;
  std::vector<ObjectId> live, gone;
  ObjectId read;
};
[[nodiscard]] SolidSteps solid_steps(const DocAction& a);

/// The objects of a compound record whose solids keep their form, packed or whole, while its
/// members step their records' deleted flags back and forth; once the compound is done each takes
/// the form its record's flag asks for (`settle`). The plates a transaction made and used up in
/// turn are thus neither unpacked nor packed again when the transaction is undone or redone: only
/// the solids that really come back or go are.
class HeldSolids {
 public:
  /// The objects that records of kind `Flags` name in `compound` (at any depth), except those
  /// a kernel operation of the compound reads, and those that may be live while a member of kind
  /// `Other` steps (from the start of the compound when it was live before it, to its end when
  /// it is live after it).
  [[nodiscard]] static HeldSolids of(const action::Compound& compound);
  [[nodiscard]] bool holds(ObjectId o) const;
  /// Unpacks each held solid whose record is live, then packs each whose record is deleted
  /// (`ObjectRecord::revive`, `ObjectRecord::retire`).
  void settle(Document& doc) const;

 private:
  std::vector<ObjectId> objects_;  // ascending
};

/// Sets a record's deleted flag (`retired`), packing or unpacking its solid as
/// `ObjectRecord::set_retired` does unless `held` holds the object.
void set_retired(ObjectRecord& record, ObjectId o, bool retired, const HeldSolids* held);

/// Takes the top record of the undo stack (`Undo`) or the redo stack (`Redo`), steps it and
/// pushes it (or the record rebuilt by its arm) on the other stack. `NothingToUndo` /
/// `NothingToRedo` on an empty stack. A compound record steps its members newest first on undo
/// and oldest first on redo; when one refuses, the document is put back as it was with the
/// record on top of its stack. A refused step leaves both stacks and their push counters as
/// they were.
[[nodiscard]] std::expected<DocChange, DocumentError> step(Document& doc, Direction dir);

/// One record that is neither a compound nor a text placement, stepped in `dir`. `push_back`
/// starts as the record and may be replaced by the record to put on the other stack (a face
/// found under a new key, a sketch consumed or not). The refusal leaves the document unchanged.
/// `held` names the solids a compound being stepped holds in their form.
[[nodiscard]] std::expected<DocChange, DocumentError> step_record(Document& doc, const ActionPtr& rec, Direction dir,
                                                                  ActionPtr& push_back,
                                                                  const HeldSolids* held = nullptr);

/// A text placement stepped in `dir`, the rebuilt entry pushed on the other stack by the step
/// itself. A refused undo puts the entry back on the undo stack and changes nothing else; redo
/// cannot fail.
[[nodiscard]] std::expected<DocChange, DocumentError> step_place_text(Document& doc, const ActionPtr& rec,
                                                                      Direction dir);

// ---- The arms of each family; none when `a` is of another family ----------------------------

/// Grouping, exploding and deleting nodes, and the group editing sessions.
[[nodiscard]] std::optional<DocChange> step_tree_record(Document& doc, const DocAction& a, Direction dir);
/// Making a component, placing, exploding and uniquing instances, a definition object deleted.
[[nodiscard]] std::optional<DocChange> step_component_record(Document& doc, const DocAction& a, Direction dir);
/// Opening and closing a component editing session.
[[nodiscard]] std::optional<DocChange> step_session_record(Document& doc, const DocAction& a, Direction dir);
/// Transforms of a selection, copies, instance moves, objects moved by one transform, the model
/// rescaled and the axes moved.
[[nodiscard]] std::optional<DocChange> step_transform_record(Document& doc, const DocAction& a, Direction dir);
/// Materials, tags, guides and annotations. `push_back` may be replaced by the record to move
/// over (a painted face found under a new key).
[[nodiscard]] std::optional<std::expected<DocChange, DocumentError>> step_style_record(Document& doc,
                                                                                       const DocAction& a,
                                                                                       Direction dir,
                                                                                       ActionPtr& push_back);

// ---- Edits an arm shares with the forward edit of its kind -----------------------------------

/// Steps the object's own kernel history back (`Undo`) or forward for a kernel-operation record:
/// `InverseFailed` / `InverseDiverged` when the history refuses.
[[nodiscard]] std::expected<void, DocumentError> step_object_history(Document& doc, ObjectId o, Direction dir);
/// Writes each annotation's recorded state after (`after`) or before an edit; annotations whose
/// keys no longer resolve are skipped.
void restore_reanchors(Document& doc, const std::vector<AnnotationReanchor>& records, bool after);
/// Sets the deleted flag of a node's record (the key must resolve).
void set_node_deleted(Document& doc, const NodeId& n, bool deleted);
/// Two objects combined into one (`applied`) or its undo: deleted flags and anchors.
DocChange set_combined_objects(Document& doc, const action::CombinedObjects& x, bool applied,
                               const HeldSolids* held = nullptr);
/// The push-through edit (`applied`) or its undo: flags, member lists and anchors.
DocChange set_pushed_through(Document& doc, const action::PushedThroughObject& x, bool applied,
                             const HeldSolids* held = nullptr);

}  // namespace zuv::kernel
