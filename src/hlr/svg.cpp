// SVG text of a line drawing.
#include "hlr/svg.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kernel/base/parallel_for.hpp"

namespace zuv::hlr::svg {

namespace {

/// Appends `fmt(v)` to `out`, formatting in a stack buffer instead of a string of its own.
void append_number(std::string& out, double v) {
  ::fmt::memory_buffer buf;
  ::fmt::format_to(::fmt::appender(buf), "{:.3f}", v);
  std::string_view s(buf.data(), buf.size());
  if (s.find('.') != std::string_view::npos) {
    while (s.back() == '0') s.remove_suffix(1);
    if (s.back() == '.') s.remove_suffix(1);
  }
  if (s == "-0") s = "0";
  out += s;
}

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

constexpr std::size_t kSegmentsPerTask = 8192;  // segments one task writes the path data of

/// The index of a class's path in `styles`.
std::size_t style_index(LineClass cls) {
  for (std::size_t i = 0; i < styles.size(); ++i)
    if (styles[i].cls == cls) return i;
  return styles.size();
}

}  // namespace

std::string fmt(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

std::string document(const LineDrawing& drawing, double scale) {
  const double k = scale * 1000.0;
  const kernel::Aabb2 b = drawing.bounds.value_or(kernel::Aabb2{0, 0, 0, 0});
  const double W = k * (b.hi_x - b.lo_x) + 10, H = k * (b.hi_y - b.lo_y) + 10;
  std::string out = ::fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}mm\" height=\"{}mm\" viewBox=\"{} {} {} {}\">\n", fmt(W),
      fmt(H), fmt(k * b.lo_x - 5), fmt(-5 - k * b.hi_y), fmt(W), fmt(H));
  // Runs of consecutive segments write their path data on the worker threads, one text per path
  // each; a path's data is then its runs' texts in segment order, the text one pass would write.
  const std::vector<Segment>& segments = drawing.segments;
  const std::size_t tasks = (segments.size() + kSegmentsPerTask - 1) / kSegmentsPerTask;
  std::vector<std::array<std::string, styles.size()>> runs(tasks);
  kernel::parallel_for(tasks, std::min(kernel::usable_cores(), 16u), [&](std::size_t task) {
    const std::size_t end = std::min(segments.size(), (task + 1) * kSegmentsPerTask);
    for (std::size_t i = task * kSegmentsPerTask; i < end; ++i) {
      const Segment& s = segments[i];
      const std::size_t at = style_index(s.cls);
      if (at == styles.size()) continue;
      std::string& d = runs[task][at];
      d += 'M';
      append_number(d, k * s.ax);
      d += ' ';
      append_number(d, -s.ay * k);
      d += 'L';
      append_number(d, k * s.bx);
      d += ' ';
      append_number(d, -s.by * k);
    }
  });
  std::size_t total = out.size() + 8;
  for (const auto& run : runs)
    for (const std::string& d : run) total += d.size() + 160;
  out.reserve(total);
  for (std::size_t at = 0; at < styles.size(); ++at) {
    const PathStyle& style = styles[at];
    if (std::ranges::all_of(runs, [&](const auto& run) { return run[at].empty(); })) continue;
    const std::string dash = style.dash.empty() ? "" : ::fmt::format(" stroke-dasharray=\"{}\"", style.dash);
    out += ::fmt::format(
        "  <path class=\"{}\" fill=\"none\" stroke=\"#000\" stroke-width=\"{}\" stroke-linecap=\"round\"{} "
        "d=\"",
        class_name(style.cls), style.width, dash);
    for (auto& run : runs) {
      out += run[at];
      run[at] = std::string();
    }
    out += "\"/>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace zuv::hlr::svg
