// Drawing commands: each computes its shape's points on the target plane and hands them to one
// sketch gesture (a fresh sketch for a bare plane), or imprints them into a face of a solid.
#include "api/commands/sketch.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "api/commands/draw_gesture.hpp"
#include "api/commands/face_imprint.hpp"
#include "api/commands/sketch_offset.hpp"
#include "api/json_text.hpp"
#include "api/locate.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/geom/geom2d.hpp"

namespace zuv::api::commands {
namespace sketch {
namespace {

using GestureInput = kernel::SketchGestureInput;
using kernel::Plane;
using kernel::Point3;

// One full turn in radians. draw_arc measures its sweep against it, both to recognise a closed
// circle and to scale the default segment count.
constexpr double kTwoPi = 6.283185307179586;

// The plane and the points stay raw Json because resolve_plane and resolve_point turn them into
// geometry later, after the number of points has been checked.
struct LineParams {
  Json plane;
  std::vector<Json> points;
  static constexpr std::string_view record_name = "P";
  // Ties each JSON key to the member read_params fills, so a new member needs an entry here before
  // a request can set it.
  static constexpr auto fields() {
    using P = LineParams;
    return std::tuple{params::field("plane", &P::plane), params::field("points", &P::points)};
  }
};

struct RectParams {
  Json plane;
  Json corner_a;
  Json corner_b;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = RectParams;
    return std::tuple{params::field("plane", &P::plane), params::field("corner_a", &P::corner_a),
                      params::field("corner_b", &P::corner_b)};
  }
};

struct CircleParams {
  Json plane;
  Json center;
  double radius = 0.0;
  // Left empty when the request omits it, so draw_circle can tell its default of 48 from a given
  // count, which must pass the range checks.
  std::optional<std::uint64_t> segments;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = CircleParams;
    return std::tuple{params::field("plane", &P::plane), params::field("center", &P::center),
                      params::field("radius", &P::radius), params::with_default("segments", &P::segments)};
  }
};

struct ArcParams {
  Json plane;
  Json center;
  double radius = 0.0;
  // Both angles are in radians. The arc runs from start_angle to end_angle, and the sign of their
  // difference sets the direction.
  double start_angle = 0.0;
  double end_angle = 0.0;
  std::optional<std::uint64_t> segments;
  // Takes "open", "pie" or "segment"; draw_arc treats an omitted value as "open" and rejects other
  // text.
  std::optional<std::string> close;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = ArcParams;
    return std::tuple{params::field("plane", &P::plane),         params::field("center", &P::center),
                      params::field("radius", &P::radius),       params::field("start_angle", &P::start_angle),
                      params::field("end_angle", &P::end_angle), params::with_default("segments", &P::segments),
                      params::with_default("close", &P::close)};
  }
};

struct PolygonParams {
  Json plane;
  Json center;
  double radius = 0.0;
  std::uint64_t sides = 0;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = PolygonParams;
    return std::tuple{params::field("plane", &P::plane), params::field("center", &P::center),
                      params::field("radius", &P::radius), params::field("sides", &P::sides)};
  }
};

// Shared by circle, arc and polygon for a count over draw::kMaxSegments. They check it before
// computing points, so the cap also bounds the point lists.
Refusal above_cap() {
  return Refusal::api("segments_above_cap", "That is more segments than a circle can hold. Enter a smaller count.");
}

/// The four corners of the rectangle spanned by corners a and b in the plane's basis: a, then
/// (b↑u, a↑v), b, (a↑u, b↑v); a and b exactly as given.
std::vector<Point3> rect_corners(const Plane& plane, const Point3& a, const Point3& b) {
  // Measures both corners along the in-plane axes u and v from the plane point o, then swaps
  // coordinates to get the other two. With a at (0, 0) and b at (4, 3) the result is (0, 0), (4,
  // 0), (4, 3), (0, 3). The order goes round the outline, which closed_ring and the face loop rely
  // on; listing a and b side by side would make the edges cross.
  const auto [u, v] = kernel::geom2d::plane_axes(plane.normal, kernel::geom2d::BasisRule::ProjectedX);
  const Point3 o = Point3::from_vec(plane.normal * plane.d);
  const double au = u.dot(a - o), av = v.dot(a - o);
  const double bu = u.dot(b - o), bv = v.dot(b - o);
  return {a, o + u * bu + v * av, b, o + u * au + v * bv};
}

