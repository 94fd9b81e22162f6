// A boolean's failure as a document error, shared by the document edits that run booleans
// (booleans and follow-me).
#pragma once

#include "kernel/document/document.hpp"
#include "kernel/ops/boolean.hpp"

namespace zuv::kernel::replace {

/// A boolean's failure as a document error, its variant kept as data.
[[nodiscard]] DocumentError boolean_error(const ops::BooleanError& e);

}  // namespace zuv::kernel::replace
