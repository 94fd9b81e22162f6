// Sketch-part ids as a saved file names them. The file stores a sketch's edges, curves and
// regions by position and loading numbers them anew, so the key a part has in this process is
// not the key it has once the saved file is opened again.
#pragma once

#include <nlohmann/json.hpp>

namespace zuv::kernel {
class Document;
}

namespace zuv::zuv_cli {

/// Rewrites every string in `value` that is the id of an edge, curve or region of a sketch of
/// `doc` ("edg_", "crv_", "rgn_") into the id the part will have after `doc` is saved and the
/// file opened again: edges and regions are numbered by their position in slot order, curves
/// by their first use along the edges in slot order (the loader's rule). The id of a part the
/// saved file will not hold (gone, or a curve that no edge uses) becomes one in slot 0, which
/// no store ever hands out, so it names nothing rather than whatever comes to sit at its old
/// key. Strings of sketches that are not saved, and all other strings, stay as they are.
void rename_sketch_parts_as_saved(const kernel::Document& doc, nlohmann::json& value);

}  // namespace zuv::zuv_cli
