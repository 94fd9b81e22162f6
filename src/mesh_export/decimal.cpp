// Shortest positional decimals through std::to_chars (no allocation beyond the output's growth).
#include "mesh_export/decimal.hpp"

#include <charconv>

#include "kernel/base/error.hpp"

namespace zuv::mesh_export {

namespace {

// The longest fixed-notation text of a finite double is a subnormal's: "0." followed by 323
// zeros and up to 17 digits, or 309 integer digits for the largest finite values.
constexpr std::size_t kMaxFixedChars = 400;

template <class F>
void append_fixed(std::string& out, F v) {
  if (v == F(0)) {  // both signs of zero print as "0"
    out.push_back('0');
    return;
  }
  char buf[kMaxFixedChars];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  ZUV_INVARIANT(r.ec == std::errc(), "a finite number fits the fixed-notation buffer");
  out.append(buf, r.ptr);
}

}  // namespace

void append_decimal(std::string& out, double v) { append_fixed(out, v); }

void append_decimal(std::string& out, float v) { append_fixed(out, v); }

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace zuv::mesh_export
