// Number text forms: JSON floats that read back bit for bit, and plain decimal for messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuv::kernel {

/// JSON text of a finite double: the shortest decimal that reads back to the same 64 bits,
/// always marked as a float ("1.0", "-0.0", "1e+21", "5e-324"), so a reader keeps it apart
/// from integers and keeps the sign of zero. Non-finite input is a caller bug and aborts.
[[nodiscard]] std::string format_json_double(double v);

/// Plain positional decimal of a double, never in exponent form, with the shortest digits that
/// read back exactly: 1e-9 -> "0.000000001", 2.0 -> "2", -0.0 -> "-0", NaN -> "NaN",
/// infinities -> "inf" / "-inf". Used where a message shows a number.
[[nodiscard]] std::string format_display_double(double v);

/// Parses a complete decimal text into a double with correct rounding; none on any junk.
[[nodiscard]] std::optional<double> parse_double(std::string_view text);

}  // namespace zuv::kernel
