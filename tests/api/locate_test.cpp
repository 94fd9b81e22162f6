// Locators over a small document built in the test: an extruded box, a sketch with lines and curves, guides.
#include <gtest/gtest.h>

#include "api/api_helpers.hpp"
#include "api/ids.hpp"
#include "api/locate.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "support/json_text.hpp"

namespace zuv::api {
namespace {

using kernel::Point3;
using kernel::Vec3;
using namespace locate;

using fixtures::J;

// Fixture for turning JSON locators into faces, edges, points and planes of a small document with
// known coordinates. The constructor builds a box by extrusion, a sketch with two lines and two
// curve records, two guides and a group around the box, and keeps their public ids for use in
// locator text. The helpers parse that text and call the resolvers with a context over the
// fixture's document, host and face tokens. The tests then compare geometry on success, or the
// full error sentence on failure.
struct LocateTest : ::testing::Test {
  kernel::Document doc;
  testing::StubHost host;
  commands::FaceTokens tokens;
  kernel::ObjectId box;
  kernel::SketchId lines;
  kernel::SketchCurveId circle, polygon;
  std::string box_id, lines_id, point_guide_id, line_guide_id, group_id, circle_id, polygon_id;

  LocateTest() {
    // The box [0,2] × [0,1] × [0,1], extruded from a rectangle on the ground.
    kernel::Sketch base = kernel::Sketch::on_plane(kernel::Plane{{0, 0, 1}, 0});
    const Point3 r[4] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    // The index wraps at i = 3, joining the last corner to the first. Without that side the
    // outline stays open and there is no region to extrude.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(base.add_segment(r[i], r[(i + 1) % 4]).has_value());
    const kernel::SketchId s = doc.insert_sketch_record(std::move(base));
    // The closed rectangle is the sketch's one region, so the first entry is the right one.
    const kernel::SketchRegionId region = (*doc.sketch(s)->regions.begin()).first;
    auto ex = kernel::extrude_region(doc, s, region, 1.0);
    EXPECT_TRUE(ex.has_value());
    box = ex->first;
    box_id = *IdResolver::public_of(doc, box);

    // A sketch on z = 0 with an L of two lines, a circle record and a polygon record.
    kernel::Sketch sk = kernel::Sketch::on_plane(kernel::Plane{{0, 0, 1}, 0});
    EXPECT_TRUE(sk.add_segment({5, 0, 0}, {6, 0, 0}).has_value());
    EXPECT_TRUE(sk.add_segment({6, 0, 0}, {6, 1, 0}).has_value());
    // Both curves are records with a centre and a radius; no segments are drawn for them.
    circle = *sk.begin_curve_with_kind({10, 0, 0}, 2.0, kernel::CurveKind::Circle);
    polygon = *sk.begin_curve_with_kind({20, 0, 0}, 1.0, kernel::CurveKind::Polygon);
    // Clears the curve that was begun last, so the sketch is stored with none in progress.
    sk.current_curve.reset();
    lines = doc.insert_sketch_record(std::move(sk));
    lines_id = *IdResolver::public_of(doc, lines);
    // Curve ids contain the sketch's stable id, which exists only after the insert.
    const std::uint64_t lines_sid = *doc.sid_of(lines);
    circle_id = curve_id(lines_sid, circle);
    polygon_id = curve_id(lines_sid, polygon);

    point_guide_id =
        *IdResolver::public_of(doc, doc.insert_guide_record(kernel::GuideRecord{kernel::GuidePoint{{1, 2, 3}}, false}));
    line_guide_id = *IdResolver::public_of(
        doc, doc.insert_guide_record(kernel::GuideRecord{kernel::GuideLine{{0, 0, 0}, {1, 0, 0}}, false}));
    kernel::GroupRecord g;
    g.members = {kernel::NodeId{box}};
    const kernel::GroupId group = doc.insert_group_record(std::move(g));
    // Membership is kept on both sides, in the group's member list and as the node's parent, so
    // the two must be set together.
    doc.set_node_parent(kernel::NodeId{box}, group);
    group_id = *IdResolver::public_of(doc, group);
  }

