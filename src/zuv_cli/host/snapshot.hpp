// Snapshots of the headless host: the visible document rendered by the software rasterizer,
// framed as PNG, with the optional item-id buffer and its palette of public ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/host.hpp"
#include "api/host_error.hpp"
#include "kernel/document/document.hpp"

namespace zuv::zuv_cli::host {

/// Renders the request: the scene's or the document's hidden state, the camera (explicit camera,
/// standard view, the scene's camera, the document's camera, iso), the PNG, and with `include_ids`
/// the id buffer (2 bytes per pixel, little-endian) and the palette. Errors: the scene's
/// document error, NothingToRender, TooManyObjects. Reads the document only.
[[nodiscard]] api::host::HostResult<api::host::SnapshotResult> render_snapshot(
    const kernel::Document& doc, const api::host::SnapshotRequest& request);

/// The public id of the entity holding a stable id, or "sid_{hex}" when none holds it.
[[nodiscard]] std::string public_id_of_sid(const kernel::Document& doc, std::uint64_t sid);

}  // namespace zuv::zuv_cli::host
