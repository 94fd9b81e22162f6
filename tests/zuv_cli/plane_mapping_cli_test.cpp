// Face and sketch planes of models within about 1.5 km of the origin, turned about a corner of
// their own, through the real binary: each image is the plane of the mapped triangle of the
// plane's point nearest the origin, bit for bit, however far that point's image lands; booleans
// of such solids answer as that mapping makes them.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_helpers.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::test::plane_mapping {
namespace {

using Json = nlohmann::json;
using kernel::Plane;
using kernel::Point3;
using kernel::Transform;
using kernel::Vec3;

/// A cube of side `size` on the plane z = `corner`[2] with its lowest corner at `corner`,
/// labelled `label`.
Json cube(const std::string& label, std::array<double, 3> corner, double size) {
  const auto [x, y, z] = corner;
  return Json::array(
      {command("zuv.sketch.draw_rect",
               {{"plane", {{"origin", {0, 0, z}}, {"normal", {0, 0, 1}}}},
                {"corner_a", {x, y, z}},
                {"corner_b", {x + size, y + size, z}}},
               label + "_r"),
       command("zuv.solid.extrude", {{"region", ref(label + "_r", "region_id")}, {"distance", size}}, label)});
}

Json turn(const Json& id, std::array<double, 3> pivot, std::array<double, 3> axis, double angle) {
  return command("zuv.entity.rotate", {{"ids", {id}}, {"pivot", pivot}, {"axis", axis}, {"angle", angle}});
}

/// Runs `commands` as one transaction followed by `queries`; answers the replies of the queries.
std::vector<Json> run_queries(const Json& commands, const std::vector<std::pair<std::string, Json>>& queries) {
  TempDir dir;
  std::string script = std::string(kStart) + request_line(3, "zuv.doc.transact", {{"commands", commands}});
  int id = 4;
  for (const auto& [method, params] : queries) script += request_line(id++, method, params);
  write_text(dir.file("s.jsonl"), script);
  const CliRun r = run_cli({"run", dir.file("s.jsonl")});
  EXPECT_EQ(r.exit_code, 0) << r.err << r.out;
  std::vector<Json> out;
  const std::vector<Json> all = replies(r);
  for (std::size_t k = 3; k < all.size(); ++k) out.push_back(all[k]);
  return out;
}

Vec3 vec(const Json& a) { return {a[0].get<double>(), a[1].get<double>(), a[2].get<double>()}; }

/// A plane as the queries show it (its unit normal and its point nearest the origin), for an
/// axis-aligned normal, where the offset reads back exactly.
Plane axis_aligned_plane(const Json& shown) {
  const Vec3 n = vec(shown["normal"]);
  EXPECT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0) << shown.dump();
  return Plane{n, n.dot(vec(shown["point"]))};
}

/// The image of a plane as the three mapped points p0 = d·n, p0 + u, p0 + v, with u = a × n
/// normalised (a the x axis unless |n.x| ≥ 0.9, then the y axis) and v = n × u: the plane through
/// them by Newell's method.
Plane mapped_triangle(const Transform& t, const Plane& plane) {
  const Vec3 n = plane.normal;
  const Point3 p0 = Point3::from_vec(n * plane.d);
  const Vec3 a = std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = *a.cross(n).normalized();
  const Vec3 v = n.cross(u);
  const Point3 pts[3] = {t.apply_point(p0), t.apply_point(p0 + u), t.apply_point(p0 + v)};
  return *Plane::from_polygon(pts);
}

Json shown(const Plane& p) {
  const Vec3 point = p.normal * p.d;
  return Json{{"normal", {p.normal.x, p.normal.y, p.normal.z}}, {"point", {point.x, point.y, point.z}}};
}

