// Drawing on a face of a solid: the shape is imprinted into the face through a kernel operation
// recorded in the object's history, and the faces it made are named with face tokens.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "api/handlers.hpp"
#include "api/locate.hpp"
#include "api/refusal.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/history/kernel_op.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api::commands::draw {

/// The face's stored plane; an internal error when the object or the face vanished since it was
/// resolved.
[[nodiscard]] std::expected<kernel::Plane, CmdError> face_plane(const kernel::Document& doc,
                                                                const locate::FaceRef& face);

/// Routes the operation by the object's placement: through its definition for a definition's
/// object, else as a world object. A document error becomes the command's refusal.
[[nodiscard]] std::expected<kernel::KernelOpReport, CmdError> apply_face_op(kernel::Document& doc,
                                                                            const locate::FaceRef& face,
                                                                            const kernel::KernelOp& op);

/// Imprints a closed loop strictly inside the face (with a circle claim for circles); mints
/// "face" and "parent". Answers {"object_id"}.
[[nodiscard]] CmdResult draw_loop_on_face(Ctx& ctx, const locate::FaceRef& face, std::vector<kernel::Point3> loop,
                                          std::optional<kernel::CurveGeom> claim);

/// Splits the face along an open path from boundary to boundary; mints "a" and "b". Answers
/// {"object_id"}.
[[nodiscard]] CmdResult draw_chain_on_face(Ctx& ctx, const locate::FaceRef& face, std::vector<kernel::Point3> path);

/// Refuses `loop_not_strictly_inside` unless every point lies inside the face and farther than
/// 1e-6 from each edge of its rings.
[[nodiscard]] std::expected<void, CmdError> require_strictly_inside_face(const kernel::Document& doc,
                                                                         const locate::FaceRef& face,
                                                                         const kernel::Plane& plane,
                                                                         std::span<const kernel::Point3> points);

}  // namespace zuv::api::commands::draw
