// Checks on the reach of coordinates: the one that exports, snapshots, line drawings and prints
// run first (a document holding a solid whose coordinates the drawing and export code cannot
// compute with is refused, not drawn), and the one edits that place solids run last (a solid whose
// coordinates could not hold its shape through a save is refused, not kept).
#pragma once

#include <optional>
#include <span>

#include "api/refusal.hpp"
#include "kernel/base/ids.hpp"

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

}  // namespace zuv::api
