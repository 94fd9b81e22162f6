// Sketch offsets and the picking and measuring queries driven through a Connection: result keys,
// refusals that leave no undo entry, rays onto boxes (hidden, grouped, tied), faces and distances.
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

// Sends sketch, solid and query commands as JSON text through one connection to a real document,
// then checks the replies and, where a reply cannot show the effect, the document's stores. The
// constructor registers the handlers, then sends hello and attach, so a test body starts on an
// attached connection. Tests draw a region, pass its id on to an extrusion or offset, and query
// the outcome. The fixture is built anew for each test, so ids and undo depth do not carry over.
struct PickTest : ::testing::Test {
  commands::HandlerTable table;
  Connection conn{"zuv-cli:test"};
  kernel::Document doc;
  testing::StubHost host;
  // Hello and attach both use id 0; counting from 10 keeps later requests apart from them.
  int next_id = 10;
  PickTest() {
    commands::register_history(table);
    commands::register_sketch(table);
    commands::register_solid(table);
    commands::register_query(table);
    conn.use_handlers(table);
    send(conn, doc, host, env(0, "zuv.meta.hello", R"({"protocol":1})"));
    send(conn, doc, host, env(0, "zuv.doc.attach"));
  }
  Json call(const std::string& method, const std::string& params) {
    return Json::parse(send(conn, doc, host, env(next_id++, method, params)));
  }
  // Returns the result, or null after recording a failure, so the test runs on and later checks
  // may fail as well.
  Json ok(const std::string& method, const std::string& params) {
    const Json r = call(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params << " → " << r.dump();
    const Json res = r.value("result", Json());
    // A result that carries a `results` list is unwrapped to its first entry; the others are
    // dropped, so this suits calls that run a single command.
    if (res.is_object() && res.contains("results")) return res["results"][0];
    return res;
  }
  // Gives the error's `data`, where `refusal` and `explanation` are found. The numeric code is
  // lost here, so checks for -32602 go through `call`.
  Json refusal(const std::string& method, const std::string& params) {
    const Json r = call(method, params);
    EXPECT_TRUE(r.contains("error")) << method << " " << params << " → " << r.dump();
    return r.value("error", Json()).value("data", Json());
  }
  /// A box from (x0, y0, 0) to (x0 + 1, y0 + 1, h); answers its object id.
  std::string box(double x0, double y0, double h) {
    // The rectangle's `region_id` is what the extrusion works on, so the drawing has to come
    // first.
    const Json r =
        ok("zuv.sketch.draw_rect",
           Json{{"plane", {{"ground", true}}}, {"corner_a", {x0, y0, 0}}, {"corner_b", {x0 + 1, y0 + 1, 0}}}.dump());
    return ok("zuv.solid.extrude", Json{{"region", r["region_id"]}, {"distance", h}}.dump())["object_id"];
  }
  // The ray runs parallel to z: a negative `dz` looks down, a positive one up, and its length need
  // not be 1.
  std::string ray(double x, double y, double z, double dz = -1) {
    return Json{{"origin", {x, y, z}}, {"dir", {0, 0, dz}}}.dump();
  }
};

TEST_F(PickTest, OffsetSquareAndCircle) {
  const Json sq = ok("zuv.sketch.draw_rect", R"({"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[10,10,0]})");
  const Json r = ok("zuv.sketch.offset", Json{{"region", sq["region_id"]}, {"distance", 1}}.dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  // Compares the whole list of keys, so one added to the reply fails the test just as a missing
  // one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"curve_ids", "region_id", "region_ids", "sketch"})) << r.dump();
  EXPECT_EQ(r["curve_ids"], Json::array());
  EXPECT_EQ(r["sketch"], sq["sketch"]);
  ASSERT_EQ(r["region_ids"].size(), 1u);
  EXPECT_NE(r["region_id"], sq["region_id"]);

  const Json c =
      ok("zuv.sketch.draw_circle", R"({"plane":{"ground":true},"center":[30,0,0],"radius":1,"segments":48})");
  // The square's offset gave no curve ids, while the circle's gives one: the result is again a
  // true circle, not just a run of edges.
  const Json rc = ok("zuv.sketch.offset", Json{{"region", c["region_id"]}, {"distance", 1}}.dump());
  ASSERT_EQ(rc["curve_ids"].size(), 1u);
  int grown = 0;
  // Looks through all sketches for a circle of radius 1 + 1 = 2 about the same centre. The circle
  // first drawn has radius 1 and is not counted.
  for (const auto& [sid, sketch] : doc.stores().sketches) {
    for (const auto& [cid, rec] : sketch->curves)
      grown += rec && rec->radius == 2.0 && rec->center == kernel::Point3{30, 0, 0};
  }
  EXPECT_EQ(grown, 1);
}

TEST_F(PickTest, RefusedOffsetsLeaveNoUndoEntry) {
  const Json sq = ok("zuv.sketch.draw_rect", R"({"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[10,10,0]})");
  // Taken after the drawing, so that from here on just the offsets could change it.
  const std::size_t depth = doc.stores().undo_stack.size();
  struct Case {
    std::string params;
    const char* refusal;
  };
  const std::string region = sq["region_id"];
  // Distances of 0 and -1e-10 are too small to act on. At -5 the sides of the 10 by 10 square each
  // move in by 5, and 10 - 2 · 5 = 0 leaves no area.
  const Case cases[] = {
      {Json{{"region", region}, {"distance", 0}}.dump(), "offset_too_small"},
      {Json{{"region", region}, {"distance", -1e-10}}.dump(), "offset_too_small"},
      {Json{{"region", region}, {"distance", -5}}.dump(), "offset_collapsed"},
      {Json{{"region", "rgn_ff_1"}, {"distance", 1}}.dump(), "unknown_entity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal("zuv.sketch.offset", c.params)["refusal"], c.refusal) << c.params;
    EXPECT_EQ(doc.stores().undo_stack.size(), depth) << c.params;
  }
  // A missing `distance` is an error in the parameters, reported by code, not a refusal by the
  // command.
  const Json params_error = call("zuv.sketch.offset", Json{{"region", region}}.dump());
  EXPECT_EQ(params_error["error"]["code"], -32602);
  // Undo of a successful offset takes its edges away in one step.
  ok("zuv.sketch.offset", Json{{"region", region}, {"distance", 1}}.dump());
  ok("zuv.history.undo", "{}");
  // The four edges left are those of the square itself.
  EXPECT_EQ(ok("zuv.query.scene", "{}")["sketches"][0]["edges"].size(), 4u);
}

TEST_F(PickTest, RayDownOntoABox) {
  const std::string b = box(0, 0, 2);
  // The distance is a true length, not a multiple of `dir`. From z = 5 to the top at z = 2 it is 3
  // for both directions; counted in steps of -2 it would be 1.5.
  for (double dz : {-1.0, -2.0}) {
    const Json hit = ok("zuv.query.raycast", ray(0.5, 0.25, 5, dz));
    EXPECT_EQ(hit, Json::parse(R"({"distance":3.0,"kind":"object","normal":[0,0,1],"object":")" + b +
                               R"(","point":[0.5,0.25,2.0]})"));
  }
  // From below the base faces down; away from the box nothing is hit.
  EXPECT_EQ(ok("zuv.query.raycast", ray(0.5, 0.5, -1, 1))["normal"], Json::parse("[0,0,-1]"));
  // The box covers x and y from 0 to 1, so a ray at (3, 3) passes beside it.
  const Json miss = refusal("zuv.query.raycast", ray(3, 3, 5));
  EXPECT_EQ(miss["refusal"], "locator_missed");
  EXPECT_EQ(miss["explanation"],
            "The ray hit no visible face. Check the origin and direction against the scene's geometry.");
  // A zero vector points nowhere, so it is turned down as a bad parameter and not reported as a
  // miss.
  EXPECT_EQ(call("zuv.query.raycast", R"({"origin":[0,0,5],"dir":[0,0,0]})")["error"]["code"], -32602);

