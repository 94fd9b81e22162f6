// Reading and writing JSON-RPC envelopes.
#include "api/envelope.hpp"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace zuv::api {

namespace {

// Given both for an id of the wrong JSON type and for an integer above the signed 64-bit range, so
// the text does not tell the two apart.
constexpr std::string_view kRequestIdMismatch = "data did not match any variant of untagged enum RequestId";

// Found value first, then the wanted type: the number 5 where text is needed gives "invalid type:
// integer `5`, expected a string".
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

/// An id: absent or null gives none; a signed 64-bit integer or a string; anything else fails.
std::expected<std::optional<RequestId>, std::string> read_id(const Json* v) {
  // The object readers pass a member's address and the array readers an element's, so an explicit
  // null id ends up the same as an id that was never given.
  if (v == nullptr || v->is_null()) return std::optional<RequestId>{};
  if (v->is_number_integer()) {
    // nlohmann stores a parsed non-negative integer as unsigned, and is_number_integer is true for
    // both kinds. The range has to be checked before the cast: 9223372036854775807 passes, while
    // 9223372036854775808 would turn negative and is refused instead. A float such as 7.0 is no
    // integer and falls through to the mismatch.
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(std::string(kRequestIdMismatch));
      return std::optional<RequestId>{RequestId::number(static_cast<std::int64_t>(u))};
    }
    return std::optional<RequestId>{RequestId::number(v->get<std::int64_t>())};
  }
  if (v->is_string()) return std::optional<RequestId>{RequestId::text(v->get<std::string>())};
  return std::unexpected(std::string(kRequestIdMismatch));
}

// Nothing is converted: a number or null where text is expected is an error.
std::expected<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Same range rule as read_id, but with errors that name the value: an integer that is too large is
// an "invalid value", any other kind an "invalid type". The unsigned test comes first because
// is_number_integer also accepts unsigned values.
std::expected<std::int64_t, std::string> read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: {}, expected i64", describe_unexpected(v)));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

// Accepts the object form and the positional form [code, message, data]. Null gives an empty
// optional, meaning the reply carries no error, which callers must keep apart from the unexpected
// branch, meaning the error object could not be read.
std::expected<std::optional<ErrorObject>, std::string> read_error_object(const Json& v) {
  if (v.is_null()) return std::optional<ErrorObject>{};
  ErrorObject e;
  if (v.is_object()) {
    bool have_code = false, have_message = false;
    for (const auto& [key, member] : v.items()) {
      if (key == "code") {
        auto c = read_i64(member);
        if (!c) return std::unexpected(c.error());
        e.code = *c;
        have_code = true;
      } else if (key == "message") {
        auto m = read_string(member);
        if (!m) return std::unexpected(m.error());
        e.message = std::move(*m);
        have_message = true;
      } else if (key == "data") {
        // A null `data` is read as no data. Members with other names are passed over without an
        // error.
        if (!member.is_null()) e.data = member;
      }
    }
    // Checked after the loop, so a member of the wrong type is reported before a missing one, and
    // `code` before `message` when both are missing.
    if (!have_code) return std::unexpected(missing_field("code"));
    if (!have_message) return std::unexpected(missing_field("message"));
    return std::optional<ErrorObject>{std::move(e)};
  }
  if (v.is_array()) {
    constexpr std::string_view expected = "struct ErrorObject with 3 elements";
    if (v.empty()) return std::unexpected(invalid_length(0, expected));
    auto c = read_i64(v[0]);
    if (!c) return std::unexpected(c.error());
    e.code = *c;
    if (v.size() < 2) return std::unexpected(invalid_length(1, expected));
    auto m = read_string(v[1]);
    if (!m) return std::unexpected(m.error());
    e.message = std::move(*m);
    // The third element may be left out or null even though the expected text speaks of three;
    // only code and message are required.
    if (v.size() > 2 && !v[2].is_null()) e.data = v[2];
    if (v.size() > 3) return std::unexpected(std::string("trailing characters"));
    return std::optional<ErrorObject>{std::move(e)};
  }
  return std::unexpected(invalid_type(v, "struct ErrorObject"));
}

/// Finds the first key repeated in the reply object or in its error object while parsing.
struct DuplicateWatch {
  // One open array or object. `keys` is filled only when `check` is set; `last_key` is kept for
  // every object and `count` for every array, because they tell a child which member or element it
  // is.
  struct Frame {
    bool is_object = false;
    bool check = false;
    std::set<std::string> keys;
    std::string last_key;
    std::size_t count = 0;
  };
  std::vector<Frame> stack;
  // Only the first repetition in text order is kept; later ones do not overwrite it.
  std::optional<std::string> duplicate;

