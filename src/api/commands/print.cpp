// Drawing commands served by the host: read and check the params, ask the host for the drawing,
// shape its answer.
#include "api/commands/print.hpp"

#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "api/commands/camera.hpp"
#include "api/host.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"

namespace zuv::api::commands {
namespace print {
namespace {

// Validates a request for a line drawing, has the host produce it, and shapes the answer as SVG
// text, a written file or raw segments. Every field may be left out; defaults for format and scale
// are filled in by the handler. Parameters are checked before the document's geometry, and both
// before the host is called. The host's answer supplies a count and bounds for each format, and
// the format and path then decide what is added.
struct RawLineDrawingParams {
  std::optional<camera::RawCamera> camera;
  std::optional<std::string> view;
  std::optional<std::string> scene;
  bool include_hidden = false;
  bool include_soft = false;
  std::optional<std::string> format;
  std::optional<double> scale;
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "RawLineDrawingParams";
  static constexpr auto fields() {
    using P = RawLineDrawingParams;
    return std::tuple{params::with_default("camera", &P::camera),
                      params::with_default("view", &P::view),
                      params::with_default("scene", &P::scene),
                      params::with_default("include_hidden", &P::include_hidden),
                      params::with_default("include_soft", &P::include_soft),
                      params::with_default("format", &P::format),
                      params::with_default("scale", &P::scale),
                      params::with_default("path", &P::path)};
  }
};

Json bounds_json(const host::LineDrawingResult& r) {
  // A drawing without bounds answers null, so the caller can't mistake unset extents for a real
  // box. Otherwise the order is both minimums, then both maximums.
  if (!r.has_bounds) return nullptr;
  return Json::array({r.min_x, r.min_y, r.max_x, r.max_y});
}

}  // namespace

CmdResult line_drawing(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RawLineDrawingParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (p->scene && (p->camera || p->view)) return params_error("scene is mutually exclusive with camera and view");
  // This runs for a scene request too, with both arguments empty after the check above, so the
  // camera and view copied into the request come from one place in every case.
  auto view = camera::parse_camera_or_view(p->camera, p->view);
  if (!view) return std::unexpected(view.error());

  host::LineDrawingRequest request;
  if (p->scene) {
    auto sid = camera::resolve_scene_id(*p->scene);
    if (!sid) return std::unexpected(sid.error());
    request.scene = *sid;
  }
  const std::string format = p->format.value_or("svg");
  if (format != "svg" && format != "segments")
    return params_error(fmt::format("format must be \"svg\" or \"segments\", not \"{}\"", format));
  const double scale = p->scale.value_or(1.0);
  // Written as !(scale > 0) so that NaN is refused along with zero and negatives; the second test
  // catches infinity. A 1:50 drawing has scale 0.02, since the ratio is paper over model.
  if (!(scale > 0) || !std::isfinite(scale)) return params_error("scale must be a positive number (paper / model)");
  const bool svg = format == "svg";
  // The segments format returns its data in the answer and never writes a file, so a path is
  // refused instead of being ignored.
  if (!svg && p->path) return params_error("path applies to format \"svg\" only");

  request.camera = view->camera;
  request.view = view->view;
  request.scale = scale;
  request.include_hidden = p->include_hidden;
  request.include_soft = p->include_soft;
  request.svg = svg;
  // Placed after the parameter checks and before the host call, so a malformed request gets its
  // own error first and the host isn't asked to draw geometry that was refused.
  if (auto refused = refuse_unheld_geometry(ctx.doc)) return std::unexpected(std::move(*refused));
  auto drawing = ctx.host.line_drawing(ctx.doc, request);
  if (!drawing) return refuse(drawing.error());

  Json result{{"count", drawing->segment_count}, {"bounds", bounds_json(*drawing)}};
  if (!svg) {
    Json segments = Json::array();
    for (const auto& s : drawing->segments) segments.push_back(Json::array({s.x1, s.y1, s.x2, s.y2}));
    result["segments"] = std::move(segments);
    result["kinds"] = drawing->kinds;
    result["ids"] = drawing->entity_ids;
    return result;
  }
  // An answer without SVG text is treated as empty text and not as an error. The text is moved
  // out, so drawing->svg must not be read after this.
  std::string text = std::move(drawing->svg).value_or("");
  if (!p->path) {
    result["svg"] = std::move(text);
    return result;
  }
  // With a path the text goes to the host as bytes and the answer carries only the path, which is
  // added once the write has succeeded.
  if (auto written = ctx.host.write_snapshot(*p->path, host::Bytes(text.begin(), text.end())); !written)
    return refuse(written.error());
  result["path"] = *p->path;
  return result;
}

}  // namespace print

void register_print(HandlerTable& table) {
  table.add("zuv.view.line_drawing", print::line_drawing);
  table.add("zuv.print.pdf", print::print_pdf);
}

}  // namespace zuv::api::commands
