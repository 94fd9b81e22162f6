// Declarations of the drawing commands and the region offset.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

/// What a drawing on a face refuses besides its own refusals.
Names on_face_refusals() {
  // Each drawing command appends this list to its own through joined(), because its plane
  // parameter may name a face of a solid. None of these codes is repeated in the per-command
  // lists, so a new face-related refusal belongs here once.
  return {"unknown_object",    "unknown_component", "unknown_face",
          "point_not_on_face", "would_corrupt",     "unsaveable_result"};
}

// Shared by the rectangle, circle and polygon, whose outline is always a closed loop. Lines and
// arcs can cut a face from boundary to boundary and mint other tokens, so they pass their own text
// to drawing_result.
constexpr std::string_view closed_imprint_tokens =
    "on-face drawing (plane spec {\"face\": <locator>}) imprints the solid's face instead of creating a sketch "
    "region; mints transaction-scoped face tokens \"face\" (the new sub-face) and \"parent\" (the reshaped parent, "
    "now carrying the loop as a hole) (ZUV_API.md §5.2/§5.4)";

/// A drawing's result: the sketch and its regions, or, drawn on a face, the imprinted object
/// (`on_face` says which face tokens it mints).
Json drawing_result(std::string_view on_face) {
  // The caller tells the two shapes apart by their keys: sketch and region_ids for a sketch
  // drawing, object_id for a face imprint. region_id is a shortcut beside the required region_ids,
  // so two resulting regions give two entries there and no region_id. The on_face text is attached
  // only to the second shape, as sketch drawings mint no face tokens.
  return one_of({
      object(
          {
              {"sketch", str()},
              {"region_ids", strings()},
              {"region_id", str("present when exactly one region resulted (ZUV_API.md §6.1's example)")},
              {"curve_id", str("present when this command began a curve chain")},
          },
          {"sketch", "region_ids"}),
      described(id_result("object_id"), on_face),
  });
}

Json positive_radius() {
  auto out = number();
  // The bound is exclusive, so a radius of 0 falls outside the schema along with negative ones,
  // while any value above 0 satisfies it. Radii that are positive but still too small are left to
  // the commands' own refusals.
  out["exclusiveMinimum"] = 0u;
  return out;
}

}  // namespace

