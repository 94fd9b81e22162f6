// A command that runs out of memory half way is answered -32003 with the document as it was: a
// transaction rolls back, undo and redo run beside a copy, a query changes nothing. The failures
// are thrown by stand-ins that run the real handler first and then fail, as an allocation would.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "api/api_helpers.hpp"

namespace zuv::api {
namespace {

using nlohmann::json;

const json kOutOfMemory = json::parse(R"({"code":-32003,"message":"out of memory: the command needed more memory )"
                                      R"(than the system would give, and the document was left as it was"})");

struct OutOfMemoryTest : testing::ConnectedFixture {
  /// `method` runs its real handler, then fails with `fault`, until `heal`.
  void fail_after(const std::string& method, const std::function<void()>& fault) {
    const commands::Handler real = *table.find(method);
    table.set(method, [real, fault](commands::Ctx& ctx, const json& params) -> CmdResult {
      auto result = real(ctx, params);
      fault();
      return result;
    });
    real_ = {method, real};
  }
  void heal() { table.set(real_.first, real_.second); }
  /// A line across the first sketch, through the square drawn there.
  static json line_across() { return {{"plane", {{"sketch", "skt_0"}}}, {"points", {{-1, 0.5, 0}, {2, 0.5, 0}}}}; }
  /// The result of `method`, or its error; without the reply's id.
  json outcome(const std::string& method, const json& params) {
    json reply = call(method, params);
    reply.erase("id");
    return reply;
  }

 private:
  std::pair<std::string, commands::Handler> real_;
};

TEST_F(OutOfMemoryTest, FailureAnywhereInACommandLeavesTheDocumentAsItWas) {
  const std::string square =
      ok("zuv.sketch.draw_rect",
         {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 1, 0}}})["region_id"];
  box(3);
  ok("zuv.sketch.draw_line", {{"plane", {{"sketch", "skt_0"}}}, {"points", {{0.5, -1, 0}, {0.5, 2, 0}}}});
  ok("zuv.history.undo");
  const auto bad_alloc = [] { throw std::bad_alloc(); };
  const auto too_long = [] { throw std::length_error("vector::reserve"); };

  struct Case {
    const char* name;
    const char* failing;
    std::function<void()> fault;
    std::string method;
    json params;
  };
  const Case cases[] = {
      {"a drawing sent alone", "zuv.sketch.draw_line", bad_alloc, "zuv.sketch.draw_line", line_across()},
      {"the second step of a transaction",
       "zuv.sketch.draw_line",
       too_long,
       "zuv.doc.transact",
       {{"commands",
         {{{"method", "zuv.sketch.draw_rect"},
           {"params", {{"plane", {{"ground", true}}}, {"corner_a", {5, 0, 0}}, {"corner_b", {6, 1, 0}}}}},
          {{"method", "zuv.sketch.draw_line"}, {"params", line_across()}}}}}},
      {"an extrusion", "zuv.solid.extrude", bad_alloc, "zuv.solid.extrude", {{"region", square}, {"distance", 2}}},
      {"an undo", "zuv.history.undo", bad_alloc, "zuv.history.undo", json::object()},
      {"a redo", "zuv.history.redo", too_long, "zuv.history.redo", json::object()},
      {"a query", "zuv.query.entity", bad_alloc, "zuv.query.entity", {{"id", "skt_0"}}},
  };
  for (const Case& c : cases) {
    const kernel::Document before = doc.clone();
    const json scene = ok("zuv.query.scene");
    fail_after(c.failing, c.fault);
    EXPECT_EQ(call(c.method, c.params)["error"], kOutOfMemory) << c.name;
    heal();

    EXPECT_EQ(ok("zuv.query.scene"), scene) << c.name;
    EXPECT_TRUE(doc.stores().undo_stack.same_as(before.stores().undo_stack)) << c.name;
    EXPECT_TRUE(doc.stores().redo_stack.same_as(before.stores().redo_stack)) << c.name;
    EXPECT_EQ(doc.next_sid(), before.next_sid()) << c.name;
    // The next edit makes the keys it makes on the document as it was.
    const json next = outcome("zuv.sketch.draw_line", line_across());
    EXPECT_TRUE(next.contains("result")) << c.name << ": " << next;
    doc = before.clone();
    EXPECT_EQ(outcome("zuv.sketch.draw_line", line_across()), next) << c.name;
    doc = before.clone();
  }
}

}  // namespace
}  // namespace zuv::api
