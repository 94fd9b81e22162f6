// Print layout: sheets, tiles at exact scale, the fitted standard picture and the scale bar.
#include "api/print_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zuv::api::print_layout {

namespace {

// Turns a LayoutSpec into page geometry. layout_for orients the sheet, takes off the margins and
// the title block, and passes the remaining area to standard_tile for one fitted picture or to
// scaled_tiles for a grid at exact scale. The scale bar comes last because it is sized from the
// tile step that scaled_tiles leaves in the layout's area. Picture sizes are rounded to whole
// pixels first and converted back to millimetres, so positions and windows match the pixels.
struct NamedPaper {
  std::string_view name;
  double w, h;
};
constexpr std::array<NamedPaper, 6> kPapers{{
    {"a5", 148, 210},
    {"a4", 210, 297},
    {"a3", 297, 420},
    {"letter", 215.9, 279.4},
    {"legal", 215.9, 355.6},
    {"tabloid", 279.4, 431.8},
}};

constexpr double kMmPerInch = 25.4;
constexpr std::uint64_t kMaxTilesPerAxis = 500;

/// A pixel count: rounded half away from zero, at least 0, and within 32 bits.
std::uint32_t pixels(double v) {
  const double r = std::round(v);
  // Written as a negation so that NaN also gives 0; the cap below keeps the cast in range.
  if (!(r > 0)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

double mm_of(std::uint32_t px, std::uint32_t dpi) { return static_cast<double>(px) / dpi * kMmPerInch; }

/// Tiles along one axis for `need` mm of drawing on `len` mm pages.
std::uint64_t tiles_for(double need, double len) {
  if (!(len > 0) || !std::isfinite(need)) return 1;
  // The small slack absorbs rounding noise: a quotient of 2.0000000001 gives 2 tiles, not a nearly
  // empty third.
  const double n = std::ceil(need / len - 1e-9);
  if (!(n >= 1)) return 1;
  // The cap is tested before the cast and bounds the grid to 500 by 500 tiles.
  if (n >= static_cast<double>(kMaxTilesPerAxis)) return kMaxTilesPerAxis;
  return static_cast<std::uint64_t>(n);
}

void standard_tile(const LayoutSpec& spec, double pw, double dh, Layout& out) {
  const double a = spec.aspect > 0 ? spec.aspect : 4.0 / 3.0;
  const double dpi = spec.dpi;
  // Fits the full width first and falls back to the full height when the picture is too tall. At
  // 300 dpi and 4/3, an area of 277 by 190 mm gives 3272 by 2454 px, about 207.8 mm high, so the
  // height becomes 2244 px and the width 2992.
  double px_w = static_cast<double>(pixels(pw / kMmPerInch * dpi));
  double px_h = std::round(px_w / a);
  if (px_h / dpi * kMmPerInch > dh) {
    px_h = static_cast<double>(pixels(dh / kMmPerInch * dpi));
    px_w = std::round(a * px_h);
  }
  Tile t;
  t.id = tile_id(0, 0);
  t.px_w = pixels(px_w);
  t.px_h = pixels(px_h);
  t.w = mm_of(t.px_w, spec.dpi);
  t.h = mm_of(t.px_h, spec.dpi);
  t.x = spec.margin + (pw - t.w) * 0.5;
  t.y = spec.margin + (dh - t.h) * 0.5;
  out.tiles.push_back(std::move(t));
  out.area = {spec.margin, spec.margin, pw, dh};
}

void scaled_tiles(const LayoutSpec& spec, double pw, double dh, Layout& out) {
  // Sheet millimetres per model metre: a scale of 0.01 gives 10.
  const double k = spec.scale * 1000.0;
  // The floor keeps a flat extent positive, so it still gets one tile with the drawing centred.
  const double need_w = std::max(spec.extent_x * k, 1e-6);
  const double need_h = std::max(spec.extent_y * k, 1e-6);
  std::uint64_t cols = tiles_for(need_w, pw);
  std::uint64_t rows = tiles_for(need_h, dh);
  double ov = 0;
  double step_x = pw, step_y = dh;
  // Overlap matters only between tiles; a drawing that fits one page keeps the whole area. Capping
  // it at half the shorter side keeps both steps positive.
  if (spec.overlap > 0 && (rows >= 2 || cols >= 2)) {
    ov = std::min(spec.overlap, std::max(std::min(pw, dh) * 0.5, 0.0));
    step_x = pw - ov;
    step_y = dh - ov;
    // The shorter step can need more tiles: 380 mm on 190 mm pages is 2 columns, but with 10 mm
    // overlap the step is 180 and it takes 3.
    cols = tiles_for(need_w, step_x);
    rows = tiles_for(need_h, step_y);
  }
  // Half of the unused length goes on each side to centre the drawing: 3 steps of 180 for 380 mm
  // leave 80 mm left and right.
  const double pad_x = (step_x * static_cast<double>(cols) - need_w) * 0.5;
  const double pad_y = (step_y * static_cast<double>(rows) - need_h) * 0.5;

  out.tiles.reserve(rows * cols);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      Tile t;
      // A tile reaches into its right and lower neighbours by the overlap; the last column and row
      // have none and stay one step long.
      const double extra_w = ov > 0 && c + 1 < cols ? ov : 0.0;
      const double extra_h = ov > 0 && r + 1 < rows ? ov : 0.0;
      t.trim_right = extra_w > 0;
      t.trim_bottom = extra_h > 0;
      t.px_w = pixels((step_x + extra_w) / kMmPerInch * spec.dpi);
      t.px_h = pixels((step_y + extra_h) / kMmPerInch * spec.dpi);
      t.w = mm_of(t.px_w, spec.dpi);
      t.h = mm_of(t.px_h, spec.dpi);
      t.x = t.y = spec.margin;
      const double x0 = spec.origin_x + (step_x * static_cast<double>(c) - pad_x) / k;
      // Rows count downwards while model y points up, so the top edge falls as r grows.
      const double top = spec.origin_y + spec.extent_y - (step_y * static_cast<double>(r) - pad_y) / k;
      // Uses the size after pixel rounding, not the nominal step, which keeps the scale exact: 190
      // mm at 300 dpi is 2244 px, or 189.992 mm.
      t.window = Window{x0, top - t.h / k, t.w / k, t.h / k};
      t.id = tile_id(r, c);
      if (c > 0) t.left = tile_id(r, c - 1);
      if (c + 1 < cols) t.right = tile_id(r, c + 1);
      if (r > 0) t.up = tile_id(r - 1, c);
      if (r + 1 < rows) t.down = tile_id(r + 1, c);
      t.row = r;
      t.col = c;
      t.index = r * cols + c;
      out.tiles.push_back(std::move(t));
    }
  }
  out.area = {spec.margin, spec.margin, step_x, step_y};
  out.overlap = ov;
  out.rows = rows;
  out.cols = cols;
}

constexpr std::array<double, 18> kMetricSegmentsMm{0.1, 0.2, 0.5, 1,    2,    5,    10,    20,    50,
                                                   100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000};
constexpr std::array<double, 11> kImperialSegmentsIn{0.25, 0.5, 1, 2, 3, 6, 12, 24, 36, 72, 120};

/// The index of the chosen candidate (model mm, ascending) for a bar at most `max_len` mm long.
std::size_t choose_segment(const std::vector<double>& candidates, double scale, double max_len) {
  // Takes the largest segment of at least 6 mm whose fourfold length fits. At scale 0.01 and 76
  // mm, 2000 would need 80 mm, so 1000 wins with 40 mm.
  for (std::size_t i = candidates.size(); i-- > 0;) {
    const double seg = candidates[i] * scale;
    if (seg >= 6 && 4 * seg <= max_len) return i;
  }
  // Below 24 mm of room no segment can meet the 6 mm minimum, so it is dropped here; if nothing
  // fits even then, the smallest candidate is used.
  for (std::size_t i = candidates.size(); i-- > 0;)
    if (4 * candidates[i] * scale <= max_len) return i;
  return 0;
}

std::string inch_label(double v) {
  const double whole = std::floor(v + 1e-9);
  // Counts quarters: 1.5 gives 2 and the label "1½", while 0.75 prints as "¾" without a leading 0.
  const double q = std::round((v - whole) * 4);
  static constexpr std::string_view kFractions[] = {"", "¼", "½", "¾"};
  if (q == 1 || q == 2 || q == 3) {
    const std::string_view frac = kFractions[static_cast<int>(q)];
    if (whole == 0) return std::string(frac);
    return fmt::format("{}{}", static_cast<long long>(whole), frac);
  }
  return trim_num(v, 2);
}

ScaleBar scale_bar(double scale, double step_x, bool metric) {
  const double max_len = std::min(0.4 * step_x, 80.0);
  std::vector<double> candidates;
  if (metric)
    candidates.assign(kMetricSegmentsMm.begin(), kMetricSegmentsMm.end());
  else
    for (const double in : kImperialSegmentsIn) candidates.push_back(in * kMmPerInch);
  const std::size_t pick = choose_segment(candidates, scale, max_len);
  const double cand = candidates[pick];
  ScaleBar bar;
  bar.segment_mm = cand * scale;
  bar.total_mm = 4 * bar.segment_mm;
  bar.segment_m = cand / 1000.0;
  if (metric) {
    // The unit follows one segment, not the whole bar: 500 mm segments are labelled 0, 50, 100,
    // 150 and "200 cm".
    const auto [unit, div] = cand < 10     ? std::pair{"mm", 1.0}
                             : cand < 1000 ? std::pair{"cm", 10.0}
                                           : std::pair{"m", 1000.0};
    for (int k = 0; k <= 4; ++k) bar.labels.push_back(trim_num(cand * k / div, 3));
    bar.labels[4] = fmt::format("{} {}", bar.labels[4], unit);
    bar.caption = fmt::format("{} mm", trim_num(bar.total_mm, 1));
    return bar;
  }
  // The same index works here because candidates was filled in this table's order.
  const double inches = kImperialSegmentsIn[pick];
  if (inches >= 12) {
    for (int k = 0; k <= 4; ++k) bar.labels.push_back(trim_num(inches * k / 12, 2));
    bar.labels[4] = fmt::format("{} ft", bar.labels[4]);
  } else {
    for (int k = 0; k <= 4; ++k) bar.labels.push_back(inch_label(inches * k));
    bar.labels[4] = fmt::format("{} in", bar.labels[4]);
  }
  bar.caption = fmt::format("{} in", trim_num(bar.total_mm / kMmPerInch, 2));
  return bar;
}

}  // namespace