void declare_sketch(Table& table) {
  // The 2 passed to array_of is the minimum length: two points make one segment, and further
  // points continue the chain. The path refusals concern drawing on a face, where the line has to
  // cut from boundary to boundary and so must end on the boundary and not cross itself.
  table.add({
      .name = "zuv.sketch.draw_line",
      .summary = "Draw a line (chain) on a plane spec.",
      .refusals = joined({"point_off_plane", "degenerate_segment", "unknown_sketch", "unknown_entity", "locator_missed",
                          "ambiguous_locator", "path_too_short", "endpoint_not_on_boundary", "path_not_simple",
                          "coordinates_out_of_reach"},
                         on_face_refusals()),
      .params = object({{"plane", plane_spec()}, {"points", array_of(point(), 2)}}, {"plane", "points"}),
      .result =
          drawing_result("on-face drawing (plane spec {\"face\": <locator>}) imprints the solid's face instead of "
                         "creating a sketch region; mints transaction-scoped face tokens \"a\"/\"b\" naming the two "
                         "faces the cut produced (ZUV_API.md §5.2/§5.4)"),
  });
  // Two opposite corners fix the rectangle, since its sides follow the axes. On a face it becomes
  // a closed loop that must lie strictly inside, which is why this list has loop refusals where
  // draw_line has path refusals.
  table.add({
      .name = "zuv.sketch.draw_rect",
      .summary = "Draw an axis-aligned rectangle on a plane spec.",
      .refusals =
          joined({"point_off_plane", "degenerate_segment", "unknown_sketch", "unknown_entity", "locator_missed",
                  "ambiguous_locator", "loop_not_strictly_inside", "loop_self_intersects", "coordinates_out_of_reach"},
                 on_face_refusals()),
      .params = object({{"plane", plane_spec()}, {"corner_a", point()}, {"corner_b", point()}},
                       {"plane", "corner_a", "corner_b"}),
      .result = drawing_result(closed_imprint_tokens),
  });
  // The facet range is given in the description and enforced through two refusals: 23 segments is
  // below the floor and 1025 above the cap, while omitting the value gives 48. The numbers in the
  // text repeat MIN_CIRCLE_SEGMENTS and MAX_CIRCLE_SEGMENTS, so they must be changed together with
  // those constants.
  table.add({
      .name = "zuv.sketch.draw_circle",
      .summary = "Draw a circle on a plane spec.",
      .refusals = joined(
          {"point_off_plane", "degenerate_curve", "degenerate_segment", "unknown_sketch", "segments_below_floor",
           "segments_above_cap", "unknown_entity", "locator_missed", "ambiguous_locator", "loop_not_strictly_inside",
           "loop_self_intersects", "curve_claim_off_loop", "coordinates_out_of_reach"},
          on_face_refusals()),
      .params = object(
          {
              {"plane", plane_spec()},
              {"center", point()},
              {"radius", positive_radius()},
              {"segments", integer("facet count; defaults to 48, must fall in [MIN_CIRCLE_SEGMENTS, "
                                   "MAX_CIRCLE_SEGMENTS] = [24, 1024]")},
          },
          {"plane", "center", "radius"}),
      .result = drawing_result(closed_imprint_tokens),
  });
  // This list holds both path and loop refusals because the close mode and the sweep decide
  // whether an arc acts like a line or like a circle. An open partial sweep on a face is a cut,
  // while a pie, a segment or a full turn is a loop. The angles are in radians, so a full turn is
  // about 6.283, and there close must be "open". One chord is enough for an open arc, but a pie or
  // segment needs two, so there is no segments_below_floor as for the circle.
  table.add({
      .name = "zuv.sketch.draw_arc",
      .summary = "Draw an arc on a plane spec.",
      .refusals = joined({"point_off_plane", "degenerate_curve", "degenerate_segment", "unknown_sketch",
                          "segments_above_cap", "unknown_entity", "locator_missed", "ambiguous_locator",
                          "path_too_short", "endpoint_not_on_boundary", "path_not_simple", "loop_not_strictly_inside",
                          "loop_self_intersects", "curve_claim_off_loop", "coordinates_out_of_reach"},
                         on_face_refusals()),
      .params = object(
          {
              {"plane", plane_spec()},
              {"center", point()},
              {"radius", positive_radius()},
              {"start_angle", number("radians")},
              {"end_angle", number("radians")},
              {"segments",
               integer("facet count; defaults proportionally to the sweep, capped at MAX_CIRCLE_SEGMENTS = 1024. "
                       "A single chord (1) is fine for close: \"open\", but close: \"pie\"/\"segment\" needs at "
                       "least 2 — a single chord can't form a non-degenerate closed loop — and the proportional "
                       "default is floored at 2 for those modes too.")},
              {"close",
               described(enum_of({"open", "pie", "segment"}),
                         "how the arc's ends are closed: \"open\" (default, a bare arc), \"pie\" (closed wedge — "
                         "two radii to the center), or \"segment\" (closed circular segment — the chord). "
                         "\"pie\"/\"segment\" commit a closed profile (a region in plane/sketch mode, a "
                         "SplitFaceInner loop in face mode) like draw_rect/draw_circle, and need at least 2 "
                         "segments (see \"segments\"). Must be \"open\" when the sweep is a full turn (already "
                         "closed).")},
          },
          {"plane", "center", "radius", "start_angle", "end_angle"}),
      .result = drawing_result(
          "on-face drawing (plane spec {\"face\": <locator>}) imprints the solid's face instead of creating a "
          "sketch region; mints transaction-scoped face tokens \"a\"/\"b\" (an open sweep — a plain "
          "boundary-to-boundary cut) or \"face\"/\"parent\" (a full-turn sweep, or a pie/segment close — closed, "
          "imprinted like a circle) (ZUV_API.md §5.2/§5.4)"),
  });
  // The number of sides is the caller's to choose and has no default, and integer_from(3) makes
  // the triangle the smallest polygon. The result is a closed loop, so it shares the imprint text
  // and loop refusals of the rectangle and circle.
  table.add({
      .name = "zuv.sketch.draw_polygon",
      .summary = "Draw a regular N-gon on a plane spec.",
      .refusals = joined({"point_off_plane", "degenerate_curve", "degenerate_segment", "unknown_sketch",
                          "unknown_entity", "locator_missed", "ambiguous_locator", "loop_not_strictly_inside",
                          "loop_self_intersects", "coordinates_out_of_reach"},
                         on_face_refusals()),
      .params = object(
          {{"plane", plane_spec()}, {"center", point()}, {"radius", positive_radius()}, {"sides", integer_from(3)}},
          {"plane", "center", "radius", "sides"}),
      .result = drawing_result(closed_imprint_tokens),
  });
  // The input is a region that already lies in a sketch, so there is no plane parameter and no
  // face variant. That is why the result is a plain object and the on-face refusals are not joined
  // in. The sign of distance sets the direction, and a shrink that leaves nothing is refused as
  // offset_collapsed. As with the drawing commands, region_ids is the key to rely on, because
  // region_id is missing when several regions result.
  table.add({
      .name = "zuv.sketch.offset",
      .summary = "Offset a region boundary within its sketch.",
      .refusals = {"unknown_region", "malformed_region", "offset_too_small", "offset_collapsed", "unknown_sketch",
                   "unknown_entity"},
      .params = object({{"region", str()}, {"distance", number("positive grows the material, negative shrinks it")}},
                       {"region", "distance"}),
      .result = object(
          {
              {"sketch", str()},
              {"region_ids", strings()},
              {"region_id", str("present when exactly one region resulted")},
              {"curve_ids", strings()},
          },
          {"sketch", "region_ids", "curve_ids"}),
  });
}

}  // namespace zuv::api::decls
