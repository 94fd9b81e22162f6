// Shared steps of the edits whose results take the place of records: deleted flags on scene
// nodes, and the detached state of annotations anchored to them.
#pragma once

#include <expected>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"

namespace zuv::kernel::replace {

/// Sets or clears the deleted flag of a node's record; a stale key stops the program.
void flag_node_deleted(Document& doc, const NodeId& node, bool deleted);

/// Recomputes the detached flag of every live annotation anchored to one of `nodes` and returns
/// the records of those whose flag changed (nothing when `nodes` is empty).
[[nodiscard]] std::vector<AnnotationReanchor> reevaluate_anchors(Document& doc, const std::vector<NodeId>& nodes);

/// Puts recorded annotations back to their state after (`after`) or before the edit; records
/// whose annotation key no longer resolves are skipped.
void restore_anchors(Document& doc, const std::vector<AnnotationReanchor>& records, bool after);

/// Replacement edits run only with no editing session open: `ExplodeSessionScope` otherwise.
[[nodiscard]] std::expected<void, DocumentError> outside_sessions(const Document& doc);

/// A boolean's failure as a document error, its variant kept as data.
[[nodiscard]] DocumentError boolean_error(const ops::BooleanError& e);

}  // namespace zuv::kernel::replace
