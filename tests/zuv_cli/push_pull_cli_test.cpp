// Push/pull through the real binary: a pull named by a face token, a hole punched through a
// plate, a hole beside the cavity of a hollow box; volumes read back from STL by admesh, and
// undo and redo giving back the saved files byte for byte; the clearance and curved-wall limits.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

// Names a face by an object id and a point lying on that face, in metres. The lookup happens when
// the command runs, so the point must fit the geometry as earlier steps left it.
Json at(const std::string& object, double x, double y, double z) { return Json{{"object", object}, {"at", {x, y, z}}}; }
Json ground() { return Json{{"ground", true}}; }

// The admesh volume of an STL file in cubic metres (the file is in millimetres); NaN when admesh
// reports backwards edges or disconnected facets.
double admesh_volume(const std::string& stl) {
  std::string out;
  // admesh's error stream is merged into its output so that a failure message carries both. If the
  // pipe can't be opened, the text stays empty and the checks below report a failure.
  if (FILE* p = popen(("admesh '" + stl + "' 2>&1").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  std::smatch m;
  // The mesh must be sound before its volume means anything. The word boundary after the 0 makes
  // the pattern accept a count of exactly zero.
  const bool clean = std::regex_search(out, m, std::regex(R"(Backwards edges\s*:\s*0\b)")) &&
                     out.find("Total disconnected facets        :     0") != std::string::npos;
  // This search overwrites the first one's match, so the capture read below is the volume. The
  // pattern takes no minus sign, so a negative volume, as from a mesh turned inside out, counts as
  // a failure too.
  if (!clean || !std::regex_search(out, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) {
    ADD_FAILURE() << out;
    return std::nan("");
  }
  // A cubic millimetre is 1e-9 cubic metres: a plate of 0.75 m³ reads as 7.5e8 in admesh.
  return std::stod(m[1]) * 1e-9;
}

// A push that only moves a face keeps the object's id: obj_1 grows from height 1 to 1.5 inside the
// transaction, then shrinks to 1.1. Reply indexes count two opening replies before the first step
// added here, so the transaction is reply 3.
TEST(PushPullCli, PullThroughAFaceTokenAndAPushInPlaceUndoToTheSavedBytes) {
  TempDir dir;
  Script s;
  s.save(dir.file("empty.zuv"));
  s.add("zuv.doc.transact", Json::parse(R"({"label":"box","commands":[
    {"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},
    {"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":1},"as":"box"},
    {"method":"zuv.solid.push_pull","params":{"face":{"$face":"box#top"},"distance":0.5}}]})"));
  s.add("zuv.query.entity", Json{{"id", "obj_1"}}).save(dir.file("pulled.zuv"));
  s.push_pull(at("obj_1", 0.5, 0.5, 1.5), -0.4).add("zuv.query.entity", Json{{"id", "obj_1"}});
  // The transaction's three commands undo as one step, so the first undo takes back the push and
  // the second empties the document. The saves and queries in between add no undo steps.
  s.undo().save(dir.file("u1.zuv")).undo().save(dir.file("u0.zuv")).redo().redo().save(dir.file("r2.zuv"));
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err << r.run.out;
  EXPECT_EQ(r.replies.at(3)["result"]["results"][2], Json::parse(R"({"object_id":"obj_1"})"));
  EXPECT_EQ(r.replies.at(4)["result"]["bbox"]["max"], Json::parse("[1.0,1.0,1.5]"));
  EXPECT_EQ(r.replies.at(6)["result"]["results"][0], Json::parse(R"({"object_id":"obj_1"})"));
  EXPECT_EQ(r.replies.at(7)["result"]["bbox"]["max"], Json::parse("[1.0,1.0,1.1]"));
  // Comparing whole files works only because saving the same document state gives the same bytes.
  EXPECT_EQ(read_text(dir.file("u1.zuv")), read_text(dir.file("pulled.zuv")));
  EXPECT_EQ(read_text(dir.file("u0.zuv")), read_text(dir.file("empty.zuv")));
  EXPECT_NE(read_text(dir.file("r2.zuv")), read_text(dir.file("pulled.zuv")));
}

TEST(PushPullCli, PlateGetsAHoleAndUndoBringsItBack) {
  TempDir dir;
  Script s;
  s.rect(ground(), {0, 0, 0}, {2, 2, 0})
      .add("zuv.solid.extrude", Json{{"region", "rgn_0_100000001"}, {"distance", 0.2}});
  // The point picks the whole top face here, since the rectangle isn't drawn yet. Once it is, the
  // same point picks the small square inside it.
  s.rect(Json{{"face", at("obj_1", 0.75, 0.75, 0.2)}}, {0.5, 0.5, 0.2}, {1, 1, 0.2}).save(dir.file("s1.zuv"));
  // The distance equals the plate's thickness of 0.2, so the square goes right through. The plate
  // is replaced by a new object, obj_2, instead of being changed in place.
  s.push_pull(at("obj_1", 0.75, 0.75, 0.2), -0.2).stl(dir.file("hole.stl")).save(dir.file("s2.zuv"));
  s.undo().save(dir.file("u1.zuv")).redo().save(dir.file("r2.zuv"));
  s.push_pull(at("obj_1", 0.1, 0.1, 0.2), 0.1);  // the replaced plate is gone
  const Ran r = run_script(dir, s);
  // The exit code comes from the last push, which is meant to fail. The 14 replies are the two
  // opening ones and twelve steps, so the steps before it were all answered.
  EXPECT_EQ(r.run.exit_code, 1) << r.run.err;
  ASSERT_EQ(r.replies.size(), 14u) << r.run.out;
  EXPECT_EQ(r.replies[6]["result"],
            Json::parse(R"({"label":"zuv.solid.push_pull","results":[{"object_ids":["obj_2"]}]})"));
  // The plate is 2 × 2 × 0.2 = 0.8 and the hole 0.5 × 0.5 × 0.2 = 0.05.
  EXPECT_NEAR(admesh_volume(dir.file("hole.stl")), 0.8 - 0.05, 1e-6);
  EXPECT_EQ(read_text(dir.file("u1.zuv")), read_text(dir.file("s1.zuv")));
  EXPECT_EQ(read_text(dir.file("r2.zuv")), read_text(dir.file("s2.zuv")));
  EXPECT_EQ(r.replies[13]["error"]["data"]["refusal"], "unknown_entity") << r.replies[13].dump();
}

TEST(PushPullCli, HoleBesideTheCavityOfAHollowBoxKeepsTheCavity) {
  TempDir dir;
  Script s;
  s.rect(ground(), {0, 0, 0}, {2, 2, 0}).add("zuv.solid.extrude", Json{{"region", "rgn_0_100000001"}, {"distance", 2}});
  // The inner block spans 0.5 to 1.5 on each axis, so subtracting it leaves a closed cavity that
  // touches no outer face.
  s.rect(Json{{"origin", {0, 0, 0.5}}, {"normal", {0, 0, 1}}}, {0.5, 0.5, 0.5}, {1.5, 1.5, 0.5})
      .add("zuv.solid.extrude", Json{{"region", "rgn_2_100000001"}, {"distance", 1}});
  s.add("zuv.solid.subtract", Json{{"a", "obj_1"}, {"b", "obj_3"}});
  s.rect(Json{{"face", at("obj_4", 1, 1, 2)}}, {0.1, 0.1, 2}, {0.3, 0.3, 2}).save(dir.file("s1.zuv"));
  // The hole spans 0.1 to 0.3 in x and y, clear of the cavity's start at 0.5, and runs the full
  // height of 2.
  s.push_pull(at("obj_4", 0.2, 0.2, 2), -2).stl(dir.file("hollow.stl")).save(dir.file("s2.zuv"));
  s.undo().save(dir.file("u1.zuv")).redo().save(dir.file("r2.zuv"));
  const Ran r = run_script(dir, s);
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err << r.run.out;
  EXPECT_EQ(r.replies.at(9)["result"]["results"][0], Json::parse(R"({"object_ids":["obj_5"]})"));
  // The terms are the box, the cavity of 1 × 1 × 1 and the hole of 0.2 × 0.2 × 2 = 0.08. A lost
  // cavity would give 7.92 instead of 6.92.
  EXPECT_NEAR(admesh_volume(dir.file("hollow.stl")), 8.0 - 1.0 - 0.08, 1e-5);
  EXPECT_EQ(read_text(dir.file("u1.zuv")), read_text(dir.file("s1.zuv")));
  EXPECT_EQ(read_text(dir.file("r2.zuv")), read_text(dir.file("s2.zuv")));
}

TEST(PushPullCli, Refusals) {
  struct Case {
    const char* what;
    Json params;
    const char* refusal;  // none: a params error
  };
  // The first two cases depend on sizes in the setup below: the box is 1 tall, so pushing its top
  // by -1 leaves nothing, and the plate is 0.2 thick, so its inner square would be cut through
  // while the plate belongs to a group.
  const Case cases[] = {
      {"whole top through the box", Json{{"face", at("obj_1", 0.5, 0.5, 1)}, {"distance", -1}}, "would_vanish"},
      {"grouped push-through", Json{{"face", at("obj_3", 2.75, 0.75, 0.2)}, {"distance", -0.2}}, "grouped_operand"},
      {"tiny distance", Json{{"face", at("obj_1", 0.5, 0.5, 1)}, {"distance", 5e-10}}, "distance_too_small"},
      {"locator misses", Json{{"face", at("obj_1", 7, 7, 7)}, {"distance", 1}}, "locator_missed"},
      {"token of no earlier step", Json{{"face", {{"$face", "x#top"}}}, {"distance", 1}}, nullptr},
      {"missing distance", Json{{"face", at("obj_1", 0.5, 0.5, 1)}}, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Script s;
    s.rect(ground(), {0, 0, 0}, {1, 1, 0})
        .add("zuv.solid.extrude", Json{{"region", "rgn_0_100000001"}, {"distance", 1}});
    s.rect(ground(), {2, 0, 0}, {4, 2, 0})
        .add("zuv.solid.extrude", Json{{"region", "rgn_2_100000001"}, {"distance", 0.2}});
    s.rect(Json{{"face", at("obj_3", 3, 1, 0.2)}}, {2.5, 0.5, 0.2}, {3, 1, 0.2});
    // The group comes after the drawing on the plate's face, so only the push under test meets a
    // grouped object.
    s.add("zuv.group.create", Json{{"members", {"obj_3"}}}).save(dir.file("before.zuv"));
    s.add("zuv.solid.push_pull", c.params);
    const Ran r = run_script(dir, s);
    EXPECT_EQ(r.run.exit_code, 1) << c.what;
    // Two opening replies and eight steps: a setup step that failed would show here, not pass for
    // the expected refusal.
    ASSERT_EQ(r.replies.size(), 10u) << c.what << r.run.out;
    const Json& error = r.replies.back()["error"];
    // A refusal carries -32000, while params that can't be read get JSON-RPC's invalid-params
    // code, -32602. A missing code reads as 0 and matches neither.
    EXPECT_EQ(error.value("code", 0), c.refusal != nullptr ? -32000 : -32602) << c.what << error.dump();
    if (c.refusal != nullptr) {
      EXPECT_EQ(error.at("data").value("refusal", ""), c.refusal) << c.what << error.dump();
    }
  }
}

// An L-shaped solid (a block of height 2 beside a step of height 1) and a 24-sided cylinder of
// radius 1: the block's top may come down to the step's level (where the two merge), not past it;
// the cylinder's wall may shrink, not to a radius of nothing.
TEST(PushPullCli, ClearanceAndCurvedWallLimits) {
  // The outline lies in the plane y = 0 with its normal along -y, so extruding by 1 fills y from 0
  // to -1. That is why the block's top is picked at y = -0.5.
  const Json l_shape = {{"plane", {{"origin", {0, 0, 0}}, {"normal", {0, -1, 0}}}},
                        {"points", {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}, {1, 0, 2}, {0, 0, 2}, {0, 0, 0}}}};
  const Json cylinder = {{"plane", ground()}, {"center", {0, 0, 0}}, {"radius", 1}, {"segments", 24}};
  // A point in the middle of the cylinder's first wall facet.
  const double c15 = std::cos(std::numbers::pi / 12), s15 = std::sin(std::numbers::pi / 12);
  // Each of the 24 facets spans 15 degrees, so the first runs from (1, 0) to (cos 15°, sin 15°),
  // with its middle near (0.983, 0.129). A point on the true circle would lie slightly outside the
  // flat facet.
  const Json wall = at("obj_1", (1 + c15) / 2, s15 / 2, 0.5);
  struct Case {
    const char* what;
    const char* draw;
    Json shape;
    Json face;
    double distance;
    const char* refusal;  // none: the push succeeds
  };
  // The block's top starts at 2 and the step is at 1, so the three pushes end at 1.5, 1 and 0.5.
  // The wall's radius goes from 1 to 0.5, then to 0.
  const Case cases[] = {
      {"block top above the step", "zuv.sketch.draw_line", l_shape, at("obj_1", 0.5, -0.5, 2), -0.5, nullptr},
      {"block top down to the step, merging with it", "zuv.sketch.draw_line", l_shape, at("obj_1", 0.5, -0.5, 2), -1,
       nullptr},
      {"block top past the step", "zuv.sketch.draw_line", l_shape, at("obj_1", 0.5, -0.5, 2), -1.5,
       "non_manifold_result"},
      {"wall in by half", "zuv.sketch.draw_circle", cylinder, wall, -0.5, nullptr},
      {"wall in by the radius", "zuv.sketch.draw_circle", cylinder, wall, -1, "radius_vanishes"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Script s;
    // Both shapes can share this region id because each is the first thing drawn in its own new
    // document.
    s.add(c.draw, c.shape).add("zuv.solid.extrude", Json{{"region", "rgn_0_100000001"}, {"distance", 1}});
    s.add("zuv.solid.push_pull", Json{{"face", c.face}, {"distance", c.distance}});
    const Ran r = run_script(dir, s);
    ASSERT_EQ(r.replies.size(), 5u) << c.what << r.run.out;
    const Json& last = r.replies.back();
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.run.exit_code, 0) << c.what << last.dump();
    } else {
      EXPECT_EQ(last.at("error").at("data").value("refusal", ""), c.refusal) << c.what << last.dump();
    }
  }
}

}  // namespace
}  // namespace zuv::test
