// A site model at map-grid coordinates through the real binary: built near the origin, carried to
// [500000, 5000000, 100] and turned about oblique axes, edited there, saved, opened again and
// exported; edits at that reach answer success only with a document that saves, and a move that
// its coordinates could not hold is refused before it changes anything.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "kernel/geom/math.hpp"
#include "mesh_export/readers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

const Json kSite = {500000, 5000000, 100};

Json box(const std::string& as, std::array<double, 2> lo, std::array<double, 2> hi, double height) {
  return Json::array(
      {command("zuv.sketch.draw_rect",
               {{"plane", {{"ground", true}}}, {"corner_a", {lo[0], lo[1], 0}}, {"corner_b", {hi[0], hi[1], 0}}},
               as + "_r"),
       command("zuv.solid.extrude", {{"region", ref(as + "_r", "region_id")}, {"distance", height}}, as)});
}

/// A hall (10 × 6 × 3), a tower (2 × 2 × 8) and a plate (4 × 2 × 0.2) drilled twice, built near the
/// origin; labels "hall", "tower" (extrusions, key object_id) and "plate" (a subtraction, key
/// result).
Json site_parts() {
  Json c = Json::array();
  for (const Json& part :
       {box("hall", {0, 0}, {10, 6}, 3), box("tower", {20, 0}, {22, 2}, 8), box("slab", {30, 0}, {34, 2}, 0.2)})
    c.insert(c.end(), part.begin(), part.end());
  std::string plate = "slab", key = "object_id";
  for (int k = 0; k < 2; ++k) {
    const std::string n = std::to_string(k);
    c.push_back(command("zuv.sketch.draw_circle",
                        {{"plane", {{"origin", {0, 0, -0.1}}, {"normal", {0, 0, 1}}}},
                         {"center", {31.0 + 2 * k, 1, -0.1}},
                         {"radius", 0.25},
                         {"segments", 32}},
                        "hole" + n));
    c.push_back(
        command("zuv.solid.extrude", {{"region", ref("hole" + n, "region_id")}, {"distance", 0.4}}, "drill" + n));
    const std::string next = k == 1 ? "plate" : "plate" + n;
    c.push_back(command("zuv.solid.subtract", {{"a", ref(plate, key)}, {"b", ref("drill" + n, "object_id")}}, next));
    plate = next;
    key = "result";
  }
  return c;
}

/// The parts carried to the site and each turned about its own oblique axis there.
Json to_site() {
  const Json parts = {ref("hall", "object_id"), ref("tower", "object_id"), ref("plate", "result")};
  Json c = Json::array({command("zuv.entity.move", {{"ids", parts}, {"translation", kSite}})});
  const Json axes[] = {{1, 1, 1}, {1, -2, 3}, {0.2, 0.9, 0.4}};
  const double angles[] = {0.3, 1.1, -0.7};
  for (int k = 0; k < 3; ++k) {
    const Json pivot = {kSite[0].get<double>() + 10 * k, kSite[1].get<double>() + k, kSite[2]};
    c.push_back(
        command("zuv.entity.rotate", {{"ids", {parts[k]}}, {"pivot", pivot}, {"axis", axes[k]}, {"angle", angles[k]}}));
  }
  return c;
}

std::string transaction(const Json& commands) {
  return std::string(kStart) +
         Json{{"jsonrpc", "2.0"},
              {"id", 3},
              {"method", "zuv.doc.transact"},
              {"params", {{"label", "site"}, {"commands", commands}}}}
             .dump() +
         "\n";
}

TEST(FarCoordinatesCli, SiteModelSavesReopensAndExports) {
  TempDir dir;
  Json commands = site_parts();
  for (const Json& c : to_site()) commands.push_back(c);
  // An edit where the parts now stand: the hall's roof raised by 1.5 m.
  commands.push_back(command("zuv.solid.push_pull", {{"face", {{"$face", "hall#top"}}}, {"distance", 1.5}}));
  write_text(dir.file("site.jsonl"), transaction(commands));
  const std::string model = dir.file("site.zuv");
  const CliRun built = run_cli({"run", dir.file("site.jsonl"), "--out", model});
  ASSERT_EQ(built.exit_code, 0) << built.err << built.out;

  const CliRun opened = run_cli({"dispatch", "zuv.query.scene", "{}", "--file", model});
  ASSERT_EQ(opened.exit_code, 0) << opened.err << opened.out;
  const Json tree = Json::parse(opened.out)["result"]["tree"];
  ASSERT_EQ(tree.size(), 3u) << opened.out;
  for (const Json& node : tree) {
    EXPECT_EQ(node["watertight"], true);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(node["bbox"]["min"][axis].get<double>(), kSite[axis].get<double>(), 40.0) << node.dump();
      EXPECT_LT(node["bbox"]["max"][axis].get<double>() - node["bbox"]["min"][axis].get<double>(), 15.0);
    }
  }
  // Saving the opened document gives the same bytes: what opened is what was saved.
  const std::string again = dir.file("again.zuv");
  const CliRun resaved = run_cli({"dispatch", "zuv.doc.save", Json{{"path", again}}.dump(), "--file", model});
  ASSERT_EQ(resaved.exit_code, 0) << resaved.err << resaved.out;
  EXPECT_EQ(read_text(again), read_text(model));

  for (const char* format : {"stl", "glb"}) {
    const std::string out = dir.file(std::string("site.") + format);
    const CliRun e =
        run_cli({"dispatch", "zuv.doc.export", Json{{"format", format}, {"path", out}}.dump(), "--file", model});
    ASSERT_EQ(e.exit_code, 0) << format << ": " << e.err << e.out;
  }
  const std::vector<std::uint8_t> stl = read_bytes(dir.file("site.stl"));
  ASSERT_GE(stl.size(), 84u);
  const std::uint32_t facets = stl[80] | stl[81] << 8 | stl[82] << 16 | static_cast<std::uint32_t>(stl[83]) << 24;
  EXPECT_GT(facets, 12u * 2);
  EXPECT_EQ(stl.size(), 84u + 50u * facets);
  const Json report = mesh_export::testing::validate_glb(read_bytes(dir.file("site.glb")));
  EXPECT_EQ(report.value("errors", -1), 0) << report.dump(1);
}