/// Runs `imprint` with the plane of the face target.
template <class Imprint>
CmdResult draw_on_face(Ctx& ctx, const locate::FaceRef& face, Imprint imprint) {
  // The plane has to come first because the caller's points are built on its axes. `imprint` runs
  // before this returns, so its captures by reference stay valid.
  auto plane = draw::face_plane(ctx.doc, face);
  if (!plane) return std::unexpected(plane.error());
  return imprint(*plane);
}

// Joins each point to the next and the last back to the first: four points give p0-p1, p1-p2,
// p2-p3, p3-p0. Callers must not repeat the first point at the end, or the ring gains a
// zero-length segment. An empty list gives no segments.
std::vector<std::pair<Point3, Point3>> closed_ring(const std::vector<Point3>& pts) {
  std::vector<std::pair<Point3, Point3>> segs;
  segs.reserve(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) segs.emplace_back(pts[i], pts[(i + 1) % pts.size()]);
  return segs;
}

/// True when every segment's ends and the run between them are finite numbers. Points given as
/// finite numbers can still span more than a double holds (from -1.7e308 to 1.7e308), and the
/// sketch's arithmetic along such a segment leaves vertices that are not numbers at all.
bool spans_finite(const GestureInput& in) {
  // Both lists are checked because a single gesture can fill both, as a pie arc does with its
  // chords and its two straight sides.
  for (const auto* segments : {&in.curve_segments, &in.plain_segments})
    for (const auto& [a, b] : *segments)
      if (!a.is_finite() || !b.is_finite() || !(b - a).is_finite()) return false;
  return true;
}

/// Commits the target, builds the gesture on the sketch's plane and answers the drawing result.
/// A gesture whose segments span past what a double holds is refused; the command's transaction
/// takes back the fresh sketch the target may have made.
template <class Build>
std::expected<draw::Drawn, CmdError> draw_gesture(Ctx& ctx, const locate::PlaneTarget& target, Build build) {
  // The target is committed before any point is computed, since `build` needs the plane of the
  // sketch that will actually hold the drawing.
  auto committed = draw::commit_target(ctx.doc, target);
  if (!committed) return std::unexpected(committed.error());
  const auto [sketch_id, plane] = *committed;
  const GestureInput input = build(plane);
  // This has to sit between building and running the gesture: the segments depend on the committed
  // plane, and past this point they would enter the sketch.
  if (!spans_finite(input))
    return refuse(Refusal::api("coordinates_out_of_reach",
                               "That drawing spans farther than coordinates can measure, so it was refused. Draw "
                               "it nearer the origin or smaller."));
  auto out = kernel::run_sketch_gesture(ctx.doc, sketch_id, input);
  if (!out) return doc_refusal(out.error());
  return draw::Drawn{sketch_id, std::move(out->regions), out->curve};
}

// Draws and answers in one step, for the shapes that have only a Json form. draw_line calls
// draw_gesture itself so that its text form can put off writing the answer.
template <class Build>
CmdResult draw_on_sketch(Ctx& ctx, const locate::PlaneTarget& target, Build build) {
  auto drawn = draw_gesture(ctx, target, std::move(build));
  if (!drawn) return std::unexpected(drawn.error());
  return draw::draw_result(ctx.doc, *drawn);
}

}  // namespace

