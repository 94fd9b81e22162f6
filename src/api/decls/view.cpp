// Declarations of the view commands: the PNG snapshot, the live viewport's camera, framing and
// unit format, and the hidden-line drawing.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

Json snapshot_side() {
  // By the description, a request for 4000 renders at 2048, one for 8 renders at 16, and leaving
  // the side out gives 512. A client should therefore read the real size from the result's width
  // and height.
  return described(integer_in(16, 2048), "defaults to 512; out-of-range values are clamped, not refused");
}

Json snapshot_params() {
  // Nothing is required. At most one of camera, view and scene may be given, a rule that is kept
  // in the descriptions, so a change to how they combine means changing those texts as well.
  return closed({
      {"width", snapshot_side()},
      {"height", snapshot_side()},
      {"camera", camera("mutually exclusive with view")},
      {"view", described(named_view(),
                         "a named standard view fitted to the scene bounding box; mutually exclusive with camera and "
                         "scene")},
      {"scene", str("a Scene's id: renders through its resolved camera and hidden sets (Document::resolve_scene) "
                    "instead of the document's own — falls back to the usual cameraless resolution when the Scene "
                    "captures no camera. Mutually exclusive with camera and view. The Scene's section plane, if any, "
                    "is NOT rendered headlessly at 1.0.")},
      {"include_ids", boolean("defaults to false; when true, also returns a per-pixel id-buffer and its palette")},
      {"path", str("when given, the PNG is written here instead of returned inline, honored by hosts with filesystem "
                   "access and refused typed elsewhere (mirrors zuv.doc.export)")},
  });
}

Json snapshot_result() {
  // Only width and height are required, as the other keys depend on path and include_ids. With
  // path "out.png" and include_ids set, the id-buffer goes to "out.png.ids.bin". Each pixel takes
  // two bytes, so a 512 by 512 buffer is 524288 bytes before base64. The palette is shifted by one
  // because 0 means background: a pixel value of 3 refers to id_palette[2].
  return described(
      object(
          {
              {"png_base64", str("present only when path was not given")},
              {"path", str("present only when path was given: echoes it back")},
              {"width", integer()},
              {"height", integer()},
              {"id_buffer_base64",
               str("present only when include_ids was true and path was not given: u16 little-endian per pixel, "
                   "index into id_palette (0 = background)")},
              {"id_buffer_path",
               str("present only when include_ids and path were both given: \"<path>.ids.bin\", the same u16 "
                   "little-endian per-pixel encoding written to disk")},
              {"id_palette", described(strings(),
                                       "public ids; id_palette[i] is what the id-buffer (inline or on "
                                       "disk) reports as index i+1")},
          },
          {"width", "height"}),
      "two shapes depending on whether path was given: bytes base64 inline (default), or a path plus, when "
      "include_ids was true, a sidecar path for the id-buffer");
}

Json line_drawing_params() {
  // Some options apply to one format only: scale and path are for svg. Scale is paper size over
  // model size, so 0.02 means 1:50 and draws a 5 metre edge 100 millimetres long. The two include
  // flags add whole kinds of line, and those kinds stay out of the drawing unless asked for.
  return closed({
      {"camera",
       any_object("identical vocabulary to zuv.view.snapshot's camera; mutually exclusive with view and scene")},
      {"view", described(named_view(),
                         "a named standard view (parallel projection); mutually exclusive with camera and scene")},
      {"scene", str("a Scene's id: its camera and hidden sets, as zuv.view.snapshot")},
      {"include_hidden", boolean("defaults to false; when true, hidden pieces are returned too (kind \"hidden\", "
                                 "dashed in SVG)")},
      {"include_soft", boolean("defaults to false; when true, non-silhouette curved-wall facet seams are returned "
                               "(kind \"soft\")")},
      {"format", described(enum_of({"svg", "segments"}), "defaults to svg")},
      {"scale", number("svg only: paper/model drawing scale, defaults to 1 (full size); the SVG's width/height are "
                       "millimetres at that scale")},
      {"path", str("svg only: write the file here instead of returning it inline (hosts with filesystem access)")},
  });
}

