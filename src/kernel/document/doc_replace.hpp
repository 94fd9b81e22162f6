// Shared steps of the edits whose results take the place of records (their deleted flags and
// annotation re-anchoring are the document's own, shared with grouping).
#pragma once

#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"

namespace zuv::kernel::replace {

/// A boolean's failure as a document error, its variant kept as data.
[[nodiscard]] DocumentError boolean_error(const ops::BooleanError& e);

}  // namespace zuv::kernel::replace
