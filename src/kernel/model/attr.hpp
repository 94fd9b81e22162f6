// Attribute values: the JSON-like values callers attach to the document and its entities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

/// Deepest nesting an attribute value may have: depths 0..63 exist, 64 is refused.
inline constexpr std::size_t kMaxAttrDepth = 64;

/// Why a JSON value cannot become an attribute value.
enum class AttrValueError : std::uint8_t { NonFinite, Unrepresentable, TooDeep };

inline constexpr ErrorText kAttrValueErrorTexts[] = {
    {"NonFinite", "attribute numbers must be finite (no NaN or infinity)"},
    {"Unrepresentable", "attribute number is too large to store exactly"},
    {"TooDeep", "attribute value nests deeper than 64 levels"},
};
constexpr std::span<const ErrorText> error_texts(AttrValueError) { return kAttrValueErrorTexts; }

/// A JSON-like value: Null = 0, Bool = 1, Int = 2, Float = 3 (always finite), String = 4,
/// Array = 5, Object = 6 (keys in byte order).
struct AttrValue {
  using Array = std::vector<AttrValue>;
  using Object = std::map<std::string, AttrValue>;
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object>;

  Storage v;

  AttrValue() = default;
  AttrValue(std::nullptr_t) {}
  AttrValue(bool b) : v(b) {}
  AttrValue(std::int64_t i) : v(i) {}
  AttrValue(int i) : v(std::int64_t{i}) {}
  AttrValue(double d) : v(d) {}
  AttrValue(std::string s) : v(std::move(s)) {}
  AttrValue(const char* s) : v(std::string(s)) {}
  AttrValue(Array a) : v(std::move(a)) {}
  AttrValue(Object o) : v(std::move(o)) {}

  /// Variant index as listed above.
  [[nodiscard]] std::size_t kind() const { return v.index(); }
  [[nodiscard]] bool is_null() const { return v.index() == 0; }

  /// Converts a parsed JSON value at the given nesting depth (the outermost value is depth 0).
  /// A parsed document has already lost the text of numbers: an integer too large for 64 bits
  /// reaches here as a float and is stored as one. Readers that still hold the text should use
  /// `parse_attr_json`, which classifies numbers by their digits.
  [[nodiscard]] static std::expected<AttrValue, AttrValueError> from_json_at(const nlohmann::json& j,
                                                                             std::size_t depth);

  /// Checks the limits of a value built in code: depth > 63 is `TooDeep`, a non-finite float `NonFinite`.
  [[nodiscard]] std::expected<void, AttrValueError> validate_at(std::size_t depth) const;

  /// The JSON value of the same shape; object members in key order. A non-finite float is a
  /// broken invariant and stops the program.
  [[nodiscard]] nlohmann::json to_json() const;

  friend bool operator==(const AttrValue&, const AttrValue&) = default;
};

/// Failure of `parse_attr_json`: either the text is not JSON (syntax set, value_error empty) or it
/// is JSON that cannot become an attribute value.
struct AttrParseFailure {
  std::optional<AttrValueError> value_error;
  std::string syntax;
};

/// Parses JSON text into an attribute value, classifying every number by its own digits: an
/// integer literal outside the signed 64-bit range is `Unrepresentable`, never rounded through a
/// double; a fraction or exponent makes a float. Nesting is bounded while parsing, so a deeply
/// nested text cannot exhaust the stack.
[[nodiscard]] std::expected<AttrValue, AttrParseFailure> parse_attr_json(std::string_view text);

}  // namespace zuv::kernel
