// The one writer of compact JSON text: a reply's result becomes wire text here, whether it is
// held as a value or written member by member as it is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zuv::api {

using Json = nlohmann::json;

/// Appends compact JSON to a string: no spaces, no line breaks, non-ASCII kept as UTF-8 and
/// invalid UTF-8 replaced, which is exactly the library's `dump(-1, ' ', false, replace)` of the
/// same value. A value is written whole (`value`) or piece by piece: `begin_object`, `key` and
/// a value per member, `end_object`, and likewise for arrays. The members of an object are
/// written in the order given, so a caller that streams one writes them in ascending key order,
/// the order a held object keeps; the commas come by themselves.
class JsonText {
 public:
  explicit JsonText(std::string& out);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The next member's key; its value follows.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void integer(std::uint64_t n);
  /// The library's shortest round-trip form ("1.0", "0.001", "1e+21"); NaN and infinities as null.
  void number(double x);
  void string(std::string_view text);
  /// A whole value, walked with an explicit stack, as values nest as deep as a document's groups.
  void value(const Json& v);
  /// `value(v)`, handing the string to `drain` each time it holds `piece` bytes or more between
  /// two values; `drain` takes the bytes away and empties it. False, with the rest unwritten, as
  /// soon as `drain` returns false.
  [[nodiscard]] bool value(const Json& v, std::size_t piece, const std::function<bool(std::string&)>& drain);

 private:
  void separate();
  void open(char bracket);
  void close(char bracket);
  void scalar(const Json& v);
  void quoted(std::string_view plain);

  std::string& out_;
  nlohmann::detail::serializer<Json> library_;
  std::vector<bool> open_has_member_;  // per open container: whether a member was written
  bool after_key_ = false;
};

}  // namespace zuv::api