  // Asked before the child's frame is pushed, so `stack` ends at the parent. The root is checked;
  // below it, only the value of "error" in an object reply, or the element at index 3 in an array
  // reply. In ["2.0", 7, null, {...}] three elements are complete when the last one opens, so
  // `count` is 3 and that object is checked. Anything deeper, such as objects inside `result`, may
  // repeat keys.
  bool child_is_checked() const {
    if (stack.empty()) return true;
    if (stack.size() != 1) return false;
    const Frame& top = stack.back();
    return top.is_object ? top.last_key == "error" : top.count == 3;
  }

  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame f;
        f.is_object = event == Json::parse_event_t::object_start;
        // Must be worked out before the push, while the parent is still on top of the stack.
        // Arrays have no keys, so they are never checked.
        f.check = f.is_object && child_is_checked();
        stack.push_back(std::move(f));
        break;
      }
      case Json::parse_event_t::key: {
        Frame& top = stack.back();
        top.last_key = parsed.get<std::string>();
        // Insertion fails when the key is already in the set, which is what marks a repetition.
        if (top.check && !top.keys.insert(top.last_key).second && !duplicate) duplicate = top.last_key;
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        stack.pop_back();
        // After the pop the parent is on top; a closed container counts as one finished element of
        // a parent array, just as a plain value does below.
        if (!stack.empty() && !stack.back().is_object) ++stack.back().count;
        break;
      case Json::parse_event_t::value:
        if (!stack.empty() && !stack.back().is_object) ++stack.back().count;
        break;
    }
    // True tells the parser to keep the value, so watching does not change the parsed result.
    return true;
  }
};

}  // namespace

// Floats go through dump so that they keep their fraction: 1.0 reads "floating point `1.0`".
// Strings go through it to be quoted and escaped.
std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string RequestId::debug() const {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return fmt::format("Number({})", *n);
  // dump adds quotes and escapes, so the text id 7 prints as Text("7") and cannot be mistaken for
  // Number(7).
  return fmt::format("Text({})", Json(std::get<std::string>(value)).dump());
}

Json RequestId::to_json() const {
  if (const auto* n = std::get_if<std::int64_t>(&value)) return Json(*n);
  return Json(std::get<std::string>(value));
}

std::string debug(const std::optional<RequestId>& id) {
  return id ? fmt::format("Some({})", id->debug()) : std::string("None");
}

std::string ErrorObject::debug() const {
  return fmt::format("ErrorObject {{ code: {}, message: {}, data: {} }}", code, Json(message).dump(),
                     data ? fmt::format("Some({})", data->dump()) : std::string("None"));
}

