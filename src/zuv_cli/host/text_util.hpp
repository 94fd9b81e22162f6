// Text helpers of the front end: UTF-8 checks, white-space trimming, JSON reading with a
// depth bound, compact JSON writing and the edit distance behind command suggestions.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/repeated_keys.hpp"

namespace zuv::zuv_cli {

/// Deepest nesting of arrays and objects accepted in any JSON text the tool reads: scripts,
/// params arguments and MCP lines. Deeper values would only exhaust the stack later.
inline constexpr std::size_t max_json_depth = 128;

/// Describes the first invalid UTF-8 sequence of `bytes`, or nothing when all is valid.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view bytes);

/// Removes Unicode white space (the White_Space property: ASCII blanks and line breaks,
/// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both
/// ends. The text must be valid UTF-8.
[[nodiscard]] std::string_view trim_space(std::string_view text);

/// Reads one JSON value that fills the whole text (white space around it allowed). Integers
/// stay integers. A NUL byte anywhere is a fault (the reader alone would stop at it and drop
/// the rest), as is any other raw control character inside a string or between tokens. On
/// failure the reader's description, e.g. "line 1, column 2: syntax error while parsing object
/// key - ...", with any quoted excerpt cut to whole UTF-8 characters. An object that repeats a
/// key keeps its last value.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
/// `parse_json`, with the keys the text repeated noted beside the value (api/repeated_keys.hpp):
/// for request text, whose params records refuse a repeated field.
[[nodiscard]] std::expected<api::ReadJson, std::string> parse_json_noting_repeats(std::string_view text);

/// Compact JSON: no spaces, no line breaks, object keys ascending, non-ASCII kept as UTF-8.
[[nodiscard]] std::string compact(const nlohmann::json& value);
/// Appends `compact(value)` to `out`.
void compact_into(std::string& out, const nlohmann::json& value);
/// Appends `compact(value)` to `out` as `compact_into` does, handing `out` to `drain` each time
/// it holds `piece` bytes or more between two values; `drain` takes the bytes away and empties
/// it. A large value is thus written in pieces through one buffer of about `piece` bytes, never
/// held whole. False, with the rest left unwritten, as soon as `drain` returns false.
[[nodiscard]] bool compact_into(std::string& out, const nlohmann::json& value, std::size_t piece,
                                const std::function<bool(std::string&)>& drain);

/// Levenshtein distance over Unicode characters (a stray byte counts as one character).
[[nodiscard]] std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace zuv::zuv_cli
