// Moves that carry a solid or a sketch far from the origin and back, or small solids some
// kilometres out, through the real binary: a move answers success only with a document that
// saves and opens again, and leaves a sketch whose shapes still extrude; any other is refused and
// the file is left as it was.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test::far_moves {
namespace {

using Json = nlohmann::json;

/// A cylinder of `radius` and `height` on the plane through the origin with normal [0.3, 0.4, 1],
/// `segments` sides (0: the default), labelled "s".
Json tilted_cylinder(double radius, double height, int segments) {
  Json circle{{"plane", {{"origin", {0, 0, 0}}, {"normal", {0.3, 0.4, 1}}}}, {"center", {0, 0, 0}}, {"radius", radius}};
  if (segments > 0) circle["segments"] = segments;
  return Json::array({command("zuv.sketch.draw_circle", circle, "c"),
                      command("zuv.solid.extrude", {{"region", ref("c", "region_id")}, {"distance", height}}, "s")});
}

/// The unit box on the ground at the origin, labelled "s".
Json unit_box() {
  return Json::array({command("zuv.sketch.draw_rect",
                              {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 1, 0}}}, "r"),
                      command("zuv.solid.extrude", {{"region", ref("r", "region_id")}, {"distance", 1}}, "s")});
}

/// Builds `commands` in one transaction and saves the document to `model`; the solid is obj_1.
void build(const TempDir& dir, Json commands, const std::string& model) {
  const std::string script = dir.file("build.jsonl");
  write_text(script, std::string(kStart) + request_line(3, "zuv.doc.transact", {{"commands", std::move(commands)}}));
  const CliRun r = run_cli({"run", script, "--out", model});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
}

Json move_by(std::array<double, 3> v) { return command("zuv.entity.move", {{"ids", {"obj_1"}}, {"translation", v}}); }

TEST(FarMovesCli, MovesThatWouldLeaveAnUnsavableSolidAreRefused) {
  // Each solid saves where it stands, and the move answered success, after which every save was
  // refused ("document holds a solid whose saved geometry would not open again") and `dispatch`
  // exited 1 with the file unchanged: a tilted 64-sided cylinder moved to 1e7 m and back, which
  // keeps the rounding its coordinates took out there; the same moved back as a copy; and a
  // 28.5 mm cylinder on a tilted plane moved 50 km, where Newell's planes of its 4 mm wide sides
  // tilt past what the loader accepts. Each move is now refused, named, and nothing changes.
  struct Case {
    const char* name;
    Json build;
    Json move;
    const char* refused;  ///< the solid the refusal names
  };
  Json far_out = tilted_cylinder(0.5, 1, 64);
  far_out.push_back(move_by({1e7, 1e7, 0}));
  Json back_as_copy = move_by({-1e7, -1e7, 0});
  back_as_copy["params"]["copy"] = Json::object();
  const Case cases[] = {
      {"far and back", far_out, move_by({-1e7, -1e7, 0}), "obj_1"},
      {"far and back as a copy", far_out, back_as_copy, "obj_2"},
      {"small cylinder 50 km", tilted_cylinder(0.01425, 0.05, 0), move_by({50000, 0, 0}), "obj_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = dir.file("m.zuv");
    build(dir, c.build, model);
    const std::string saved = read_text(model);
    const CliRun r =
        run_cli({"dispatch", c.move["method"].get<std::string>(), c.move["params"].dump(), "--file", model});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const Json reply = Json::parse(r.out);
    if (!reply.contains("error")) {
      ADD_FAILURE() << "answered success: " << r.out << r.err;
      continue;
    }
    const Json& data = reply["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
    EXPECT_EQ(data["detail"], Json({{"id", c.refused}}));
    EXPECT_EQ(data["explanation"],
              "That would leave a solid whose faces are bent by the rounding of its coordinates past what its file "
              "holds, so it was refused: a solid moved back near the origin keeps the rounding it took far out, and "
              "small faces bend under the rounding of coordinates kilometres out. Undo the move that carried it far "
              "out, or keep it nearer the origin.");
    EXPECT_EQ(data["failed_method"], "zuv.entity.move");
    EXPECT_EQ(read_text(model), saved);
  }
}

TEST(FarMovesCli, MovesWhoseSolidsKeepTheirShapeSaveAndReopen) {
  // What the check lets through: a box carried to 1e7 m and back (its coordinates add exactly), a
  // tilted 64-sided cylinder of 1 m moved 50 km and back, and turned there. Each run saves its
  // document, which opens again with the solid watertight.
  struct Case {
    const char* name;
    Json commands;
  };
  Json box = unit_box();
  box.push_back(move_by({1e7, 1e7, 1e7}));
  box.push_back(move_by({-1e7, -1e7, -1e7}));
  Json cylinder = tilted_cylinder(0.5, 1, 64);
  cylinder.push_back(move_by({50000, 0, 0}));
  cylinder.push_back(command("zuv.entity.rotate",
                             {{"ids", {"obj_1"}}, {"pivot", {50000, 0, 0}}, {"axis", {1, 2, 3}}, {"angle", 0.7}}));
  cylinder.push_back(move_by({-50000, 0, 0}));
  for (const Case& c : {Case{"box", box}, Case{"cylinder", cylinder}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = dir.file("m.zuv");
    build(dir, c.commands, model);
    const CliRun opened = run_cli({"dispatch", "zuv.query.scene", "{}", "--file", model});
    ASSERT_EQ(opened.exit_code, 0) << opened.err << opened.out;
    const Json tree = Json::parse(opened.out)["result"]["tree"];
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0]["watertight"], true);
  }
}

TEST(FarMovesCli, SketchesMovedFarAndBackKeepExtruding) {
  // A 64-sided circle r 0.5 m on a tilted plane or on the ground, moved by 1e7 and back: both
  // moves answered success, and then the extrusion of its region, which worked before, was
  // refused ("malformed_region" or "degenerate_geometry"): the circle kept the rounding its
  // coordinates took out there. The move back is now refused, naming the sketch; out there the
  // circle still extrudes.
  for (const Json& plane : {Json{{"origin", {0, 0, 0}}, {"normal", {0.3, 0.5, 1}}}, Json{{"ground", true}}}) {
    SCOPED_TRACE(plane.dump());
    TempDir dir;
    const std::string model = dir.file("m.zuv");
    build(dir,
          {command("zuv.sketch.draw_circle",
                   {{"plane", plane}, {"center", {0, 0, 0}}, {"radius", 0.5}, {"segments", 64}}),
           command("zuv.entity.move", {{"ids", {"skt_0"}}, {"translation", {1e7, 1e7, 1e7}}})},
          model);
    const std::string saved = read_text(model);
    const CliRun back = run_cli(
        {"dispatch", "zuv.entity.move", R"({"ids":["skt_0"],"translation":[-1e7,-1e7,-1e7]})", "--file", model});
    EXPECT_EQ(back.exit_code, 1);
    const Json data = Json::parse(back.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << back.out;
    EXPECT_EQ(data["detail"], Json({{"id", "skt_0"}}));
    EXPECT_EQ(read_text(model), saved);
    const CliRun extruded =
        run_cli({"dispatch", "zuv.solid.extrude", R"({"region":"rgn_0_100000001","distance":1})", "--file", model});
    EXPECT_EQ(extruded.exit_code, 0) << extruded.out;
  }
}

}  // namespace
}  // namespace zuv::test::far_moves
