// Line drawings of the headless host: the visible document drawn by the hidden-line solver, as
// true-size SVG text or as a list of view-plane segments with public ids.
#pragma once

#include "api/host.hpp"
#include "api/host_error.hpp"
#include "kernel/document/document.hpp"

namespace zuv::zuv_cli::host {

/// Draws the request: scene and hidden set, the resolved view, the section plane, the solver with
/// the pair budget, then SVG text (`request.svg`) or segments with kind names and public ids.
/// Errors: the scene's document error, NothingToDraw, the view's and the solver's. Reads the document only.
[[nodiscard]] api::host::HostResult<api::host::LineDrawingResult> draw_lines(
    const kernel::Document& doc, const api::host::LineDrawingRequest& request);

}  // namespace zuv::zuv_cli::host