Json line_drawing_result() {
  // The 4, 4 arguments fix the length at exactly four numbers. Segments [0, 0, 2, 0] and [2, 0, 2,
  // -1], for example, have the bounds [0, -1, 2, 0].
  auto bounds =
      described(array_of(number(), 4, 4), "[min_x, min_y, max_x, max_y] in view-plane metres; null when empty");
  // The type is widened after the array is built so that an empty drawing can report null, as it
  // has no extent. The length and item rules still hold for real bounds, because JSON Schema
  // applies them only to arrays.
  bounds["type"] = Json::array({"array", "null"});
  // Only count is required, since format and path decide which of svg, path and segments is
  // filled. The ids run parallel to the segments, so ids[i] names the entity that segments[i]
  // belongs to, and the two arrays must keep the same order.
  return object(
      {
          {"svg", str("format svg without path")},
          {"path", str("format svg with path")},
          {"segments", described(array_of(array_of(number(), 4, 4)),
                                 "format segments: [ax, ay, bx, by] in view-plane metres, y up, origin at the camera "
                                 "target")},
          {"kinds", array_of(enum_of({"hard", "silhouette", "soft", "section", "hidden"}))},
          {"ids", described(strings(), "public id of the entity each segment belongs to")},
          {"count", integer()},
          {"bounds", std::move(bounds)},
      },
      {"count"});
}

}  // namespace

void declare_view(Table& table) {
  // All five view commands are declared solitary, including this one, although it only reads the
  // document. Its parameters and result are built by the helpers above, so the rules about path
  // and include_ids have to be kept in step between those two.
  table.add({
      .name = "zuv.view.snapshot",
      .command_class = CommandClass::solitary,
      .summary = "Render the attached document to PNG, headless-rendered via a software rasterizer (a live host may "
                 "render through its viewport instead) — bytes base64 by default, or a path on hosts with filesystem "
                 "access.",
      .refusals = {"host_capability_missing", "nothing_to_render", "save_failed", "unknown_scene",
                   "coordinates_out_of_reach"},
      .params = snapshot_params(),
      .result = snapshot_result(),
  });
  // Neither camera nor view can be in a required list, because either one alone is enough. The
  // rule that exactly one must be present is therefore stated in the description of the whole
  // parameter object.
  table.add({
      .name = "zuv.view.camera",
      .command_class = CommandClass::solitary,
      .summary = "Set the live desktop viewport's camera. A host effect on the view, not a document edit "
                 "(mutates_document = false: never recorded, never resyncs the document). Headless clients pass a "
                 "camera per zuv.view.snapshot call instead.",
      .refusals = {"host_capability_missing"},
      .params = described(
          closed({
              {"camera", camera("mutually exclusive with view; identical vocabulary to zuv.view.snapshot's camera")},
              {"view", described(named_view(), "a named standard view; mutually exclusive with camera")},
          }),
          "exactly one of camera or view is required"),
      .result = closed({}),
  });
  // It takes no parameters because the visible geometry and the viewport fix the framing. Like the
  // camera and units commands it acts on the host, so host_capability_missing is its only declared
  // refusal.
  table.add({
      .name = "zuv.view.zoom_extents",
      .command_class = CommandClass::solitary,
      .summary = "Frame all visible geometry in the live viewport (View > Zoom Extents). A view effect, not a "
                 "document edit (mutates_document = false).",
      .refusals = {"host_capability_missing"},
      .params = closed({}),
      .result = closed({}),
  });
  // Only the way lengths are displayed changes. Lengths sent to or returned by other commands do
  // not follow this setting, so clients must not convert them after calling it.
  table.add({
      .name = "zuv.view.units",
      .command_class = CommandClass::solitary,
      .summary = "Set the app's displayed length-unit format (app/src/settings/units's LengthFormat) — an app-level "
                 "display PREFERENCE, never document state or file-format data.",
      .refusals = {"host_capability_missing"},
      .params = closed({{"format", described(enum_of({"m", "cm", "mm", "arch", "frac_in", "dec_in"}),
                                             "metric: m, cm, mm; imperial: arch (feet+inches, e.g. 5' 3-1/8\"), "
                                             "frac_in (fractional inches), dec_in (decimal inches)")}},
                       {"format"}),
      .result = closed({}),
  });
  // The refusals come from the shared hidden_line_refusals() helper and not from a list written
  // here, so a change to them is made in that helper.
  table.add({
      .name = "zuv.view.line_drawing",
      .command_class = CommandClass::solitary,
      .summary = "Hidden-line drawing of the visible document from a camera (crates/hlr): hard edges, curved-wall "
                 "silhouettes, section-cut outlines, optionally dashed hidden lines — as a true-size SVG at a drawing "
                 "scale (inline or written to path), or as raw segments in view-plane metres.",
      .refusals = hidden_line_refusals(),
      .params = line_drawing_params(),
      .result = line_drawing_result(),
  });
}

}  // namespace zuv::api::decls
