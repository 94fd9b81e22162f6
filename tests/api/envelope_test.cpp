// Envelope reading and writing: requests from script frames, replies with sorted keys, reply lines.
#include <gtest/gtest.h>

#include "api/envelope.hpp"
#include "support/json_text.hpp"

namespace zuv::api {
namespace {

using fixtures::J;

// Feeds JSON text to read_request and read_response, then compares the parsed fields or the exact
// error text, and checks written replies as whole dumped strings. Requests and replies can each
// arrive as an object with named fields or as an array with fields by position. read_request gets
// JSON that J has already parsed, while read_response gets the raw line, so repeated keys and
// trailing text are checked on the reply side. The error tables print the failing input, and they
// compare full sentences, so a change of wording in the reader shows up here.
TEST(Envelope, ReadsObjectAndArrayRequests) {
  auto a = read_request(J(R"({"jsonrpc":"2.0","method":"zuv.query.scene"})"));
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(a->id.has_value());
  EXPECT_FALSE(a->params.has_value());
  EXPECT_EQ(a->method, "zuv.query.scene");

  // A null id reads the same as an absent one, and the unknown field foo is ignored.
  auto b = read_request(J(R"({"jsonrpc":"2.0","id":null,"method":"zuv.query.scene","foo":1})"));
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->id.has_value());

  // Array fields go by position: version, id, method, params.
  auto c = read_request(J(R"(["2.0", 7, "zuv.meta.hello", {"protocol":1}])"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->id, RequestId::number(7));
  EXPECT_EQ(*c->params, J(R"({"protocol":1})"));

  // The params may be left off the end of an array, so three elements are enough.
  auto d = read_request(J(R"(["2.0", null, "zuv.meta.hello"])"));
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->id.has_value());
  EXPECT_FALSE(d->params.has_value());

