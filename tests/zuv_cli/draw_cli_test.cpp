// The drawing road through the real binary: `zuv-cli run` scripts that draw, extrude, name a face of
// the new solid in a later step, undo, and describe the scene; the box is saved and read back; a
// drawing of lines micrometres apart and a pencil of lines through one point run in the memory of
// a small drawing, and drawings of lines nanometres apart give what the whole recompute gives.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "support/line_bundle.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

TEST(DrawCli, RectangleResultHasExactlyItsThreeKeys) {
  TempDir dir;
  write_text(
      dir.file("s.jsonl"),
      std::string(kStart) +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[2,1,0]}})"
          "\n");
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto out = replies(r);
  ASSERT_EQ(out.size(), 3u);
  const Json res = out[2]["result"]["results"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : res.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"region_id", "region_ids", "sketch"})) << res.dump();
  EXPECT_EQ(out[2]["result"]["label"], "zuv.sketch.draw_rect");
}

TEST(DrawCli, CircleOfTwentyThreeSegmentsIsRefused) {
  TempDir dir;
  write_text(
      dir.file("s.jsonl"),
      std::string(kStart) +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_circle","params":{"plane":{"ground":true},"center":[0,0,0],"radius":1,"segments":23}})"
          "\n");
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, 1);
  const auto out = replies(r);
  ASSERT_EQ(out.size(), 3u);
  const Json& err = out[2]["error"];
  EXPECT_EQ(err["code"], -32000);
  EXPECT_EQ(err["data"]["refusal"], "segments_below_floor");
  EXPECT_EQ(err["data"]["explanation"],
            "A circle needs at least 24 segments — below that it stops being a circle and becomes a polygon. Use the "
            "Polygon tool for a coarser shape.");
  EXPECT_EQ(err["data"]["detail"], Json::object());
}

// A curve's record is made first, so its centre and radius are judged before any facet: a radius
// above 1 nm passes, and then the first facet shorter than 1 nm is refused as a segment whose ends
// coincide. A refused drawing leaves nothing behind.
TEST(DrawCli, TinyCurvesAreJudgedInTheOrderOfTheirChecks) {
  struct Case {
    const char* method;
    const char* params;   // after the plane
    const char* refusal;  // empty: drawn
  };
  const char* const segment = "degenerate_segment";
  const char* const curve = "degenerate_curve";
  const Case cases[] = {
      {"zuv.sketch.draw_circle", R"("center":[0,0,0],"radius":2e-9,"segments":24)", segment},
      {"zuv.sketch.draw_circle", R"("center":[0,0,0],"radius":1e-9,"segments":24)", curve},
      {"zuv.sketch.draw_circle", R"("center":[0,0,1e-6],"radius":0)", "point_off_plane"},
      {"zuv.sketch.draw_arc", R"("center":[0,0,0],"radius":2e-9,"start_angle":0,"end_angle":1)", segment},
      {"zuv.sketch.draw_arc", R"("center":[0,0,0],"radius":1e-9,"start_angle":0,"end_angle":1,"segments":1)", curve},
      // One chord of a radian on a 2 nm radius is longer than 1 nm.
      {"zuv.sketch.draw_arc", R"("center":[0,0,0],"radius":2e-9,"start_angle":0,"end_angle":1,"segments":1)", ""},
      {"zuv.sketch.draw_polygon", R"("center":[0,0,0],"radius":2e-9,"sides":24)", segment},
      {"zuv.sketch.draw_polygon", R"("center":[0,0,0],"radius":1e-9,"sides":3)", curve},
      {"zuv.sketch.draw_polygon", R"("center":[0,0,0],"radius":2e-9,"sides":3)", ""},
  };
  const std::map<std::string, std::string> explanations = {
      {segment, "The line's two ends are the same point. Click a second, different point."},
      {curve, "That curve would have no size. Drag out a radius larger than zero."},
      {"point_off_plane", "That point isn't on the drawing's plane. Snap to the sketch surface and try again."},
  };
  std::string input = mcp_line(1, "initialize", "{}");
  int id = 1;
  for (const Case& c : cases)
    input += tool_call(++id, "zuv_transact",
                       std::string(R"({"commands":[{"method":")") + c.method +
                           R"(","params":{"plane":{"ground":true},)" + c.params + "}}]}");
  input += tool_call(++id, "zuv_describe_scene", "{}");
  CliOptions options;
  options.stdin_text = input;
  const CliRun r = run_cli({"mcp"}, options);
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), std::size(cases) + 2) << r.out << r.err;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Json reply = tool_reply(lines[i + 1]);
    if (!*c.refusal) {
      EXPECT_TRUE(reply.contains("result")) << c.method << " " << c.params << ": " << reply;
      ++drawn;
      continue;
    }
    EXPECT_EQ(reply["error"]["data"]["refusal"], c.refusal) << c.method << " " << c.params << ": " << reply;
    EXPECT_EQ(reply["error"]["data"]["explanation"], explanations.at(c.refusal)) << c.method;
  }
  EXPECT_EQ(tool_reply(lines.back())["result"]["document"]["sketches"], drawn);
}