TEST(FarCoordinatesCli, MagnitudesThatSaveAndReopen) {
  // At each magnitude m, in one run: a unit box moved to [m/10, m, 0] and turned 0.3 rad about
  // [1,1,1] there, a 64-sided cylinder moved to [m, m, 0], and a unit box scaled by m and turned
  // obliquely. Each answered success and then could not be saved from 5e6 m on (1e7 for the
  // scale); each now saves, opens again and exports.
  TempDir dir;
  for (double m : {1e5, 1e6, 5e6, 1e7, 1e8}) {
    SCOPED_TRACE(m);
    Json c = box("box", {0, 0}, {1, 1}, 1);
    c.push_back(command("zuv.sketch.draw_circle",
                        {{"plane", {{"ground", true}}}, {"center", {5, 0, 0}}, {"radius", 1}, {"segments", 64}}, "c"));
    c.push_back(command("zuv.solid.extrude", {{"region", ref("c", "region_id")}, {"distance", 1}}, "cyl"));
    for (const Json& part : box("big", {10, 0}, {11, 1}, 1)) c.push_back(part);
    const Json site = {m / 10, m, 0};
    c.push_back(command("zuv.entity.move", {{"ids", {ref("box", "object_id")}}, {"translation", site}}));
    c.push_back(command("zuv.entity.rotate",
                        {{"ids", {ref("box", "object_id")}}, {"pivot", site}, {"axis", {1, 1, 1}}, {"angle", 0.3}}));
    c.push_back(command("zuv.entity.move", {{"ids", {ref("cyl", "object_id")}}, {"translation", {m, m, 0}}}));
    c.push_back(command("zuv.entity.scale",
                        {{"ids", {ref("big", "object_id")}}, {"anchor", {10, 0, 0}}, {"factors", {m, m, m}}}));
    c.push_back(
        command("zuv.entity.rotate",
                {{"ids", {ref("big", "object_id")}}, {"pivot", {10, 0, 0}}, {"axis", {1, 2, 3}}, {"angle", 0.7}}));
    const std::string model = dir.file("m.zuv");
    write_text(dir.file("m.jsonl"), transaction(c));
    const CliRun built = run_cli({"run", dir.file("m.jsonl"), "--out", model});
    ASSERT_EQ(built.exit_code, 0) << built.err << built.out;
    const CliRun opened = run_cli({"dispatch", "zuv.query.scene", "{}", "--file", model});
    ASSERT_EQ(opened.exit_code, 0) << opened.err << opened.out;
    const Json tree = Json::parse(opened.out)["result"]["tree"];
    ASSERT_EQ(tree.size(), 3u);
    for (const Json& node : tree) EXPECT_EQ(node["watertight"], true) << node.dump();
    const CliRun exported = run_cli(
        {"dispatch", "zuv.doc.export", Json{{"format", "stl"}, {"path", dir.file("m.stl")}}.dump(), "--file", model});
    EXPECT_EQ(exported.exit_code, 0) << exported.err << exported.out;
  }
}

TEST(FarCoordinatesCli, EditsThereAnswerSuccessOnlyWithADocumentThatSaves) {
  // Booleans and slices of two overlapping boxes at the site, turned obliquely: each either
  // answers success and the run's document saves and opens again, or is refused and nothing is
  // written.
  TempDir dir;
  Json parts = box("a", {0, 0}, {2, 2}, 2);
  for (const Json& c : box("b", {1, 1}, {3, 3}, 2.5)) parts.push_back(c);
  const Json ids = {ref("a", "object_id"), ref("b", "object_id")};
  parts.push_back(command("zuv.entity.move", {{"ids", ids}, {"translation", kSite}}));
  parts.push_back(command("zuv.entity.rotate", {{"ids", ids}, {"pivot", kSite}, {"axis", {1, 1, 1}}, {"angle", 0.3}}));
  const Json centre = {{"point", "bbox"}, {"of", ref("a", "object_id")}, {"anchor", "center"}};
  const Json edits[] = {
      command("zuv.solid.union", {{"a", ids[0]}, {"b", ids[1]}}),
      command("zuv.solid.subtract", {{"a", ids[0]}, {"b", ids[1]}}),
      command("zuv.solid.intersect", {{"a", ids[0]}, {"b", ids[1]}}),
      command("zuv.solid.slice", {{"object", ids[0]}, {"plane", {{"origin", centre}, {"normal", {0, 0, 1}}}}}),
      command("zuv.solid.slice", {{"object", ids[0]}, {"plane", {{"origin", centre}, {"normal", {0.3, 0.2, 1}}}}}),
      command("zuv.solid.push_pull", {{"face", {{"$face", "a#side.1"}}}, {"distance", -0.5}}),
  };
  int k = 0;
  for (const Json& edit : edits) {
    SCOPED_TRACE(edit.dump());
    Json commands = parts;
    commands.push_back(edit);
    const std::string script = dir.file("e" + std::to_string(k) + ".jsonl");
    const std::string model = dir.file("e" + std::to_string(k++) + ".zuv");
    write_text(script, transaction(commands));
    const CliRun r = run_cli({"run", script, "--out", model});
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(Json::parse(r.err)["code"], -32000) << r.err;
      EXPECT_FALSE(std::filesystem::exists(model));
      continue;
    }
    const CliRun opened = run_cli({"dispatch", "zuv.query.scene", "{}", "--file", model});
    EXPECT_EQ(opened.exit_code, 0) << opened.err << opened.out;
  }
}

