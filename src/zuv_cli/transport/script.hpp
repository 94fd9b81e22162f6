// Reading a script of JSON-RPC envelopes: one JSON array, or one envelope per line.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/repeated_keys.hpp"

namespace zuv::zuv_cli::run {

/// The frames of a script's text, in order, each with the keys it repeated. One leading U+FEFF is
/// dropped. When the text, after white space, begins with "[", the whole text must be one JSON
/// array whose elements are the frames; otherwise each line (split at "\n", a final "\r"
/// dropped, trimmed) that is not empty must be one JSON value. On failure the JSON reader's
/// description; nothing of the script may run then. The text must already be valid UTF-8.
[[nodiscard]] std::expected<std::vector<api::ReadJson>, std::string> parse_script(std::string_view text);

}  // namespace zuv::zuv_cli::run
