// Drawing, extrusion and scene queries driven through a Connection: result keys, value checks and
// their order, gesture undo, face tokens of an extrusion named by a later step, scene description.
#include <cmath>

#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/commands/history.hpp"
#include "api/commands/query.hpp"
#include "api/commands/sketch.hpp"
#include "api/commands/solid.hpp"

namespace zuv::api {
namespace {

using testing::env;
using testing::send;

// Registers only the command groups under test; a declared method outside them would answer as
// unimplemented.
commands::HandlerTable drawing_table() {
  commands::HandlerTable t;
  commands::register_history(t);
  commands::register_sketch(t);
  commands::register_solid(t);
  commands::register_query(t);
  return t;
}

// Works like ConnectedFixture but takes params as JSON text, so that a test can spell out odd
// shapes and number forms such as 5e-10 or a 20-digit count exactly.
struct DrawTest : ::testing::Test {
  commands::HandlerTable table = drawing_table();
  Connection conn{"zuv-cli:test"};
  kernel::Document doc;
  testing::StubHost host;
  int next_id = 10;
  // The order is fixed: attach is only let through after hello, and both envelopes use id 0, apart
  // from the ids that call counts up from 10.
  DrawTest() {
    conn.use_handlers(table);
    send(conn, doc, host, env(0, "zuv.meta.hello", R"({"protocol":1})"));
    send(conn, doc, host, env(0, "zuv.doc.attach"));
  }
  // Parsing throws on an empty reply; the envelope carries an id, so one is expected.
  Json call(const std::string& method, const std::string& params) {
    return Json::parse(send(conn, doc, host, env(next_id++, method, params)));
  }
  /// The command's own result: a mutating command sent alone answers {"label", "results": [it]}.
  Json ok(const std::string& method, const std::string& params) {
    const Json r = call(method, params);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void; after a failure the
    // caller gets null.
    EXPECT_TRUE(r.contains("result")) << method << " " << params << " → " << r.dump();
    const Json res = r.value("result", Json());
    // A transaction is handed back whole, since its callers read several steps. Queries have no
    // "results" key and pass through unchanged.
    if (method != "zuv.doc.transact" && res.is_object() && res.contains("results")) return res["results"][0];
    return res;
  }
  Json error(const std::string& method, const std::string& params) {
    const Json r = call(method, params);
    EXPECT_TRUE(r.contains("error")) << method << " " << params << " → " << r.dump();
    return r.value("error", Json());
  }
  Json scene() { return ok("zuv.query.scene", "{}"); }
};

// The unit square with corners (0,0) and (1,1) on the ground, so area and side lengths are exactly
// 1.
constexpr const char* kRect = R"({"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]})";

TEST_F(DrawTest, RectangleOnGroundAnswersSketchAndOneRegion) {
  const Json r = ok("zuv.sketch.draw_rect", kRect);
  // The count of three, with the three names below, rules out any further key, such as a curve_id.
  ASSERT_EQ(r.size(), 3u) << r.dump();
  EXPECT_TRUE(r.contains("region_id") && r.contains("region_ids") && r.contains("sketch")) << r.dump();
  ASSERT_EQ(r["region_ids"].size(), 1u);
  EXPECT_EQ(r["region_id"], r["region_ids"][0]);
  const Json s = scene();
  ASSERT_EQ(s["sketches"].size(), 1u);
  EXPECT_EQ(s["sketches"][0]["id"], r["sketch"]);
  EXPECT_EQ(s["sketches"][0]["edges"].size(), 4u);
  EXPECT_DOUBLE_EQ(s["sketches"][0]["regions"][0]["area"].get<double>(), 1.0);
  EXPECT_EQ(s["document"]["sketches"], 1);
}

TEST_F(DrawTest, SecondRectangleSplittingARegionReportsBothPieces) {
  const Json first = ok("zuv.sketch.draw_rect", kRect);
  const std::string sk = first["sketch"];
  // A line across the square on the same sketch cuts it into two regions.
  const Json cut =
      ok("zuv.sketch.draw_line", R"({"plane":{"sketch":")" + sk + R"("},"points":[[0.5,-1,0],[0.5,2,0]]})");
  // The line runs at x = 0.5 from y = -1 to y = 2, so it crosses the bottom and top sides and
  // leaves two halves. With two regions there is no single one to name, hence no region_id; a line
  // has no curve_id either.
  EXPECT_EQ(cut["region_ids"].size(), 2u) << cut.dump();
  EXPECT_FALSE(cut.contains("region_id"));
  EXPECT_FALSE(cut.contains("curve_id"));
}