// `error` stays unset and `jsonrpc` keeps its default "2.0"; the two error constructors likewise
// leave `result` unset.
Response Response::ok(std::optional<RequestId> id, Json result) {
  Response r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

Response Response::err(std::optional<RequestId> id, std::int64_t code, std::string message) {
  Response r;
  r.id = std::move(id);
  r.error = ErrorObject{code, std::move(message), std::nullopt};
  return r;
}

// `data` is always set here, so even a JSON null is written out by to_json, whereas `err` leaves
// the member out.
Response Response::err_with(std::optional<RequestId> id, std::int64_t code, std::string message, Json data) {
  Response r;
  r.id = std::move(id);
  r.error = ErrorObject{code, std::move(message), std::move(data)};
  return r;
}

Json Response::to_json() const {
  Json out = Json::object();
  out["jsonrpc"] = jsonrpc;
  out["id"] = id ? id->to_json() : Json(nullptr);
  if (result) out["result"] = *result;
  if (error) {
    Json e = Json::object();
    e["code"] = error->code;
    e["message"] = error->message;
    if (error->data) e["data"] = *error->data;
    out["error"] = std::move(e);
  }
  return out;
}

// Checks shape and types only: `jsonrpc` may be any string here, and comparing it with the
// supported version is left to the caller.
std::expected<Request, std::string> read_request(const Json& v, const RepeatedKeys& repeated) {
  Request r;
  if (v.is_object()) {
    bool have_jsonrpc = false, have_method = false;
    // Members in key order, as the reader meets them; missing fields are reported afterwards.
    for (const auto& [key, member] : v.items()) {
      if (key == "id") {
        auto id = read_id(&member);
        if (!id) return std::unexpected(id.error());
        r.id = std::move(*id);
      } else if (key == "jsonrpc") {
        auto s = read_string(member);
        if (!s) return std::unexpected(s.error());
        r.jsonrpc = std::move(*s);
        have_jsonrpc = true;
      } else if (key == "method") {
        auto s = read_string(member);
        if (!s) return std::unexpected(s.error());
        r.method = std::move(*s);
        have_method = true;
      } else if (key == "params") {
        // Null params are stored as a JSON null, so they differ from absent params, which leave
        // the optional empty.
        r.params = member;
        r.repeated = repeated.of_member("params");
      }
    }
    if (!have_jsonrpc) return std::unexpected(missing_field("jsonrpc"));
    if (!have_method) return std::unexpected(missing_field("method"));
    return r;
  }
  if (v.is_array()) {
    constexpr std::string_view expected = "struct Request with 4 elements";
    if (v.empty()) return std::unexpected(invalid_length(0, expected));
    auto s = read_string(v[0]);
    if (!s) return std::unexpected(s.error());
    r.jsonrpc = std::move(*s);
    if (v.size() > 1) {
      auto id = read_id(&v[1]);
      if (!id) return std::unexpected(id.error());
      r.id = std::move(*id);
    }
    if (v.size() < 3) return std::unexpected(invalid_length(2, expected));
    auto m = read_string(v[2]);
    if (!m) return std::unexpected(m.error());
    r.method = std::move(*m);
    // Params are optional in the array form too. Their repeated keys are looked up by position
    // here, since there is no member name to go by.
    if (v.size() > 3) {
      r.params = v[3];
      r.repeated = repeated.of_element(3);
    }
    // Tested last, so a bad element among the first four is reported first. Five good elements
    // give "invalid length 5, expected fewer elements in array".
    if (v.size() > 4) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return r;
  }
  return std::unexpected(invalid_type(v, "struct Request"));
}

// Errors come in a fixed order: text that does not parse, then a repeated key, then the shape of
// the reply. That a reply has exactly one of result and error is not checked; one with neither, or
// with both, is returned as read.
std::expected<Response, std::string> read_response(std::string_view line) {
  DuplicateWatch watch;
  Json v;
  try {
    // The parser takes its callback by value; without std::ref it would fill a copy and
    // `watch.duplicate` would stay empty.
    v = Json::parse(line.begin(), line.end(), std::ref(watch));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (watch.duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *watch.duplicate));

  Response r;
  r.jsonrpc.clear();
  if (v.is_object()) {
    bool have_jsonrpc = false;
    for (const auto& [key, member] : v.items()) {
      if (key == "jsonrpc") {
        auto s = read_string(member);
        if (!s) return std::unexpected(s.error());
        r.jsonrpc = std::move(*s);
        have_jsonrpc = true;
      } else if (key == "id") {
        auto id = read_id(&member);
        if (!id) return std::unexpected(id.error());
        r.id = std::move(*id);
      } else if (key == "result") {
        // A null result counts as absent, so `result` is set only for a value other than null.
        if (!member.is_null()) r.result = member;
      } else if (key == "error") {
        auto e = read_error_object(member);
        if (!e) return std::unexpected(e.error());
        r.error = std::move(*e);
      }
    }
    if (!have_jsonrpc) return std::unexpected(missing_field("jsonrpc"));
    return r;
  }
  if (v.is_array()) {
    constexpr std::string_view expected = "struct Response with 4 elements";
    if (v.empty()) return std::unexpected(invalid_length(0, expected));
    auto s = read_string(v[0]);
    if (!s) return std::unexpected(s.error());
    r.jsonrpc = std::move(*s);
    // The id element must be present, though it may be null; result and error may be left off the
    // end.
    if (v.size() < 2) return std::unexpected(invalid_length(1, expected));
    auto id = read_id(&v[1]);
    if (!id) return std::unexpected(id.error());
    r.id = std::move(*id);
    if (v.size() > 2 && !v[2].is_null()) r.result = v[2];
    if (v.size() > 3) {
      auto e = read_error_object(v[3]);
      if (!e) return std::unexpected(e.error());
      r.error = std::move(*e);
    }
    if (v.size() > 4) return std::unexpected(std::string("trailing characters"));
    return r;
  }
  return std::unexpected(invalid_type(v, "struct Response"));
}

}  // namespace zuv::api
