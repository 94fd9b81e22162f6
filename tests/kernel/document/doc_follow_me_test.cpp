// Document follow-me: path resolution from sketch edges and face loops, region sweeps committed
// like extrusions, face sweeps beside or combined with their own object, undo and redo.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/split_solids.hpp"
#include "support/solids.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_valid;
using fixtures::make_box;

using fixtures::volume;

// Gives the innermost name, so a refusal wrapped from another error type is reported by its own
// variant and not by the document kind around it.
std::string code(const DocumentError& e) { return std::string(refusal_name(e)); }

// A sketch on z = 0 holding a 16-gon of radius 2 drawn as one circle curve; answers its edges.
std::pair<SketchId, std::vector<SketchEdgeId>> circle_sketch(Document& doc) {
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  Sketch& sk = *doc.sketch_mut(s);
  // The curve is begun before the ring is drawn so that the 16 segments are attributed to it, and
  // current_curve is reset afterwards so that later segments would not join it. EXPECT is used
  // because ASSERT returns without a value and cannot appear in a function that returns one.
  auto curve = sk.begin_curve_with_kind({0, 0, 0}, 2.0, CurveKind::Circle);
  EXPECT_TRUE(curve.has_value());
  doctest::draw_ring(sk, doctest::ngon(16, 2.0));
  sk.current_curve.reset();
  return {s, sk.curve_edges(*curve)};
}

// A sketch on the plane y = 0 holding one square region x in [1.8, 2.2], z in [-0.2, 0.2].
SketchId ring_profile_sketch(Document& doc) {
  // The square has side 0.4 and area 0.16 and is centred on (2, 0, 0), at the radius of the circle
  // path. Its plane contains the z axis, so it stands upright across the path.
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(Plane{{0, -1, 0}, 0}));
  Sketch& sk = *doc.sketch_mut(s);
  doctest::draw_ring(sk, {{1.8, 0, -0.2}, {2.2, 0, -0.2}, {2.2, 0, 0.2}, {1.8, 0, 0.2}});
  return s;
}

// Sweeps the upright square around the 16-gon, then checks the solid, the curved surface claims,
// which sketch is used up, and undo and redo.
TEST(DocFollowMe, RegionAroundACircleCurveMakesARing) {
  Document doc;
  const auto [path_sketch, edges] = circle_sketch(doc);
  const SketchId profile_sketch = ring_profile_sketch(doc);
  const SketchRegionId region = doctest::only_region(doc, profile_sketch);
  auto made = follow_me(doc, profile_sketch, region, SketchEdgesPath{path_sketch, edges});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  expect_valid(doc);
  const Object& ring = *doc.object(made->first);
  EXPECT_TRUE(ring.validate().has_value());
  // Each of the 4 profile sides sweeps one face per path segment: 4 * 16 = 64.
  EXPECT_EQ(ring.faces.size(), 64u);
  // The profile lies in the mitre plane at a corner of the 16-gon, so the volume is less than area
  // times perimeter. Check it as a ring between 16-gons of radius 2.2 and 1.8 with height 0.4: 8 *
  // (4.84 - 3.24) * sin(22.5 deg) * 0.4 = 5.12 * sin(22.5 deg), about 1.959, which equals the
  // expression here.
  EXPECT_NEAR(volume(ring), 0.16 * 16 * 2 * std::sin(2 * std::numbers::pi / 16), 1e-9);
  std::size_t claimed = 0;
  // Only the inner and outer walls follow the circle, 2 * 16 = 32 faces. The top and bottom strips
  // are flat and claim no surface.
  for (auto [k, f] : ring.faces) claimed += f.surface() ? 1 : 0;
  EXPECT_EQ(claimed, 32u);  // the circle attribution came through the path
  // Only the profile's sketch is consumed by the sweep; the path is merely read and stays
  // available.
  EXPECT_TRUE(doc.stores().consumed_sketches.contains(profile_sketch));
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(path_sketch));

  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // Undo keeps the record and marks it deleted, so made->first remains a valid key and redo brings
  // back the same id.
  EXPECT_TRUE(doc.stores().objects.at(made->first).deleted);
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(profile_sketch));
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_FALSE(doc.stores().objects.at(made->first).deleted);
  expect_valid(doc);
}

