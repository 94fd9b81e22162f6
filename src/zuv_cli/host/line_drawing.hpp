// Line drawings of the headless host: the visible document drawn by the hidden-line solver, as
// true-size SVG text or as a list of view-plane segments with public ids.
#pragma once

#include "api/host.hpp"
#include "kernel/document/document.hpp"

namespace zuv::zuv_cli::host {

/// Draws the request: scene and hidden set, the resolved view, the section plane, the solver with
/// the pair budget, then SVG text (`request.svg`) or segments with kind names and public ids.
/// Refusals: the scene's document error, "nothing_to_render", "too_complex". Reads the document only.
[[nodiscard]] api::host::Outcome<api::host::LineDrawingResult> draw_lines(const kernel::Document& doc,
                                                                          const api::host::LineDrawingRequest& request);

}  // namespace zuv::zuv_cli::host
