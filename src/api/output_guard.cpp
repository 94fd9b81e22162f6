// Finding a solid whose coordinates pass what the drawing and export code can compute with, or
// what a saved file can hold.
#include "api/output_guard.hpp"

#include <cmath>

#include "api/ids.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"

namespace zuv::api {

namespace {

bool held(const kernel::Object& solid) {
  auto coordinate_held = [](double c) { return std::fabs(c) <= kernel::tol::MAX_HELD_COORDINATE; };
  for (const auto& [vk, v] : solid.vertices)
    if (!coordinate_held(v.pos.x) || !coordinate_held(v.pos.y) || !coordinate_held(v.pos.z)) return false;
  for (const auto& [fk, f] : solid.faces)
    if (!f.plane.normal.is_finite() || !std::isfinite(f.plane.d)) return false;
  return true;
}

// Every coordinate lies where the solid checks still measure in the absolute point tolerance,
// finer than the coordinates' rounding (within about 70 km of the origin). A solid moved there
// can still fail them: it keeps the rounding it took farther out, and Newell's plane of a small
// face is tilted by the rounding of coordinates far smaller than 70 km.
bool within_absolute_tolerance(const kernel::Object& solid) {
  for (const auto& [vk, v] : solid.vertices)
    if (!(kernel::tol::at_magnitude(kernel::tol::POINT_MERGE, v.pos.max_abs()) <= kernel::tol::POINT_MERGE))
      return false;
  return true;
}

}  // namespace

std::optional<CmdError> refuse_unheld_geometry(const kernel::Document& doc) {
  for (kernel::ObjectId id : kernel::undeleted_object_ids(doc)) {
    if (held(*doc.object(id))) continue;
    static_assert(kernel::tol::MAX_HELD_COORDINATE == 1e75, "the explanation names the reach");
    return CmdError::refused(
        Refusal::api("coordinates_out_of_reach",
                     "The model holds a solid whose coordinates are not finite or lie more than 1e75 m from the "
                     "origin, too far to draw or export. Delete or rescale it first.")
            .with_detail(Json{{"max_coordinate", kernel::tol::MAX_HELD_COORDINATE}}));
  }
  return std::nullopt;
}

std::optional<CmdError> refuse_unheld_made(const kernel::Document& doc, std::span<const kernel::ObjectId> made) {
  for (kernel::ObjectId id : made) {
    const kernel::Object* solid = doc.object(id);
    if (solid == nullptr || held(*solid)) continue;
    static_assert(kernel::tol::MAX_HELD_COORDINATE == 1e75, "the explanation names the reach");
    return CmdError::refused(
        Refusal::api("coordinates_out_of_reach",
                     "That would build a solid whose coordinates lie more than 1e75 m from the origin, too far to "
                     "draw or export, so it was refused. Use a shorter distance, or draw nearer the origin.")
            .with_detail(Json{{"max_coordinate", kernel::tol::MAX_HELD_COORDINATE}}));
  }
  return std::nullopt;
}

std::optional<CmdError> refuse_unreopenable(const kernel::Document& doc, std::span<const kernel::ObjectId> placed,
                                            bool rigid) {
  for (kernel::ObjectId id : placed) {
    const kernel::Object* solid = doc.object(id);
    if (solid == nullptr || solid->validate_reopened()) continue;
    auto name = public_of_or_internal(doc, kernel::EntityRef{id});
    if (!name) return name.error();
    if (rigid && within_absolute_tolerance(*solid))
      return CmdError::refused(
          Refusal::api("coordinates_out_of_reach",
                       "That would leave a solid whose faces are bent by the rounding of its coordinates past what "
                       "its file holds, so it was refused: a solid moved back near the origin keeps the rounding "
                       "it took far out, and small faces bend under the rounding of coordinates kilometres out. "
                       "Undo the move that carried it far out, or keep it nearer the origin.")
              .with_detail(Json{{"id", std::move(*name)}}));
    return CmdError::refused(
        Refusal::api("coordinates_out_of_reach",
                     "That would carry a solid so far from the origin that the rounding of its coordinates bends "
                     "its faces, and its file could not be opened again, so it was refused. Move the model nearer "
                     "the origin first.")
            .with_detail(Json{{"id", std::move(*name)}}));
  }
  return std::nullopt;
}

}  // namespace zuv::api