TEST(DocFollowMe, SketchEdgePathResolution) {
  Document doc;
  const SketchId s = doc.insert_sketch_record(Sketch::on_plane(doctest::kXY));
  Sketch& sk = *doc.sketch_mut(s);
  // A chain a-b-c, a spur b-d (makes a T with a-b and b-c) and a separate segment e-f.
  for (auto [p, q] : {std::pair{doctest::P(0, 0), doctest::P(1, 0)},
                      {doctest::P(1, 0), doctest::P(2, 0)},
                      {doctest::P(1, 0), doctest::P(1, 1)},
                      {doctest::P(5, 5), doctest::P(6, 5)}}) {
    ASSERT_TRUE(sk.add_segment(p, q).has_value());
  }
  // Looks edges up by their end points, so it may only be called for segments already drawn: the
  // result is dereferenced unchecked.
  const auto edge = [&](Point3 p, Point3 q) { return *doc.sketch(s)->edge_at_positions(p, q); };
  const SketchEdgeId ab = edge(doctest::P(0, 0), doctest::P(1, 0));
  const SketchEdgeId bc = edge(doctest::P(1, 0), doctest::P(2, 0));
  const SketchEdgeId bd = edge(doctest::P(1, 0), doctest::P(1, 1));
  const SketchEdgeId ef = edge(doctest::P(5, 5), doctest::P(6, 5));
  struct Case {
    const char* name;
    std::vector<SketchEdgeId> edges;
    const char* error;  // empty: resolves to a, b, c
  };
  // The T fails because three edges meet at b, and the two chains fail because ab and ef share no
  // vertex. The stale edge has the index of a real one but the next version, so matching the index
  // alone must not be enough.
  const Case cases[] = {
      {"chain", {ab, bc}, ""},
      {"chain given backwards", {bc, ab}, ""},
      {"duplicates count once", {ab, bc, ab}, ""},
      {"empty", {}, "EmptyPath"},
      {"T", {ab, bc, bd}, "PathBranches"},
      {"two chains", {ab, ef}, "PathDisconnected"},
      {"stale edge", {ab, SketchEdgeId{ab.index, ab.version + 1}}, "UnknownPathEdge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_follow_me_path(doc, SketchEdgesPath{s, c.edges});
    if (*c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(code(r.error()), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->closed);
    const std::vector<Point3> want{doctest::P(0, 0), doctest::P(1, 0), doctest::P(2, 0)};
    const std::vector<Point3> got = r->points;
    // The chain starts at its lower-id end, whichever way the request lists it.
    EXPECT_TRUE(got == want || got == std::vector<Point3>(want.rbegin(), want.rend()));
    // There is one entry per path segment, even though these segments are straight. In the
    // duplicates case this also shows that the repeated ab was dropped.
    EXPECT_EQ(r->circles.size(), 2u);
  }
  // The loop above accepts either direction, so this is what proves that the order of the request
  // has no influence on the resulting points.
  const auto first = resolve_follow_me_path(doc, SketchEdgesPath{s, {ab, bc}});
  const auto second = resolve_follow_me_path(doc, SketchEdgesPath{s, {bc, ab}});
  EXPECT_EQ(first->points, second->points);
  auto unknown = resolve_follow_me_path(doc, SketchEdgesPath{SketchId{9, 1}, {ab}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), DocErrorKind::UnknownSketch);
}

TEST(DocFollowMe, FaceLoopPaths) {
  Document doc;
  const ObjectId box = doc.insert_object_record(make_box({0, 0, 0}, {1, 1, 1}));
  const FaceId face = doc.object(box)->faces.key_list().front();
  auto r = resolve_follow_me_path(doc, ObjectFaceLoopPath{box, face});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->closed);
  // A closed path lists each corner once; the first point is not repeated at the end, or a square
  // face would give 5.
  EXPECT_EQ(r->points.size(), 4u);
  EXPECT_TRUE(r->circles.empty());
  auto stale = resolve_follow_me_path(doc, ObjectFaceLoopPath{box, FaceId{face.index, face.version + 1}});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind(), DocErrorKind::UnknownFace);

  // An object inside a definition, seen through a mirrored and a plain instance.
  const ComponentId def = doc.insert_component_record(ComponentDef{});
  const ObjectId member = doc.insert_object_record(make_box({0, 0, 0}, {1, 1, 1}), DefPlacement{def, std::nullopt});
  // Membership is recorded on both sides: the object's placement names the definition, and the
  // definition lists the object.
  DocumentEdit::of(doc).components.at_mut(def).members.emplace_back(member);
  const InstanceId mirrored =
      doc.insert_instance_record(InstanceRecord{{}, {}, def, Transform::diagonal(-1, 1, 1), {}, {}, false});
  const InstanceId moved =
      doc.insert_instance_record(InstanceRecord{{}, {}, def, Transform::translation({5, 0, 0}), {}, {}, false});
  const FaceId mface = doc.object(member)->faces.key_list().front();
  // diagonal(-1, 1, 1) has a negative determinant, so it turns the loop inside out. The path is
  // refused with a transform error.
  auto refl = resolve_follow_me_path(doc, InstanceFaceLoopPath{mirrored, member, mface});
  ASSERT_FALSE(refl.has_value());
  EXPECT_EQ(refl.error().kind(), DocErrorKind::Transform);
  auto seen = resolve_follow_me_path(doc, InstanceFaceLoopPath{moved, member, mface});
  ASSERT_TRUE(seen.has_value());
  // The member spans x from 0 to 1 in its own definition and 5 to 6 through this instance, so the
  // bound holds only if the pose was applied to the points.
  for (const Point3& p : seen->points) EXPECT_GE(p.x, 5.0);
  // The box and its face do exist, but the box is no member of the instance's definition, so the
  // lookup must be limited to members.
  auto world_as_member = resolve_follow_me_path(doc, InstanceFaceLoopPath{moved, box, face});
  ASSERT_FALSE(world_as_member.has_value());
  EXPECT_EQ(world_as_member.error().kind(), DocErrorKind::UnknownObject);
}