  // Made afresh for each helper call. A test can fill the fixture's tokens first and the next
  // lookup sees them.
  commands::Ctx ctx() { return commands::Ctx(doc, host, std::nullopt, tokens); }
  std::expected<FaceRef, CmdError> face(const std::string& locator) {
    auto c = ctx();
    return resolve_face(c, J(locator));
  }
  std::expected<Point3, CmdError> point(const std::string& locator) {
    auto c = ctx();
    return resolve_point(c, J(locator));
  }
  std::expected<EdgeTarget, CmdError> edge(const std::string& locator) {
    auto c = ctx();
    return resolve_edge_locator(c, J(locator));
  }
  // Takes the remaining fields as raw JSON without braces: "at":[1,0.5,1] becomes an object with
  // the box's id first.
  std::string obj(const std::string& rest) { return R"({"object":")" + box_id + "\"," + rest + "}"; }
  // Needs a reference to a live face, since neither lookup is checked.
  kernel::Vec3 normal_of(const FaceRef& f) { return doc.object(f.first)->faces.get(f.second)->plane.normal; }
};

// Refusals come out as "code: explanation" and other errors as the bare message, so one string
// comparison also tells the two kinds apart.
std::string error_text(const CmdError& e) {
  return e.is_refused() ? e.refusal.refusal + ": " + e.refusal.explanation : e.message;
}

TEST_F(LocateTest, TopFaceByPointAndByRay) {
  // Four ways to reach the top face: a point on it, a ray from above, a ray that starts on it and
  // leaves at once, and a point beside a malformed ray. The third shows that a hit at distance 0
  // counts, the fourth that "at" wins and "ray" isn't even read.
  for (const std::string& loc :
       {obj(R"("at":[1,0.5,1])"), obj(R"("ray":{"origin":[1,0.5,5],"dir":[0,0,-1]})"),
        obj(R"("ray":{"origin":[1,0.5,1],"dir":[0,0,1]})"), obj(R"("at":[1,0.5,1],"ray":"ignored","extra":1)")}) {
    auto f = face(loc);
    ASSERT_TRUE(f) << loc << " " << error_text(f.error());
    EXPECT_EQ(f->first, box);
    EXPECT_EQ(normal_of(*f), (Vec3{0, 0, 1})) << loc;
  }
  // A ray from below through the middle meets the bottom face first.
  auto bottom = face(obj(R"("ray":{"origin":[1,0.5,-3],"dir":[0,0,0.5]})"));
  // The ray needn't have unit length: with steps of 0.5 from z = -3 it meets z = 0 at 6 and z = 1
  // at 8, so the bottom is first.
  ASSERT_TRUE(bottom);
  EXPECT_EQ(normal_of(*bottom), (Vec3{0, 0, -1}));
}

TEST_F(LocateTest, FaceMissesAndRefusals) {
  const std::string miss =
      "locator_missed: The locator matched no face. Check the point or ray against the object's geometry.";
  struct Case {
    std::string locator;
    std::string error;
  };
  // Being 0.000002 above the top is already a miss, as is a point in the top's plane but outside
  // its outline. "$face" is looked at before "object", so the token error appears even though the
  // object is a number. Malformed locators give a plain message, whereas well-formed ones that
  // find nothing give a refusal with a code.
  const Case cases[] = {
      {obj(R"("at":[1,0.5,1.000002])"), miss},
      {obj(R"("at":[5,0.5,1])"), miss},
      {obj(R"("ray":{"origin":[1,0.5,5],"dir":[0,0,1]})"), miss},
      {R"({"object":")" + lines_id + R"(","at":[1,0.5,1]})",
       "unknown_entity: '" + lines_id + "' does not name a live entity of the required kind in this document."},
      {R"({"object":"obj_ffff","at":[0,0,0]})",
       "unknown_entity: 'obj_ffff' does not name a live entity of the required kind in this document."},
      {R"({"$face":"ext#top","object":5})",
       "face_token_unknown: No face token 'ext#top' was minted earlier in this transaction."},
      {"[1,2,3]", "expected a face locator object"},
      {R"({"$face":5})", "$face must be a string"},
      {R"({"$face":"top"})", "$face must be 'label#key'"},
      {R"({"at":[0,0,0]})", "face locator needs \"object\""},
      {R"({"object":7})", "face locator needs \"object\""},
      {obj(R"("x":1)"), "face locator needs \"at\", \"ray\", or \"$face\""},
      {obj(R"("at":[1,2])"), "expected a point as [x, y, z]"},
      {obj(R"("at":[1,"2",3])"), "point components must be finite numbers"},
      {obj(R"("at":[1,null,3])"), "point components must be finite numbers"},
      {obj(R"("ray":[1])"), "ray needs origin"},
      {obj(R"("ray":{"dir":[0,0,1]})"), "ray needs origin"},
      {obj(R"("ray":{"origin":[0,0,1]})"), "ray needs dir"},
      {obj(R"("ray":{"origin":[0,0,1],"dir":[0,0,0]})"), "direction must be non-zero"},
  };
  for (const Case& c : cases) {
    auto f = face(c.locator);
    ASSERT_FALSE(f) << c.locator;
    EXPECT_EQ(error_text(f.error()), c.error) << c.locator;
  }
  EXPECT_EQ(face(R"({"$face":"ext#top"})").error().refusal.detail, (Json{{"token", "ext#top"}}));
}

TEST_F(LocateTest, FaceTokensAndStaleness) {
  const auto top = *face(obj(R"("at":[1,0.5,1])"));
  // The text ext#top is split at the # into the outer key, ext, and the inner key, top.
  tokens["ext"]["top"] = top;
  EXPECT_EQ(face(R"({"$face":"ext#top","object":"ignored"})"), top);
  // The token is known but its face id isn't in the box, which gives a different refusal from a
  // token that was never minted.
  tokens["ext"]["gone"] = {top.first, kernel::FaceId{999, 1}};
  auto stale = face(R"({"$face":"ext#gone"})");
  ASSERT_FALSE(stale);
  EXPECT_EQ(error_text(stale.error()),
            "face_token_stale: Face token 'ext#gone' no longer names a live face — a later command in this transaction "
            "reshaped it.");
}

TEST_F(LocateTest, SolidAndSketchEdges) {
  auto mid = edge(obj(R"("at":[1,0,1])"));
  ASSERT_TRUE(mid) << error_text(mid.error());
  // The edge runs from x = 0 to x = 2, but the order of its ends isn't fixed, hence min and max.
  const auto [a, b] = endpoints(*mid);
  EXPECT_EQ(std::min(a.x, b.x), 0.0);
  EXPECT_EQ(std::max(a.x, b.x), 2.0);
  EXPECT_EQ(a.y, 0.0);
  EXPECT_EQ(a.z, 1.0);
  // Three edges of the box meet at this corner at distance 0. The locator is refused instead of
  // picking one of them.
  EXPECT_EQ(
      error_text(edge(obj(R"("at":[0,0,0])")).error()),
      "ambiguous_locator: The locator matched more than one edge equally well. Give a point clearly inside one of "
      "them.");
  EXPECT_EQ(error_text(edge(obj(R"("at":[1,0.00001,1])")).error()),
            "locator_missed: The locator matched no edge. Check the point or ray against the object's geometry.");

  // An unfinished prefix: each use adds the remaining fields and the closing brace.
  const std::string sk = R"({"sketch":")" + lines_id + "\",";
  auto by_at = edge(sk + R"("at":[5.5,0,0]})");
  ASSERT_TRUE(by_at);
  // The two ends match in either order, so this finds the line drawn from (5,0,0) to (6,0,0).
  auto reversed = edge(sk + R"("from":[6,0,0],"to":[5,0,0]})");
  ASSERT_TRUE(reversed);
  const auto& t = std::get<SketchEdgeTarget>(*by_at);
  EXPECT_EQ(t.edge, std::get<SketchEdgeTarget>(*reversed).edge);
  // The target keeps the line's own start point.
  EXPECT_EQ(t.a, (Point3{5, 0, 0}));
  // By its public id, written and read back.
  auto by_id = edge(Json(edge_id(*doc.sid_of(lines), t.edge)).dump());
  ASSERT_TRUE(by_id);
  EXPECT_EQ(std::get<SketchEdgeTarget>(*by_id).edge, t.edge);
  // Both lines of the L share this corner, so neither is preferred.
  EXPECT_EQ(
      error_text(edge(sk + R"("at":[6,0,0]})").error()),
      "ambiguous_locator: The locator matched more than one sketch edge equally well. Give a point clearly inside "
      "one of them.");
  // Both points are ends of lines, but no single line joins them.
  EXPECT_EQ(
      error_text(edge(sk + R"("from":[5,0,0],"to":[6,1,0]})").error()),
      "locator_missed: The locator matched no sketch edge. Check the point or ray against the object's geometry.");

  struct Case {
    std::string locator;
    std::string error;
  };
  // "from" and "to" work for sketch edges only; an edge of a solid needs "at".
  const Case cases[] = {
      {"5", "expected an edge locator object"},
      {R"("edg_ffff_1")",
       "unknown_entity: 'edg_ffff_1' does not name a live entity of the required kind in this document."},
      {R"({"sketch":1})", "sketch edge locator needs \"sketch\""},
      {sk + R"("from":[5,0,0]})", "sketch edge locator needs \"at\", or \"from\" and \"to\""},
      {R"({"at":[0,0,0]})", "edge locator needs \"object\""},
      {obj(R"("from":[0,0,0])"), "edge locator needs \"at\""},
  };
  for (const Case& c : cases) {
    auto e = edge(c.locator);
    ASSERT_FALSE(e) << c.locator;
    EXPECT_EQ(error_text(e.error()), c.error) << c.locator;
  }
}

TEST_F(LocateTest, DerivedPoints) {
  struct Case {
    std::string locator;
    Point3 expected;
  };
  // The given point only selects the edge: picking at x = 0.5 still gives the middle of the whole
  // edge, x = 1. For the quadrant, the height of "toward" is dropped, which leaves the y
  // direction, and radius 2 from (10,0,0) gives (10,2,0). A box point defaults to the centre, also
  // when the anchor isn't a string. A group takes the box of its members, and a guide point's box
  // is the point itself.
  const Case cases[] = {
      {"[1, 2, 3]", {1, 2, 3}},
      {"[1.0, 2.0, 3.0]", {1, 2, 3}},
      {R"({"point":"centroid","of":)" + obj(R"("at":[1,0.5,1])") + "}", {1, 0.5, 1}},
      {R"({"point":"midpoint","of":{"edge":)" + obj(R"("at":[0.5,0,1])") + "}}", {1, 0, 1}},
      {R"({"point":"endpoint","of":{"edge":)" + obj(R"("at":[0.5,0,1])") + R"(},"nearest":[1.9,0,1]})", {2, 0, 1}},
      {R"({"point":"center","of":")" + circle_id + "\"}", {10, 0, 0}},
      {R"({"point":"center","of":")" + polygon_id + "\"}", {20, 0, 0}},
      {R"({"point":"quadrant","of":")" + circle_id + R"(","toward":[10,5,7]})", {10, 2, 0}},
      {R"({"point":"position","of":")" + point_guide_id + "\"}", {1, 2, 3}},
      {R"({"point":"bbox","of":")" + box_id + "\"}", {1, 0.5, 0.5}},
      {R"({"point":"bbox","of":")" + group_id + R"(","anchor":5})", {1, 0.5, 0.5}},
      {R"({"point":"bbox","of":")" + box_id + R"(","anchor":"max"})", {2, 1, 1}},
      {R"({"point":"bbox","of":")" + point_guide_id + R"(","anchor":"min"})", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    auto p = point(c.locator);
    ASSERT_TRUE(p) << c.locator << " " << error_text(p.error());
    EXPECT_NEAR(p->x, c.expected.x, 1e-12) << c.locator;
    EXPECT_NEAR(p->y, c.expected.y, 1e-12) << c.locator;
    EXPECT_NEAR(p->z, c.expected.z, 1e-12) << c.locator;
  }
  // A tie between the two ends gives the first end.
  const auto mid_edge = edge(obj(R"("at":[0.5,0,1])"));
  // Read from the edge itself, so the check holds whichever end is stored first.
  const auto first_end = endpoints(*mid_edge).first;
  EXPECT_EQ(point(R"({"point":"endpoint","of":{"edge":)" + obj(R"("at":[0.5,0,1])") + R"(},"nearest":[1,0,1]})"),
            first_end);
}

TEST_F(LocateTest, DerivedPointErrors) {
  const std::string no_box =
      "no_such_point: That entity has no bounding box — a guide line is infinite (an origin and a direction), so a box "
      "anchor on it would be meaningless.";
  struct Case {
    std::string locator;
    std::string error;
  };
  // Kinds are case-sensitive, so "Center" is unknown. A "toward" of [10,0,4] lies straight above
  // the circle's centre and leaves no direction once its height is dropped. The polygon has a
  // centre but no quadrants. An anchor that is an unknown string is an error, unlike one that
  // isn't a string.
  const Case cases[] = {
      {"[1, 2]", "expected a point as [x, y, z]"},
      {"[1, 2, 3, 4]", "expected a point as [x, y, z]"},
      {"[1, \"2\", 3]", "point components must be finite numbers"},
      {"\"obj_1\"", "expected [x,y,z] or a derived-point object"},
      {R"({"of":1})", "derived point needs a \"point\" kind"},
      {R"({"point":"Center","of":1})", "unknown derived point kind 'Center'"},
      {R"({"point":"center"})", "center needs \"of\""},
      {R"({"point":"centroid"})", "centroid needs \"of\" (a face locator)"},
      {R"({"point":"midpoint","of":{"x":1}})", "midpoint needs of.edge"},
      {R"({"point":"endpoint","of":"e"})", "endpoint needs of.edge"},
      {R"({"point":"endpoint","of":{"edge":)" + obj(R"("at":[0.5,0,1])") + "}}",
       "endpoint needs \"nearest\" to pick one of the two"},
      {R"({"point":"quadrant","of":5})", "quadrant needs \"of\" (a curve id)"},
      {R"({"point":"quadrant","of":")" + circle_id + "\"}", "quadrant needs \"toward\""},
      {R"({"point":"quadrant","of":")" + circle_id + R"(","toward":[10,0,4]})", "\"toward\" coincides with the center"},
      {R"({"point":"quadrant","of":")" + polygon_id + R"(","toward":[30,0,0]})",
       "no_such_point: That curve has no analytic circle behind it, so it has no quadrant points."},
      {R"({"point":"quadrant","of":"crv_ffff_0","toward":[0,0,0]})",
       "unknown_entity: 'crv_ffff_0' does not name a live entity of the required kind in this document."},
      {R"({"point":"position"})", "position needs \"of\" (a guide id)"},
      {R"({"point":"position","of":")" + box_id + "\"}", "position works on guide points"},
      {R"({"point":"position","of":")" + line_guide_id + "\"}",
       "no_such_point: That guide is an infinite line, not a point; it has no single position."},
      {R"({"point":"bbox","of":1})", "bbox needs \"of\" (an entity id)"},
      {R"({"point":"bbox","of":")" + line_guide_id + "\"}", no_box},
      {R"({"point":"bbox","of":")" + box_id + R"(","anchor":"top"})", "unknown bbox anchor 'top' (center | min | max)"},
      {R"({"point":"center","of":)" + obj(R"("at":[1,0.5,1])") + "}",
       "no_such_point: That face is not a stamped curved wall; it has no analytic center."},
      {R"({"point":"center","of":"crv_1_5"})",
       "unknown_entity: 'crv_1_5' does not name a live entity of the required kind in this document."},
  };
  for (const Case& c : cases) {
    auto p = point(c.locator);
    ASSERT_FALSE(p) << c.locator;
    EXPECT_EQ(error_text(p.error()), c.error) << c.locator;
  }
}

