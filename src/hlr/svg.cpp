// SVG text of a line drawing.
#include "hlr/svg.hpp"

#include <array>

#include <fmt/format.h>

namespace zuv::hlr::svg {

std::string fmt(double v) {
  std::string s = ::fmt::format("{:.3f}", v);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

namespace {

struct PathStyle {
  LineClass cls;
  std::string_view width;
  std::string_view dash;  ///< empty: solid
};

// The order of the paths in the document: hidden lines come last so they sit under nothing.
constexpr std::array<PathStyle, 5> styles{{{LineClass::Hard, "0.35", ""},
                                           {LineClass::Silhouette, "0.35", ""},
                                           {LineClass::Section, "0.49", ""},
                                           {LineClass::Soft, "0.18", ""},
                                           {LineClass::Hidden, "0.25", "1.5 1"}}};

}  // namespace

std::string document(const LineDrawing& drawing, double scale) {
  const double k = scale * 1000.0;
  const kernel::Aabb2 b = drawing.bounds.value_or(kernel::Aabb2{0, 0, 0, 0});
  const double W = k * (b.hi_x - b.lo_x) + 10, H = k * (b.hi_y - b.lo_y) + 10;
  std::string out = ::fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}mm\" height=\"{}mm\" viewBox=\"{} {} {} {}\">\n", fmt(W),
      fmt(H), fmt(k * b.lo_x - 5), fmt(-5 - k * b.hi_y), fmt(W), fmt(H));
  for (const PathStyle& style : styles) {
    std::string d;
    for (const Segment& s : drawing.segments)
      if (s.cls == style.cls)
        d += ::fmt::format("M{} {}L{} {}", fmt(k * s.ax), fmt(-s.ay * k), fmt(k * s.bx), fmt(-s.by * k));
    if (d.empty()) continue;
    const std::string dash = style.dash.empty() ? "" : ::fmt::format(" stroke-dasharray=\"{}\"", style.dash);
    out += ::fmt::format(
        "  <path class=\"{}\" fill=\"none\" stroke=\"#000\" stroke-width=\"{}\" stroke-linecap=\"round\"{} "
        "d=\"{}\"/>\n",
        class_name(style.cls), style.width, dash, d);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace zuv::hlr::svg
