// What the line drawing and the print share: the hidden set and scene of a request, the one view
// a request resolves to, and the errors of the hidden-line solver.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "api/host.hpp"
#include "api/host_error.hpp"
#include "hlr/line_drawing.hpp"
#include "kernel/document/document.hpp"
#include "softrender/visible.hpp"

namespace zuv::zuv_cli::print {

/// One resolved view.
struct View {
  kernel::Vec3 forward;  ///< unit, eye → target
  kernel::Vec3 up{0, 0, 1};
  kernel::Point3 eye;
  kernel::Point3 target;
  double fov_deg = 35;
  bool perspective = false;
};

/// The scene named by `scene` (none without one) and the hidden set: the scene's own leaves when it
/// captured both hidden lists, else the document's. An unknown scene is its document error.
[[nodiscard]] api::host::HostResult<std::pair<std::optional<kernel::ResolvedScene>, softrender::HiddenLeaves>>
scene_and_hidden(const kernel::Document& doc, std::optional<std::uint64_t> scene);

/// The view of a request: the explicit camera, else the standard view fitted to `box` (always
/// parallel), else the scene's camera, the document's camera, the iso view. A camera whose eye sits
/// on its target is refused (EyeOnTarget).
[[nodiscard]] api::host::HostResult<View> resolve_view(const kernel::Document& doc,
                                                       const std::optional<api::host::ExplicitCamera>& camera,
                                                       std::optional<api::host::StandardView> view,
                                                       const std::optional<kernel::ResolvedScene>& scene,
                                                       const kernel::Aabb3& box);

/// The host error of a solver error: LineDrawingTooComplex with the pairs and the budget, or DegenerateCamera.
[[nodiscard]] api::host::HostError hlr_error(const hlr::HlrError& error);

/// The section plane a drawing cuts with: the scene's own section state when it captured one, else
/// the document's plane; only an active plane cuts.
[[nodiscard]] std::optional<hlr::SectionCut> section_of(const kernel::Document& doc,
                                                        const std::optional<kernel::ResolvedScene>& scene);

/// The pair budget of every vector drawing.
inline constexpr std::uint64_t kPairBudget = 40'000'000;

}  // namespace zuv::zuv_cli::print