  // A second box under the same ray, lower: the upper one stays the nearest.
  box(0, 0, 1);
  EXPECT_EQ(ok("zuv.query.raycast", ray(0.5, 0.25, 5))["object"], b);
}

TEST_F(PickTest, HiddenBoxesAndHiddenGroupsAreSeenThrough) {
  box(0, 0, 2);
  // Read while the first box is still the sole object, so `front()` is sure to be that box.
  const kernel::ObjectId top = doc.world_object_ids().front();
  const std::string low = box(0, 0, 1);
  kernel::DocumentEdit::of(doc).hidden_objects.insert(top);
  EXPECT_EQ(ok("zuv.query.raycast", ray(0.5, 0.5, 5))["object"], low);
  // Without this the box would still be hidden by itself, and the group check below would prove
  // nothing.
  kernel::DocumentEdit::of(doc).hidden_objects.clear();

  kernel::GroupRecord g;
  g.members.push_back(kernel::NodeId{top});
  const kernel::GroupId group = doc.insert_group_record(g);
  // The test writes both ends of the link: the group lists the object as a member, and the object
  // names the group as its parent.
  doc.set_node_parent(kernel::NodeId{top}, group);
  // The object is not marked hidden here; the ray passes through it because its group is.
  kernel::DocumentEdit::of(doc).hidden_groups.insert(group);
  EXPECT_EQ(ok("zuv.query.raycast", ray(0.5, 0.5, 5))["object"], low);
}

