// JSON-RPC 2.0 envelopes: requests, responses, error objects and the protocol error codes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/repeated_keys.hpp"

namespace zuv::api {

using Json = nlohmann::json;

/// The protocol error codes; these are the only codes the protocol core answers with.
namespace code {
inline constexpr std::int64_t parse_error = -32700;
inline constexpr std::int64_t unknown_method = -32601;
inline constexpr std::int64_t invalid_params = -32602;
inline constexpr std::int64_t refused = -32000;
inline constexpr std::int64_t not_granted = -32001;
inline constexpr std::int64_t no_document = -32002;
inline constexpr std::int64_t internal = -32003;
inline constexpr std::int64_t hello_first = -32004;
}  // namespace code

/// The fixed messages that go with the codes above.
namespace msg {
inline constexpr std::string_view bad_jsonrpc = "jsonrpc must be \"2.0\"";
inline constexpr std::string_view unknown_method = "unknown method";
inline constexpr std::string_view unsupported_protocol = "unsupported protocol version";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view not_granted = "method not in the granted profile";
inline constexpr std::string_view no_document = "no document attached";
inline constexpr std::string_view hello_first = "zuv.meta.hello first";
/// -32003 for a command that ran out of memory (the system refused an allocation, or a container
/// was asked for more than it can hold); the document is as it was before the command.
inline constexpr std::string_view out_of_memory =
    "out of memory: the command needed more memory than the system would give, and the document was left as it was";
}  // namespace msg

/// The id of a request: a signed 64-bit integer or a text, told apart by the JSON type only.
struct RequestId {
  std::variant<std::int64_t, std::string> value;

  static RequestId number(std::int64_t n) { return RequestId{n}; }
  static RequestId text(std::string s) { return RequestId{std::move(s)}; }
  bool is_number() const { return value.index() == 0; }
  bool operator==(const RequestId&) const = default;
  /// "Number(7)" or "Text(abc)".
  std::string debug() const;
  Json to_json() const;
};

/// Debug form of an optional id: "None" or "Some(Number(7))".
std::string debug(const std::optional<RequestId>& id);

/// Inequality of optional ids: two missing ids are equal, kinds differ, values compare exactly.
inline bool ids_differ(const std::optional<RequestId>& a, const std::optional<RequestId>& b) { return a != b; }

struct Request {
  std::string jsonrpc;
  std::optional<RequestId> id;
  std::string method;
  std::optional<Json> params;
  /// The keys the request text repeated inside `params`, for the params reader; empty for a
  /// request built in code. Not part of the envelope: never written or sent.
  RepeatedKeys repeated = {};
};

struct ErrorObject {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;

  bool operator==(const ErrorObject&) const = default;
  /// `ErrorObject { code: -32000, message: "refused", data: Some(...) }`.
  std::string debug() const;
};

/// A reply; the constructors below always set exactly one of `result` and `error`.
struct Response {
  std::string jsonrpc = "2.0";
  std::optional<RequestId> id;
  std::optional<Json> result;
  std::optional<ErrorObject> error;

  static Response ok(std::optional<RequestId> id, Json result);
  static Response err(std::optional<RequestId> id, std::int64_t code, std::string message);
  static Response err_with(std::optional<RequestId> id, std::int64_t code, std::string message, Json data);

  bool is_error() const { return error.has_value(); }
  /// The reply as a JSON value with sorted keys; a missing id is written as null, absent members are left out.
  Json to_json() const;
};

/// Reads a request from a JSON value (object by keys, or array [jsonrpc, id, method, params]),
/// whose objects repeated the keys `repeated` holds; a repeated key of the envelope keeps its
/// last value, and what repeated inside the params goes with them. The error text is the one a
/// client sees in a "malformed envelope" message.
[[nodiscard]] std::expected<Request, std::string> read_request(const Json& value,
                                                               const RepeatedKeys& repeated = RepeatedKeys::none());

/// Reads a reply line (one JSON value, then only white space); repeated keys of the reply and of its
/// error object are errors.
[[nodiscard]] std::expected<Response, std::string> read_response(std::string_view line);

/// How the JSON reader describes a value it did not expect: "integer `5`", "string \"a\"", "map", ...
std::string describe_unexpected(const Json& value);

}  // namespace zuv::api