  // A negative integer is a valid id and comes back unchanged in the reply. An empty result is
  // still written as {}.
  auto e = read_request(J(R"({"jsonrpc":"2.0","id":-3,"method":"m"})"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(Response::ok(e->id, Json::object()).to_json().dump(), R"({"id":-3,"jsonrpc":"2.0","result":{}})");
}

TEST(Envelope, RequestErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The length in the message isn't simply the element count: ["2.0"] is reported as 2, the
  // position of the method counted from zero, and [] as 0. Fractions, booleans, arrays and
  // 18446744073709551615, which is 2^64 - 1 and so beyond the signed 64-bit range, all fail as ids
  // with one shared message.
  const Case cases[] = {
      {R"(["2.0"])", "invalid length 2, expected struct Request with 4 elements"},
      {R"([])", "invalid length 0, expected struct Request with 4 elements"},
      {R"(["2.0",1,"m",{},5])", "invalid length 5, expected fewer elements in array"},
      {R"({"jsonrpc":"2.0"})", "missing field `method`"},
      {R"({"method":"m"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":2,"method":"m"})", "invalid type: integer `2`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct Request"},
      {R"("x")", "invalid type: string \"x\", expected struct Request"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", "data did not match any variant of untagged enum RequestId"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})",
       "data did not match any variant of untagged enum RequestId"},
      {R"({"jsonrpc":"2.0","id":true,"method":"m"})", "data did not match any variant of untagged enum RequestId"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"m"})", "data did not match any variant of untagged enum RequestId"},
  };
  for (const Case& c : cases) {
    auto r = read_request(J(c.json));
    // ASSERT stops here if a case parses, because error() may not be read from a result that holds
    // a value.
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(Envelope, WritesRepliesWithSortedKeysAndNoNullData) {
  EXPECT_EQ(Response::ok(RequestId::text("a"), Json{{"b", 1}, {"a", 2}}).to_json().dump(),
            R"({"id":"a","jsonrpc":"2.0","result":{"a":2,"b":1}})");
  // An error built without data has no data key at all, rather than a null one.
  EXPECT_EQ(Response::err(RequestId::number(4), code::unknown_method, "unknown method").to_json().dump(),
            R"({"error":{"code":-32601,"message":"unknown method"},"id":4,"jsonrpc":"2.0"})");
  // A missing id is written as null, not left out. Keys are sorted inside the error too: code,
  // data, message.
  EXPECT_EQ(
      Response::err_with(std::nullopt, code::invalid_params, "unsupported protocol version", Json{{"speaks", {1}}})
          .to_json()
          .dump(),
      R"({"error":{"code":-32602,"data":{"speaks":[1]},"message":"unsupported protocol version"},"id":null,"jsonrpc":"2.0"})");
}

TEST(Envelope, ReadsReplyLines) {
  // Spaces after the closing brace are accepted; other trailing text is refused at the end of this
  // test.
  auto ok = read_response(R"({"jsonrpc":"2.0","id":3,"result":{"x":1}}  )");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->id, RequestId::number(3));
  EXPECT_FALSE(ok->error.has_value());

  auto err = read_response(R"({"jsonrpc":"2.0","id":"q","error":{"code":-32000,"message":"refused","data":{"a":1}}})");
  ASSERT_TRUE(err.has_value());
  ASSERT_TRUE(err->error.has_value());
  EXPECT_EQ(err->error->code, -32000);
  EXPECT_EQ(*err->error->data, J(R"({"a":1})"));

  // By position a reply is version, id, result, error. The error may itself be an array of code
  // and message, with its data left off.
  auto arr = read_response(R"(["2.0", null, {"k":[1,2]}, [-32601, "unknown method"]])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_FALSE(arr->id.has_value());
  EXPECT_EQ(arr->error->message, "unknown method");

  struct Case {
    const char* line;
    const char* error;
  };
  // A repeated key is refused both in the envelope and inside the error object, even where the two
  // values differ only in number.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"id":2})", "duplicate field `id`"},
      {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","code":2}})", "duplicate field `code`"},
      {R"({"id":1})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":1.5})", "data did not match any variant of untagged enum RequestId"},
      {R"(["2.0"])", "invalid length 1, expected struct Response with 4 elements"},
      {R"({"jsonrpc":"2.0","error":{"message":"m"}})", "missing field `code`"},
      {R"({"jsonrpc":"2.0","error":[1]})", "invalid length 1, expected struct ErrorObject with 3 elements"},
      {R"({"jsonrpc":"2.0","error":7})", "invalid type: integer `7`, expected struct ErrorObject"},
      {R"(true)", "invalid type: boolean `true`, expected struct Response"},
  };
  for (const Case& c : cases) {
    auto r = read_response(c.line);
    ASSERT_FALSE(r.has_value()) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
  // Repeated keys deeper in the result are the result's business, not an envelope fault.
  EXPECT_TRUE(read_response(R"({"jsonrpc":"2.0","id":1,"result":{"a":1,"a":2}})").has_value());
  // The object is complete, but the stray x after it makes the whole line fail.
  EXPECT_FALSE(read_response(R"({"jsonrpc":"2.0","id":1} x)").has_value());
}

TEST(Envelope, IdInequalityAndDebugForms) {
  const std::optional<RequestId> none;
  // Two absent ids count as equal, so replies without an id don't differ from requests without
  // one.
  EXPECT_FALSE(ids_differ(none, none));
  EXPECT_TRUE(ids_differ(none, RequestId::number(1)));
  // The kind is part of the id: number 1 and text "1" differ.
  EXPECT_TRUE(ids_differ(RequestId::number(1), RequestId::text("1")));
  EXPECT_FALSE(ids_differ(RequestId::text("a"), RequestId::text("a")));
  EXPECT_EQ(debug(none), "None");
  // The free function wraps a present id in Some(...), while the member prints just the id itself.
  EXPECT_EQ(debug(RequestId::number(7)), "Some(Number(7))");
  EXPECT_EQ(RequestId::text("x").debug(), "Text(\"x\")");
}

}  // namespace
}  // namespace zuv::api
