// The scene reply written as text against the scene reply held as a value, on a scene with every
// kind of member: the value's compact dump is the reference, byte for byte.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/json_text.hpp"

namespace zuv::api {
namespace {

struct SceneTextTest : testing::ConnectedFixture {
  /// The scene reply by both paths under one id: (the held value's dump, the written text's line).
  /// The text written to a drain in pieces of a few bytes, then the rest the reply holds, is the
  /// text written whole; a refusal sends the drain nothing.
  std::pair<std::string, std::string> both(const Json& params) {
    auto req =
        read_request(Json{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", "zuv.query.scene"}, {"params", params}});
    EXPECT_TRUE(req);
    auto held = conn.dispatch(doc, host, *req);
    auto written = conn.dispatch_text(doc, host, *req);
    std::string drained;
    std::size_t pieces = 0;
    const commands::TextOut::Drain drain = [&](std::string_view piece) {
      EXPECT_GE(piece.size(), 40u);
      drained += piece;
      ++pieces;
    };
    auto streamed = conn.dispatch_text(doc, host, *req, &drain, 40);
    EXPECT_TRUE(held && written && streamed);
    if (!held || !written || !streamed) return {};
    EXPECT_EQ(streamed->reply.to_json(), written->reply.to_json());
    EXPECT_EQ(streamed->result_text.has_value(), written->result_text.has_value());
    if (written->result_text) {
      const bool empty_tree = written->result_text->find("\"tree\":[]") != std::string::npos;
      EXPECT_EQ(pieces == 0, empty_tree) << "the tree goes out as it is written";
      EXPECT_EQ(drained + *streamed->result_text, *written->result_text);
    } else {
      EXPECT_EQ(pieces, 0u);
    }
    Json envelope = written->reply.to_json();
    std::string line = envelope.dump();
    EXPECT_EQ(written->result_text.has_value(), !written->reply.error) << "a scene comes as text, a refusal not";
    if (written->result_text) {
      EXPECT_FALSE(written->reply.result);
      line.pop_back();
      line += ",\"result\":" + *written->result_text + "}";
    }
    return {held->to_json().dump(-1, ' ', false, Json::error_handler_t::replace), line};
  }
};

TEST_F(SceneTextTest, WrittenSceneIsTheHeldSceneByteForByte) {
  const auto same = [&](const char* what) {
    const auto [held, written] = both(Json::object());
    EXPECT_EQ(written, held) << what;
    EXPECT_NE(held.find("\"result\""), std::string::npos) << what;
  };
  same("an empty document");

  const std::string a = box(0);
  const std::string b = box(2.5);
  const std::string c = box(-1e-7);
  const std::string far = box(1234567.125);
  ok("zuv.entity.rename", {{"id", a}, {"name", "quote\" back\\slash \xC3\xA9t\xC3\xA9 \x01 tab\t"}});
  ok("zuv.entity.rename", {{"id", far}, {"name", "\xF0\x9F\x98\x80 far"}});
  ok("zuv.tag.create", {{"path", {"Walls", "Inner \"core\""}}, {"hidden", true}});
  ok("zuv.tag.create", {{"path", {"Plain"}}});
  ok("zuv.tag.assign", {{"id", b}, {"path", {"Walls", "Inner \"core\""}}});
  ok("zuv.tag.assign", {{"id", b}, {"path", {"Plain"}}});
  ok("zuv.tag.assign", {{"id", a}, {"path", {"Plain"}}});
  same("objects with names and tags");

  const std::string inner = ok("zuv.group.create", {{"members", {c}}})["group"];
  const std::string outer = ok("zuv.group.create", {{"members", {inner, b}}})["group"];
  ok("zuv.entity.rename", {{"id", outer}, {"name", "Outer"}});
  const Json made = ok("zuv.component.create", {{"members", {box(9)}}});
  ok("zuv.component.place", {{"component", made["component"]}, {"pose", {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3}}});
  ok("zuv.material.create", {{"name", "Red \u2028"}, {"color", {255, 0, 0}}});
  ok("zuv.guide.point", {{"position", {0.1, 0.2, 1.0 / 3.0}}});
  ok("zuv.guide.line", {{"origin", {0, 0, 0}}, {"direction", {0, 0, 1}}});
  ok("zuv.sketch.draw_rect", {{"plane", {{"ground", true}}}, {"corner_a", {5, 5, 0}}, {"corner_b", {6, 7, 0}}});
  same("groups, a component placed twice, a material, guides and a sketch");

  // A refusal is the same error reply, with no text.
  const auto [held, written] = both(Json{{"unknown", 1}});
  EXPECT_EQ(written, held);
  EXPECT_NE(held.find("\"error\""), std::string::npos);
}

// The streaming writer's pieces against the library's dump of the same values.
TEST(JsonTextTest, PiecesWriteTheLibraryDump) {
  std::string out;
  JsonText text(out);
  text.begin_object();
  text.key("a");
  text.begin_array();
  text.end_array();
  text.key("b \"q\"");
  text.begin_array();
  for (const double x : {0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 5e-324, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()})
    text.number(x);
  text.integer(std::int64_t{-3});
  text.integer(std::uint64_t{18446744073709551615u});
  text.boolean(false);
  text.null();
  text.string("plain");
  text.string("\xC3\xA9 \n \xFF");
  text.value(Json{{"z", {1, {{"y", nullptr}}}}, {"x", Json::object()}});
  text.end_array();
  text.key("c");
  text.begin_object();
  text.end_object();
  text.end_object();
  const Json same = {{"a", Json::array()},
                     {"b \"q\"",
                      {0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 5e-324, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), -3, 18446744073709551615u, false, nullptr, "plain",
                       "\xC3\xA9 \n \xFF", Json{{"z", {1, {{"y", nullptr}}}}, {"x", Json::object()}}}},
                     {"c", Json::object()}};
  EXPECT_EQ(out, same.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace zuv::api
