// Number text: JSON floats read back bit for bit; plain decimals for messages.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "kernel/base/json_strict.hpp"
#include "kernel/base/numfmt.hpp"

namespace zuv::kernel {
namespace {

TEST(NumFmt, JsonFloatsAreMarkedAndExact) {
  // A whole number keeps ".0", since without a point or an exponent the strict reader would return
  // it as an integer.
  EXPECT_EQ(format_json_double(1.0), "1.0");
  EXPECT_EQ(format_json_double(-0.0), "-0.0");
  EXPECT_EQ(format_json_double(0.1), "0.1");
  EXPECT_EQ(format_json_double(1e21), "1e+21");
  EXPECT_EQ(format_json_double(5e-324), "5e-324");
  // The fixed seed gives the same bit patterns on each run. Raw bits reach the whole exponent
  // range, and infinities and NaN are skipped because JSON has no number for them.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    const std::string s = format_json_double(v);
    auto j = parse_json_strict(s);
    ASSERT_TRUE(j) << s;
    ASSERT_EQ(j->type, JsonValue::Type::Float) << s;
    // Bits are compared because == would take -0.0 and 0.0 as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(j->f), std::bit_cast<std::uint64_t>(v)) << s;
  }
}

TEST(NumFmt, DisplayIsPlainDecimal) {
  // Unlike the JSON form, this one writes no exponent and adds no ".0".
  const std::pair<double, const char*> cases[] = {
      {1e-9, "0.000000001"},
      {2.0, "2"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.5, "1.5"},
      {1e21, "1000000000000000000000"},
      {-123.25, "-123.25"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_display_double(v), text);
  EXPECT_EQ(parse_double("0.000000001").value(), 1e-9);
  // Text left over after a number refuses the whole input.
  EXPECT_FALSE(parse_double("1.0x"));
}

}  // namespace
}  // namespace zuv::kernel
