// Shared machinery of the drawing commands: the in-plane basis, rings of points, committing a plane
// target to a sketch and the result of a drawing on a sketch.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/handlers.hpp"
#include "api/locate.hpp"
#include "api/refusal.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api::commands::draw {

using kernel::Plane;
using kernel::Point3;
using kernel::Vec3;

/// Upper bound on ring and arc segment counts (and polygon sides).
inline constexpr std::uint64_t kMaxSegments = 1024;
/// Upper bound on the points of one polyline: keeps a single request from exhausting memory.
inline constexpr std::size_t kMaxLinePoints = 10000;

/// n points on the circle of radius r about `center` in the plane, the first on +u, running from
/// u towards v.
[[nodiscard]] std::vector<Point3> ring_points(const Plane& plane, const Point3& center, std::uint64_t n, double r);

/// n + 1 points of an arc from `start` over the signed `sweep` (radians).
[[nodiscard]] std::vector<Point3> arc_points(const Plane& plane, const Point3& center, std::uint64_t n, double radius,
                                             double start, double sweep);

/// A new plane becomes a fresh empty sketch (no undo entry of its own); an existing sketch is
/// looked up. Answers the sketch with the plane the command's points are computed on.
[[nodiscard]] std::expected<std::pair<kernel::SketchId, Plane>, CmdError> commit_target(
    kernel::Document& doc, const locate::PlaneTarget& target);

/// What a drawing on a sketch drew: the sketch, the regions it created that still exist (in
/// first-creation order) and its curve, if any.
struct Drawn {
  kernel::SketchId sketch;
  std::vector<kernel::SketchRegionId> regions;
  std::optional<kernel::SketchCurveId> curve;
};

/// {"sketch", "region_ids", "region_id" (exactly one region), "curve_id" (curve variants)}.
[[nodiscard]] Json draw_result(const kernel::Document& doc, const Drawn& drawn);
/// The compact text of `draw_result`, byte for byte, appended to `out.text`, which spills as it
/// fills.
void write_draw_result(TextOut& out, const kernel::Document& doc, const Drawn& drawn);

}  // namespace zuv::api::commands::draw