// Returns the first face whose unit normal lies within about 2.6 degrees of n. Where several faces
// share a direction, the caller has to tell them apart by plane offset as well. With no match it
// records a failure and returns a default id, and the test runs on.
FaceId face_with_normal(const Object& o, Vec3 n) {
  for (auto [k, f] : o.faces)
    if (f.plane.normal.dot(n) > 0.999) return k;
  ADD_FAILURE() << "no such face";
  return {};
}

TEST(DocFollowMe, FaceAlongAnotherObjectAddsASweep) {
  Document doc;
  // Profile: the +x face of a small box at the start of the big box's top loop (z = 1).
  const ObjectId block = doc.insert_object_record(make_box({0, 0, 0}, {4, 4, 1}));
  // The +x face is a 0.2 by 0.2 square, area 0.04, centred at y = -1.1. That is 1.1 outside the
  // loop edge at y = 0, so the centreline side is 4 + 2 * 1.1 = 6.2 and the expected volume 0.992.
  const ObjectId small = doc.insert_object_record(make_box({1, -1.2, 1}, {1.2, -1, 1.2}));
  const FaceId top = face_with_normal(*doc.object(block), {0, 0, 1});
  const FaceId end = face_with_normal(*doc.object(small), {1, 0, 0});
  auto made = follow_me_face(doc, small, end, ObjectFaceLoopPath{block, top});
  ASSERT_TRUE(made.has_value()) << made.error().debug();
  expect_valid(doc);
  // The path belongs to another object, so the sweep becomes an object of its own; the profile's
  // object is left alone and not reported as changed.
  EXPECT_EQ(made->second.objects, std::vector<ObjectId>{made->first});
  EXPECT_FALSE(doc.stores().objects.at(small).deleted);
  const Object& frame = *doc.object(made->first);
  EXPECT_TRUE(frame.validate().has_value());
  // A mitred square frame 1.1 outside the 4 x 4 loop: centreline side 6.2.
  EXPECT_NEAR(volume(frame), 0.04 * 4 * 6.2, 1e-9);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_TRUE(doc.stores().objects.at(made->first).deleted);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_FALSE(doc.stores().objects.at(made->first).deleted);
}