// Tests the count just under the floor, 23 against 24, and one over the cap, then a circle with no
// count given.
TEST_F(DrawTest, CircleSegmentBoundsAndCurve) {
  const Json below =
      error("zuv.sketch.draw_circle", R"({"plane":{"ground":true},"center":[0,0,0],"radius":1,"segments":23})");
  // A refusal has the general code -32000; the particular reason is in "data", where "detail" is
  // an empty object when there is nothing to add.
  EXPECT_EQ(below["code"], -32000);
  EXPECT_EQ(below["data"]["refusal"], "segments_below_floor");
  EXPECT_EQ(below["data"]["explanation"],
            "A circle needs at least 24 segments — below that it stops being a circle and becomes a polygon. Use the "
            "Polygon tool for a coarser shape.");
  EXPECT_EQ(below["data"]["detail"], Json::object());
  const Json above =
      error("zuv.sketch.draw_circle", R"({"plane":{"ground":true},"center":[0,0,0],"radius":1,"segments":1025})");
  EXPECT_EQ(above["data"]["refusal"], "segments_above_cap");
  EXPECT_EQ(above["data"]["explanation"], "That is more segments than a circle can hold. Enter a smaller count.");

  const Json c = ok("zuv.sketch.draw_circle", R"({"plane":{"ground":true},"center":[0,0,0],"radius":1})");
  EXPECT_TRUE(c.contains("curve_id"));
  EXPECT_EQ(c["region_id"], c["region_ids"][0]);
  const Json s = scene()["sketches"][0];
  // Without "segments" a full circle gets 48 edges, each of which names the curve it belongs to.
  EXPECT_EQ(s["edges"].size(), 48u);
  ASSERT_EQ(s["curves"].size(), 1u);
  EXPECT_EQ(s["curves"][0]["id"], c["curve_id"]);
  EXPECT_EQ(s["curves"][0]["kind"], "circle");
  for (const Json& e : s["edges"]) EXPECT_EQ(e["curve"], c["curve_id"]);
}

// Nearly every row sends a plane that cannot be read. Getting the message about the value, and not
// one about the plane, proves that the values are checked first.
TEST_F(DrawTest, ValueChecksRunBeforeThePlaneIsRead) {
  struct Case {
    const char* method;
    const char* params;
    const char* message;  // params error text, or the refusal code when it starts with '!'
  };
  // The largest 64-bit count must hit the cap like 1025 does and not wrap to a small number. A
  // sweep of 7 is more than a full turn (about 6.283), whereas 6.283185307179586 is just a full
  // turn, so it passes that check and fails on "pie". With one segment, chord and closing edge
  // would coincide. The last row sends an array, read by position: two of the three elements are
  // there.
  const Case cases[] = {
      {"zuv.sketch.draw_line", R"({"plane":{"bogus":1},"points":[[0,0,0]]})", "draw_line needs at least 2 points"},
      {"zuv.sketch.draw_polygon", R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"sides":2})",
       "a polygon needs at least 3 sides"},
      {"zuv.sketch.draw_polygon", R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"sides":1025})",
       "!segments_above_cap"},
      {"zuv.sketch.draw_polygon", R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"sides":18446744073709551615})",
       "!segments_above_cap"},
      {"zuv.sketch.draw_arc",
       R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"start_angle":0,"end_angle":1,"close":"wedge"})",
       "close must be \"open\", \"pie\", or \"segment\" (got \"wedge\")"},
      {"zuv.sketch.draw_arc", R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"start_angle":1,"end_angle":1})",
       "start_angle and end_angle must differ"},
      {"zuv.sketch.draw_arc", R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"start_angle":0,"end_angle":7})",
       "arc sweep exceeds a full turn — draw a circle instead"},
      {"zuv.sketch.draw_arc",
       R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"start_angle":0,"end_angle":6.283185307179586,"close":"pie"})",
       "close must be \"open\" for a full-turn sweep — it already forms a closed loop"},
      {"zuv.sketch.draw_arc",
       R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"start_angle":0,"end_angle":1,"segments":1,"close":"segment"})",
       "close: \"pie\"/\"segment\" needs at least 2 segments — a single chord's closing edge can't form a "
       "non-degenerate closed loop (got 1)"},
      {"zuv.sketch.draw_arc",
       R"({"plane":{"bogus":1},"center":[0,0,0],"radius":1,"start_angle":0,"end_angle":1,"segments":2000})",
       "!segments_above_cap"},
      {"zuv.sketch.draw_rect", R"([{"ground":true},[0,0,0]])", "invalid length 2, expected struct P with 3 elements"},
  };
  for (const Case& c : cases) {
    const Json e = error(c.method, c.params);
    if (c.message[0] == '!') {
      // Skips the '!' marker to compare the bare code.
      EXPECT_EQ(e["data"]["refusal"], c.message + 1) << c.params;
    } else {
      EXPECT_EQ(e["code"], -32602) << c.params;
      // A lone mutating command runs as a transaction of one: its params error names step 0.
      EXPECT_EQ(e["message"], std::string("command 0: ") + c.message) << c.params;
    }
  }
  // None of the refused drawings may leave a sketch behind.
  EXPECT_EQ(scene()["document"]["sketches"], 0);
}