/// A 2 m box turned 0.3 rad about [1,1,1] at `site` and an upright 48-sided cylinder (radius
/// 0.8, from 0.3 m below the box to 0.2 m above it) through one of its sides, then `op` of the
/// two, labelled "op".
Json turned_box_and_cylinder(const std::string& op, const Json& site) {
  Json c = box("a", {0, 0}, {2, 2}, 2);
  c.push_back(command("zuv.sketch.draw_circle",
                      {{"plane", {{"origin", {0, 0, -0.3}}, {"normal", {0, 0, 1}}}},
                       {"center", {2.1, 1.05, -0.3}},
                       {"radius", 0.8},
                       {"segments", 48}},
                      "c"));
  c.push_back(command("zuv.solid.extrude", {{"region", ref("c", "region_id")}, {"distance", 2.5}}, "b"));
  const Json ids = {ref("a", "object_id"), ref("b", "object_id")};
  c.push_back(command("zuv.entity.move", {{"ids", ids}, {"translation", site}}));
  c.push_back(command("zuv.entity.rotate", {{"ids", {ids[0]}}, {"pivot", site}, {"axis", {1, 1, 1}}, {"angle", 0.3}}));
  c.push_back(command("zuv.solid." + op, {{"a", ids[0]}, {"b", ids[1]}}, "op"));
  return c;
}

/// The box and cylinder of `turned_box_and_cylinder`, with a cylinder of radius 0.7 turned 0.4
/// rad about [1,-2,3] through its middle too, then `op` of the two, labelled "op".
Json turned_box_and_turned_cylinder(const std::string& op, const Json& site) {
  Json c = box("a", {0, 0}, {2, 2}, 2);
  c.push_back(command("zuv.sketch.draw_circle",
                      {{"plane", {{"origin", {0, 0, -0.3}}, {"normal", {0, 0, 1}}}},
                       {"center", {2.1, 1.05, -0.3}},
                       {"radius", 0.7},
                       {"segments", 48}},
                      "c"));
  c.push_back(command("zuv.solid.extrude", {{"region", ref("c", "region_id")}, {"distance", 2.5}}, "b"));
  const Json ids = {ref("a", "object_id"), ref("b", "object_id")};
  const double x = site[0].get<double>(), y = site[1].get<double>(), z = site[2].get<double>();
  c.push_back(command("zuv.entity.move", {{"ids", ids}, {"translation", site}}));
  c.push_back(command("zuv.entity.rotate", {{"ids", {ids[0]}}, {"pivot", site}, {"axis", {1, 1, 1}}, {"angle", 0.3}}));
  c.push_back(
      command("zuv.entity.rotate",
              {{"ids", {ids[1]}}, {"pivot", {x + 2.1, y + 1.05, z + 0.95}}, {"axis", {1, -2, 3}}, {"angle", 0.4}}));
  c.push_back(command("zuv.solid." + op, {{"a", ids[0]}, {"b", ids[1]}}, "op"));
  return c;
}

/// Two 64-sided cylinders of radius 28.5 mm and 50 mm tall drawn at `site`, their centres 20 mm
/// apart and the second 10 mm higher, united (labelled "op").
Json overlapping_cylinders(const Json& site) {
  const double x = site[0].get<double>(), y = site[1].get<double>(), z = site[2].get<double>();
  Json c = Json::array();
  for (int k = 0; k < 2; ++k) {
    const std::string n = std::to_string(k);
    const double h = z + 0.01 * k;
    c.push_back(command("zuv.sketch.draw_circle",
                        {{"plane", {{"origin", {x, y, h}}, {"normal", {0, 0, 1}}}},
                         {"center", {x + 0.02 * k, y, h}},
                         {"radius", 0.0285},
                         {"segments", 64}},
                        "c" + n));
    c.push_back(command("zuv.solid.extrude", {{"region", ref("c" + n, "region_id")}, {"distance", 0.05}}, "e" + n));
  }
  c.push_back(command("zuv.solid.union", {{"a", ref("e0", "object_id")}, {"b", ref("e1", "object_id")}}, "op"));
  return c;
}