namespace {

/// What draw_line drew: the result of a drawing on a face, or what a gesture on a sketch drew.
std::expected<std::variant<Json, draw::Drawn>, CmdError> draw_line_outcome(Ctx& ctx, const Json& params) {
  // Both forms of draw_line share this, so they accept the same input and make the same edit; they
  // differ only in how the outcome is written.
  auto p = params::read_params<LineParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Two points make the shortest chain, a single segment. Both limits are checked before any point
  // is resolved, so an oversized list is turned away early.
  if (p->points.size() < 2) return params_error("draw_line needs at least 2 points");
  if (p->points.size() > draw::kMaxLinePoints)
    return params_error(fmt::format("draw_line takes at most {} points", draw::kMaxLinePoints));
  auto target = locate::resolve_plane(ctx, p->plane);
  if (!target) return std::unexpected(target.error());
  std::vector<Point3> pts;
  pts.reserve(p->points.size());
  for (const Json& v : p->points) {
    auto pt = locate::resolve_point(ctx, v);
    if (!pt) return std::unexpected(pt.error());
    pts.push_back(*pt);
  }
  // A face takes the points as given, with no need for its plane, and its answer is already a
  // finished Json value, the first alternative of the variant.
  if (const auto* face = std::get_if<locate::FaceRef>(&*target)) return draw::draw_chain_on_face(ctx, *face, pts);
  return draw_gesture(ctx, *target, [&](const Plane&) {
    GestureInput in;
    // Starting at 1 pairs each point with the one before it, so n points give n - 1 segments. The
    // chain is not closed for the caller: a triangle needs A, B, C, A. No curve is set, because
    // the segments are plain straight lines.
    for (std::size_t i = 1; i < pts.size(); ++i) in.plain_segments.emplace_back(pts[i - 1], pts[i]);
    return in;
  });
}

}  // namespace

CmdResult draw_line(Ctx& ctx, const Json& params) {
  auto drawn = draw_line_outcome(ctx, params);
  if (!drawn) return std::unexpected(drawn.error());
  // The outcome is a local that is not read again, so the face result can be moved out instead of
  // copied.
  if (Json* result = std::get_if<Json>(&*drawn)) return std::move(*result);
  return draw::draw_result(ctx.doc, std::get<draw::Drawn>(*drawn));
}

// Errors return before anything is deferred, so a writer is queued only for a drawing that
// succeeded. The writer owns the moved outcome but refers to the document, which must therefore
// still exist when the writer runs.
std::expected<void, CmdError> draw_line_text(Ctx& ctx, const Json& params, TextOut& out) {
  auto drawn = draw_line_outcome(ctx, params);
  if (!drawn) return std::unexpected(drawn.error());
  // A stroke across a crowded drawing answers hundreds of thousands of region ids: they are
  // written straight to the text once the edit commits, never held as a value.
  out.defer([&doc = ctx.doc, drawn = std::move(*drawn)](TextOut& text) {
    if (const Json* result = std::get_if<Json>(&drawn))
      JsonText(text.text).value(*result);
    else
      draw::write_draw_result(text, doc, std::get<draw::Drawn>(drawn));
  });
  return {};
}

// Only two opposite corners are given; the other two depend on the plane's axes, so they are
// worked out inside the callbacks, once the plane of the face or sketch is known.
CmdResult draw_rect(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RectParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto target = locate::resolve_plane(ctx, p->plane);
  if (!target) return std::unexpected(target.error());
  auto a = locate::resolve_point(ctx, p->corner_a);
  if (!a) return std::unexpected(a.error());
  auto b = locate::resolve_point(ctx, p->corner_b);
  if (!b) return std::unexpected(b.error());
  if (const auto* face = std::get_if<locate::FaceRef>(&*target)) {
    return draw_on_face(ctx, *face, [&](const Plane& plane) {
      // The nullopt says that the loop follows no circle; draw_circle passes its centre and radius
      // in the same place.
      return draw::draw_loop_on_face(ctx, *face, rect_corners(plane, *a, *b), std::nullopt);
    });
  }
  return draw_on_sketch(ctx, *target, [&](const Plane& plane) {
    GestureInput in;
    in.plain_segments = closed_ring(rect_corners(plane, *a, *b));
    return in;
  });
}

