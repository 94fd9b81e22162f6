// Undo and redo around a solid made from a sketch, round after round through the real binary: the
// commit's undo draws the outline again under new keys, the drawing before it steps back over
// those to exactly the sketch it began on and forward to exactly the one it left, and the redos
// land on the keys of the first commit. Every round answers the same replies as the first.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

TEST(UndoRoundsCli, EveryRoundAroundASketchCommitAnswersTheKeysOfTheFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Json>> before;  // steps before the drawing the rounds step over
    std::string sketch;                                // the sketch the commit takes its region from
    std::array<double, 3> square_to;                   // far corner of a square from (6, 0, 0) in that sketch
    std::pair<std::string, Json> commit;
  };
  const Json upright = {{"origin", {0, 0, 0}}, {"normal", {0, 1, 0}}};
  const Case cases[] = {
      {"extrude",
       {{"zuv.sketch.draw_circle",
         {{"plane", {{"ground", true}}}, {"center", {0, 0, 0}}, {"radius", 1}, {"segments", 24}}}},
       "skt_0",
       {7, 1, 0},
       {"zuv.solid.extrude", {{"region", "rgn_0_100000001"}, {"distance", 1}}}},
      {"follow-me",
       {{"zuv.sketch.draw_circle",
         {{"plane", {{"ground", true}}}, {"center", {0, 0, 0}}, {"radius", 3}, {"segments", 24}}},
        {"zuv.sketch.draw_circle", {{"plane", upright}, {"center", {3, 0, 1}}, {"radius", 0.5}, {"segments", 24}}}},
       "skt_1",
       {7, 0, 1},
       {"zuv.solid.follow_me", {{"profile", "rgn_1_100000001"}, {"path", {{"curve", "crv_0_100000001"}}}}}},
  };
  constexpr int kRounds = 25;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Script s;
    for (const auto& [method, params] : c.before) s.add(method, params);
    const Json query = {{"id", c.sketch}};
    // A square in the same sketch, apart from the region the commit takes: a drawing whose record
    // steps over the outline the commit's undo draws again.
    s.add("zuv.query.entity", query)
        .add("zuv.sketch.draw_rect",
             {{"plane", {{"sketch", c.sketch}}}, {"corner_a", {6, 0, 0}}, {"corner_b", c.square_to}})
        .add("zuv.query.entity", query)
        .add(c.commit.first, c.commit.second)
        .add("zuv.query.entity", query)
        .add("zuv.query.scene", Json::object());
    const std::size_t opening = c.before.size() + 8;
    for (int round = 0; round < kRounds; ++round) {
      s.undo().add("zuv.query.entity", query);  // the outline again, under new keys
      s.undo().add("zuv.query.entity", query);  // the sketch the square was drawn on
      s.redo().add("zuv.query.entity", query);  // the sketch the square left
      s.redo().add("zuv.query.entity", query).add("zuv.query.scene", Json::object());
    }
    const Ran r = run_script(dir, s);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_EQ(r.replies.size(), opening + 9 * kRounds);
    for (const Json& reply : r.replies) ASSERT_TRUE(reply.contains("result")) << reply.dump();
    const Json& drawn = r.replies[opening - 6]["result"];
    const Json& squared = r.replies[opening - 4]["result"];
    const Json& committed = r.replies[opening - 2]["result"];
    const Json& scene = r.replies[opening - 1]["result"];
    // The restored outline's keys are the first round's in every round; the rest are exactly the
    // states the drawing and the commit recorded.
    const Json& restored = r.replies[opening + 1]["result"];
    EXPECT_NE(restored["edges"], squared["edges"]);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      const std::size_t at = opening + 9 * round;
      EXPECT_EQ(r.replies[at + 1]["result"], restored);
      EXPECT_EQ(r.replies[at + 3]["result"], drawn);
      EXPECT_EQ(r.replies[at + 5]["result"], squared);
      EXPECT_EQ(r.replies[at + 7]["result"], committed);
      EXPECT_EQ(r.replies[at + 8]["result"], scene);
    }
  }
}

}  // namespace
}  // namespace zuv::test