/// A 3.6 mm circle swept around the top of a triangular prism 0.215 m tall drawn on a tilted
/// plane through `site`, from the middle of its first top edge (labelled "op").
Json swept_prism_edge(const Json& site) {
  using kernel::Point3;
  using kernel::Vec3;
  const Point3 o{site[0].get<double>(), site[1].get<double>(), site[2].get<double>()};
  const Vec3 n = *Vec3{-0.296, 0.688, 0.662}.normalized();
  const Vec3 u = *Vec3{1, 0, 0}.cross(n).normalized();
  const Vec3 v = n.cross(u);
  const double height = 0.215;
  auto at = [&](double x, double y, double z = 0) {
    const Point3 p = o + u * x + v * y + n * z;
    return Json{p.x, p.y, p.z};
  };
  const std::array<std::array<double, 2>, 3> corners{{{0.155, -0.018}, {-0.076, 0.096}, {-0.06, -0.076}}};
  Json ring = Json::array();
  for (const auto& [x, y] : corners) ring.push_back(at(x, y));
  ring.push_back(ring[0]);
  const Point3 a = o + u * corners[0][0] + v * corners[0][1] + n * height;
  const Point3 b = o + u * corners[1][0] + v * corners[1][1] + n * height;
  const Point3 mid = a + (b - a) * 0.5;
  const Vec3 along = b - a;
  return Json::array({command("zuv.sketch.draw_line",
                              {{"plane", {{"origin", site}, {"normal", {n.x, n.y, n.z}}}}, {"points", ring}}, "l"),
                      command("zuv.solid.extrude", {{"region", ref("l", "region_ids/0")}, {"distance", height}}, "e"),
                      command("zuv.sketch.draw_circle",
                              {{"plane", {{"origin", {mid.x, mid.y, mid.z}}, {"normal", {along.x, along.y, along.z}}}},
                               {"center", {mid.x, mid.y, mid.z}},
                               {"radius", 0.0036},
                               {"segments", 24}},
                              "p"),
                      command("zuv.solid.follow_me",
                              {{"profile", ref("p", "region_id")}, {"path", {{"face", {{"$face", "e#top"}}}}}}, "op")});
}

/// The 2 m box turned 0.3 rad about [1,1,1] at `site`, sliced through its centre square to
/// [1,1,1] (labelled "op").
Json sliced_turned_box(const Json& site) {
  Json c = box("a", {0, 0}, {2, 2}, 2);
  const Json id = ref("a", "object_id");
  c.push_back(command("zuv.entity.move", {{"ids", {id}}, {"translation", site}}));
  c.push_back(command("zuv.entity.rotate", {{"ids", {id}}, {"pivot", site}, {"axis", {1, 1, 1}}, {"angle", 0.3}}));
  const Json centre = {{"point", "bbox"}, {"of", id}, {"anchor", "center"}};
  c.push_back(
      command("zuv.solid.slice", {{"object", id}, {"plane", {{"origin", centre}, {"normal", {1, 1, 1}}}}}, "op"));
  return c;
}

/// A ring: a 0.5 m square standing on the ground at `site` + [4, 0, 0], swept around the
/// 48-sided circle of radius 5 about `site` on the ground (labelled "op").
Json ring_around(const Json& site) {
  const double x = site[0].get<double>(), y = site[1].get<double>(), z = site[2].get<double>();
  return Json::array(
      {command("zuv.sketch.draw_circle",
               {{"plane", {{"origin", site}, {"normal", {0, 0, 1}}}}, {"center", site}, {"radius", 5}}, "path"),
       command("zuv.sketch.draw_rect",
               {{"plane", {{"origin", site}, {"normal", {0, 1, 0}}}},
                {"corner_a", {x + 4, y, z}},
                {"corner_b", {x + 4.5, y, z + 0.5}}},
               "square"),
       command("zuv.solid.follow_me",
               {{"profile", ref("square", "region_id")}, {"path", {{"curve", ref("path", "curve_id")}}}}, "op")});
}

/// A circle of radius 1 centred on the origin of its plane through `site` square to [1,2,3],
/// extruded by 1 (labelled "op").
Json slanted_circle(const Json& site) {
  return Json::array(
      {command("zuv.sketch.draw_circle",
               {{"plane", {{"origin", site}, {"normal", {1, 2, 3}}}}, {"center", site}, {"radius", 1}}, "c"),
       command("zuv.solid.extrude", {{"region", ref("c", "region_id")}, {"distance", 1}}, "op")});
}

/// The reply with every bounding box replaced by its extent (rounded to the micrometre), so that
/// what was built at the site compares with what was built near the origin.
Json with_extents(Json reply) {
  std::vector<Json*> stack{&reply};
  while (!stack.empty()) {
    Json& j = *stack.back();
    stack.pop_back();
    if (j.is_object() && j.contains("bbox") && j["bbox"].is_object()) {
      Json extent = Json::array();
      for (int k = 0; k < 3; ++k)
        extent.push_back(std::round((j["bbox"]["max"][k].get<double>() - j["bbox"]["min"][k].get<double>()) * 1e6) /
                         1e6);
      j["bbox"] = extent;
    }
    if (j.is_structured())
      for (Json& child : j) stack.push_back(&child);
  }
  return reply;
}

/// An edit built at a site and near the origin (`commands` of the site) and the entities to
/// describe after it, as references: "op#/result" or, for a group, "q0#/members/1/id" (the first
/// query is labelled q0, the next q1, ...).
struct SiteEdit {
  const char* name;
  Json (*commands)(const Json& site);
  std::vector<std::string> results;
  Json site;
};

