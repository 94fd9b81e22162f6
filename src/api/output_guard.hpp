// The check that exports, snapshots, line drawings and prints run first: a document holding a
// solid whose coordinates the drawing and export code cannot compute with is refused, not drawn.
#pragma once

#include <optional>

#include "api/refusal.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api {

/// "coordinates_out_of_reach" when some live object (in the world or in a definition) has a
/// vertex coordinate or a face normal that is not finite, or a coordinate past
/// `tol::MAX_HELD_COORDINATE`; none otherwise. Such a document can only come from outside the
/// edit commands, which refuse to build one. Reads every vertex once.
[[nodiscard]] std::optional<CmdError> refuse_unheld_geometry(const kernel::Document& doc);

}  // namespace zuv::api
