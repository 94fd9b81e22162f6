// The one reader of camera specifications in command params: an explicit camera or a
// standard view name, never both.
#include "api/commands/camera.hpp"

#include <fmt/format.h>

namespace zuv::api::commands::camera {

// Turns the ways a client can describe a viewpoint into values the host understands. An explicit
// camera or a standard view name becomes a camera request, with at most one of the two filled in.
// A scene's public id is parsed separately into its number. Both functions work on their arguments
// alone and consult no document, so a parsed scene number may still belong to no scene.
std::expected<host::CameraRequest, CmdError> parse_camera_or_view(const std::optional<RawCamera>& camera,
                                                                  const std::optional<std::string>& view) {
  if (camera && view) return params_error("camera and view are mutually exclusive");
  host::CameraRequest request;
  if (camera) {
    host::ExplicitCamera explicit_camera;
    explicit_camera.eye = {camera->eye[0], camera->eye[1], camera->eye[2]};
    explicit_camera.target = {camera->target[0], camera->target[1], camera->target[2]};
    if (camera->up) explicit_camera.up = kernel::Vec3{(*camera->up)[0], (*camera->up)[1], (*camera->up)[2]};
    explicit_camera.fov_deg = camera->fov_deg;
    // An absent projection is passed on as Unspecified, which keeps it distinct from a client that
    // asked for perspective.
    if (!camera->projection) {
      explicit_camera.projection = host::Projection::Unspecified;
    } else if (*camera->projection == "perspective") {
      explicit_camera.projection = host::Projection::Perspective;
    } else if (*camera->projection == "parallel") {
      explicit_camera.projection = host::Projection::Parallel;
    } else {
      return params_error(fmt::format("unknown camera projection \"{}\" (expected \"perspective\" or \"parallel\")",
                                      *camera->projection));
    }
    request.camera = explicit_camera;
  }
  if (view) {
    auto standard = host::view_from_wire(*view);
    if (!standard) return params_error(fmt::format("unknown standard view \"{}\"", *view));
    request.view = *standard;
  }
  return request;
}

/// "scene_" and a hexadecimal number (optional "+", at least one digit, at most 2^64 - 1).
std::expected<std::uint64_t, CmdError> resolve_scene_id(const std::string& text) {
  // Quotes the whole id as the client sent it, even after the prefix has been stripped from
  // `rest`.
  auto bad = [&] {
    return refuse(Refusal::api("unknown_scene", fmt::format("'{}' does not name a Scene in this document.", text))
                      .with_detail(Json{{"id", text}}));
  };
  std::string_view rest = text;
  if (!rest.starts_with("scene_")) return bad();
  rest.remove_prefix(6);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // Without this test "scene_" and "scene_+" would skip the loop and come out as scene 0.
  if (rest.empty()) return bad();
  std::uint64_t value = 0;
  for (char c : rest) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    // Tested before the shift, which would otherwise push out the top four bits. Fifteen f's
    // exactly equal the limit, so a sixteenth digit fits and a seventeenth is refused; leading
    // zeros do not use up room.
    if (digit < 0 || value > (UINT64_MAX >> 4)) return bad();
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace zuv::api::commands::camera
