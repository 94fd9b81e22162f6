// Keys repeated inside one JSON object. A map keeps one value per key, so the reader of request
// text keeps the last value of a repeated key, as before, and marks the object with the keys it
// repeated: a params record read from the object refuses the repetition ("duplicate field"),
// while a free-form value (a locator, an attribute value) folds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::api::duplicate_keys {

using Json = nlohmann::json;

/// The member under which a marked object lists the keys it repeated, each once, in the order of
/// their first repetition. Its first byte (0xFF) never occurs in UTF-8, so no key of parsed text
/// can be it; `strip` removes it before a value is kept or written.
inline constexpr std::string_view mark =
    "\xFF"
    "repeated";

/// The keys `object` repeated (an array of strings), or null when it is not marked.
[[nodiscard]] const Json* repeated(const Json& object);

/// Whether `value` holds a marked object at any depth.
[[nodiscard]] bool marked(const Json& value);

/// Removes every mark from `value`, at every depth.
void strip(Json& value);

/// A copy of `value` without marks.
[[nodiscard]] Json stripped(const Json& value);

/// Builds the value of JSON text from the events of nlohmann's SAX reader, like its own DOM
/// builder, except that a key repeated in an object marks the object (the last value stays).
/// Nesting is not bounded here; a caller that reads untrusted text bounds it in its own handler.
class DomBuilder {
 public:
  /// Fills `root`, which must outlive the builder.
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t);
  bool key(Json::string_t& k);
  bool end_object();
  bool start_array(std::size_t);
  bool end_array();

 private:
  /// Places a value where the reader stands: the root, the end of the open array, or the slot of
  /// the open object's last key. Returns true (the reader goes on).
  bool put(Json&& v);
  Json* place(Json&& v);

  Json& root_;
  std::vector<Json*> open_;  ///< the open arrays and objects, outermost first
  Json* slot_ = nullptr;     ///< the member of the innermost open object its last key names
};

}  // namespace zuv::api::duplicate_keys
