// Drawing on faces through the real binary: imprints and cuts named by face tokens, and undo and
// redo of them giving back saved files byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

// The unit box of height 2 as obj_1.
Json box_transaction() {
  // Commands in a transaction refer to earlier ones by their "as" name: "r#/region_id" points into
  // the rectangle's result, and "box" lets later commands say "box#top". A 1 × 1 base raised by 2
  // puts the top face at z = 2, the height every later pick and drawing point uses.
  return Json::parse(R"({"label":"box","commands":[
    {"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},
    {"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":2},"as":"box"}]})");
}

// Selects a face by a point on it rather than by a token. Once the top has been split, x and y
// decide which piece is meant, so callers must pick a point inside the piece they want at that
// step.
Json on_top(double x, double y) { return Json{{"face", {{"object", "obj_1"}, {"at", {x, y, 2}}}}}; }

// Everything runs in one transaction, so each token has to name its face from results produced
// earlier in the same batch, and the four queries run after both edits.
TEST(FaceHistoryCli, TokensNameTheImprintedAndCutFaces) {
  TempDir dir;
  Json tx = box_transaction();
  tx["commands"].push_back(Json::parse(
      R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"face":{"$face":"box#top"}},"corner_a":[0.3,0.3,2],"corner_b":[0.7,0.7,2]},"as":"in"})"));
  // The line runs from edge to edge at y = 0.1, below the square that starts at y = 0.3, so it
  // splits the surrounding face without crossing the imprint.
  tx["commands"].push_back(Json::parse(
      R"({"method":"zuv.sketch.draw_line","params":{"plane":{"face":{"$face":"in#parent"}},"points":[[0,0.1,2],[1,0.1,2]]},"as":"cut"})"));
  // The order fixes the indices checked below: results 0 to 3 belong to the rectangle, extrusion,
  // imprint and cut, and 4 to 7 to these tokens in turn.
  for (const char* token : {"in#face", "in#parent", "cut#a", "cut#b"})
    tx["commands"].push_back(Json{{"method", "zuv.query.resolve"}, {"params", {{"face", {{"$face", token}}}}}});
  Script s;
  s.add("zuv.doc.transact", tx);
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err << r.run.out;
  // Two replies come before the first request added here, so the transaction answers at index 2.
  const Json& results = r.replies.at(2)["result"]["results"];
  EXPECT_EQ(results[2], Json::parse(R"({"object_id":"obj_1"})"));
  EXPECT_EQ(results[3], Json::parse(R"({"object_id":"obj_1"})"));
  // The square spans 0.3 to 0.7 both ways: 0.4 × 0.4 = 0.16.
  EXPECT_DOUBLE_EQ(results[4]["face"]["area"].get<double>(), 0.16) << "the imprinted square";
  // The cut face keeps its key: "parent" and "a" name the same face after the cut; the side with
  // the imprint holds it as a hole.
  EXPECT_EQ(results[5], results[6]);
  // The strip below the cut is 1 × 0.1.
  EXPECT_NEAR(results[6]["face"]["area"].get<double>(), 0.1, 1e-12);
  EXPECT_TRUE(results[6]["face"]["holes"].empty());
  // The rest of the top is 1 × 0.9 less the 0.16 square, which gives 0.74.
  EXPECT_NEAR(results[7]["face"]["area"].get<double>(), 0.74, 1e-12);
  EXPECT_EQ(results[7]["face"]["holes"].size(), 1u);
}

TEST(FaceHistoryCli, UndoAndRedoGiveBackTheSavedFilesByteForByte) {
  TempDir dir;
  Script s;
  s.add("zuv.doc.transact", box_transaction()).save(dir.file("s0.zuv"));
  s.add("zuv.sketch.draw_rect",
        Json{{"plane", on_top(0.5, 0.5)}, {"corner_a", {0.3, 0.3, 2}}, {"corner_b", {0.7, 0.7, 2}}})
      .save(dir.file("s1.zuv"));
  // The pick point lies outside the imprinted square, so it selects the face around it; (0.5, 0.5)
  // would now land on the square itself.
  s.add("zuv.sketch.draw_line", Json{{"plane", on_top(0.5, 0.1)}, {"points", {{0, 0.1, 2}, {1, 0.1, 2}}}})
      .save(dir.file("s2.zuv"));
  // The circle covers y from 0.75 to 0.95, between the square's side at 0.7 and the box edge at 1,
  // so it stays strictly inside the larger piece.
  s.add("zuv.sketch.draw_circle", Json{{"plane", on_top(0.5, 0.85)}, {"center", {0.5, 0.85, 2}}, {"radius", 0.1}})
      .save(dir.file("s3.zuv"));
  // Each undo is saved at once: u2 is the state with the circle taken back, and u0 is the bare
  // box. The redos then climb from there to r3.
  s.undo().save(dir.file("u2.zuv")).undo().save(dir.file("u1.zuv")).undo().save(dir.file("u0.zuv"));
  s.redo().save(dir.file("r1.zuv")).redo().save(dir.file("r2.zuv")).redo().save(dir.file("r3.zuv"));
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err << r.run.out;
  for (const Json& reply : r.replies) EXPECT_FALSE(reply.contains("error")) << reply.dump();
  const auto bytes = [&](const char* name) { return read_text(dir.file(name)); };
  // Guards the equalities below, which would prove little if drawing left the saved file
  // unchanged.
  EXPECT_NE(bytes("s0.zuv"), bytes("s1.zuv"));
  EXPECT_NE(bytes("s2.zuv"), bytes("s3.zuv"));
  EXPECT_EQ(bytes("u2.zuv"), bytes("s2.zuv"));
  EXPECT_EQ(bytes("u1.zuv"), bytes("s1.zuv"));
  EXPECT_EQ(bytes("u0.zuv"), bytes("s0.zuv"));
  EXPECT_EQ(bytes("r1.zuv"), bytes("s1.zuv"));
  EXPECT_EQ(bytes("r2.zuv"), bytes("s2.zuv"));
  EXPECT_EQ(bytes("r3.zuv"), bytes("s3.zuv")) << "the redone circle keeps its circle claim";
}

TEST(FaceHistoryCli, EditAfterUndoLeavesNothingToRedo) {
  TempDir dir;
  Script s;
  s.add("zuv.doc.transact", box_transaction());
  s.add("zuv.sketch.draw_rect",
        Json{{"plane", on_top(0.5, 0.5)}, {"corner_a", {0.3, 0.3, 2}}, {"corner_b", {0.7, 0.7, 2}}});
  s.undo();
  // With the rectangle undone, (0.5, 0.5) is on the whole top face again, so the hexagon goes
  // there. This new edit is what discards the redo step.
  s.add("zuv.sketch.draw_polygon",
        Json{{"plane", on_top(0.5, 0.5)}, {"center", {0.5, 0.5, 2}}, {"radius", 0.2}, {"sides", 6}});
  s.redo();
  const Ran r = run_script(dir, s);
  EXPECT_EQ(r.run.exit_code, 1);
  // Two opening replies plus the five requests above make seven, so the refused redo is the last
  // one, at index 6.
  ASSERT_EQ(r.replies.size(), 7u);
  EXPECT_EQ(r.replies[6]["error"]["data"]["refusal"], "nothing_to_redo") << r.replies[6].dump();
}

TEST(FaceHistoryCli, UndoAfterALaterEditOfTheSameObjectRestoresExactly) {
  TempDir dir;
  Script s;
  s.add("zuv.doc.transact", box_transaction()).save(dir.file("s0.zuv"));
  s.add("zuv.sketch.draw_rect",
        Json{{"plane", on_top(0.5, 0.5)}, {"corner_a", {0.3, 0.3, 2}}, {"corner_b", {0.7, 0.7, 2}}})
      .save(dir.file("s1.zuv"));
  // This cut at x = 0.2 changes the same face that carries the imprint, passing beside the square.
  // The first undo must remove only the cut and match s1; the second must also remove the imprint
  // and match s0.
  s.add("zuv.sketch.draw_line", Json{{"plane", on_top(0.1, 0.5)}, {"points", {{0.2, 0, 2}, {0.2, 1, 2}}}});
  s.undo().save(dir.file("u1.zuv")).undo().save(dir.file("u0.zuv"));
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err << r.run.out;
  EXPECT_EQ(read_text(dir.file("u1.zuv")), read_text(dir.file("s1.zuv")));
  EXPECT_EQ(read_text(dir.file("u0.zuv")), read_text(dir.file("s0.zuv")));
}

TEST(FaceHistoryCli, FaceRefusals) {
  struct Case {
    const char* what;
    std::string method;
    Json params;
    const char* refusal;
  };
  // Each shape breaks its rule at the boundary itself: the rectangle has a side on x = 0, the arc
  // of radius 0.5 about (0.5, 0.5) meets the edges at (1, 0.5) and (0.5, 1), and the chain starts
  // on an edge but stops at the centre.
  const Case cases[] = {
      {"rectangle touching the edge", "zuv.sketch.draw_rect",
       Json{{"plane", on_top(0.5, 0.5)}, {"corner_a", {0, 0.3, 2}}, {"corner_b", {0.7, 0.7, 2}}},
       "loop_not_strictly_inside"},
      {"pie arc reaching the edge", "zuv.sketch.draw_arc",
       Json{{"plane", on_top(0.5, 0.5)},
            {"center", {0.5, 0.5, 2}},
            {"radius", 0.5},
            {"start_angle", 0},
            {"end_angle", 1.5707963267948966},
            {"close", "pie"}},
       "loop_not_strictly_inside"},
      {"chain ending inside", "zuv.sketch.draw_line",
       Json{{"plane", on_top(0.5, 0.5)}, {"points", {{0, 0.5, 2}, {0.5, 0.5, 2}}}}, "endpoint_not_on_boundary"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Script s;
    s.add("zuv.doc.transact", box_transaction());
    s.add(c.method, c.params);
    const Ran r = run_script(dir, s);
    EXPECT_EQ(r.run.exit_code, 1) << c.what;
    ASSERT_EQ(r.replies.size(), 4u) << c.what;
    EXPECT_EQ(r.replies[3]["error"]["data"]["refusal"], c.refusal) << c.what << r.replies[3].dump();
  }
}

TEST(FaceHistoryCli, PieArcStrictlyInsideImprintsAWedge) {
  TempDir dir;
  Script s;
  s.add("zuv.doc.transact", box_transaction());
  // The same quarter turn as the refused pie, but radius 0.3 reaches only 0.8, leaving 0.2 to the
  // edges.
  s.add("zuv.sketch.draw_arc", Json{{"plane", on_top(0.5, 0.5)},
                                    {"center", {0.5, 0.5, 2}},
                                    {"radius", 0.3},
                                    {"start_angle", 0},
                                    {"end_angle", 1.5707963267948966},
                                    {"close", "pie"}});
  // (0.6, 0.6) is about 0.14 from the centre at 45 degrees, so it falls within the wedge and not
  // on the face around it.
  s.add("zuv.query.resolve", Json{{"face", {{"object", "obj_1"}, {"at", {0.6, 0.6, 2}}}}});
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err << r.run.out;
  EXPECT_EQ(r.replies[3]["result"]["results"][0], Json::parse(R"({"object_id":"obj_1"})"));
  const Json& wedge = r.replies[4]["result"]["face"];
  EXPECT_TRUE(wedge["holes"].empty()) << wedge.dump();
  EXPECT_EQ(wedge["outer"].size(), 14u);
}

}  // namespace
}  // namespace zuv::test