TEST(PlaneMappingCli, PlanesNearTheOriginAreTheMappedTriangle) {
  // A unit cube and a unit square sketch at [800, 800, 0], turned 2.8 rad about [0, 1, 1] through
  // that corner: the images of some foot points land past 1.5 km from the origin, where those
  // planes were mapped by another method and differed in the 14th digit.
  const std::array<double, 3> corner{800, 800, 0}, axis{0, 1, 1};
  const double angle = 2.8;
  Json commands = cube("box", corner, 1);
  commands.push_back(command("zuv.sketch.draw_rect",
                             {{"plane", {{"ground", true}}}, {"corner_a", corner}, {"corner_b", {801, 801, 0}}}, "sq"));
  const std::vector<std::pair<std::string, Json>> queries = {{"zuv.query.faces", {{"object", "obj_1"}}},
                                                             {"zuv.query.entity", {{"id", "skt_2"}}}};
  const std::vector<Json> before = run_queries(commands, queries);
  commands.push_back(turn(ref("box", "object_id"), corner, axis, angle));
  commands.push_back(turn(ref("sq", "sketch"), corner, axis, angle));
  const std::vector<Json> after = run_queries(commands, queries);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);

  const Point3 c{corner[0], corner[1], corner[2]};
  const Transform t = Transform::translation(-c.to_vec())
                          .then(*Transform::rotation({axis[0], axis[1], axis[2]}, angle))
                          .then(Transform::translation(c.to_vec()));
  const Json& faces_before = before[0]["result"]["faces"];
  const Json& faces_after = after[0]["result"]["faces"];
  ASSERT_EQ(faces_before.size(), 6u);
  ASSERT_EQ(faces_after.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(faces_after[k]["plane"], shown(mapped_triangle(t, axis_aligned_plane(faces_before[k]["plane"]))))
        << "face " << k;
  EXPECT_EQ(after[1]["result"]["plane"], shown(mapped_triangle(t, axis_aligned_plane(before[1]["result"]["plane"]))));
}

TEST(PlaneMappingCli, BooleansOfTurnedSolidsNearTheOrigin) {
  // A union at 800 m of a cube turned 3 rad about z through its own corner answers the faces that
  // mapped triangles give (the golden faces were made by a build that maps every plane so).
  Json near = cube("a", {800, 800, 0}, 1);
  near.push_back(turn(ref("a", "object_id"), {800, 800, 0}, {0, 0, 1}, 3.0));
  for (const Json& c : cube("b", {799.5, 799.5, 0.25}, 1)) near.push_back(c);
  near.push_back(command("zuv.solid.union", {{"a", ref("a", "object_id")}, {"b", ref("b", "object_id")}}, "u"));
  const std::vector<Json> faces = run_queries(near, {{"zuv.query.faces", {{"object", "obj_4"}}}});
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0]["result"]["faces"], Json::parse(golden("turned_box_union_faces.json")));

  // At 1.4 km a cube turned 2 rad about [1, 2, 3] through its corner has planes that the turn
  // left off their faces by the rounding there, and the union found a contact too close to call
  // (degenerate_contact) where the same cubes at the origin unite. It unites as there, with as
  // many faces and the same extents.
  auto united = [](double at) {
    Json c = cube("a", {at, at, 0}, 2);
    c.push_back(turn(ref("a", "object_id"), {at, at, 0}, {1, 2, 3}, 2.0));
    for (const Json& b : cube("b", {at - 0.5, at - 0.5, 0.5}, 2)) c.push_back(b);
    c.push_back(command("zuv.solid.union", {{"a", ref("a", "object_id")}, {"b", ref("b", "object_id")}}));
    return run_queries(c, {{"zuv.query.faces", {{"object", "obj_4"}}}, {"zuv.query.scene", Json::object()}});
  };
  const std::vector<Json> origin = united(0), farther = united(1400);
  ASSERT_EQ(origin.size(), 2u);
  ASSERT_EQ(farther.size(), 2u);
  EXPECT_EQ(farther[0]["result"]["faces"].size(), origin[0]["result"]["faces"].size());
  const Json& box_origin = origin[1]["result"]["tree"][0]["bbox"];
  const Json& box_farther = farther[1]["result"]["tree"][0]["bbox"];
  for (int k = 0; k < 3; ++k) {
    const double shift = k < 2 ? 1400 : 0;
    EXPECT_NEAR(box_farther["min"][k].get<double>() - shift, box_origin["min"][k].get<double>(), 1e-9);
    EXPECT_NEAR(box_farther["max"][k].get<double>() - shift, box_origin["max"][k].get<double>(), 1e-9);
  }
}

}  // namespace
}  // namespace zuv::test::plane_mapping
