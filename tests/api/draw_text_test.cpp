// draw_line written as text against its reply held as a value: two documents fed the same
// requests, one through each path, answer the same bytes and are left in the same state.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "api/api_helpers.hpp"
#include "support/star.hpp"

namespace zuv::api {
namespace {

using test::star_corners;

/// A second connected document, for the text path.
struct DrawTextTwin : testing::ConnectedFixture {
  void TestBody() override {}
};

struct DrawTextTest : testing::ConnectedFixture {
  DrawTextTwin twin;

  /// The request answered here as a value and in the twin as text, written to a drain in pieces
  /// of a few bytes: (the value's line, the text's line).
  std::pair<std::string, std::string> both(const std::string& method, const Json& params) {
    auto req = read_request(Json{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", method}, {"params", params}});
    EXPECT_TRUE(req);
    if (!req) return {};
    auto held = conn.dispatch(doc, host, *req);
    std::string drained;
    const commands::TextOut::Drain drain = [&](std::string_view piece) { drained += piece; };
    auto written = twin.conn.dispatch_text(twin.doc, twin.host, *req, &drain, 40);
    EXPECT_TRUE(held && written);
    if (!held || !written) return {};
    std::string line = written->reply.to_json().dump();
    if (written->result_text) {
      EXPECT_FALSE(written->reply.result);
      line.pop_back();
      line += ",\"result\":" + drained + *written->result_text + "}";
    } else {
      EXPECT_TRUE(drained.empty()) << "a refusal sends the drain nothing";
    }
    return {held->to_json().dump(-1, ' ', false, Json::error_handler_t::replace), line};
  }
};

TEST_F(DrawTextTest, WrittenReplyIsTheHeldReplyByteForByte) {
  const Json ground = {{"ground", true}};
  struct Case {
    const char* what;
    std::string method;
    Json params;
  };
  const Case cases[] = {
      {"a star of many regions", "zuv.sketch.draw_line", {{"plane", ground}, {"points", star_corners(13)}}},
      {"a triangle: one region",
       "zuv.sketch.draw_line",
       {{"plane", ground}, {"points", {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 0}}}}},
      {"an open line: no region", "zuv.sketch.draw_line", {{"plane", ground}, {"points", {{9, 0, 0}, {9, 1, 0}}}}},
      {"a labelled transaction of one line",
       "zuv.doc.transact",
       {{"label", "Star \"two\""},
        {"commands",
         {{{"method", "zuv.sketch.draw_line"}, {"params", {{"plane", ground}, {"points", star_corners(12)}}}}}}}},
      {"a refused line", "zuv.sketch.draw_line", {{"plane", ground}, {"points", {{0, 0, 0}}}}},
      {"undo of the transaction", "zuv.history.undo", Json::object()},
      {"the scene", "zuv.query.scene", Json::object()},
  };
  for (const Case& c : cases) {
    const auto [held, written] = both(c.method, c.params);
    EXPECT_EQ(written, held) << c.what;
    EXPECT_FALSE(held.empty()) << c.what;
  }
  EXPECT_NE(both(cases[0].method, cases[0].params).first.find("\"region_ids\":[\"rgn_"), std::string::npos);
}

}  // namespace
}  // namespace zuv::api