TEST_F(DrawTest, LinePointsAreBounded) {
  Json pts = Json::array();
  // One point over the limit of 10,000, all different and in line along x, so that nothing but the
  // count is at fault.
  for (int i = 0; i < 10001; ++i) pts.push_back(Json::array({i, 0, 0}));
  const Json params{{"plane", {{"ground", true}}}, {"points", pts}};
  const Json e = error("zuv.sketch.draw_line", params.dump());
  EXPECT_EQ(e["code"], -32602);
  EXPECT_EQ(e["message"], "command 0: draw_line takes at most 10000 points");
}

TEST_F(DrawTest, ArcSegmentsFollowTheSweepAndPolygonVertices) {
  const Json quarter =
      ok("zuv.sketch.draw_arc",
         R"({"plane":{"ground":true},"center":[0,0,0],"radius":1,"start_angle":0,"end_angle":1.5707963267948966})");
  // An open arc encloses nothing, so it gives a sketch but no region.
  EXPECT_TRUE(quarter["region_ids"].empty());
  // A quarter turn gets a quarter of the full circle's 48 segments.
  EXPECT_EQ(scene()["sketches"][0]["edges"].size(), 12u);

  const Json tri = ok("zuv.sketch.draw_polygon", R"({"plane":{"ground":true},"center":[5,0,0],"radius":1,"sides":3})");
  // The triangle is drawn clear of the arc and lands in a second sketch, hence index 1.
  const Json s = scene()["sketches"][1];
  EXPECT_EQ(s["curves"][0]["kind"], "polygon");
  ASSERT_EQ(s["edges"].size(), 3u);
  // Vertices (1, 0), (−1/2, √3/2), (−1/2, −√3/2) about the centre, in any edge direction.
  const double h = std::sqrt(3.0) / 2.0;
  // The centre's x of 5 is added: 5 + 1 = 6 and 5 - 0.5 = 4.5; h is about 0.866.
  const double want[3][2] = {{6.0, 0.0}, {4.5, h}, {4.5, -h}};
  for (const auto& w : want) {
    // Looks at both ends of every edge, as neither the order nor the direction of the edges is
    // taken for granted.
    bool found = false;
    for (const Json& e : s["edges"])
      for (const char* end : {"from", "to"})
        found = found ||
                (std::abs(e[end][0].get<double>() - w[0]) < 1e-12 && std::abs(e[end][1].get<double>() - w[1]) < 1e-12);
    EXPECT_TRUE(found) << w[0] << ", " << w[1];
  }
  EXPECT_EQ(tri["region_id"], tri["region_ids"][0]);
}

// Both corners have y = 0, so the rectangle has no height and two of its sides have no length.
TEST_F(DrawTest, DegenerateRectangleIsRefusedAndLeavesNothing) {
  const Json e = error("zuv.sketch.draw_rect", R"({"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,0,0]})");
  EXPECT_EQ(e["data"]["refusal"], "degenerate_segment");
  EXPECT_EQ(scene()["document"]["sketches"], 0);
  // The refusal must also end the drawing gesture, or its state would remain in the document after
  // the command.
  EXPECT_FALSE(doc.stores().sketch_gesture.has_value());
}