TEST_F(LocateTest, PlaneSpecs) {
  auto c = ctx();
  // "ground" set to true wins over an origin and normal given beside it.
  auto ground = resolve_plane(c, J(R"({"ground":true,"origin":[0,0,5],"normal":[1,0,0]})"));
  ASSERT_TRUE(ground);
  EXPECT_EQ(std::get<kernel::Plane>(*ground), (kernel::Plane{{0, 0, 1}, 0}));
  // A false "ground" is passed over. The normal is scaled to length 1 before the offset is taken,
  // so a normal of 2 at z = 1 gives offset 1, not 2.
  auto raised = resolve_plane(c, J(R"({"ground":false,"origin":[0,0,1],"normal":[0,0,2],"x_axis":[1,0,0]})"));
  ASSERT_TRUE(raised);
  EXPECT_EQ(std::get<kernel::Plane>(*raised), (kernel::Plane{{0, 0, 1}, 1}));
  // A sketch or face spec yields a handle, not a plane, so callers must handle all three kinds of
  // result.
  auto sk = resolve_plane(c, J(R"({"sketch":")" + lines_id + "\"}"));
  ASSERT_TRUE(sk);
  EXPECT_EQ(std::get<kernel::SketchId>(*sk), lines);
  auto fc = resolve_plane(c, J(R"({"face":)" + obj(R"("at":[1,0.5,1])") + "}"));
  ASSERT_TRUE(fc);
  EXPECT_EQ(std::get<FaceRef>(*fc).first, box);

  struct Case {
    std::string spec;
    std::string error;
  };
  // Values of the wrong type, such as a number for "sketch" or text for "ground", count as absent
  // and end in the general message. An error from the face locator inside a spec comes through
  // unchanged.
  const Case cases[] = {
      {"[]", "expected a plane spec object"},
      {R"({"origin":[0,0,0],"normal":[0,0,0]})", "direction must be non-zero"},
      {R"({"sketch":")" + box_id + "\"}",
       "unknown_entity: '" + box_id + "' does not name a live entity of the required kind in this document."},
      {R"({"sketch":5,"ground":"yes"})", "plane spec needs ground / origin+normal / face / sketch"},
      {R"({"origin":[0,0,0]})", "plane spec needs ground / origin+normal / face / sketch"},
      {R"({"face":{"$face":"x"}})", "$face must be 'label#key'"},
  };
  for (const Case& cs : cases) {
    auto r = resolve_plane(c, J(cs.spec));
    ASSERT_FALSE(r) << cs.spec;
    EXPECT_EQ(error_text(r.error()), cs.error) << cs.spec;
  }
}

