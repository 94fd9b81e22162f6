// Number text forms: round-trip JSON floats and plain decimal for messages.
#include "kernel/base/numfmt.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zuv::kernel {

std::string format_json_double(double v) {
  assert(std::isfinite(v) && "JSON floats are finite");
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  assert(res.ec == std::errc{});
  std::string out(buf, res.ptr);
  // Whole values can come out of to_chars as bare digits, so 1.0 arrives as "1" and gains ".0",
  // while "1e+21" already has its mark.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string format_display_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  assert(res.ec == std::errc{});
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is [-]d[.ddd]e[+-]xx
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < epos; ++k)
    if (sci[k] != '.') digits += sci[k];
  // The copy gives atoi the terminating null that a string_view lacks; atoi also accepts the plus
  // sign in "e+21".
  const int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  // The value is 0.d1d2d3... * 10^(exp+1).
  const int point = exp + 1;
  const int n = static_cast<int>(digits.size());
  // For 1e-9 the digits are "1" and point is -8, so eight zeros go between "0." and the 1.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // 1500 has digits "15" and point 4, so two zeros follow; zero has point 1 and stays "0".
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    // 12.5 has digits "125" and point 2, which splits them into "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::optional<double> parse_double(std::string_view text) {
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end check is what refuses
  // "1.5x"; empty or out-of-range text sets ec.
  if (res.ec != std::errc{} || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace zuv::kernel