/// Built at its site, the edit answers as it does near the origin, with solids of the same faces
/// and extents, and its model opens again, saves the same bytes and exports.
void expect_as_near_the_origin(const SiteEdit& e) {
  SCOPED_TRACE(e.name);
  TempDir dir;
  auto build = [&](const Json& site, const std::string& model = "") {
    Json commands = e.commands(site);
    for (std::size_t k = 0; k < e.results.size(); ++k)
      commands.push_back(command("zuv.query.entity", {{"id", {{"$ref", e.results[k]}}}}, "q" + std::to_string(k)));
    write_text(dir.file("build.jsonl"), transaction(commands));
    if (model.empty()) return run_cli({"run", dir.file("build.jsonl")});
    return run_cli({"run", dir.file("build.jsonl"), "--out", model});
  };
  const CliRun near = build({0, 0, 0});
  ASSERT_EQ(near.exit_code, 0) << near.err;
  const std::string model = dir.file("far.zuv");
  const CliRun far = build(e.site, model);
  ASSERT_EQ(far.exit_code, 0) << far.err;
  EXPECT_EQ(with_extents(Json::parse(lines_of(far.out).back())), with_extents(Json::parse(lines_of(near.out).back())));

  // Opened again, it saves the same bytes (what opened is what was saved) and exports.
  const std::string again = dir.file("again.zuv");
  Script reopen;
  reopen.add("zuv.doc.open", {{"path", model}}).save(again).stl(dir.file("far.stl"));
  const Ran reopened = run_script(dir, reopen);
  ASSERT_EQ(reopened.run.exit_code, 0) << reopened.run.err << reopened.run.out;
  EXPECT_EQ(read_text(again), read_text(model));
}

TEST(FarCoordinatesCli, BooleansThereWorkAsNearTheOrigin) {
  // Each was refused degenerate_contact at the map-grid site (the cylinder upright, the box
  // turned there).
  const SiteEdit edits[] = {
      {"union", [](const Json& s) { return turned_box_and_cylinder("union", s); }, {"op#/result"}, kSite},
      // A group: the cut box and a corner of it that the cylinder's base cut off.
      {"subtract",
       [](const Json& s) { return turned_box_and_cylinder("subtract", s); },
       {"op#/result", "q0#/members/0/id", "q0#/members/1/id"},
       kSite},
      {"intersect", [](const Json& s) { return turned_box_and_cylinder("intersect", s); }, {"op#/result"}, kSite},
  };
  for (const SiteEdit& e : edits) expect_as_near_the_origin(e);
}

TEST(FarCoordinatesCli, BooleansAndSweepsWithin70KmWorkAsNearTheOrigin) {
  // Each boolean was refused degenerate_contact (the subtraction at 45 km answered success with a
  // document that did not save): planes worked out from coordinates hundreds of metres out, or
  // turned there, leave their faces by the rounding, and slivers cut from such faces lean past
  // their checks.
  const SiteEdit edits[] = {
      {"cylinders at 300 m", overlapping_cylinders, {"op#/result"}, {300, 300, 0}},
      {"cylinders at 1 km", overlapping_cylinders, {"op#/result"}, {1000, 1000, 0}},
      {"union at 1 km",
       [](const Json& s) { return turned_box_and_turned_cylinder("union", s); },
       {"op#/result"},
       {1000, 1000, 0}},
      {"intersect at 40 km",
       [](const Json& s) { return turned_box_and_turned_cylinder("intersect", s); },
       {"op#/result"},
       {40000, 40000, 0}},
      {"subtract at 45 km",
       [](const Json& s) { return turned_box_and_turned_cylinder("subtract", s); },
       {"op#/result"},
       {45000, 45000, 0}},
      // The sweep was refused sweep_degenerate (its walls' planes worked out 60 km out).
      {"sweep at 60 km", swept_prism_edge, {"op#/object_id"}, {60000, 0, 0}},
  };
  for (const SiteEdit& e : edits) expect_as_near_the_origin(e);
}

/// Faces as `zuv.query.faces` shows them, reduced to their rings: what a save keeps of them.
Json rings_of(const Json& faces) {
  Json out = Json::array();
  for (const Json& f : faces) out.push_back({f["outer"], f["holes"]});
  return out;
}

