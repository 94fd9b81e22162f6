// Sheet furniture of a print page.
#include "zuv_cli/host/print_sheet.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pdfwrite/text.hpp"

namespace zuv::zuv_cli::print {

namespace pl = api::print_layout;

namespace {

// One grey serves as both fill and stroke grey of the crop bars, which are filled rectangles
// without an outline rather than stroked lines.
constexpr double kMarkGrey = 0.1;
constexpr double kMarkThickness = 0.3;
constexpr double kMinMarkLength = 0.5;

/// A crop bar along y = `at` from x = `from` to `to`, clipped to the sheet's width; none when too
/// little of it lies on the sheet.
std::optional<pl::Furniture> horizontal_bar(double at, double from, double to, double page_w) {
  // Only the bar's length is clipped. With the drawing area at x = 5, a bar from -1.5 to 3.5
  // becomes 0 to 3.5 and stays.
  const double a = std::max(from, 0.0), b = std::min(to, page_w);
  // A bar wholly off the sheet gives a negative length and fails here too. The comparison is
  // strict, so exactly 0.5 mm left is dropped.
  if (!(b - a > kMinMarkLength)) return std::nullopt;
  return pl::Rect{a, at - kMarkThickness / 2, b - a, kMarkThickness, kMarkGrey, std::nullopt, kMarkGrey};
}

// The same rule turned by 90 degrees: `at` is an x position and the clipping runs against the
// sheet's height.
std::optional<pl::Furniture> vertical_bar(double at, double from, double to, double page_h) {
  const double a = std::max(from, 0.0), b = std::min(to, page_h);
  if (!(b - a > kMinMarkLength)) return std::nullopt;
  return pl::Rect{at - kMarkThickness / 2, a, kMarkThickness, b - a, kMarkGrey, std::nullopt, kMarkGrey};
}

void add(std::vector<pl::Furniture>& out, std::optional<pl::Furniture> f) {
  if (f) out.push_back(std::move(*f));
}

// The dash pattern is 2 on and 1.5 off, which tells a cut line from the solid crop bars.
pl::Furniture trim_line(double x0, double y0, double x1, double y1) {
  return pl::Line{x0, y0, x1, y1, 0.3, kMarkGrey, std::vector<double>{2, 1.5}};
}

// Counts decoded characters, not bytes, so a multi-byte character does not inflate the width
// estimates made from it.
std::size_t characters(std::string_view utf8) { return pdfwrite::decode_utf8(utf8).size(); }

// Places the bar and its caption as one group centred on the block. Widths are estimated at half
// the text size per character. `bar.labels` must not be empty, because its last entry is read
// unconditionally.
void add_scale_bar(std::vector<pl::Furniture>& out, const pl::ScaleBar& bar, double tx, double tw, double top) {
  const double n_cap = static_cast<double>(characters(bar.caption));
  const double n_last = static_cast<double>(characters(bar.labels.back()));
  // The last label is centred on the bar's end, so half of it overhangs: at size 2 that is 0.5 per
  // character, plus a gap of 1. "100" gives a pad of 2.5.
  const double pad = n_last * 0.5 + 1;
  // Half the group's width is taken off the block's centre. With tx 10, tw 180, a 40 mm bar, pad
  // 2.5 and a four-character caption (4.2), the group is 46.7 wide and starts at 76.65.
  const double bx = tx + tw / 2 - ((n_cap / 2) * 2.1 + bar.total_mm + pad) / 2;
  for (std::size_t k = 0; k < bar.labels.size(); ++k)
    out.push_back(pl::text(bar.labels[k], 1, bx + static_cast<double>(k) * bar.segment_mm, top + 5.05, 2, 0.067));
  // Filling segments 0 and 2 gives the alternating pattern; segment 1 shows only the outline drawn
  // next.
  for (const int k : {0, 2})
    out.push_back(pl::Rect{bx + k * bar.segment_mm, top + 6.19, bar.segment_mm, 1.8, 0.067, std::nullopt, 0.067});
  out.push_back(pl::Rect{bx, top + 6.19, bar.total_mm, 1.8, 0.067, 0.25, std::nullopt});
  out.push_back(pl::text(bar.caption, 0, bx + bar.total_mm + pad, top + 7.79, 2.1, 0.267));
}

}  // namespace

// Coordinates grow rightwards and downwards, so `yb` is the area's lower edge. Marks start 1.5 mm
// outside the area and are 5 mm long before clipping.
std::vector<pl::Furniture> marks(const pl::Layout& layout, const pl::Tile& tile) {
  std::vector<pl::Furniture> out;
  const auto [ax, ay, aw, ah] = layout.area;
  const double xr = ax + aw, yb = ay + ah;
  const double pw = layout.page_w, ph = layout.page_h;

  const auto top_left = horizontal_bar(ay, ax - 6.5, ax - 1.5, pw);
  add(out, top_left);
  add(out, vertical_bar(ax, ay - 6.5, ay - 1.5, ph));
  add(out, vertical_bar(xr, ay - 6.5, ay - 1.5, ph));
  if (!tile.trim_right) add(out, horizontal_bar(ay, xr + 1.5, xr + 6.5, pw));
  // This bar spans the same x range as the top left one, so clipping keeps or drops both together.
  if (top_left) add(out, horizontal_bar(yb, ax - 6.5, ax - 1.5, pw));
  if (!tile.trim_bottom) add(out, vertical_bar(ax, yb + 1.5, yb + 6.5, ph));
  // The lower right corner touches both overlaps: its horizontal bar needs the right side free,
  // its vertical bar needs both sides free.
  if (!tile.trim_right) {
    add(out, horizontal_bar(yb, xr + 1.5, xr + 6.5, pw));
    if (!tile.trim_bottom) add(out, vertical_bar(xr, yb + 1.5, yb + 6.5, ph));
  }

  const double ov = layout.overlap;
  if (tile.right) {
    // When the tile also overlaps downwards, the cut runs on through that strip. With ay 10, ah
    // 250 and an overlap of 10 it ends at 270 instead of 260.
    out.push_back(trim_line(xr, ay, xr, yb + (tile.trim_bottom ? ov : 0)));
    out.push_back(pl::Text{0, false, xr + 1.375, ay + 1.3, 2.3, 0.267, 90, "\u2702 trim"});
  }
  if (tile.down) {
    out.push_back(trim_line(ax, yb, xr + (tile.trim_right ? ov : 0), yb));
    out.push_back(pl::Text{0, false, ax + 1.3, yb + 2.594, 2.3, 0.267, 0, "\u2702 trim"});
  }

  // The 0.91 is 0.35 of the 2.6 text size and lowers the text so that it looks centred on the
  // area's middle.
  const double mid_y = ay + ah / 2 + 0.91;
  if (tile.right) out.push_back(pl::text(fmt::format("\u2192 {}", *tile.right), 2, xr - 2, mid_y, 2.6, 0.333));
  if (tile.left) out.push_back(pl::text(fmt::format("\u2190 {}", *tile.left), 0, ax + 2, mid_y, 2.6, 0.333));
  if (tile.up) out.push_back(pl::text(fmt::format("\u2191 {}", *tile.up), 1, ax + aw / 2, ay + 3.328, 2.6, 0.333));
  if (tile.down) out.push_back(pl::text(fmt::format("\u2193 {}", *tile.down), 1, ax + aw / 2, yb - 2.3, 2.6, 0.333));
  return out;
}

std::vector<pl::Furniture> title_block(const pl::Layout& layout, const pl::Tile& tile,
                                       const pl::FurnitureContext& ctx) {
  std::vector<pl::Furniture> out;
  if (!layout.title_block) return out;
  const auto [tx, ty, tw, th] = *layout.title_block;
  (void)th;
  // Only the texts at the two ends move in; the rule and the centred scale items keep using the
  // full block width.
  const double inset = layout.scaled && ctx.marks ? 1.8 : 0.0;
  const double left = tx + inset, right = tx + tw - inset, top = ty + 0.9;

  out.push_back(pl::Line{tx, ty, tx + tw, ty, 0.25, 0.1, std::nullopt});
  // First-line offsets are 0.78 of the text size, here 3.2 * 0.78 = 2.496, so changing a size
  // means changing its offset too.
  out.push_back(pl::bold(ctx.title, 0, left, top + 2.496, 3.2, 0.067));
  out.push_back(pl::text(ctx.view_line, 0, left, top + 6.434, 2.3, 0.267));
  if (layout.scaled && ctx.scale_text)
    out.push_back(pl::bold(*ctx.scale_text, 1, tx + tw / 2, top + 2.028, 2.6, 0.067));
  if (layout.scaled && ctx.scale_bar && layout.scale_bar) add_scale_bar(out, *layout.scale_bar, tx, tw, top);

  const std::size_t pages = layout.tiles.size();
  // A single page needs no tile id, so it gets a plain page label and returns before the tiled
  // layout below.
  if (pages == 1) {
    out.push_back(pl::text("Page 1 of 1", 2, right, top + 1.794, 2.3, 0.267));
    out.push_back(pl::bold("ZUV", 2, right, top + 5.276, 2.2, 0.1));
    return out;
  }
  out.push_back(pl::bold(tile.id, 2, right, top + 3.588, 4.6, 0.067));
  out.push_back(pl::bold("ZUV", 2, right, top + 7.216, 2.2, 0.1));
  // The width comes in thousandths of the text size. A width of 2000 units at size 2.2 is 4.4 mm,
  // so the page label ends 5 mm left of `right`, clear of the bold word.
  const double word = pdfwrite::text_width("ZUV", true) / 1000 * 2.2;
  out.push_back(pl::text(fmt::format("Page {} of {} \u00b7 Tile {} \u00b7", tile.index + 1, pages, tile.id), 2,
                         right - word - 0.6, top + 7.216, 2.2, 0.267));
  return out;
}

// Whatever is neither a line nor a text must be a rectangle: `std::get` throws on any other
// alternative, so a new furniture type needs its own branch before it.
pdfwrite::Item to_item(const pl::Furniture& f) {
  if (const auto* l = std::get_if<pl::Line>(&f))
    return pdfwrite::Lines{std::nullopt, {{l->x0, l->y0, l->x1, l->y1}}, l->dash, l->width, l->grey};
  if (const auto* t = std::get_if<pl::Text>(&f))
    return pdfwrite::Text{t->text, t->x, t->y, t->size, t->grey, t->angle, t->bold, t->align};
  const auto& r = std::get<pl::Rect>(f);
  return pdfwrite::Rect{r.stroke, r.fill, r.x, r.y, r.w, r.h, r.stroke_grey};
}

}  // namespace zuv::zuv_cli::print
