// zuv.print.pdf: read and check the print settings in a fixed order, fill in the defaults, ask
// the host for the PDF, and return it inline or written to a path.
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "api/commands/camera.hpp"
#include "api/output_guard.hpp"
#include "api/commands/doc.hpp"
#include "api/commands/print.hpp"
#include "api/host.hpp"
#include "api/params.hpp"
#include "api/print_layout.hpp"

namespace zuv::api::commands::print {

namespace {

// Turns a print request into a PDF reply. The raw parameters are all optional, so an absent
// setting reaches the checks as an empty optional and gets its default there. Checks run before
// any work: the first bad setting ends the call with its own message, and the order of the checks
// decides which message a client sees when several are wrong. What passes is copied into one host
// parameter block, the host composes the pages, and the bytes go back as base64 or through the
// host to a path. The small helpers do the parts with rules of their own: quoting refused text,
// reading the paper size and wording the scale.
struct RawPrintPdfParams {
  std::optional<Json> paper;
  std::optional<std::string> orientation;
  std::optional<double> margin_mm;
  std::optional<std::string> mode;
  std::optional<double> scale;
  std::optional<std::string> scale_label;
  std::optional<camera::RawCamera> camera;
  std::optional<std::string> view;
  std::optional<std::string> scene;
  std::optional<std::string> style;
  std::optional<bool> include_hidden;
  std::optional<bool> title_block;
  std::optional<bool> scale_bar;
  std::optional<bool> marks;
  std::optional<double> overlap_mm;
  std::optional<std::string> units;
  std::optional<std::string> title;
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "RawPrintPdfParams";
  static constexpr auto fields() {
    using P = RawPrintPdfParams;
    // Binds each JSON key to its member. The defaults themselves are not here but in the value_or
    // calls of print_pdf and in read_paper.
    return std::tuple{params::with_default("paper", &P::paper),
                      params::with_default("orientation", &P::orientation),
                      params::with_default("margin_mm", &P::margin_mm),
                      params::with_default("mode", &P::mode),
                      params::with_default("scale", &P::scale),
                      params::with_default("scale_label", &P::scale_label),
                      params::with_default("camera", &P::camera),
                      params::with_default("view", &P::view),
                      params::with_default("scene", &P::scene),
                      params::with_default("style", &P::style),
                      params::with_default("include_hidden", &P::include_hidden),
                      params::with_default("title_block", &P::title_block),
                      params::with_default("scale_bar", &P::scale_bar),
                      params::with_default("marks", &P::marks),
                      params::with_default("overlap_mm", &P::overlap_mm),
                      params::with_default("units", &P::units),
                      params::with_default("title", &P::title),
                      params::with_default("path", &P::path)};
  }
};

/// The text in double quotes with quotes, backslashes and control characters escaped, as the
/// messages quote what they refuse.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Works byte by byte. Bytes of 0x80 and above, as in UTF-8 text, pass through unchanged.
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<int>(ch));
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

/// The paper in millimetres, portrait for a custom size.
std::expected<std::pair<double, double>, CmdError> read_paper(const std::optional<Json>& paper) {
  // No paper given means A4.
  if (!paper) return std::pair{210.0, 297.0};
  if (paper->is_string()) {
    const std::string name = paper->get<std::string>();
    if (auto named = print_layout::Paper::named(name)) return *named;
    return params_error(fmt::format(
        "paper must be one of letter, legal, tabloid, a5, a4, a3, or {{w_mm, h_mm}}; not {}", debug_quoted(name)));
  }
  if (paper->is_object()) {
    // A missing key, a value that is not a number, and one that is not finite or is out of range
    // all give none, so one message covers every case.
    const auto side = [&](const char* key) -> std::optional<double> {
      const auto it = paper->find(key);
      if (it == paper->end() || !it->is_number()) return std::nullopt;
      const double v = it->get<double>();
      if (!std::isfinite(v) || v < 50 || v > 2000) return std::nullopt;
      return v;
    };
    const auto w = side("w_mm");
    const auto h = side("h_mm");
    if (!w || !h) return params_error("paper {w_mm, h_mm} must be finite numbers between 50 and 2000");
    // Sorted so that the short side is the width: 420 by 297 becomes 297 by 420. Turning the sheet
    // is left to the orientation setting.
    return std::pair{std::min(*w, *h), std::max(*w, *h)};
  }
  return params_error("paper must be a name or {w_mm, h_mm}");
}

}  // namespace

std::string ratio_label(double scale) {
  const bool enlarged = scale >= 1;
  // Inverting a scale below 1 makes the number at least 1 on either side of the colon.
  const double n = enlarged ? scale : 1 / scale;
  const double whole = std::round(n);
  // The tolerance absorbs the rounding of 1 / scale. It also means 0.9999999 reads "1:1", while
  // 1.5 is not near a whole number and reads "1.50:1".
  const std::string number =
      std::abs(n - whole) <= 1e-6 ? fmt::format("{}", static_cast<long long>(whole)) : fmt::format("{:.2f}", n);
  return enlarged ? fmt::format("{}:1", number) : fmt::format("1:{}", number);
}

