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

  /// Every field alike, offsets included.
  friend bool operator==(const JsonValue&, const JsonValue&);
};

struct JsonMember {
  std::string key;
  JsonValue value;
  std::size_t key_offset = 0;  // byte offset just past the key
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline bool operator==(const JsonValue&, const JsonValue&) = default;

/// Most nested arrays/objects accepted; deeper text is refused ("recursion limit exceeded").
inline constexpr std::size_t kMaxJsonDepth = 128;

/// Parses one complete JSON text (white space around it allowed, nothing else after it).
/// Refuses invalid JSON, invalid UTF-8, nesting deeper than `max_depth` and numbers that
/// overflow a double. The error is a message ending in " at line L column C".
[[nodiscard]] std::expected<JsonValue, std::string> parse_json_strict(std::string_view text,
                                                                      std::size_t max_depth = kMaxJsonDepth);

/// Takes the members of a JSON text's top-level object as `parse_json_strict_members` reads them,
/// so that a large document is read one part at a time instead of as one tree. Every value it is
/// handed is the tree `parse_json_strict` would hold there, offsets included.
class JsonMemberSink {
 public:
  /// How the value of a member is handed over.
  enum class Take : std::uint8_t {
    Whole,  ///< the value complete (`value`)
    Items,  ///< an array value one item at a time (`begin_items`, `item`, `end_items`); any other value whole
  };
  virtual ~JsonMemberSink() = default;
  /// The next member's key and the byte offset just past it; answers how its value is to come.
  virtual Take key(const std::string& key, std::size_t key_offset) = 0;
  /// The value of the member just keyed, complete.
  virtual void value(JsonValue&& v) = 0;
  /// The array value of the member just keyed opens (`offset`: just past its bracket).
  virtual void begin_items(std::size_t offset) = 0;
  /// The next item of that array, complete.
  virtual void item(JsonValue&& v) = 0;
  /// That array closes.
  virtual void end_items() = 0;
  /// The top-level object closes; `offset` is its own (just past its opening brace).
  virtual void end_object(std::size_t offset) = 0;
  /// The text is no object: its whole value.
  virtual void root(JsonValue&& v) = 0;
};

/// `parse_json_strict` handing the text to `sink` as it is read: the members of a top-level object
/// one at a time (no tree of the whole is built), any other text as its whole value. Every value
/// is handed over whether or not the text turns out valid further on: the error (the same as
/// `parse_json_strict`'s) is known only at the end, and then overrides whatever the sink made of
/// them.
[[nodiscard]] std::expected<void, std::string> parse_json_strict_members(std::string_view text, JsonMemberSink& sink,
                                                                         std::size_t max_depth = kMaxJsonDepth);

/// " at line L column C" for a byte offset into `text` (1-based line and column).
[[nodiscard]] std::string json_position(std::string_view text, std::size_t offset);

/// Short description of a value's type and content as refusals show it: "null", "boolean `true`",
/// "integer `-1`", "floating point `2.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string json_describe(const JsonValue& v);

}  // namespace zuv::kernel