CmdResult draw_circle(Ctx& ctx, const Json& params) {
  auto p = params::read_params<CircleParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Used when the request gives no count. A given count must lie from 24 to draw::kMaxSegments and
  // is refused outside that range, not adjusted.
  std::uint64_t n = 48;
  if (p->segments) {
    if (*p->segments < 24)
      return refuse(Refusal::api("segments_below_floor",
                                 "A circle needs at least 24 segments — below that it stops being a circle and becomes "
                                 "a polygon. Use the Polygon tool for a coarser shape."));
    if (*p->segments > draw::kMaxSegments) return refuse(above_cap());
    n = *p->segments;
  }
  auto target = locate::resolve_plane(ctx, p->plane);
  if (!target) return std::unexpected(target.error());
  auto center = locate::resolve_point(ctx, p->center);
  if (!center) return std::unexpected(center.error());
  if (const auto* face = std::get_if<locate::FaceRef>(&*target)) {
    return draw_on_face(ctx, *face, [&](const Plane& plane) {
      return draw::draw_loop_on_face(ctx, *face, draw::ring_points(plane, *center, n, p->radius),
                                     kernel::CurveGeom{*center, p->radius});
    });
  }
  return draw_on_sketch(ctx, *target, [&](const Plane& plane) {
    GestureInput in;
    // The exact centre and radius go along with the chords that approximate them. The kind
    // matters: draw_polygon builds its points with the same ring_points call, so a circle of 24
    // segments and a polygon of 24 sides differ only here.
    in.curve = kernel::CurveAnalytic{*center, p->radius, kernel::CurveKind::Circle};
    in.curve_segments = closed_ring(draw::ring_points(plane, *center, n, p->radius));
    return in;
  });
}

CmdResult draw_arc(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ArcParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Open leaves the arc as a bare chain, Pie joins both ends to the centre, and Segment joins the
  // ends to each other with one straight edge.
  enum class Close { Open, Pie, Segment };
  Close close = Close::Open;
  if (p->close) {
    if (*p->close == "pie")
      close = Close::Pie;
    else if (*p->close == "segment")
      close = Close::Segment;
    else if (*p->close != "open")
      return params_error(fmt::format("close must be \"open\", \"pie\", or \"segment\" (got \"{}\")", *p->close));
  }
  // The difference is signed and not wrapped: from 6 to 0.5 is a sweep of -5.5, not the short way
  // round, and from 0 to 7 is refused as more than a turn. The limit below is kTwoPi plus 1e-9, so
  // a full turn with slight rounding still passes.
  const double sweep = p->end_angle - p->start_angle;
  if (sweep == 0.0) return params_error("start_angle and end_angle must differ");
  // Written so that a NaN sweep (from infinite angles) fails too.
  if (!(std::abs(sweep) <= 6.283185308179586))
    return params_error("arc sweep exceeds a full turn — draw a circle instead");
  // Uses the same 1e-9 slack in either direction. An end_angle of 6.2831853072 from 0 is off by
  // about 2e-11 and counts as full.
  const bool full_turn = std::abs(std::abs(sweep) - kTwoPi) <= 1e-9;
  if (full_turn && close != Close::Open)
    return params_error("close must be \"open\" for a full-turn sweep — it already forms a closed loop");
  // A closed shape needs two chords, since the closing edge of a one-chord segment would run
  // straight back along that chord.
  const std::uint64_t min_n = close == Close::Open ? 1 : 2;
  std::uint64_t n = 0;
  if (p->segments) {
    if (*p->segments < min_n) {
      if (close == Close::Open) return params_error("an arc needs at least 1 segment");
      return params_error(fmt::format(
          "close: \"pie\"/\"segment\" needs at least {} segments — a single chord's closing edge can't form a "
          "non-degenerate closed loop (got {})",
          min_n, *p->segments));
    }
    if (*p->segments > draw::kMaxSegments) return refuse(above_cap());
    n = *p->segments;
  } else {
    // The sweep is finite here (bounded above), so the rounding gives a small whole number.
    const double raw = std::round(std::abs(sweep) * 48.0 / kTwoPi);
    // Keeps the density of draw_circle's default, 48 per turn. A quarter turn gets 12; a sweep of
    // 0.05 gives 0.38, rounds to 0 and is raised to min_n. Unlike a requested count, a computed
    // one is clamped, not refused.
    n = raw < static_cast<double>(min_n)                ? min_n
        : raw > static_cast<double>(draw::kMaxSegments) ? draw::kMaxSegments
                                                        : static_cast<std::uint64_t>(raw);
  }
  auto target = locate::resolve_plane(ctx, p->plane);
  if (!target) return std::unexpected(target.error());
  auto center = locate::resolve_point(ctx, p->center);
  if (!center) return std::unexpected(center.error());
  if (const auto* face = std::get_if<locate::FaceRef>(&*target)) {
    return draw_on_face(ctx, *face, [&](const Plane& plane) -> CmdResult {
      auto pts = draw::arc_points(plane, *center, n, p->radius, p->start_angle, sweep);
      // A full turn on a face is imprinted as a circle, with its centre and radius. The loop
      // closes itself, so the repeated end point must go.
      if (full_turn) {
        pts.pop_back();  // it repeats the first point
        return draw::draw_loop_on_face(ctx, *face, std::move(pts), kernel::CurveGeom{*center, p->radius});
      }
      if (close == Close::Open) return draw::draw_chain_on_face(ctx, *face, std::move(pts));
      // Only the centre has to be added: the loop's own closing edge then runs from it back to the
      // start. For Segment that same closing edge is the chord, so nothing is added.
      if (close == Close::Pie) pts.push_back(*center);
      // Runs after the centre is appended, so a pie whose arc fits but whose centre does not is
      // refused before the face is touched.
      if (auto inside = draw::require_strictly_inside_face(ctx.doc, *face, plane, pts); !inside)
        return std::unexpected(inside.error());
      return draw::draw_loop_on_face(ctx, *face, std::move(pts), std::nullopt);
    });
  }
  return draw_on_sketch(ctx, *target, [&](const Plane& plane) {
    const auto pts = draw::arc_points(plane, *center, n, p->radius, p->start_angle, sweep);
    GestureInput in;
    in.curve = kernel::CurveAnalytic{*center, p->radius, kernel::CurveKind::Circle};
    // Only the chords belong to the curve; the straight closing edges below go into
    // plain_segments, so they are not taken for parts of the circle. A full turn needs no special
    // case here, as its last chord already ends at the start.
    for (std::size_t i = 1; i < pts.size(); ++i) in.curve_segments.emplace_back(pts[i - 1], pts[i]);
    if (close == Close::Pie) {
      // End to centre, then centre to start, so the outline continues head to tail from the last
      // chord.
      in.plain_segments.emplace_back(pts.back(), *center);
      in.plain_segments.emplace_back(*center, pts.front());
    } else if (close == Close::Segment) {
      in.plain_segments.emplace_back(pts.back(), pts.front());
    }
    return in;
  });
}

