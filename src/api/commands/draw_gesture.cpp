// Shared machinery of the drawing commands: basis, rings, target commit, result.
#include "api/commands/draw_gesture.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "api/ids.hpp"
#include "api/json_text.hpp"
#include "kernel/document/document.hpp"
#include "kernel/base/error.hpp"
#include "kernel/geom/geom2d.hpp"

namespace zuv::api::commands::draw {

namespace {
// Supplies the steps that drawing commands have in common: placing points on a plane, choosing the
// sketch to draw in, and reporting what was drawn. Points are computed from the plane's two axes,
// so rings and arcs share one zero direction. A target is committed to a sketch id and its plane
// before the result is reported. The result can be built as a JSON value or written straight out
// as text, and the two forms must carry the same members.
constexpr double kTwoPi = 6.283185307179586;
}

// Spaces n points evenly over a full turn without repeating the first at the end. With n = 4 and r
// = 2 they lie at +2u, +2v, -2u and -2v from the centre; n = 0 gives an empty list.
std::vector<Point3> ring_points(const Plane& plane, const Point3& center, std::uint64_t n, double r) {
  const auto [u, v] = kernel::geom2d::plane_axes(plane.normal, kernel::geom2d::BasisRule::ProjectedX);
  std::vector<Point3> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double theta = static_cast<double>(i) * kTwoPi / static_cast<double>(n);
    out.push_back(center + u * (r * std::cos(theta)) + v * (r * std::sin(theta)));
  }
  return out;
}

// Cuts the sweep into n equal steps and returns n + 1 points, both ends included. With n = 2,
// start 0 and sweep pi the angles are 0, pi/2 and pi; a negative sweep runs the other way. n must
// be at least 1, because the loop runs for i = 0 and divides by n.
std::vector<Point3> arc_points(const Plane& plane, const Point3& center, std::uint64_t n, double radius, double start,
                               double sweep) {
  const auto [u, v] = kernel::geom2d::plane_axes(plane.normal, kernel::geom2d::BasisRule::ProjectedX);
  std::vector<Point3> out;
  out.reserve(n + 1);
  for (std::uint64_t i = 0; i <= n; ++i) {
    const double theta = start + sweep * static_cast<double>(i) / static_cast<double>(n);
    out.push_back(center + u * (radius * std::cos(theta)) + v * (radius * std::sin(theta)));
  }
  return out;
}

std::expected<std::pair<kernel::SketchId, Plane>, CmdError> commit_target(kernel::Document& doc,
                                                                          const locate::PlaneTarget& target) {
  if (const auto* plane = std::get_if<Plane>(&target)) {
    // A plane target inserts a new sketch on every call, so commit a gesture's target once.
    const kernel::SketchId id = doc.insert_fresh_sketch(*plane);
    return std::pair{id, *plane};
  }
  if (const auto* sketch = std::get_if<kernel::SketchId>(&target)) {
    // Read-only lookup: the gesture takes its own writable copy later.
    const kernel::Sketch* s = doc.live_sketch(*sketch);
    // The id was resolved earlier in the same command, so a miss here is an internal error and not
    // the client's mistake.
    if (s == nullptr) return internal_error("sketch vanished between resolve and commit");
    return std::pair{*sketch, s->plane};
  }
  return internal_error(
      "commit_target called with a Face plane target — the caller should have routed through the face-imprint path "
      "instead");
}

Json draw_result(const kernel::Document& doc, const Drawn& drawn) {
  const auto sid = doc.sid_of(kernel::EntityRef{drawn.sketch});
  ZUV_INVARIANT(sid.has_value(), "a sketch this command touched always carries a stable id");
  Json result = Json::object();
  result["sketch"] = public_id(kernel::EntityKind::Sketch, *sid);
  Json ids = Json::array();
  // Taken at its final size: a crowded drawing answers with hundreds of thousands of ids, and a
  // list grown by doubling would hold up to twice their room (and its old copy) at the reply's peak.
  ids.get_ref<Json::array_t&>().reserve(drawn.regions.size());
  for (kernel::SketchRegionId r : drawn.regions) ids.push_back(region_id(*sid, r));
  // A single region is also given by itself, besides the list. It has to be copied before the next
  // line moves the list away.
  if (drawn.regions.size() == 1) result["region_id"] = ids[0];
  result["region_ids"] = std::move(ids);
  if (drawn.curve) result["curve_id"] = curve_id(*sid, *drawn.curve);
  return result;
}

// Writes the members of draw_result directly as text, without first holding the ids in a JSON
// value. A change to the members of one has to be made in the other.
void write_draw_result(TextOut& out, const kernel::Document& doc, const Drawn& drawn) {
  const auto sid = doc.sid_of(kernel::EntityRef{drawn.sketch});
  ZUV_INVARIANT(sid.has_value(), "a sketch this command touched always carries a stable id");
  // Reserves one piece plus an eighth to spare on top of the present text: a piece of 64 bytes
  // reserves 72 more.
  if (out.drains()) out.text.reserve(out.text.size() + out.piece() + out.piece() / 8);
  // The members in the order the value's text has them: its keys sorted.
  JsonText text(out.text);
  text.begin_object();
  // Order matters here, unlike in draw_result: a new member has to be written at its sorted place.
  if (drawn.curve) {
    text.key("curve_id");
    text.string(curve_id(*sid, *drawn.curve));
  }
  if (drawn.regions.size() == 1) {
    text.key("region_id");
    text.string(region_id(*sid, drawn.regions.front()));
  }
  text.key("region_ids");
  text.begin_array();
  for (kernel::SketchRegionId r : drawn.regions) {
    text.string(region_id(*sid, r));
    // Called after each id, so that a long list can be passed on in pieces while it is being
    // written.
    out.spill();
  }
  text.end_array();
  text.key("sketch");
  text.string(public_id(kernel::EntityKind::Sketch, *sid));
  text.end_object();
}

}  // namespace zuv::api::commands::draw
