// Page content streams: items in order, millimetres from the top-left turned into points from the
// bottom-left.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdfwrite/pdf.hpp"
#include "pdfwrite/text.hpp"

namespace zuv::pdfwrite {

namespace {

// Writes the items of a page as PDF drawing operators, in list order, so later items paint over
// earlier ones. Lengths arrive in millimetres and are scaled by k; vertical positions are also
// subtracted from the page height, since PDF measures upwards. Images, lines and rectangles are
// each wrapped in q … Q, so their matrix, clip and pen settings end with them, while each text
// sets its own grey and fonts.
constexpr double k = kPointsPerMm;

// NaN is tested first because std::clamp would pass it through.
double clamp_grey(double g) { return std::isnan(g) ? 0.0 : std::clamp(g, 0.0, 1.0); }

// The matrix stretches the unit square of an image to w by h, placed by its lower left corner:
// with y = 10 and h = 20 on a 297 mm page, that corner is 267 mm up.
void put_rgb(std::string& out, const Rgb& im, double page_h, const std::string& name) {
  out += fmt::format("q {} 0 0 {} {} {} cm /{} Do Q\n", pdfwrite::fmt(im.w * k), pdfwrite::fmt(im.h * k),
                     pdfwrite::fmt(im.x * k), pdfwrite::fmt(page_h - (im.y + im.h) * k), name);
}

void put_lines(std::string& out, const Lines& l, double page_h) {
  if (l.segments.empty()) return;
  out += "q ";
  if (l.clip)
    out += fmt::format("{} {} {} {} re W n ", pdfwrite::fmt(l.clip->x * k),
                       pdfwrite::fmt(page_h - (l.clip->y + l.clip->h) * k), pdfwrite::fmt(l.clip->w * k),
                       pdfwrite::fmt(l.clip->h * k));
  out += fmt::format("{} G {} w 1 J 1 j ", pdfwrite::fmt(clamp_grey(l.grey)), pdfwrite::fmt(l.width * k));
  if (!l.dash || l.dash->empty()) {
    out += "[] 0 d ";
  } else {
    out += '[';
    for (std::size_t i = 0; i < l.dash->size(); ++i) {
      if (i) out += ' ';
      out += pdfwrite::fmt((*l.dash)[i] * k);
    }
    out += "] 0 d ";
  }
  // The segments form one path, painted by the single S below.
  for (const Segment& s : l.segments)
    out += fmt::format("{} {} m {} {} l ", pdfwrite::fmt(s.x0 * k), pdfwrite::fmt(page_h - s.y0 * k),
                       pdfwrite::fmt(s.x1 * k), pdfwrite::fmt(page_h - s.y1 * k));
  out += "S Q\n";
}

void put_rect(std::string& out, const Rect& r, double page_h) {
  out += "q ";
  // With neither stroke nor fill, n ends the path unpainted.
  std::string_view op = "n";
  if (r.stroke && r.fill) {
    out += fmt::format("{} G {} g {} w ", pdfwrite::fmt(clamp_grey(r.stroke_grey)), pdfwrite::fmt(clamp_grey(*r.fill)),
                       pdfwrite::fmt(*r.stroke * k));
    op = "B";
  } else if (r.stroke) {
    out += fmt::format("{} G {} w ", pdfwrite::fmt(clamp_grey(r.stroke_grey)), pdfwrite::fmt(*r.stroke * k));
    op = "S";
  } else if (r.fill) {
    out += fmt::format("{} g ", pdfwrite::fmt(clamp_grey(*r.fill)));
    op = "f";
  }
  out += fmt::format("{} {} {} {} re {} Q\n", pdfwrite::fmt(r.x * k), pdfwrite::fmt(page_h - (r.y + r.h) * k),
                     pdfwrite::fmt(r.w * k), pdfwrite::fmt(r.h * k), op);
}

void put_text(std::string& out, const Text& t, double page_h) {
  const std::vector<Run> runs = encode_runs(t.text, t.bold);
  double width = 0;
  bool any = false;
  for (const Run& r : runs) {
    width += r.width;
    any = any || !r.bytes.empty();
  }
  if (!any) return;
  // Run widths count thousandths of the text size: 2500 at size 4 gives 10 mm, so centred text
  // starts 5 mm before x.
  const double full = width / 1000.0 * t.size;
  const double off = t.align == 2 ? full : t.align == 1 ? full / 2 : 0.0;
  std::string shown;
  // Each Tj advances the text position, so the next run continues where this one stops, even in
  // another font.
  for (const Run& r : runs)
    shown +=
        fmt::format(" /F{} {} Tf {} Tj", static_cast<int>(r.font) + 1, pdfwrite::fmt(t.size * k), pdf_string(r.bytes));
  const std::string grey = pdfwrite::fmt(clamp_grey(t.grey));
  // Negated so that a NaN angle is drawn unrotated.
  if (!(std::abs(t.angle) >= 1e-9)) {
    out += fmt::format("BT {} g {} {} Td{} ET\n", grey, pdfwrite::fmt((t.x - off) * k), pdfwrite::fmt(page_h - t.y * k),
                       shown);
    return;
  }
  const double rad = t.angle * 0.017453292519943295;
  const double s = std::sin(rad), c = std::cos(rad);
  // Positive angles turn clockwise on the page, and the alignment shift follows the turned
  // baseline: at 90 degrees the text runs downwards and starts off millimetres above its anchor.
  out += fmt::format("BT {} g {} {} {} {} {} {} Tm{} ET\n", grey, pdfwrite::fmt(c), pdfwrite::fmt(-s), pdfwrite::fmt(s),
                     pdfwrite::fmt(c), pdfwrite::fmt((t.x - off * c) * k), pdfwrite::fmt(page_h - (t.y - off * s) * k),
                     shown);
}

}  // namespace

std::string page_content(const PageSpec& page, std::span<const std::string> image_names) {
  const double page_h = page.height * k;
  std::string out;
  // Advances only on images, so image_names needs one name per Rgb item, in item order.
  std::size_t image = 0;
  for (const Item& item : page.items) {
    if (const auto* im = std::get_if<Rgb>(&item))
      put_rgb(out, *im, page_h, image_names[image++]);
    else if (const auto* l = std::get_if<Lines>(&item))
      put_lines(out, *l, page_h);
    else if (const auto* r = std::get_if<Rect>(&item))
      put_rect(out, *r, page_h);
    else
      put_text(out, std::get<Text>(item), page_h);
  }
  return out;
}

}  // namespace zuv::pdfwrite