TEST_F(DrawTest, UndoOfFirstDrawingRemovesItsSketchAndRedoBringsItBack) {
  const Json r = ok("zuv.sketch.draw_rect", kRect);
  EXPECT_EQ(scene()["sketches"].size(), 1u);
  ok("zuv.history.undo", "{}");
  EXPECT_EQ(scene()["sketches"].size(), 0u);
  // The old id stops resolving while its sketch is undone.
  EXPECT_EQ(error("zuv.query.entity", R"({"id":")" + r["sketch"].get<std::string>() + "\"}")["data"]["refusal"],
            "unknown_entity");
  ok("zuv.history.redo", "{}");
  // Redo restores the sketch under the same id, so an id a client kept is good again.
  EXPECT_EQ(scene()["sketches"][0]["id"], r["sketch"]);
}

TEST_F(DrawTest, ExtrudeInTransactionMintsFaceTokensForLaterSteps) {
  // "as" names a step's result for later steps: "r#/region_id" takes a field out of it, and
  // "box#top" names a face of the extrusion. Results keep the order of the steps, so 1 is the
  // extrusion and 2 to 4 are the resolved faces.
  const Json r = ok("zuv.doc.transact", R"({"label":"box","commands":[
      {"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},
      {"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":2},"as":"box"},
      {"method":"zuv.query.resolve","params":{"face":{"$face":"box#top"}}},
      {"method":"zuv.query.resolve","params":{"face":{"$face":"box#base"}}},
      {"method":"zuv.query.resolve","params":{"face":{"$face":"box#side.4"}}}]})");
  ASSERT_TRUE(r.contains("results")) << r.dump();
  const Json& res = r["results"];
  const Json obj = res[1]["object_id"];
  ASSERT_TRUE(obj.is_string());
  // The result holds the object id alone; the face names are known to later steps without being
  // listed in it.
  EXPECT_EQ(res[1].size(), 1u);
  const Json top = res[2]["face"];
  EXPECT_EQ(top["object"], obj);
  // Integers and floats compare by value in this JSON library, so [0,0,1] matches a normal made of
  // floats.
  EXPECT_EQ(top["plane"]["normal"], Json::parse("[0,0,1]"));
  // The rectangle lies at z = 0 and the distance is 2, which puts the top at z = 2.
  EXPECT_EQ(top["plane"]["point"], Json::parse("[0,0,2]"));
  EXPECT_DOUBLE_EQ(top["area"].get<double>(), 1.0);
  EXPECT_EQ(res[3]["face"]["plane"]["normal"], Json::parse("[0,0,-1]"));
  // Only z is checked: a side face is upright whichever rectangle edge has number 4.
  EXPECT_NEAR(res[4]["face"]["plane"]["normal"][2].get<double>(), 0.0, 1e-12);

  // A token that was not minted is refused.
  const Json e = error("zuv.doc.transact", R"({"commands":[
      {"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[5,0,0],"corner_b":[6,1,0]},"as":"r"},
      {"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":1},"as":"b"},
      {"method":"zuv.query.resolve","params":{"face":{"$face":"b#side.5"}}}]})");
  // Four edges give four sides: side.4 resolved above, and side.5 names nothing.
  EXPECT_EQ(e["data"]["refusal"], "face_token_unknown") << e.dump();

  // The box as the scene and entity queries describe it; the sketch was consumed.
  const Json s = scene();
  // Still one object and no sketch: the refused transaction had drawn and extruded a second box
  // before its last step, and both were rolled back.
  EXPECT_EQ(s["document"]["objects"], 1);
  EXPECT_EQ(s["document"]["sketches"], 0);
  EXPECT_TRUE(s["sketches"].empty());
  ASSERT_EQ(s["tree"].size(), 1u);
  const Json& node = s["tree"][0];
  EXPECT_EQ(node["id"], obj);
  EXPECT_EQ(node["kind"], "object");
  EXPECT_EQ(node["watertight"], true);
  EXPECT_EQ(node["name"], nullptr);
  EXPECT_EQ(node["bbox"], Json::parse(R"({"max":[1,1,2],"min":[0,0,0]})"));
  const Json ent = ok("zuv.query.entity", R"({"id":")" + obj.get<std::string>() + "\"}");
  // Top, base and four sides.
  EXPECT_EQ(ent["face_count"], 6);
  EXPECT_EQ(ent["kind"], "object");
  EXPECT_EQ(ent["material_default"], nullptr);

  // Undo takes the box away and brings the rectangle's sketch back.
  ok("zuv.history.undo", "{}");
  EXPECT_EQ(scene()["document"]["objects"], 0);
}

