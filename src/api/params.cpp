// Error texts of the params-record reader.
#include "api/params.hpp"

#include <fmt/format.h>

namespace zuv::api::params {

// Formats the refusal texts that the readers in params.hpp hand back through std::unexpected;
// read_params passes them on untouched, so a change of wording here reaches whoever sees the
// command's error.
Error invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

Error invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected);
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

Error missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
Error duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

Error unknown_field(std::string_view key, const std::vector<std::string_view>& names) {
  // An empty list needs its own text, since the last branch below would leave a bare "one of "
  // with nothing after it.
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    // Three or more names are joined by commas alone, in the order given: "one of `a`, `b`, `c`".
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown field `{}`, expected {}", key, expected);
}

}  // namespace zuv::api::params