TEST_F(LocateTest, BoxesIgnoreNaNAndMissingGeometry) {
  Aabb3 b = Aabb3::of_point({0, 0, 0});
  // Each axis is handled on its own: the NaN leaves x alone, while 2 raises the top of y and -1
  // lowers the bottom of z.
  b.add(Point3{std::nan(""), 2, -1});
  EXPECT_EQ(b.lo, (Point3{0, 0, -1}));
  EXPECT_EQ(b.hi, (Point3{0, 2, 0}));
  EXPECT_EQ(aabb_json(std::nullopt), Json(nullptr));
  EXPECT_EQ(aabb_json(b).dump(), R"({"max":[0.0,2.0,0.0],"min":[0.0,0.0,-1.0]})");
  EXPECT_FALSE(entity_bbox(doc, kernel::EntityRef{kernel::MaterialId{}}).has_value());
  EXPECT_FALSE(entity_bbox(doc, kernel::EntityRef{kernel::TagPath{"x"}}).has_value());
  // A group without members has no box at all, not an empty one at the origin.
  const auto empty_group = doc.insert_group_record(kernel::GroupRecord{});
  EXPECT_FALSE(entity_bbox(doc, kernel::EntityRef{empty_group}).has_value());
  const auto sb = entity_bbox(doc, kernel::EntityRef{lines});
  ASSERT_TRUE(sb);
  // The lines reach x = 6. The curve records at x = 10 and x = 20 have no segments and don't widen
  // the box.
  EXPECT_EQ(sb->hi, (Point3{6, 1, 0}));
}

