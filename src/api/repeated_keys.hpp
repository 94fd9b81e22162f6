// Keys repeated inside the objects of one JSON text. A map keeps one value per key, so the reader
// of request text keeps the last value of a repeated key, as any map does, and notes the
// repetition beside the value it read, never inside it: the params reader refuses a record field
// that its object repeated ("duplicate field"), and every other reader of the value sees plain
// JSON (a "$ref" object that repeats its key is one reference with the last value).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::api {

using Json = nlohmann::json;

/// The keys repeated at and below one JSON value, as a tree that follows the value: the keys
/// repeated by the value itself (an object), then the same for each member (by its key) or
/// element (by its index) that holds any. Nearly every request repeats nothing, and then this is
/// empty and every look-up a null test.
class RepeatedKeys {
 public:
  /// Nothing repeated (for a value that was not read from text).
  [[nodiscard]] static const RepeatedKeys& none();

  [[nodiscard]] bool empty() const { return keys_.empty() && inside_.empty(); }
  /// The keys the value (an object) repeated, each once, in the order of their first repetition.
  [[nodiscard]] const std::vector<std::string>& keys() const { return keys_; }
  /// What repeats inside member `key` of the object; null when nothing does.
  [[nodiscard]] const RepeatedKeys* member(std::string_view key) const { return find(key); }
  /// What repeats inside element `index` of the array; null when nothing does.
  [[nodiscard]] const RepeatedKeys* element(std::size_t index) const;
  /// The same for editing (see `forget`).
  [[nodiscard]] RepeatedKeys* member(std::string_view key);
  [[nodiscard]] RepeatedKeys* element(std::size_t index);
  /// A copy of what repeats inside member `key` (empty when nothing does), for the member's
  /// value passed on by itself.
  [[nodiscard]] RepeatedKeys of_member(std::string_view key) const;
  [[nodiscard]] RepeatedKeys of_element(std::size_t index) const;
  /// Forgets everything noted here, for a value that was replaced by another.
  void forget() { *this = RepeatedKeys(); }

  /// Notes that the object reached from this value by `path` (member keys and element indices in
  /// decimal, outermost first) repeated `key`. What was noted inside the member's earlier value
  /// is dropped with that value.
  void note(const std::vector<std::string_view>& path, std::string_view key);

  friend bool operator==(const RepeatedKeys&, const RepeatedKeys&) = default;

 private:
  [[nodiscard]] const RepeatedKeys* find(std::string_view token) const;
  [[nodiscard]] RepeatedKeys& at(std::string_view token);

  std::vector<std::string> keys_;
  std::vector<std::pair<std::string, RepeatedKeys>> inside_;  ///< by member key or element index, ascending
};

/// A value read from JSON text and the keys its objects repeated.
struct ReadJson {
  Json value;
  RepeatedKeys repeated = {};

  friend bool operator==(const ReadJson&, const ReadJson&) = default;
};

/// Builds the value of JSON text from the events of nlohmann's SAX reader, like its own DOM
/// builder, except that a key repeated in an object is noted in `repeated` (the last value stays).
/// Nesting is not bounded here; a caller that reads untrusted text bounds it in its own handler.
class JsonBuilder {
 public:
  /// Fills `out`, which must outlive the builder.
  explicit JsonBuilder(ReadJson& out) : out_(out) {}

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
  /// An open array or object, and for an object the key of its member being read.
  struct Open {
    Json* value;
    const std::string* key = nullptr;
  };

  /// Places a value where the reader stands: the root, the end of the open array, or the slot of
  /// the open object's last key. Returns true (the reader goes on).
  bool put(Json&& v);
  Json* place(Json&& v);

  ReadJson& out_;
  std::vector<Open> open_;  ///< outermost first
  Json* slot_ = nullptr;    ///< the member of the innermost open object its last key names
};

}  // namespace zuv::api