std::optional<std::pair<double, double>> Paper::named(std::string_view name) {
  for (const NamedPaper& p : kPapers)
    if (p.name == name) return std::pair{p.w, p.h};
  return std::nullopt;
}

Layout layout_for(const LayoutSpec& spec, bool landscape) {
  Layout out;
  out.landscape = landscape;
  // The sides are swapped without comparing them, so a paper given wide side first turns tall
  // under landscape.
  out.page_w = landscape ? spec.paper_h : spec.paper_w;
  out.page_h = landscape ? spec.paper_w : spec.paper_h;
  out.margin = spec.margin;
  out.dpi = spec.dpi;
  out.scaled = spec.scaled;
  const double pw = out.page_w - 2 * spec.margin;
  const double ph = out.page_h - 2 * spec.margin;
  double dh = ph;
  if (spec.title_block_h > 0) {
    // The band takes the bottom of the printable area. On portrait A4 with a 10 mm margin and a 20
    // mm block, it starts at y = 267 and leaves 257 mm for drawing.
    out.title_block = SheetRect{spec.margin, spec.margin + ph - spec.title_block_h, pw, spec.title_block_h};
    dh = ph - spec.title_block_h;
  }
  if (!spec.scaled) {
    standard_tile(spec, pw, dh, out);
    return out;
  }
  scaled_tiles(spec, pw, dh, out);
  if (spec.units != 2) out.scale_bar = scale_bar(spec.scale, out.area.w, spec.units == 1);
  return out;
}

std::string tile_id(std::uint64_t row, std::uint64_t col) {
  std::string letters;
  for (;;) {
    letters.insert(letters.begin(), static_cast<char>('A' + row % 26));
    if (row < 26) break;
    // The minus one makes the letters bijective: row 26 gives "AA" and row 702 "AAA". The break
    // above runs first, so the unsigned value cannot wrap.
    row = row / 26 - 1;
  }
  return fmt::format("{}{}", letters, col + 1);
}

std::string trim_num(double value, int decimals) {
  std::string s = fmt::format("{:.{}f}", value, decimals);
  // Without this test, zero decimals would turn "100" into "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

Furniture text(std::string s, std::uint8_t align, double x, double y, double size, double grey) {
  return Text{align, false, x, y, size, grey, 0.0, std::move(s)};
}

Furniture bold(std::string s, std::uint8_t align, double x, double y, double size, double grey) {
  return Text{align, true, x, y, size, grey, 0.0, std::move(s)};
}

}  // namespace zuv::api::print_layout
