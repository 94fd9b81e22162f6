// Follow-me through the real binary: a checked-in transcript sweeping a circle around a
// rectangle's edges, revolves about a drawn circle (poles, spheres, refusals), profiles lying flat
// that are stood up on their path, the solids exported to STL and read back by admesh, and every
// params text and refusal.
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"

namespace zuv::test {
namespace {

using Json = nlohmann::json;

/// What admesh makes of an exported STL: the volume in cubic metres and whether the mesh is one
/// closed, consistently oriented piece (the count of parts is checked separately).
struct MeshCheck {
  double volume = 0.0;
  int parts = 0;
  bool closed = false;
};

MeshCheck check_stl(const std::string& stl) {
  const std::string report = admesh_report(stl);
  MeshCheck c;
  std::smatch m;
  if (std::regex_search(report, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) c.volume = std::stod(m[1]) * 1e-9;
  if (std::regex_search(report, m, std::regex(R"(Number of parts\s*:\s*(\d+))"))) c.parts = std::stoi(m[1]);
  c.closed = report.find("Total disconnected facets        :     0") != std::string::npos &&
             std::regex_search(report, m, std::regex(R"(Backwards edges\s*:\s*0\b)"));
  return c;
}

/// The volume of a profile ring (r, z) revolved about the z axis through `n` stations: every
/// section at height z is a regular n-gon of circumradius r(z), so the volume is the n-gon's
/// area factor times the signed boundary integral of r² dz.
double lathe_volume(const std::vector<std::array<double, 2>>& ring, int n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto [r1, z1] = ring[i];
    const auto [r2, z2] = ring[(i + 1) % ring.size()];
    sum += (z2 - z1) * (r1 * r1 + r1 * r2 + r2 * r2) / 3.0;
  }
  return 0.5 * n * std::sin(2.0 * M_PI / n) * std::abs(sum);
}

/// A profile drawn in the vertical plane y = 0, which holds the z axis of the ground circle that
/// every revolve below runs along (radius 1, 24 segments).
Json upright_plane() { return {{"origin", {0, 0, 0}}, {"normal", {0, 1, 0}}}; }

Json closed_line(std::vector<std::array<double, 2>> rz) {
  Json points = Json::array();
  for (const auto& [r, z] : rz) points.push_back({r, 0.0, z});
  points.push_back(points.front());
  return {{"plane", upright_plane()}, {"points", points}};
}

TEST(FollowMeCli, RevolvesAboutADrawnCircleCloseAtTheirPoles) {
  struct Case {
    const char* name;
    const char* method;
    Json params;
    std::vector<std::array<double, 2>> ring;  // the (r, z) ring the solid revolves; empty: refused
    int faces;
    const char* refusal = "";
  };
  const Case cases[] = {
      // The side on the axis sweeps into nothing; the top and bottom become fans around two poles.
      {"rectangle with a side on the axis",
       "zuv.sketch.draw_rect",
       {{"plane", upright_plane()}, {"corner_a", {0, 0, 0}}, {"corner_b", {1, 0, 2}}},
       {{0, 0}, {1, 0}, {1, 2}, {0, 2}},
       72},
      {"right triangle: a cone",
       "zuv.sketch.draw_line",
       closed_line({{0, 0}, {1, 0}, {0, 2}}),
       {{0, 0}, {1, 0}, {0, 2}},
       48},
      {"triangle touching the axis at one corner",
       "zuv.sketch.draw_line",
       closed_line({{0, 1}, {1, 0}, {1, 2}}),
       {{0, 1}, {1, 0}, {1, 2}},
       72},
      // The circle is cut along the axis; its points at the top and bottom become the poles.
      {"circle centred on the axis: a sphere",
       "zuv.sketch.draw_circle",
       {{"plane", upright_plane()}, {"center", {0, 0, 0}}, {"radius", 1}, {"segments", 24}},
       [] {
         std::vector<std::array<double, 2>> half;
         for (int k = -6; k <= 6; ++k) half.push_back({std::cos(k * M_PI / 12), std::sin(k * M_PI / 12)});
         return half;
       }(),
       288},
      {"rectangle straddling the axis",
       "zuv.sketch.draw_rect",
       {{"plane", upright_plane()}, {"corner_a", {-0.5, 0, 0}}, {"corner_b", {1, 0, 2}}},
       {},
       0,
       "profile_crosses_axis"},
      {"circle crossing the axis off its centre",
       "zuv.sketch.draw_circle",
       {{"plane", upright_plane()}, {"center", {0.2, 0, 0}}, {"radius", 1}, {"segments", 24}},
       {},
       0,
       "profile_crosses_axis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Script s;
    s.add("zuv.sketch.draw_circle",
          {{"plane", {{"ground", true}}}, {"center", {0, 0, 0}}, {"radius", 1}, {"segments", 24}})
        .add(c.method, c.params)
        .add("zuv.solid.follow_me", {{"profile", "rgn_1_100000001"}, {"path", {{"curve", "crv_0_100000001"}}}});
    if (c.ring.empty()) {
      const Ran r = run_script(dir, s);
      EXPECT_EQ(r.run.exit_code, 1);
      ASSERT_EQ(r.replies.size(), 5u) << r.run.out;
      EXPECT_EQ(r.replies[4]["error"]["data"]["refusal"], c.refusal) << r.run.out;
      continue;
    }
    s.add("zuv.query.entity", {{"id", "obj_2"}}).stl(dir.file("lathe.stl"));
    const Ran r = run_script(dir, s);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
    const Json& solid = r.replies[5]["result"];
    EXPECT_EQ(solid["face_count"], c.faces);
    EXPECT_EQ(solid["watertight"], true);
    const MeshCheck mesh = check_stl(dir.file("lathe.stl"));
    EXPECT_TRUE(mesh.closed);
    EXPECT_EQ(mesh.parts, 1);
    const double want = lathe_volume(c.ring, 24);
    EXPECT_NEAR(mesh.volume, want, want * 1e-6);  // admesh sums in single precision
  }
}

TEST(FollowMeCli, AFlatProfileIsStoodUpOnItsPath) {
  // A 0.5 m square lying flat 1 m above the ground, over the point where each path passes nearest
  // its centre. It is turned upright about the line through that point and swept.
  struct Case {
    const char* name;
    std::function<void(Script&)> path;  // draws the path; its ids are fixed below
    Json square;                        // corner_a, corner_b of the square in the plane z = 1
    Json follow_me_path;
    const char* profile;  // the square's region
    const char* solid;    // the object the sweep makes
    int faces;
    double volume;  // of the swept solid alone, in cubic metres
    int parts;      // in the exported document
    std::array<double, 6> bbox;
  };
  const Case cases[] = {
      // Over a circle it stands in the plane of the circle's axis, so the sweep is a revolve: a
      // ring of square section between radii 1.75 and 2.25.
      {"over a circle: a square ring",
       [](Script& s) {
         s.add("zuv.sketch.draw_circle",
               {{"plane", {{"ground", true}}}, {"center", {0, 0, 0}}, {"radius", 2}, {"segments", 24}});
       },
       {{1.75, -0.25, 1}, {2.25, 0.25, 1}},
       {{"curve", "crv_0_100000001"}},
       "rgn_1_100000001",
       "obj_2",
       96,
       lathe_volume({{1.75, 0.75}, {2.25, 0.75}, {2.25, 1.25}, {1.75, 1.25}}, 24),
       1,
       {-2.25, -2.25, 0.75, 2.25, 2.25, 1.25}},
      // Over the middle of a box's front edge it stands across that edge and runs around the top
      // face's outline 0.5 m higher: a frame of 0.25 m² section along 14 m. The edge the square
      // stands on is cut there, so the frame has five segments of four sides each.
      {"over a box's top edge: a frame",
       [](Script& s) {
         s.rect({{"ground", true}}, {0, 0, 0}, {4, 3, 0})
             .add("zuv.solid.extrude", {{"region", "rgn_0_100000001"}, {"distance", 0.5}});
       },
       {{1.75, -0.25, 1}, {2.25, 0.25, 1}},
       {{"face", {{"object", "obj_1"}, {"at", {2, 1.5, 0.5}}}}},
       "rgn_2_100000001",
       "obj_3",
       20,
       0.25 * 14.0,
       2,
       {-0.25, -0.25, 0.75, 4.25, 3.25, 1.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Script s;
    c.path(s);
    s.add("zuv.sketch.draw_rect", {{"plane", {{"origin", {0, 0, 1}}, {"normal", {0, 0, 1}}}},
                                   {"corner_a", c.square[0]},
                                   {"corner_b", c.square[1]}});
    s.add("zuv.solid.follow_me", {{"profile", c.profile}, {"path", c.follow_me_path}})
        .add("zuv.query.entity", {{"id", c.solid}})
        .stl(dir.file("swept.stl"));
    const Ran r = run_script(dir, s);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
    const Json& solid = r.replies[r.replies.size() - 2]["result"];
    EXPECT_EQ(solid["face_count"], c.faces);
    EXPECT_EQ(solid["watertight"], true);
    const std::array<double, 6> box = {solid["bbox"]["min"][0], solid["bbox"]["min"][1], solid["bbox"]["min"][2],
                                       solid["bbox"]["max"][0], solid["bbox"]["max"][1], solid["bbox"]["max"][2]};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], c.bbox[i], 1e-9) << "bbox " << i;
    const MeshCheck mesh = check_stl(dir.file("swept.stl"));
    EXPECT_TRUE(mesh.closed);
    EXPECT_EQ(mesh.parts, c.parts);
    const double others = c.parts == 2 ? 4.0 * 3.0 * 0.5 : 0.0;  // the box the frame runs around
    EXPECT_NEAR(mesh.volume - others, c.volume, (c.volume + others) * 1e-6);
  }
}

TEST(FollowMeCli, CircleAroundARectangleExportsAWatertightRing) {
  TempDir dir;
  std::string script = golden("follow_me_script.jsonl");
  for (std::size_t at; (at = script.find("@DIR@")) != std::string::npos;) script.replace(at, 5, dir.file(""));
  write_text(dir.file("s.jsonl"), script);
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto want = lines_of(golden("follow_me_replies.jsonl"));
  const auto got = lines_of(r.out);
  EXPECT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) EXPECT_EQ(got[i], want[i]) << "reply " << i + 1;

  const std::string report = admesh_report(dir.file("ring.stl"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Backwards edges\s*:\s*(\d+))"))) << report;
  EXPECT_EQ(m[1], "0");
  EXPECT_NE(report.find("Total disconnected facets        :     0"), std::string::npos) << report;
  EXPECT_NE(report.find("Number of parts       :     1"), std::string::npos) << report;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Volume\s*:\s*([0-9.]+))"))) << report;
  // A 32-gon of radius 0.25 m mitred around a 4 x 3 m rectangle (centreline 14 m); the round
  // tube is larger by the faceting loss of the section, in cubic millimetres.
  const double section = 0.5 * 32 * 0.0625 * std::sin(2.0 * M_PI / 32);
  const double tube = M_PI * 0.0625 * 14.0;
  const double volume = std::stod(m[1]) * 1e-9;
  EXPECT_NEAR(volume, section * 14.0, section * 14.0 * 1e-6);  // admesh sums in single precision
  EXPECT_LE(tube - volume, tube * (1.0 - std::cos(M_PI / 32)) * 2.0);
}

TEST(FollowMeCli, ParamsAndRefusals) {
  const std::string setup =
      R"({"jsonrpc":"2.0","id":0,"method":"zuv.meta.hello","params":{"protocol":1}}
{"jsonrpc":"2.0","id":1,"method":"zuv.doc.new","params":{}}
{"jsonrpc":"2.0","id":2,"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[4,3,0]}}
{"jsonrpc":"2.0","id":3,"method":"zuv.solid.extrude","params":{"region":"rgn_0_100000001","distance":0.5}}
{"jsonrpc":"2.0","id":4,"method":"zuv.sketch.draw_circle","params":{"plane":{"origin":[2,0,0.5],"normal":[1,0,0]},"center":[2,0,0.5],"radius":0.25,"segments":32}}
)";
  const std::string top = R"({"object":"obj_1","at":[2,1.5,0.5]})";
  const std::string region = R"("rgn_2_100000001")";
  struct Case {
    const char* name;
    std::string params;
    std::string expected;  // a text of the error reply
  };
  const Case cases[] = {
      {"path as text", R"({"profile":)" + region + R"(,"path":"obj_1"})", "path needs an object"},
      {"face and curve", R"({"profile":)" + region + R"(,"path":{"face":)" + top + R"(,"curve":"crv_2_100000001"}})",
       "path.face takes no sibling keys"},
      {"curve as a number", R"({"profile":)" + region + R"(,"path":{"curve":5}})", "path.curve must be a string"},
      {"curve with a sibling", R"({"profile":)" + region + R"(,"path":{"curve":5,"x":1}})",
       "path.curve takes no sibling keys"},
      {"edges, even with a bad profile", R"({"profile":7,"path":{"edges":[]}})", R"("refusal":"unimplemented")"},
      {"unknown path key", R"({"profile":)" + region + R"(,"path":{"loop":1}})",
       R"(path needs \"edges\", \"face\", or \"curve\")"},
      {"unknown curve", R"({"profile":)" + region + R"(,"path":{"curve":"crv_9_100000001"}})",
       R"("detail":{"id":"crv_9_100000001"})"},
      {"unknown region", R"({"profile":"rgn_9_100000001","path":{"face":)" + top + "}}",
       R"("refusal":"unknown_entity")"},
      {"profile object without face", R"({"profile":{"x":1},"path":{"face":)" + top + "}}",
       R"(profile object needs \"face\")"},
      {"profile face with a sibling", R"({"profile":{"face":)" + top + R"(,"x":1},"path":{"face":)" + top + "}}",
       "profile.face takes no sibling keys"},
      {"profile as a number", R"({"profile":7,"path":{"face":)" + top + "}}",
       R"(profile needs a region id or {\"face\": <locator>})"},
      {"missing path", R"({"profile":)" + region + "}", "missing field `path`"},
      {"short positional array", "[" + region + "]", "expected struct P with 2 elements"},
      {"side face around its own top",
       R"({"profile":{"face":{"object":"obj_1","at":[4,1.5,0.25]}},"path":{"face":)" + top + "}}",
       R"("refusal":"path_too_tight")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir.file("s.jsonl"),
               setup + R"({"jsonrpc":"2.0","id":9,"method":"zuv.solid.follow_me","params":)" + c.params + "}\n");
    const CliRun r = run_cli({"run", dir.file("s.jsonl")});
    EXPECT_EQ(r.exit_code, 1);
    const auto got = lines_of(r.out);
    ASSERT_EQ(got.size(), 6u) << r.out;
    EXPECT_NE(got.back().find(c.expected), std::string::npos) << got.back();
  }
}

}  // namespace
}  // namespace zuv::test
