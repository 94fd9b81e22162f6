// Checks on the reach of coordinates: the one that exports, snapshots, line drawings and prints
// run first (a document holding a solid whose coordinates the drawing and export code cannot
// compute with is refused, not drawn), and the one edits that place solids run last (a solid whose
// coordinates could not hold its shape through a save is refused, not kept).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/refusal.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/history/action_stack.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api {

/// "coordinates_out_of_reach" when some live object (in the world or in a definition) has a
/// vertex coordinate or a face normal that is not finite, or a coordinate past
/// `tol::MAX_HELD_COORDINATE`; none otherwise. Such a document can only come from outside the
/// edit commands, which refuse to build one. Reads every vertex once.
[[nodiscard]] std::optional<CmdError> refuse_unheld_geometry(const kernel::Document& doc);

/// "coordinates_out_of_reach" when one of `made` (objects an edit has just built or reshaped)
/// holds what `refuse_unheld_geometry` refuses: the edit would leave a document that saves and
/// opens again but that no export, snapshot, line drawing or print could take. None otherwise.
/// Reads the vertices and faces of those objects only; keys that no longer resolve
/// are passed over. The caller's transaction puts the document back.
[[nodiscard]] std::optional<CmdError> refuse_unheld_made(const kernel::Document& doc,
                                                         std::span<const kernel::ObjectId> made);

/// The refusal of an import whose solids `refuse_unheld_made` would refuse: the file's model
/// reaches past what drawing and export compute with.
[[nodiscard]] std::optional<CmdError> refuse_unheld_import(const kernel::Document& doc,
                                                           std::span<const kernel::ObjectId> made);

/// "coordinates_out_of_reach" naming the first of `placed` (objects an edit has just moved or
/// made, live) whose saved geometry would not open again (`Object::validate_reopened`): a solid
/// carried so far from the origin that the rounding of its coordinates bends its faces or
/// claims past what the loader accepts. None otherwise. Every solid is checked whole, a rigid
/// move near the origin too: a solid moved back from far out keeps the rounding it took there,
/// and Newell's plane of a small face tilts under the rounding of coordinates kilometres out, so
/// no distance from the origin vouches for a move. Costs what the placed solids hold. `rigid`
/// says the edit only moved and turned the solids; a rigid move that leaves a failing solid
/// within about 70 km of the origin is refused with an explanation of why so near. The caller's
/// transaction puts the document back, so the edit is refused before it changes anything.
[[nodiscard]] std::optional<CmdError> refuse_unreopenable(const kernel::Document& doc,
                                                          std::span<const kernel::ObjectId> placed, bool rigid);

/// "coordinates_out_of_reach" naming the first of `instances` (world instances an edit has just
/// placed, moved, turned, scaled or brought in; dead ones are passed over) whose pose carries
/// what it places past `tol::MAX_COORDINATE`, the reach of every edit: the box of its
/// definition's solids and nested placements, mapped by its pose, or a coordinate that is not a
/// number. None otherwise. Reads each definition's member lists once and the kept boxes of its
/// solids (`Document::object_box`), not their vertices.
[[nodiscard]] std::optional<CmdError> refuse_instances_out_of_reach(const kernel::Document& doc,
                                                                    std::span<const kernel::InstanceId> instances);

/// An object an edit built or changed the shape of, and whether a component session's close
/// brought it back to its definition through the inverse of the instance's pose.
struct ReshapedObject {
  kernel::ObjectId object;
  bool returned_by_session = false;
};

/// An object reshaped by one of a list of undo records, with the index of the last that did.
struct ReshapedAt {
  ReshapedObject reshaped;
  std::size_t record = 0;
};

/// How the records were applied: as the edits recorded them, or stepped again by undo or redo.
enum class Stepped : std::uint8_t { as_edited, by_undo_or_redo };

/// Each object that `records` built or reshaped (`DocAction::reshaped_objects`, through compound
/// records), once, at the last record that did, in the order of those records. Stepped by undo
/// or redo, only the objects whose shape the step computes anew: those of kernel operations,
/// which are replayed, and of component sessions' closes; every other record brings its solids
/// back as recorded. Reads the records alone.
[[nodiscard]] std::vector<ReshapedAt> reshaped_by(std::span<const kernel::ActionPtr> records,
                                                  Stepped stepped = Stepped::as_edited);

/// The first of `reshaped` whose solid, as a save writes it (`saved_solid`: a part of an open
/// component session as closing would return it), fails what the save asks of every solid before
/// it answers bytes (`Object::validate_reopened`, the reader's verdict without writing the
/// buffer), with its index and its refusal, naming the solid:
/// "coordinates_out_of_reach" when only bringing it back from a component instance made it fail
/// (the rounding of its coordinates out where the instance stands), "unsaveable_result"
/// otherwise. None when each one saves; dead and deleted objects are passed over. Costs one
/// check of each of those solids, nothing of the rest of the document. The
/// caller puts the document back.
[[nodiscard]] std::optional<std::pair<std::size_t, CmdError>> refuse_unsaveable(
    const kernel::Document& doc, std::span<const ReshapedObject> reshaped);

}  // namespace zuv::api