TEST(FarCoordinatesCli, ABooleanWithOneOperandFarAwayCutsTheNearOneAsAtTheOrigin) {
  // A boolean ran in one frame around both operands: centred millions of metres out, it rounded
  // the near solid there and back. The subtraction of a disjoint box gives the first box, bit for
  // bit (it was refused at 3e7 m and moved the box by up to 2.8e-11 m at 1.4e6 m), and the
  // intersection with a box stretched along x to 1.4e12 m gives the near box as it stands (it
  // was refused).
  struct Case {
    const char* name;
    double size;     // of the near box "a", from [0.1, 0.1, 0] ...
    bool turned;     // ... turned 0.3 rad about [1,1,1] through the origin
    Json far_move;   // the unit box "b" at the origin moved by this ...
    Json far_scale;  // ... or scaled about the origin by these factors
    const char* op;
  };
  const Case cases[] = {
      {"subtract at 3e7 m", 1, true, {3e7, 0, 0}, nullptr, "subtract"},
      {"subtract at 1.4e6 m", 4, true, {1.4e6, 0, 0}, nullptr, "subtract"},
      {"intersect to 1.4e12 m", 0.4, false, nullptr, {1.4e12, 1, 1}, "intersect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json commands = box("a", {0.1, 0.1}, {0.1 + c.size, 0.1 + c.size}, c.size);
    const Json a = ref("a", "object_id"), b = ref("b", "object_id");
    if (c.turned)
      commands.push_back(
          command("zuv.entity.rotate", {{"ids", {a}}, {"pivot", {0, 0, 0}}, {"axis", {1, 1, 1}}, {"angle", 0.3}}));
    for (const Json& part : box("b", {0, 0}, {1, 1}, 1)) commands.push_back(part);
    if (!c.far_move.is_null())
      commands.push_back(command("zuv.entity.move", {{"ids", {b}}, {"translation", c.far_move}}));
    if (!c.far_scale.is_null())
      commands.push_back(command("zuv.entity.scale", {{"ids", {b}}, {"anchor", {0, 0, 0}}, {"factors", c.far_scale}}));
    commands.push_back(command("zuv.query.faces", {{"object", a}}, "before"));
    commands.push_back(command(std::string("zuv.solid.") + c.op, {{"a", a}, {"b", b}}, "op"));
    commands.push_back(command("zuv.query.faces", {{"object", ref("op", "result")}}));
    TempDir dir;
    write_text(dir.file("s.jsonl"), transaction(commands));
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    const Json results = Json::parse(lines_of(r.out).back())["result"]["results"];
    const Json& before = results[results.size() - 3]["faces"];
    const Json& after = results.back()["faces"];
    EXPECT_EQ(rings_of(after), rings_of(before));
  }
}

TEST(FarCoordinatesCli, SlicesSweepsAndCirclesThereWorkAsNearTheOrigin) {
  // Each was refused for a false reason: the slices' pieces "too thin" (degenerate), the ring
  // profile_not_perpendicular, the circle point_off_plane.
  const SiteEdit edits[] = {
      {"slice at 1e6", sliced_turned_box, {"op#/positive", "op#/negative"}, {1e6, 1e6, 0}},
      {"slice at 5e6", sliced_turned_box, {"op#/positive", "op#/negative"}, {5e6, 5e6, 0}},
      {"ring", ring_around, {"op#/object_id"}, {5e6, 5e6, 0}},
      {"circle", slanted_circle, {"op#/object_id"}, {1e7, 1e7, 0}},
  };
  for (const SiteEdit& e : edits) expect_as_near_the_origin(e);
}

TEST(FarCoordinatesCli, EditsPastWhatTheirPrecisionHoldsSaySo) {
  // At 1e12 m coordinates round by about 1.4 cm, too coarse for a 2 m box and cylinder or a
  // ring of 0.5 m: the edits are refused under their usual codes, with explanations that name
  // the distance from the origin, and nothing is written.
  struct Case {
    const char* name;
    Json commands;
    const char* code;
  };
  const Json far = {1e12, 1e12, 0};
  const Case cases[] = {
      {"union", turned_box_and_cylinder("union", far), "degenerate_contact"},
      {"slice", sliced_turned_box(far), "degenerate"},
      {"ring", ring_around(far), "sweep_degenerate"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir.file("far.jsonl"), transaction(c.commands));
    const CliRun r = run_cli({"run", dir.file("far.jsonl"), "--out", dir.file("far.zuv")});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const Json data = Json::parse(r.err)["data"];
    EXPECT_EQ(data["refusal"], c.code) << r.err;
    EXPECT_NE(data["explanation"].get<std::string>().find("too far from the origin"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("far.zuv")));
  }
}

TEST(FarCoordinatesCli, MovesPastWhatCoordinatesHoldAreRefused) {
  // At 1e17 m a double steps by 16 m: a unit box would collapse, so the move and the copy are
  // refused, named, and the file is left as it was.
  TempDir dir;
  const std::string model = dir.file("box.zuv");
  write_text(dir.file("make.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);
  const std::string saved = read_text(model);
  for (const char* params : {R"({"ids":["obj_1"],"translation":[1e17,0,0]})",
                             R"({"ids":["obj_1"],"translation":[1e17,0,0],"copy":{"count":2}})"}) {
    SCOPED_TRACE(params);
    const CliRun r = run_cli({"dispatch", "zuv.entity.move", params, "--file", model});
    EXPECT_EQ(r.exit_code, 1);
    const Json data = Json::parse(r.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
    EXPECT_EQ(data["detail"].size(), 1u);
    EXPECT_TRUE(data["detail"]["id"].is_string());
    EXPECT_EQ(data["failed_method"], "zuv.entity.move");
    EXPECT_EQ(read_text(model), saved);
  }
  // Map-grid coordinates are well within reach.
  const CliRun near = run_cli(
      {"dispatch", "zuv.entity.move", R"({"ids":["obj_1"],"translation":[500000,5000000,100]})", "--file", model});
  EXPECT_EQ(near.exit_code, 0) << near.out;
}

TEST(FarCoordinatesCli, InstancesCarriedPastTheReachAreRefused) {
  // An instance of a unit box moved or placed far out once only composed its pose: moved by
  // 1.7e308 twice its box read null and every save was refused "non-finite number"; moved by
  // 1e76 or placed at 1e40 its STL held infinities and a line drawing drew nothing; at
  // (1e16, 1e16, 0) its STL held no facet. Whatever carries an instance's geometry past the reach
  // of any edit (a move, a copy, a turn, a scale, a placement) is now refused, naming the reach,
  // and the file is left as it was; within the reach it still moves and saves.
  TempDir dir;
  const std::string model = dir.file("box.zuv");
  write_text(dir.file("make.jsonl"),
             std::string(kStart) + kBox + request_line(4, "zuv.component.create", {{"members", {"obj_1"}}}));
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);
  const std::string saved = read_text(model);
  const Json twice = command("zuv.entity.move", {{"ids", {"ins_3"}}, {"translation", {1.7e308, 0, 0}}});
  const std::pair<const char*, Json> cases[] = {
      {"zuv.doc.transact", {{"commands", {twice, twice}}}},
      {"zuv.entity.move", {{"ids", {"ins_3"}}, {"translation", {1e76, 0, 0}}}},
      {"zuv.entity.move", {{"ids", {"ins_3"}}, {"translation", {1e16, 1e16, 0}}}},
      {"zuv.entity.move", {{"ids", {"ins_3"}}, {"translation", {4e14, 0, 0}}, {"copy", {{"count", 3}}}}},
      {"zuv.entity.rotate", {{"ids", {"ins_3"}}, {"pivot", {1e15, 0, 0}}, {"axis", {0, 0, 1}}, {"angle", 3}}},
      {"zuv.entity.scale", {{"ids", {"ins_3"}}, {"anchor", {0, 0, 0}}, {"factors", {2e15, 1, 1}}}},
      {"zuv.component.place", {{"component", "cmp_2"}, {"pose", {{"translation", {1e40, 0, 0}}}}}},
  };
  for (const auto& [method, params] : cases) {
    SCOPED_TRACE(params.dump());
    const CliRun r = run_cli({"dispatch", method, params.dump(), "--file", model});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const Json data = Json::parse(r.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
    EXPECT_EQ(data["detail"]["max_coordinate"], 1e15);
    EXPECT_EQ(read_text(model), saved);
  }
  const CliRun near = run_cli({"dispatch", "zuv.entity.move",
                               R"({"ids":["ins_3"],"translation":[1e14,0,0],"copy":{"count":3}})", "--file", model});
  EXPECT_EQ(near.exit_code, 0) << near.out;
}

TEST(FarCoordinatesCli, ImportsPastTheReachAreRefused) {
  // A text STL of one cube 1e76 m on a side imported with success and saved, and from then on
  // every export was refused. The import is refused as the edits that build such a solid are,
  // and the file is left as it was; the same cube 1e70 m on a side still comes in.
  TempDir dir;
  const std::string model = dir.file("m.zuv");
  write_text(dir.file("make.jsonl"), std::string(kStart) + kBox);
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);
  const std::string saved = read_text(model);
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  for (const double side : {1e76, 1e70}) {
    SCOPED_TRACE(side);
    const double corners[8][3] = {{0, 0, 0},    {side, 0, 0},    {side, side, 0},    {0, side, 0},
                                  {0, 0, side}, {side, 0, side}, {side, side, side}, {0, side, side}};
    std::string stl = "solid cube\n";
    for (const auto& f : faces) {
      stl += " facet normal 0 0 0\n  outer loop\n";
      for (int v : f)
        stl += "   vertex " + Json(corners[v][0]).dump() + " " + Json(corners[v][1]).dump() + " " +
               Json(corners[v][2]).dump() + "\n";
      stl += "  endloop\n endfacet\n";
    }
    write_text(dir.file("cube.stl"), stl + "endsolid cube\n");
    const CliRun r = run_cli(
        {"dispatch", "zuv.doc.import", Json{{"path", dir.file("cube.stl")}, {"units", "m"}}.dump(), "--file", model});
    if (side == 1e70) {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const Json data = Json::parse(r.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
    EXPECT_EQ(data["detail"], (Json{{"max_coordinate", 1e75}}));
    EXPECT_EQ(read_text(model), saved);
  }
}

TEST(FarCoordinatesCli, SpansPastWhatADoubleHoldsAreRefused) {
  // Finite numbers whose differences are not: drawings with a segment from about -1.7e308 to
  // 1.7e308 (a line, a rectangle, a pentagon and an arc's closing chord of radius 1.7e308), and a
  // sketch moved by 1.7e308 twice; and a 1 m sketch moved by 1e300, where its edges collapse
  // (that move once stopped the program). Each once answered success and left numbers
  // that no file stores; each is refused, named, and the file is left as it was.
  TempDir dir;
  const std::string model = dir.file("sketch.zuv");
  write_text(dir.file("make.jsonl"),
             std::string(kStart) +
                 R"({"jsonrpc":"2.0","id":3,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},)"
                 R"("corner_a":[0,0,0],"corner_b":[1,1,0]}})"
                 "\n");
  ASSERT_EQ(run_cli({"run", dir.file("make.jsonl"), "--out", model}).exit_code, 0);
  const std::string saved = read_text(model);
  const Json move = command("zuv.entity.move", {{"ids", {"skt_0"}}, {"translation", {1.7e308, 0, 0}}});
  const std::pair<const char*, Json> cases[] = {
      {"zuv.sketch.draw_line", {{"plane", {{"ground", true}}}, {"points", {{-1.7e308, 0, 0}, {1.7e308, 0, 0}}}}},
      {"zuv.sketch.draw_rect",
       {{"plane", {{"ground", true}}}, {"corner_a", {-1.7e308, -1.7e308, 0}}, {"corner_b", {1.7e308, 1.7e308, 0}}}},
      {"zuv.sketch.draw_polygon",
       {{"plane", {{"ground", true}}}, {"center", {0, 0, 0}}, {"radius", 1.7e308}, {"sides", 5}}},
      {"zuv.sketch.draw_arc",
       {{"plane", {{"ground", true}}},
        {"center", {0, 0, 0}},
        {"radius", 1.7e308},
        {"start_angle", 0},
        {"end_angle", 3},
        {"close", "segment"}}},
      {"zuv.doc.transact", {{"commands", {move, move}}}},
      {"zuv.entity.move", {{"ids", {"skt_0"}}, {"translation", {1e300, 0, 0}}}},
  };
  for (const auto& [method, params] : cases) {
    SCOPED_TRACE(method);
    const CliRun r = run_cli({"dispatch", method, params.dump(), "--file", model});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const Json data = Json::parse(r.out)["error"]["data"];
    EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << r.out;
    EXPECT_EQ(read_text(model), saved);
  }
  // A long drawing within what a double holds still draws and saves.
  const CliRun long_line =
      run_cli({"dispatch", "zuv.sketch.draw_line", R"({"plane":{"ground":true},"points":[[0,0,0],[1e160,1e160,0]]})",
               "--file", model});
  EXPECT_EQ(long_line.exit_code, 0) << long_line.out;
}

TEST(FarCoordinatesCli, EditsThatBuildASolidPastTheReachAreRefused) {
  // Past 1e75 m no export, snapshot, line drawing or print can take a solid. A rectangle extruded
  // by 1e76, a box's top pulled by 1e76, a rectangle offset by 1e76 and the ring around it
  // extruded, and a rectangle drawn 1e76 wide and extruded by 1: each answered success and saved,
  // and then every output was refused. The edit is refused, naming the reach, and nothing is
  // saved; at 1e75 each still builds and exports (as 3MF: an STL's floats of millimetres stop
  // near 3.4e35 m).
  TempDir dir;
  const Json rect = command("zuv.sketch.draw_rect",
                            {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 1, 0}}}, "r");
  struct Case {
    const char* name;
    Json (*commands)(const Json& rect, double reach);
    std::size_t failed_index;
    const char* failed_method;
  };
  const Case cases[] = {
      {"extrude",
       [](const Json& r, double reach) {
         return Json::array(
             {r, command("zuv.solid.extrude", {{"region", ref("r", "region_id")}, {"distance", reach}})});
       },
       1, "zuv.solid.extrude"},
      {"push/pull",
       [](const Json& r, double reach) {
         return Json::array({r, command("zuv.solid.extrude", {{"region", ref("r", "region_id")}, {"distance", 1}}, "b"),
                             command("zuv.solid.push_pull", {{"face", {{"$face", "b#top"}}}, {"distance", reach}})});
       },
       2, "zuv.solid.push_pull"},
      {"offset, then extrude",
       [](const Json& r, double reach) {
         return Json::array(
             {r, command("zuv.sketch.offset", {{"region", ref("r", "region_id")}, {"distance", reach}}, "o"),
              command("zuv.solid.extrude", {{"region", ref("o", "region_id")}, {"distance", 1}})});
       },
       2, "zuv.solid.extrude"},
      {"drawn wide, extruded by 1",
       [](const Json&, double reach) {
         return Json::array(
             {command("zuv.sketch.draw_rect",
                      {{"plane", {{"ground", true}}}, {"corner_a", {0, 0, 0}}, {"corner_b", {reach, reach, 0}}}, "w"),
              command("zuv.solid.extrude", {{"region", ref("w", "region_id")}, {"distance", 1}})});
       },
       1, "zuv.solid.extrude"},
  };
  for (const Case& c : cases) {
    for (const double reach : {1e76, 1e75}) {
      SCOPED_TRACE(std::string(c.name) + (reach == 1e75 ? " at 1e75" : " at 1e76"));
      const std::string model = dir.file("m.zuv");
      std::filesystem::remove(model);
      write_text(dir.file("m.jsonl"), transaction(c.commands(rect, reach)) +
                                          request_line(4, "zuv.doc.export", {{"format", "3mf"}}) +
                                          request_line(5, "zuv.view.snapshot", {{"width", 16}, {"height", 16}}));
      const CliRun r = run_cli({"run", dir.file("m.jsonl"), "--out", model});
      const std::vector<std::string> lines = lines_of(r.out);
      if (reach == 1e75) {
        EXPECT_EQ(r.exit_code, 0) << r.err << r.out.substr(0, 600);
        EXPECT_EQ(lines.size(), 5u);
        EXPECT_TRUE(std::filesystem::exists(model));
        continue;
      }
      EXPECT_EQ(r.exit_code, 1);
      ASSERT_EQ(lines.size(), 3u) << r.out.substr(0, 600);
      const Json data = Json::parse(lines.back())["error"]["data"];
      EXPECT_EQ(data["refusal"], "coordinates_out_of_reach") << data;
      EXPECT_EQ(data["failed_index"], c.failed_index);
      EXPECT_EQ(data["failed_method"], c.failed_method);
      EXPECT_EQ(data["detail"], (Json{{"max_coordinate", 1e75}}));
      EXPECT_FALSE(std::filesystem::exists(model));
    }
  }
}

}  // namespace
}  // namespace zuv::test