CmdResult print_pdf(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RawPrintPdfParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // A scene cannot be combined with another source of the viewpoint, so the clash is refused
  // before any of the three is parsed.
  if (p->scene && (p->camera || p->view)) return params_error("scene is mutually exclusive with camera and view");
  auto view = camera::parse_camera_or_view(p->camera, p->view);
  if (!view) return std::unexpected(view.error());

  host::PrintPdfParams out;
  if (p->scene) {
    // An id that does not resolve ends the call here, before the paper is looked at.
    auto sid = camera::resolve_scene_id(*p->scene);
    if (!sid) return std::unexpected(sid.error());
    out.scene = *sid;
  }
  auto paper = read_paper(p->paper);
  if (!paper) return std::unexpected(paper.error());

  // "auto" is handed to the host as its own value; no choice between portrait and landscape is
  // made here.
  const std::string orientation = p->orientation.value_or("auto");
  if (orientation == "auto")
    out.orientation = host::Orientation::Auto;
  else if (orientation == "portrait")
    out.orientation = host::Orientation::Portrait;
  else if (orientation == "landscape")
    out.orientation = host::Orientation::Landscape;
  else
    return params_error(
        fmt::format("orientation must be auto, portrait, or landscape; not {}", debug_quoted(orientation)));

  const std::string mode = p->mode.value_or("scaled");
  if (mode != "scaled" && mode != "standard")
    return params_error(fmt::format("mode must be \"scaled\" or \"standard\", not {}", debug_quoted(mode)));
  // The scale is paper over model, so the default 0.1 draws 1:10. The finite test is needed
  // because NaN would pass both range comparisons.
  const double scale = p->scale.value_or(0.1);
  if (!std::isfinite(scale) || scale < 0.001 || scale > 20)
    return params_error("scale must be paper/model between 0.001 and 20");
  const std::string style = p->style.value_or("line_art");
  if (style != "line_art" && style != "shaded")
    return params_error(fmt::format("style must be \"line_art\" or \"shaded\", not {}", debug_quoted(style)));
  const std::string units = p->units.value_or("metric");
  if (units != "metric" && units != "imperial")
    return params_error(fmt::format("units must be \"metric\" or \"imperial\", not {}", debug_quoted(units)));
  const double margin = p->margin_mm.value_or(12.7);
  if (!std::isfinite(margin) || margin < 0 || margin > 50) return params_error("margin_mm must be between 0 and 50");
  // The sheet is measured upright whatever the orientation. A 50 × 50 mm sheet with the default
  // margin leaves 50 - 25.4 = 24.6 mm across but 50 - 25.4 - 10 = 14.6 mm down, so it is refused
  // although both the paper and the margin are in range.
  const auto [paper_w, paper_h] = *paper;
  // The title block's 10 mm count whether or not one is asked for.
  if (!(paper_w - 2 * margin >= 20) || !(paper_h - 2 * margin - 10 >= 20))
    return params_error(
        fmt::format("margin_mm {} leaves no drawing area on a {} × {} mm sheet (need at least 20 mm each way)", margin,
                    paper_w, paper_h));

  out.camera = view->camera;
  out.view = view->view;
  // The label is text alone: a client's own wording replaces the computed ratio and leaves the
  // drawing scale as it is.
  out.scale_label = p->scale_label.value_or(ratio_label(scale));
  out.title = p->title;
  out.path = p->path;
  out.paper_w = paper_w;
  out.paper_h = paper_h;
  out.margin_mm = margin;
  out.scale = scale;
  out.overlap_mm = p->overlap_mm.value_or(10);
  out.scaled = mode == "scaled";
  out.line_art = style == "line_art";
  out.include_hidden = p->include_hidden.value_or(false);
  out.title_block = p->title_block.value_or(true);
  out.scale_bar = p->scale_bar.value_or(true);
  out.marks = p->marks.value_or(true);
  out.metric = units == "metric";

  // Placed after the settings are checked and before the host is asked, so a bad setting is
  // reported ahead of a refusal about the document, and a refused document is not printed.
  if (auto refused = refuse_unheld_geometry(ctx.doc)) return std::unexpected(std::move(*refused));
  auto printed = ctx.host.print_pdf(ctx.doc, out);
  if (!printed) return refuse(printed.error());
  Json result{{"cols", printed->cols}, {"pages", printed->pages}, {"rows", printed->rows}};
  // Without a path the reply itself carries the PDF as base64 text, since JSON cannot hold raw
  // bytes.
  if (!out.path) {
    result["pdf_base64"] = doc::encode_base64(printed->pdf);
    return result;
  }
  // The page counts were taken before the write, but a failed write returns the error alone. On
  // success the reply names the path in place of the bytes.
  if (auto written = ctx.host.write_snapshot(*out.path, printed->pdf); !written) return refuse(written.error());
  result["path"] = *out.path;
  return result;
}

}  // namespace zuv::api::commands::print