TEST(DrawCli, BoxTransactionNamesItsTopFaceAndTheSceneDescribesIt) {
  TempDir dir;
  write_text(
      dir.file("s.jsonl"),
      std::string(kStart) +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"label":"box","commands":[)"
          R"({"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},)"
          R"({"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":2},"as":"box"},)"
          R"({"method":"zuv.query.resolve","params":{"face":{"$face":"box#top"}}}]}})"
          "\n"
          R"({"jsonrpc":"2.0","id":4,"method":"zuv.query.scene"})"
          "\n");
  const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", dir.file("box.zuv")});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const auto out = replies(r);
  ASSERT_EQ(out.size(), 4u);
  const Json& results = out[2]["result"]["results"];
  const Json obj = results[1]["object_id"];
  EXPECT_EQ(results[2]["face"]["object"], obj);
  EXPECT_EQ(results[2]["face"]["plane"], Json::parse(R"({"normal":[0,0,1],"point":[0,0,2]})"));

  const Json& scene = out[3]["result"];
  EXPECT_EQ(
      scene["document"],
      Json::parse(R"({"components":0,"groups":0,"guides":0,"instances":0,"materials":0,"objects":1,"sketches":0})"));
  ASSERT_EQ(scene["tree"].size(), 1u);
  EXPECT_EQ(scene["tree"][0]["id"], obj);
  EXPECT_EQ(scene["tree"][0]["bbox"], Json::parse(R"({"max":[1,1,2],"min":[0,0,0]})"));
  EXPECT_EQ(scene["tree"][0]["watertight"], true);

  // The saved box reads back with the same description.
  const CliRun q = run_cli({"dispatch", "zuv.query.scene", "--file", dir.file("box.zuv")});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  EXPECT_EQ(Json::parse(lines_of(q.out).at(0))["result"], scene);
}

TEST(DrawCli, UndoOfFirstDrawingRemovesItsSketch) {
  TempDir dir;
  write_text(
      dir.file("s.jsonl"),
      std::string(kStart) +
          R"({"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_circle","params":{"plane":{"ground":true},"center":[0,0,0],"radius":1}})"
          "\n"
          R"({"jsonrpc":"2.0","id":4,"method":"zuv.query.scene"})"
          "\n"
          R"({"jsonrpc":"2.0","id":5,"method":"zuv.history.undo"})"
          "\n"
          R"({"jsonrpc":"2.0","id":6,"method":"zuv.query.scene"})"
          "\n");
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  const auto out = replies(r);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[3]["result"]["document"]["sketches"], 1);
  EXPECT_EQ(out[3]["result"]["sketches"][0]["id"], out[2]["result"]["results"][0]["sketch"]);
  EXPECT_EQ(out[5]["result"]["document"]["sketches"], 0);
  EXPECT_TRUE(out[5]["result"]["sketches"].empty());
}

// Lines drawn one draw_line each, crowded all along their length: 52 of 62 segments side by
// side within micrometres (some 860 edges), and a pencil of 300 lines within a milliradian
// through one point, 10 across (some 4,500 edges). The edge look-up used to split its squares
// along the crowd again with every line, to some 600 MB for the bundle and 220 MB for the
// pencil; they now run within 256 and 128 MiB of address space (unchecked under the
// sanitizers, whose runtimes reserve more).
TEST(DrawCli, CrowdedLinesDrawInTheMemoryOfASmallDrawing) {
  struct Case {
    const char* name;
    std::vector<std::pair<PlanePoint, PlanePoint>> segments;
    rlim_t memory_mib;
  };
  const Case cases[] = {{"bundle", line_bundle_segments(), 256},
                        {"pencil", line_bundle_segments(300, 1e-3, 1e-9), 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string script = kStart;
    int id = 3;
    for (const auto& [a, b] : c.segments) {
      const Json plane = id == 3 ? Json{{"ground", true}} : Json{{"sketch", "skt_0"}};
      const Json params = {{"plane", plane}, {"points", Json::array({{a.x, a.y, 0.0}, {b.x, b.y, 0.0}})}};
      script += Json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", "zuv.sketch.draw_line"}, {"params", params}}.dump();
      script += "\n";
    }
    write_text(dir.file("lines.jsonl"), script);
    CliOptions limited;
    if (!kSanitized) limited.memory_limit = c.memory_mib << 20;
    const CliRun r = run_cli({"run", dir.file("lines.jsonl"), "--out", dir.file("lines.zuv")}, limited);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto out = replies(r);
    ASSERT_EQ(out.size(), c.segments.size() + 2);
    for (const Json& reply : out) EXPECT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(out.back()["result"]["results"][0]["sketch"], "skt_0");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("lines.zuv")));
  }
}

// Drawings whose crossings snap together within nanometres, as they were reported: lines within
// tenths of a microradian and nanometres of one line, on the ground and on a tilted plane, and a
// ring 0.19 mm across with spokes through nearly one point of it, drawn in one transaction. Two
// split edges can then join one pair of vertices; the session used to end at the 11th and 18th
// line ("internal invariant broken"), answer the 39th "out of memory", and end in the spokes'
// transaction. Each reply is the one the whole recompute of every region gives (checked in),
// and the drawing saves and reads back.
TEST(DrawCli, NearlyCoincidentLinesDrawAsTheWholeRecomputeDoes) {
  for (const char* name :
       {"nearly_coincident_11", "nearly_coincident_tilted_18", "nearly_coincident_39", "tiny_spokes"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    write_text(dir.file("s.jsonl"), golden(std::string(name) + "_script.jsonl"));
    const CliRun r = run_cli({"run", dir.file("s.jsonl"), "--out", dir.file("s.zuv")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto want = lines_of(golden(std::string(name) + "_replies.jsonl"));
    const auto got = lines_of(r.out);
    EXPECT_EQ(got.size(), want.size()) << r.out << r.err;
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;
    const CliRun q = run_cli({"dispatch", "zuv.query.scene", "--file", dir.file("s.zuv")});
    ASSERT_EQ(q.exit_code, 0) << q.err;
    EXPECT_EQ(Json::parse(lines_of(q.out).at(0))["result"]["document"]["sketches"], 1);
  }
}

}  // namespace
}  // namespace zuv::test
