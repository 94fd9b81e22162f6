// Print layout: the geometry of a print from a paper size, an orientation, margins and the extent
// of a drawing — the sheet, the drawing area, the title-block band, the pages ("tiles") with the
// part of the view plane each shows, and the scale bar. Also the paper table, tile labels, number
// formatting of scale-bar labels and the sheet furniture pages are decorated with.
//
// Sheet lengths are millimetres from the top-left corner of the sheet, y downwards; model lengths
// are metres in the view plane of the print camera, y up. Pure computation: no I/O, no errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zuv::api::print_layout {

/// A paper size, portrait (width ≤ height for the named sizes), mm.
struct Paper {
  double w = 0, h = 0;
  /// "a5", "a4", "a3", "letter", "legal", "tabloid" (exact, lower case); none for anything else.
  [[nodiscard]] static std::optional<std::pair<double, double>> named(std::string_view name);
};

struct LayoutSpec {
  double origin_x = 0, origin_y = 0;  ///< lower-left of the drawing's extent, view-plane metres
  double extent_x = 0, extent_y = 0;  ///< size of the drawing's extent, metres
  double paper_w = 0, paper_h = 0;    ///< mm, in the caller's order
  double margin = 0;                  ///< mm on all four sides
  double title_block_h = 0;           ///< mm; 0 means no title block
  double overlap = 0;                 ///< requested overlap between neighbouring tiles, mm
  double aspect = 0;                  ///< width/height of the standard-mode picture; ≤ 0 means 4/3
  double scale = 0;                   ///< paper length per model length (0.01 is 1:100)
  std::uint32_t dpi = 300;
  std::uint8_t orientation = 0;  ///< 0 auto, 1 portrait, 2 landscape; read by the caller only
  std::uint8_t units = 1;        ///< scale bar: 0 imperial, 1 metric, 2 none
  bool scaled = true;            ///< true: exact scale over tiles; false: one fitted picture
};

/// A rectangle on the sheet: top-left corner and size, mm.
struct SheetRect {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const SheetRect&, const SheetRect&) = default;
};

/// A part of the view plane: lower-left corner and size, metres.
struct Window {
  double x0 = 0, y0 = 0, w = 0, h = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

struct Tile {
  std::optional<Window> window;  ///< absent in standard mode
  std::string id;                ///< "A1", "B3", …
  std::optional<std::string> left, right, up, down;
  std::uint64_t row = 0, col = 0;     ///< row 0 at the top
  std::uint64_t index = 0;            ///< row · cols + col
  double x = 0, y = 0, w = 0, h = 0;  ///< the picture on the sheet, mm
  std::uint32_t px_w = 0, px_h = 0;   ///< its pixel size at the spec's dpi
  bool trim_right = false, trim_bottom = false;
};

struct ScaleBar {
  std::vector<std::string> labels;  ///< 5: for 0 to 4 segments, the last with its unit
  std::string caption;              ///< the bar's printed length
  double total_mm = 0, segment_mm = 0, segment_m = 0;
};

struct Layout {
  std::optional<SheetRect> title_block;
  double page_w = 0, page_h = 0;  ///< the sheet after orientation, mm
  double margin = 0;
  SheetRect area;  ///< the drawing area
  bool landscape = false;
  std::vector<Tile> tiles;  ///< page order
  std::optional<ScaleBar> scale_bar;
  std::uint64_t rows = 1, cols = 1;
  double overlap = 0;  ///< used, mm
  std::uint32_t dpi = 300;
  bool scaled = false;
};

/// Sheet furniture: one drawing element of marks, trim lines, labels and the title block.
struct Line {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width = 0;
  double grey = 0;  ///< 0 black … 1 white
  std::optional<std::vector<double>> dash;
};
struct Text {
  std::uint8_t align = 0;  ///< 0 left, 1 centred, 2 right, relative to x
  bool bold = false;
  double x = 0, y = 0;  ///< y is the baseline
  double size = 0;
  double grey = 0;
  double angle = 0;  ///< degrees
  std::string text;
};
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double stroke_grey = 0;
  std::optional<double> stroke;  ///< line width
  std::optional<double> fill;    ///< grey
};
using Furniture = std::variant<Line, Text, Rect>;

/// What the sheet furniture needs besides the layout.
struct FurnitureContext {
  std::string title;
  std::string view_line;
  std::optional<std::string> scale_text;
  bool marks = false, title_block = false, scale_bar = false;
};

/// The layout of a print, in the orientation the caller chose.
[[nodiscard]] Layout layout_for(const LayoutSpec& spec, bool landscape);

/// The row as bijective base-26 capitals, then col + 1: (0, 0) "A1", (1, 2) "B3", (26, 0) "AA1".
[[nodiscard]] std::string tile_id(std::uint64_t row, std::uint64_t col);

/// The value with `decimals` decimals; then, when it has a '.', trailing zeros and a trailing '.'
/// removed (12.50 → "12.5", 3.00 → "3", 100 stays "100").
[[nodiscard]] std::string trim_num(double value, int decimals);

/// Plain text furniture at angle 0.
[[nodiscard]] Furniture text(std::string s, std::uint8_t align, double x, double y, double size, double grey);
/// Bold text furniture at angle 0.
[[nodiscard]] Furniture bold(std::string s, std::uint8_t align, double x, double y, double size, double grey);

}  // namespace zuv::api::print_layout
