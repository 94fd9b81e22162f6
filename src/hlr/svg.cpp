// SVG text of a line drawing.
#include "hlr/svg.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kernel/base/parallel_for.hpp"

namespace zuv::hlr::svg {

namespace {

/// Appends `fmt(v)` to `out` the general way: the library's correctly rounded fixed form with
/// three decimals (an exact tie to even), then trimmed.
void append_formatted(std::string& out, double v) {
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

/// Appends `fmt(v)` to `out`. A finite |v| below 2^52 is written from the integer q = 1000|v|
/// rounded to nearest, ties to even, worked out exactly: v = ±m·2^e with m < 2^53 and e < 0 there,
/// so 1000m < 2^63 and q is 1000m shifted right by −e, rounded by the bits shifted out (for
/// −e ≥ 64, |v| < 2^−11 and 1000|v| < 0.49 rounds to 0). That is the value the fixed form with
/// three decimals shows, and trimmed it reads q / 1000, then a point and q % 1000's digits less
/// their trailing zeros when q % 1000 is not 0, after a minus sign for a negative v unless q is 0
/// ("-0" is written "0"). Anything else goes the general way.
void append_number(std::string& out, double v) {
  if (!(std::abs(v) < 0x1p52)) {
    append_formatted(out, v);
    return;
  }
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const bool negative = (bits >> 63) != 0;
  const auto field = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int shift = 1074;  // zero and subnormals: m·2^−1074
  if (field != 0) {
    m |= std::uint64_t{1} << 52;
    shift = 1075 - field;
  }
  std::uint64_t q = 0;
  if (shift < 64) {
    const std::uint64_t p = m * 1000;
    q = p >> shift;
    const std::uint64_t rest = p & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  if (q == 0) {
    out += '0';
    return;
  }
  if (negative) out += '-';
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), q / 1000).ptr;
  out.append(digits.data(), end);
  const auto thousandths = static_cast<unsigned>(q % 1000);
  if (thousandths == 0) return;
  std::array<char, 4> fraction{'.', static_cast<char>('0' + thousandths / 100),
                               static_cast<char>('0' + thousandths / 10 % 10),
                               static_cast<char>('0' + thousandths % 10)};
  std::size_t length = fraction.size();
  while (fraction[length - 1] == '0') --length;
  out.append(fraction.data(), length);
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
