// A strict JSON reader that keeps what a DOM loses: repeated keys, key order, integer versus
// float, and the byte offset of every value for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::kernel {

struct JsonMember;

/// One parsed JSON value. Objects keep their members in text order, repeated keys included.
struct JsonValue {
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  std::int64_t i = 0;   // Int: a negative integer
  std::uint64_t u = 0;  // UInt: a non-negative integer
  double f = 0;         // Float: a finite number written with a fraction or exponent (or too big for 64 bits)
  std::string s;
  std::vector<JsonValue> items;     // Array
  std::vector<JsonMember> members;  // Object
  std::size_t offset = 0;           // byte offset just past the value's first token

  [[nodiscard]] bool is_number() const { return type == Type::Int || type == Type::UInt || type == Type::Float; }
  /// The value as a double (integers converted); only for numbers.
  [[nodiscard]] double as_double() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  std::size_t key_offset = 0;  // byte offset just past the key
};

/// Most nested arrays/objects accepted; deeper text is refused ("recursion limit exceeded").
inline constexpr std::size_t kMaxJsonDepth = 128;

/// Parses one complete JSON text (white space around it allowed, nothing else after it).
/// Refuses invalid JSON, invalid UTF-8, nesting deeper than `max_depth` and numbers that
/// overflow a double. The error is a message ending in " at line L column C".
[[nodiscard]] std::expected<JsonValue, std::string> parse_json_strict(std::string_view text,
                                                                      std::size_t max_depth = kMaxJsonDepth);

/// " at line L column C" for a byte offset into `text` (1-based line and column).
[[nodiscard]] std::string json_position(std::string_view text, std::size_t offset);

/// Short description of a value's type and content as refusals show it: "null", "boolean `true`",
/// "integer `-1`", "floating point `2.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string json_describe(const JsonValue& v);

}  // namespace zuv::kernel
