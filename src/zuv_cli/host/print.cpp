// What the line drawing and the print share.
#include "zuv_cli/host/print.hpp"
#include "kernel/document/scenes.hpp"

#include <algorithm>

namespace zuv::zuv_cli::print {

namespace ah = api::host;
using kernel::Point3;
using kernel::Vec3;

namespace {

// Gives the direction from the target towards the eye, the reverse of `View::forward`: Front puts
// the eye on the negative y side, looking along positive y. The Iso vector is not of unit length,
// so the caller normalises it.
Vec3 view_direction(ah::StandardView v) {
  switch (v) {
    case ah::StandardView::Iso: return {1, -1, 1};
    case ah::StandardView::Front: return {0, -1, 0};
    case ah::StandardView::Back: return {0, 1, 0};
    case ah::StandardView::Left: return {-1, 0, 0};
    case ah::StandardView::Right: return {1, 0, 0};
    case ah::StandardView::Top: return {0, 0, 1};
    case ah::StandardView::Bottom: return {0, 0, -1};
  }
  return {1, -1, 1};
}

// The length is tested before it divides `span`, so `forward` is a unit vector whenever a view is
// returned. `up` is passed through as given, neither normalised nor made perpendicular to
// `forward`.
ah::HostResult<View> from_points(const Point3& eye, const Point3& target, const Vec3& up, double fov,
                                 bool perspective) {
  const Vec3 span = target - eye;
  const double len = span.length();
  if (len < 1e-12) return std::unexpected(ah::HostErrorKind::EyeOnTarget);
  return View{span / len, up, eye, target, fov, perspective};
}

// Stands the eye 1.8 box diagonals from the centre, so a diagonal of 10 gives a distance of 18.
// The floor of 1e-6 keeps the eye off the target even for a box shrunk to a point, which is why
// this view needs no error result.
View standard(ah::StandardView v, const kernel::Aabb3& box) {
  const Vec3 d = view_direction(v);
  const Point3 c = box.center();
  const double distance = 1.8 * std::max((box.hi - box.lo).length(), 1e-6);
  const Vec3 unit = d / d.length();
  // For Top and Bottom this up vector is parallel to `forward`; `frame_of` in the PDF print then
  // picks another axis for the sheet.
  return View{-unit, {0, 0, 1}, c + unit * distance, c, 35, false};
}

ah::HostResult<View> from_state(const kernel::CameraState& cam) {
  return from_points(cam.eye, cam.target, cam.up, cam.fov_deg, cam.projection == kernel::Projection::Perspective);
}

}  // namespace

ah::HostResult<std::pair<std::optional<kernel::ResolvedScene>, softrender::HiddenLeaves>> scene_and_hidden(
    const kernel::Document& doc, std::optional<std::uint64_t> scene_sid) {
  // An empty scene makes `resolve_view` and `section_of` fall back to the document's own camera
  // and section plane.
  if (!scene_sid) return std::pair{std::optional<kernel::ResolvedScene>(), softrender::HiddenLeaves::of_document(doc)};
  auto resolved = kernel::resolve_scene(doc, *scene_sid);
  if (!resolved) return std::unexpected(ah::HostError::document(resolved.error()));
  // The hidden set is built while `resolved` still holds its lists; the return below moves from
  // it, so the order matters.
  softrender::HiddenLeaves hidden =
      resolved->hidden_leaves
          ? softrender::HiddenLeaves::from_lists(resolved->hidden_leaves->objects, resolved->hidden_leaves->instances)
          : softrender::HiddenLeaves::of_document(doc);
  return std::pair{std::optional<kernel::ResolvedScene>(std::move(*resolved)), std::move(hidden)};
}

ah::HostResult<View> resolve_view(const kernel::Document& doc, const std::optional<ah::ExplicitCamera>& camera,
                                  std::optional<ah::StandardView> view,
                                  const std::optional<kernel::ResolvedScene>& scene, const kernel::Aabb3& box) {
  // Every projection value but Parallel gives a perspective view.
  if (camera)
    return from_points(camera->eye, camera->target, camera->up.value_or(Vec3{0, 0, 1}), camera->fov_deg.value_or(35),
                       camera->projection != ah::Projection::Parallel);
  if (view) return standard(*view, box);
  if (scene && scene->camera) return from_state(*scene->camera);
  if (const auto& camera_state = kernel::document_camera(doc)) return from_state(*camera_state);
  return standard(ah::StandardView::Iso, box);
}

ah::HostError hlr_error(const hlr::HlrError& error) {
  if (error.kind == hlr::HlrError::Kind::DegenerateCamera) return ah::HostErrorKind::DegenerateCamera;
  return ah::HostError::line_drawing_too_complex(error.pairs, error.budget);
}

std::optional<hlr::SectionCut> section_of(const kernel::Document& doc,
                                          const std::optional<kernel::ResolvedScene>& scene) {
  std::optional<kernel::SectionPlane> plane = kernel::document_section_plane(doc);
  // The scene can clear the document's plane or replace it; in any other section state the
  // document's plane stays.
  if (scene) {
    if (std::holds_alternative<kernel::SectionNone>(scene->section))
      plane.reset();
    else if (auto* own = std::get_if<kernel::SectionPlane>(&scene->section))
      plane = *own;
  }
  // Tested after the choice, so an inactive plane of the scene means no cut, even when the
  // document's plane is active.
  if (!plane || !plane->active) return std::nullopt;
  return hlr::SectionCut{plane->origin, plane->normal};
}

}  // namespace zuv::zuv_cli::print