TEST(DocFollowMe, FaceAlongItsOwnObjectCombinesWithIt) {
  Document doc;
  // The two boxes do not touch, so the union is one object made of two separate pieces, with
  // volume 16 + 0.008.
  auto both = boolean::execute(boolean::kUnion, make_box({0, 0, 0}, {4, 4, 1}), make_box({1, -1.2, 1}, {1.2, -1, 1.2}),
                               Transform::identity());
  ASSERT_TRUE(both.has_value());
  const ObjectId obj = doc.insert_object_record(std::move(*both));
  const FaceId top = face_with_normal(*doc.object(obj), {0, 0, 1});
  FaceId end{};
  // Both pieces have a +x face, at x = 4 and x = 1.2, so the normal alone is ambiguous and the
  // plane offset picks the little block's.
  for (auto [k, f] : doc.object(obj)->faces)
    if (f.plane.normal.x > 0.999 && std::fabs(f.plane.d - 1.2) < 1e-9) end = k;
  ASSERT_FALSE(end.is_null());
  auto made = follow_me_face(doc, obj, end, ObjectFaceLoopPath{obj, top});
  ASSERT_TRUE(made.has_value()) << made.error().debug();
  expect_valid(doc);
  // Profile and path lie on the same object, so the result replaces it: the change names the old
  // object first, then the new one.
  EXPECT_EQ(made->second.objects, (std::vector<ObjectId>{obj, made->first}));
  EXPECT_TRUE(doc.stores().objects.at(obj).deleted);
  const Object& result = *doc.object(made->first);
  EXPECT_TRUE(result.validate().has_value());
  // The frame runs through the little block, so the sweep is cut away and takes it along.
  EXPECT_NEAR(volume(result), 16.0, 1e-9);

  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_FALSE(doc.stores().objects.at(obj).deleted);
  EXPECT_TRUE(doc.stores().objects.at(made->first).deleted);
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_TRUE(doc.stores().objects.at(obj).deleted);
  expect_valid(doc);

  // Inside a group the same edit is refused and nothing changes.
  Document grouped;
  // After the redo obj is marked deleted, but its record still holds the solid from before the
  // edit. Copying that solid lets the face ids end and top be used again here.
  const ObjectId g_obj = grouped.insert_object_record(*doc.stores().objects.at(obj).object);
  const GroupId g = grouped.insert_group_record(GroupRecord{{}, std::nullopt, {}, std::nullopt, std::nullopt, false});
  // The parent link and the group's member list are set together so that the group and its node
  // agree.
  grouped.set_node_parent(NodeId{g_obj}, g);
  DocumentEdit::of(grouped).groups.at_mut(g).members.emplace_back(g_obj);
  const std::size_t undo_depth = grouped.stores().undo_stack.size();
  auto refused = follow_me_face(grouped, g_obj, end, ObjectFaceLoopPath{g_obj, top});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DocErrorKind::GroupedOperand);
  EXPECT_EQ(grouped.stores().undo_stack.size(), undo_depth);
}

TEST(DocFollowMe, RefusalsChangeNothing) {
  Document doc;
  const ObjectId box = doc.insert_object_record(make_box({0, 0, 0}, {1, 1, 1}));
  const FaceId face = doc.object(box)->faces.key_list().front();
  const SketchId profile_sketch = ring_profile_sketch(doc);
  const SketchRegionId region = doctest::only_region(doc, profile_sketch);
  // This copy must be taken before the cases array, because the operations run while that array is
  // being initialised; the loop below only inspects stored results.
  const Document before = doc;
  struct Case {
    const char* name;
    std::expected<std::pair<ObjectId, DocChange>, DocumentError> result;
    const char* code;
  };
  const Case cases[] = {
      {"unknown profile sketch", follow_me(doc, SketchId{42, 1}, region, ObjectFaceLoopPath{box, face}),
       "UnknownSketch"},
      {"unknown object", follow_me_face(doc, ObjectId{42, 1}, face, ObjectFaceLoopPath{box, face}), "UnknownObject"},
      {"empty edge list", follow_me(doc, profile_sketch, region, SketchEdgesPath{profile_sketch, {}}), "EmptyPath"},
      {"stale path face", follow_me(doc, profile_sketch, region, ObjectFaceLoopPath{box, FaceId{face.index, 9}}),
       "UnknownFace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(code(c.result.error()), c.code);
  }
  // A refused call must leave no undo step, no added object record and no consumed profile sketch
  // behind.
  EXPECT_EQ(doc.stores().undo_stack.size(), before.stores().undo_stack.size());
  EXPECT_EQ(doc.stores().objects.size(), before.stores().objects.size());
  EXPECT_FALSE(doc.stores().consumed_sketches.contains(profile_sketch));
}

}  // namespace
}  // namespace zuv::kernel