TEST_F(LocateTest, InstancesCarryTheirPoses) {
  kernel::ComponentDef def;
  def.members = {kernel::NodeId{box}};
  const auto cid = doc.insert_component_record(std::move(def));
  kernel::InstanceRecord inst;
  inst.def = cid;
  inst.pose = kernel::Transform::translation({10, 0, 0});
  const auto iid = doc.insert_instance_record(std::move(inst));
  // The definition's box spans x from 0 to 2, and the pose moves it by 10, to 10 and 12.
  const auto ib = instance_bbox(doc, iid);
  ASSERT_TRUE(ib);
  EXPECT_EQ(ib->lo, (Point3{10, 0, 0}));
  EXPECT_EQ(ib->hi, (Point3{12, 1, 1}));
  // The definition itself is measured without any pose, so its box stays at the original place.
  const auto cb = entity_bbox(doc, kernel::EntityRef{cid});
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->hi, (Point3{2, 1, 1}));
}

TEST_F(LocateTest, MalformedLocatorThroughTheConnectionIsInvalidParams) {
  // A small handler stands in for the real one, so the test covers the way from a locator error to
  // the reply line without depending on other commands.
  commands::HandlerTable table;
  table.add("zuv.query.measure", [](commands::Ctx& c, const Json& p) -> CmdResult {
    auto pt = resolve_point(c, p.at("a"));
    // The resolver's error is handed on untouched. The connection then writes the plain message as
    // code -32602, without a data field.
    if (!pt) return std::unexpected(pt.error());
    return Json{{"a", {pt->x, pt->y, pt->z}}};
  });
  Connection conn("t");
  conn.use_handlers(table);
  testing::send(conn, doc, host, testing::env(1, "zuv.meta.hello", R"({"protocol":1})"));
  testing::send(conn, doc, host, testing::env(2, "zuv.doc.attach"));
  EXPECT_EQ(testing::send(conn, doc, host, testing::env(3, "zuv.query.measure", R"({"a":[1,2]})")),
            R"({"error":{"code":-32602,"message":"expected a point as [x, y, z]"},"id":3,"jsonrpc":"2.0"})");
  // The connection still answers after the error. Whole numbers come back as 1.0, because the
  // point holds doubles.
  EXPECT_EQ(testing::send(conn, doc, host, testing::env(4, "zuv.query.measure", R"({"a":[1,2,3]})")),
            R"({"id":4,"jsonrpc":"2.0","result":{"a":[1.0,2.0,3.0]}})");
}

}  // namespace
}  // namespace zuv::api