TEST_F(DrawTest, NegativeExtrudeSwapsTopAndBase) {
  const Json r = ok("zuv.doc.transact", R"({"commands":[
      {"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},
      {"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":-2},"as":"b"},
      {"method":"zuv.query.resolve","params":{"face":{"$face":"b#top"}}}]})");
  // With -2 the box reaches from z = -2 up to z = 0. The top is the upper face, so it lies in the
  // plane of the sketch and not at the far end of the extrusion.
  EXPECT_EQ(r["results"][2]["face"]["plane"]["point"], Json::parse("[0,0,0]")) << r.dump();
}

TEST_F(DrawTest, ExtrudeRefusals) {
  const Json r = ok("zuv.sketch.draw_rect", kRect);
  const std::string region = r["region_id"];
  // A length of 5e-10 is refused as too small. The region survives the refusal, as the extrusion
  // further down uses it.
  const Json small = error("zuv.solid.extrude", R"({"region":")" + region + R"(","distance":5e-10})");
  EXPECT_EQ(small["data"]["refusal"], "distance_too_small");
  const Json unknown = error("zuv.solid.extrude", R"({"region":"rgn_ff_1","distance":1})");
  EXPECT_EQ(unknown["data"]["refusal"], "unknown_entity");
  // The detail repeats the id that was not found.
  EXPECT_EQ(unknown["data"]["detail"], Json::parse(R"({"id":"rgn_ff_1"})"));
  ok("zuv.solid.extrude", R"({"region":")" + region + R"(","distance":1})");
  // The sketch is consumed: the same region no longer resolves.
  EXPECT_EQ(error("zuv.solid.extrude", R"({"region":")" + region + R"(","distance":1})")["data"]["refusal"],
            "unknown_entity");
}

TEST_F(DrawTest, EmptySceneAndEntityForms) {
  const Json s = scene();
  for (const char* k : {"components", "guides", "materials", "sketches", "tags", "tree"})
    EXPECT_TRUE(s[k].empty()) << k;
  // Walks whatever counters the document part has, so a counter added later is held to zero as
  // well.
  for (const auto& [k, v] : s["document"].items()) EXPECT_EQ(v, 0) << k;
  // An unknown field is a params error, not ignored.
  EXPECT_EQ(error("zuv.query.scene", R"({"x":1})")["code"], -32602);

  const Json r = ok("zuv.sketch.draw_rect", kRect);
  const std::string sk = r["sketch"];
  // A sketch is answered with its canonical id whatever case and padding were sent.
  std::string padded = "skt_0" + sk.substr(4);
  // Upper-cases the whole string, prefix included, so the next line puts the prefix back: skt_1a
  // becomes skt_01a, SKT_01A and then skt_01A. The cast to unsigned char is needed because toupper
  // is undefined for negative values.
  for (char& ch : padded) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  padded.replace(0, 4, "skt_");
  const Json e = ok("zuv.query.entity", R"({"id":")" + padded + "\"}");
  EXPECT_EQ(e["id"], sk);
  EXPECT_EQ(e["kind"], "sketch");
  // Any edge will do, as all four sides of the unit square have length 1.
  const std::string edge = e["edges"][0]["id"];
  const Json ed = ok("zuv.query.entity", R"({"id":")" + edge + "\"}");
  EXPECT_EQ(ed["kind"], "edge");
  EXPECT_EQ(ed["sketch"], sk);
  EXPECT_DOUBLE_EQ(ed["length"].get<double>(), 1.0);
  // The region exists at this point, but this query does not answer for region ids.
  EXPECT_EQ(error("zuv.query.entity", R"({"id":")" + r["region_id"].get<std::string>() + "\"}")["data"]["refusal"],
            "unknown_entity");
  // An array is read by position here too. A query is not run as a transaction of one, so its
  // message has no "command 0: " prefix.
  EXPECT_EQ(error("zuv.query.entity", R"([])")["message"],
            "invalid length 0, expected struct EntityParams with 1 element");
}

}  // namespace
}  // namespace zuv::api