// Both tops lie at z = 2, so from z = 5 both are 3 away and neither is nearest. Boxes of different
// height under one ray are no tie, as the test with heights 2 and 1 shows.
TEST_F(PickTest, TwoBoxesInOnePlaceAreAmbiguous) {
  box(0, 0, 2);
  box(0, 0, 2);
  const Json tie = refusal("zuv.query.raycast", ray(0.5, 0.5, 5));
  EXPECT_EQ(tie["refusal"], "ambiguous_locator");
  EXPECT_EQ(tie["explanation"],
            "The ray hit more than one face at the same distance. Nudge the ray so exactly one face is nearest.");
}

TEST_F(PickTest, FacesAndMeasure) {
  const std::string b = box(0, 0, 2);
  const Json f = ok("zuv.query.faces", Json{{"object", b}}.dump());
  EXPECT_EQ(f["object"], b);
  EXPECT_EQ(f["faces"].size(), 6u);
  // The id text comes back exactly as sent.
  const std::string padded = "obj_0" + b.substr(4);
  // If the box were `obj_1`, the text sent would be `obj_01`: the extra zero still finds the same
  // object.
  EXPECT_EQ(ok("zuv.query.faces", Json{{"object", padded}}.dump())["object"], padded);
  EXPECT_EQ(refusal("zuv.query.faces", R"({"object":"obj_ff"})")["refusal"], "unknown_entity");
  EXPECT_EQ(call("zuv.query.faces", R"({"object":"x","extra":1})")["error"]["code"], -32602);

  EXPECT_EQ(ok("zuv.query.measure", R"({"from":[0,0,0],"to":[3,4,0]})"),
            Json::parse(R"({"delta":[3.0,4.0,0.0],"distance":5.0})"));
  // Ends given by position are read as `from`, then `to`. The delta is `to` minus `from`, so
  // swapping the ends turns the signs round.
  EXPECT_EQ(ok("zuv.query.measure", R"([[3,4,0],[0,0,0]])")["delta"], Json::parse("[-3.0,-4.0,0.0]"));
  EXPECT_EQ(call("zuv.query.measure", R"({"from":[0,0,0]})")["error"]["code"], -32602);
}

}  // namespace
}  // namespace zuv::api
