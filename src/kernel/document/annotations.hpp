// Annotations that follow the model: carrying dimensions and notes along with the nodes they are
// anchored to, and re-judging whether an annotation is detached when its nodes come or go.
#pragma once

#include <set>
#include <vector>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// Carries every live, attached annotation with an anchor on one of `moved` along by `t` (or
/// detaches it where its geometry cannot follow) and returns the records of what changed.
std::vector<AnnotationReanchor> carry_annotations(Document& doc, const std::set<NodeId>& moved, const Transform& t);
/// Recomputes the detached flag of every live annotation anchored to one of `nodes`; returns
/// the records of those whose flag changed (empty when `nodes` is).
std::vector<AnnotationReanchor> reevaluate_liveness_recorded(Document& doc, const std::vector<NodeId>& nodes);

}  // namespace zuv::kernel