CmdResult draw_polygon(Ctx& ctx, const Json& params) {
  auto p = params::read_params<PolygonParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Three sides is the floor here, not the 24 of draw_circle, because a coarse outline is the
  // point of a polygon.
  if (p->sides < 3) return params_error("a polygon needs at least 3 sides");
  if (p->sides > draw::kMaxSegments) return refuse(above_cap());
  auto target = locate::resolve_plane(ctx, p->plane);
  if (!target) return std::unexpected(target.error());
  auto center = locate::resolve_point(ctx, p->center);
  if (!center) return std::unexpected(center.error());
  if (const auto* face = std::get_if<locate::FaceRef>(&*target)) {
    return draw_on_face(ctx, *face, [&](const Plane& plane) {
      return draw::draw_loop_on_face(ctx, *face, draw::ring_points(plane, *center, p->sides, p->radius), std::nullopt);
    });
  }
  return draw_on_sketch(ctx, *target, [&](const Plane& plane) {
    GestureInput in;
    // In a sketch the sides form one curve of kind Polygon with its centre and radius, whereas the
    // face branch above passes no curve geometry.
    in.curve = kernel::CurveAnalytic{*center, p->radius, kernel::CurveKind::Polygon};
    in.curve_segments = closed_ring(draw::ring_points(plane, *center, p->sides, p->radius));
    return in;
  });
}

}  // namespace sketch

void register_sketch(HandlerTable& table) {
  table.add("zuv.sketch.draw_line", sketch::draw_line);
  // Registered under the same name as the line above, giving draw_line a text form beside its Json
  // form. The other commands have only the Json form.
  table.add_text("zuv.sketch.draw_line", sketch::draw_line_text);
  table.add("zuv.sketch.draw_rect", sketch::draw_rect);
  table.add("zuv.sketch.draw_circle", sketch::draw_circle);
  table.add("zuv.sketch.draw_arc", sketch::draw_arc);
  table.add("zuv.sketch.draw_polygon", sketch::draw_polygon);
  table.add("zuv.sketch.offset", sketch::offset);
}

}  // namespace zuv::api::commands
