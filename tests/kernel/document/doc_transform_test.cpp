// Moving selections of nodes, copying nodes once or as arrays, annotations carried along, and the
// undo and redo of each.
#include <gtest/gtest.h>

#include <numbers>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/solid_helpers.hpp"
#include "kernel/document/attributes.hpp"

namespace zuv::kernel {
namespace {

using doctest::expect_tree_consistent;
using doctest::tree_state;

/// Vertex positions in slot order: equal lists mean bit-identical geometry.
std::vector<Point3> positions(const Object& o) {
  std::vector<Point3> out;
  // Callers compare these lists with exact equality, so even a rounding difference in one
  // coordinate shows.
  for (auto [id, v] : o.vertices) out.push_back(v.pos);
  return out;
}

/// The lowest corner of an object's vertices.
Point3 low_corner(const Object& o) {
  // Starts far above the coordinates used here, so the first vertex replaces it. An object with no
  // vertices would return this value unchanged.
  Point3 lo{1e300, 1e300, 1e300};
  // The minimum is taken per axis, so the result is the low corner of the bounding box and need
  // not be a vertex of the object.
  for (const Point3& p : positions(o)) lo = Point3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  return lo;
}

// For results that went through a rotation or a product, where exact equality would fail on
// rounding alone.
void expect_near(const Point3& p, const Point3& q) {
  EXPECT_NEAR(p.x, q.x, 1e-12);
  EXPECT_NEAR(p.y, q.y, 1e-12);
  EXPECT_NEAR(p.z, q.z, 1e-12);
}

const Transform kUp = Transform::translation({0, 0, 2});

/// World boxes a and b, a definition for instances.
struct Moving : doctest::SceneNodes {
  Moving() : SceneNodes({0, 4}) {}
  // The base class is built before these initializers run, so its boxes are already filled. Box a
  // starts at x = 0 and b at x = 4.
  ObjectId a = boxes[0], b = boxes[1];

  // The other fields of the record keep their defaults, so the annotation starts attached. It is
  // inserted without an undo entry, and the next undo reaches the transform under test.
  AnnotationId add_annotation(Annotation ann) { return doc.insert_annotation_record(AnnotationRecord{std::move(ann)}); }
  const Annotation& annotation(AnnotationId id) const { return doc.stores().annotations.at(id).annotation; }
  void expect_valid() {
    // The qualified name is needed: inside the fixture a plain expect_valid finds this method
    // instead of the free function.
    doctest::expect_valid(doc);
    expect_tree_consistent(doc);
  }
};

TEST_F(Moving, AGroupMovesEveryLeafBelowItOnce) {
  const InstanceId i = add_instance();
  const GroupId inner = group_of({b, i});
  // The instance and b sit two levels down, so the move has to descend through inner to reach
  // them.
  const GroupId outer = group_of({a, inner});
  // The object and the group holding it: the object moves once.
  auto change = transform_selection(doc, {a, outer}, kUp);
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->objects, (std::vector<ObjectId>{a, b}));
  // The groups are reported too, the outer before the one nested in it, though a group has no
  // geometry of its own to move.
  EXPECT_EQ(change->groups, (std::vector<GroupId>{outer, inner}));
  EXPECT_EQ(change->instances, (std::vector<InstanceId>{i}));
  EXPECT_TRUE(change->sketches.empty() && change->components.empty() && change->guides.empty());
  expect_near(low_corner(*doc.object(a)), {0, 0, 2});
  expect_near(low_corner(*doc.object(b)), {4, 0, 2});
  // The instance started at the identity, so its pose after the move is exactly the transform.
  EXPECT_EQ(doc.stores().instances.at(i).pose, kUp);
  const auto* rec = doc.stores().undo_stack.top()->get_if<action::TransformedSelection>();
  ASSERT_NE(rec, nullptr);
  // One snapshot for each object moved: a appears once even though it was selected directly and
  // through its group.
  EXPECT_EQ(rec->objects.size(), 2u);
  EXPECT_TRUE(rec->sketches.empty());
  EXPECT_EQ(rec->transform, kUp);
  expect_valid();
}

TEST_F(Moving, RefusalsChangeNothing) {
  // A live group with no members is a valid key but gives nothing to move, so it counts as an
  // empty selection.
  const GroupId empty = doc.insert_group_record(GroupRecord{});
  const InstanceId i = add_instance();
  ObjectId dead = add_box(8);
  ASSERT_TRUE(delete_node(doc, dead).has_value());
  // The determinant is -1. Objects refuse such a transform, while an instance can hold it in its
  // pose.
  const Transform mirror = Transform::diagonal(-1, 1, 1);
  struct Case {
    const char* name;
    std::vector<NodeId> selection;
    Transform t;
    DocErrorKind error;
  };
  // The first case is wrong in two ways, to fix the order of the checks: the transform is judged
  // before the selection. In the cases with a live a before a dead object, or an instance before
  // objects, a move that stopped halfway would leave a trace.
  const Case cases[] = {
      {"singular before an empty selection", {}, Transform::scale(0.0), DocErrorKind::Transform},
      {"empty selection", {}, kUp, DocErrorKind::EmptySelection},
      {"only an empty group", {empty}, kUp, DocErrorKind::EmptySelection},
      {"deleted object", {a, dead}, kUp, DocErrorKind::UnknownObject},
      {"stale group", {GroupId{70, 1}}, kUp, DocErrorKind::UnknownGroup},
      {"stale instance", {InstanceId{70, 1}}, kUp, DocErrorKind::UnknownInstance},
      {"mirror with objects", {i, a, b}, mirror, DocErrorKind::Transform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = tree_state(doc);
    // The shared pointers are kept rather than copies, so the later comparison fails even if a
    // refusal swapped in an equal solid.
    const auto pa = doc.object_ptr(a), pb = doc.object_ptr(b);
    const std::size_t depth = doc.stores().undo_stack.size();
    auto r = transform_selection(doc, c.selection, c.t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.error);
    EXPECT_TRUE(tree_state(doc) == tree);
    EXPECT_EQ(doc.object_ptr(a), pa);
    EXPECT_EQ(doc.object_ptr(b), pb);
    EXPECT_EQ(doc.stores().undo_stack.size(), depth);
  }
  // A mirror of instances alone is a pose like any other.
  ASSERT_TRUE(transform_selection(doc, {i}, mirror).has_value());
  // The instance had the identity pose, so the mirror's determinant of -1 becomes that of the
  // pose.
  EXPECT_LT(doc.stores().instances.at(i).pose.determinant(), 0.0);
}

TEST_F(Moving, UndoPutsTheSnapshotBackAndRedoReappliesToIt) {
  // Holding the pointer keeps the original solid alive and unchanged while the document switches
  // to the moved one.
  const auto before = doc.object_ptr(a);
  const InstanceId i = add_instance(Transform::translation({1, 2, 3}));
  // An oblique axis and an uneven angle make the products inexact, so undoing by an inverse
  // transform would not return the same bits.
  auto rot = Transform::rotation({1, 2, 3}, 0.7);
  ASSERT_TRUE(rot.has_value());
  ASSERT_TRUE(transform_selection(doc, {a, i}, *rot).has_value());
  const std::vector<Point3> moved = positions(*doc.object(a));
  const Transform pose_after = doc.stores().instances.at(i).pose;
  // Repeating the cycle would let any rounding error build up; the comparisons are exact in every
  // round.
  for (int cycle = 0; cycle < 10; ++cycle) {
    auto undone = doctest::undo_checked(doc);
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->objects, (std::vector<ObjectId>{a}));
    EXPECT_EQ(undone->instances, (std::vector<InstanceId>{i}));
    EXPECT_EQ(positions(*doc.object(a)), positions(*before));
    EXPECT_EQ(doc.stores().instances.at(i).pose, Transform::translation({1, 2, 3}));
    ASSERT_TRUE(doctest::redo_checked(doc).has_value());
    EXPECT_EQ(positions(*doc.object(a)), moved);
    EXPECT_EQ(doc.stores().instances.at(i).pose, pose_after);
  }
  // Redo composes the recorded pose, whatever the pose became after the undo.
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // A pose written behind the history's back. If redo composed the transform with this value, the
  // result would differ from pose_after.
  DocumentEdit::of(doc).instances.at_mut(i).pose = Transform::translation({9, 9, 9});
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(doc.stores().instances.at(i).pose, pose_after);
  expect_valid();
}

TEST_F(Moving, LinearDimensionFollowsTheMovedEnd) {
  LinearDimension dim;
  dim.a = Anchor{{1, 0, 0}, NodeId{a}};
  // No node, so this end is fixed in space and does not move with any object.
  dim.b = Anchor{{3, 0, 0}, std::nullopt};
  dim.offset = {0, 1, 0};
  dim.plane = Plane{{0, 0, 1}, 0};
  const AnnotationId one_end = add_annotation(dim);
  LinearDimension both = dim;
  // The same geometry with the second end tied to b, so one move shows both the carried and the
  // half-carried case.
  both.b.node = NodeId{b};
  const AnnotationId both_ends = add_annotation(both);

  ASSERT_TRUE(transform_selection(doc, {a, b}, kUp).has_value());
  // Both ends moved: points, offset and plane are mapped.
  const auto& moved_both = std::get<LinearDimension>(annotation(both_ends));
  EXPECT_EQ(moved_both.b.point, (Point3{3, 0, 2}));
  // The plane z = 0 is lifted by 2 along its own normal, so its offset d goes from 0 to 2.
  EXPECT_NEAR(moved_both.plane.d, 2.0, 1e-12);
  // One end moved: the free end stays, the plane is re-derived through the new ends.
  const auto& moved_one = std::get<LinearDimension>(annotation(one_end));
  EXPECT_EQ(moved_one.a.point, (Point3{1, 0, 2}));
  EXPECT_EQ(moved_one.b.point, (Point3{3, 0, 0}));
  // The ends are now (1, 0, 2) and (3, 0, 0), so the measured direction is (2, 0, -2). The offset
  // has to stay perpendicular to it, and the plane has to contain both ends.
  EXPECT_NEAR(moved_one.offset.dot(moved_one.b.point - moved_one.a.point), 0.0, 1e-12);
  EXPECT_NEAR(moved_one.plane.signed_distance(moved_one.a.point), 0.0, 1e-12);
  EXPECT_NEAR(moved_one.plane.signed_distance(moved_one.b.point), 0.0, 1e-12);
  EXPECT_FALSE(doc.stores().annotations.at(one_end).detached);

  // Moving the anchored end onto the free end: the dimension keeps its geometry and detaches.
  const Annotation kept = annotation(one_end);
  // The anchored end goes from (1, 0, 2) to (3, 0, 0), exactly onto the free end. A dimension of
  // zero length has no direction to derive a plane from.
  ASSERT_TRUE(transform_selection(doc, {a}, Transform::translation({2, 0, -2})).has_value());
  EXPECT_EQ(annotation(one_end), kept);
  EXPECT_TRUE(doc.stores().annotations.at(one_end).detached);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  // The first undo takes back the detaching; the second takes back the lift and restores both
  // dimensions exactly.
  EXPECT_FALSE(doc.stores().annotations.at(one_end).detached);
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_EQ(annotation(one_end), Annotation{dim});
  EXPECT_EQ(annotation(both_ends), Annotation{both});
}

TEST_F(Moving, DimensionPlanesNearTheOriginAreMappedForTheirPoints) {
  // A dimension between the two boxes, both carried to [800, 800, 0] and turned 2.8 rad about
  // [0, 1, 1] through that corner: its plane's foot point, the origin, lands some 1.6 km out,
  // which once switched the plane to the far mapping; its points stay within 810 m, so the plane
  // is the mapped triangle (as for a magnitude of 0).
  const Vec3 site{800, 800, 0};
  // The boxes are moved before the dimension is added, so the dimension starts at the site and is
  // carried by the turn alone.
  ASSERT_TRUE(transform_selection(doc, {a, b}, Transform::translation(site)).has_value());
  LinearDimension dim;
  dim.a = Anchor{Point3{1, 0, 0} + site, NodeId{a}};
  dim.b = Anchor{Point3{5, 0, 0} + site, NodeId{b}};
  dim.offset = {0, 1, 0};
  // The site has z = 0, so the plane z = 0 still contains both anchor points there.
  dim.plane = Plane{{0, 0, 1}, 0};
  const AnnotationId id = add_annotation(dim);
  // Transforms chain from left to right: the corner goes to the origin, the turn is applied there,
  // and the result is moved back.
  const Transform turn =
      Transform::translation(-site).then(*Transform::rotation({0, 1, 1}, 2.8)).then(Transform::translation(site));
  ASSERT_TRUE(transform_selection(doc, {a, b}, turn).has_value());
  const Plane moved = std::get<LinearDimension>(annotation(id)).plane;
  EXPECT_EQ(moved, *turn.apply_plane(dim.plane, 0.0));
  // Shows that the case tells the two mappings apart; if both gave the same plane, the check above
  // would prove nothing.
  EXPECT_NE(moved, *turn.apply_plane(dim.plane));
}

TEST_F(Moving, RadialDimensionSurvivesSimilaritiesOnly) {
  RadialDimension rad;
  rad.a = Anchor{{1, 0.5, 1}, NodeId{a}};
  // A circle of radius 0.5 about (0.5, 0.5, 1) in the plane z = 1. The anchor at (1, 0.5, 1) lies
  // on it.
  rad.curve = CapturedCurve{Plane{{0, 0, 1}, 1}, {0.5, 0.5, 1}, 0.5};
  rad.leader_dir = {1, 0, 0};
  const AnnotationId r = add_annotation(rad);
  LeaderNote note;
  note.a = Anchor{{0, 0, 1}, NodeId{a}};
  note.offset = {1, 0, 0};
  note.text = "n";
  const AnnotationId n = add_annotation(note);

  auto quarter = Transform::rotation({0, 0, 1}, std::numbers::pi / 2);
  ASSERT_TRUE(quarter.has_value());
  // A quarter turn and a uniform scale of 2 keep a circle a circle, so the radial dimension can
  // follow.
  ASSERT_TRUE(transform_selection(doc, {a}, quarter->then(Transform::scale(2.0))).has_value());
  const auto& scaled = std::get<RadialDimension>(annotation(r));
  EXPECT_NEAR(scaled.curve.radius, 1.0, 1e-12);
  // The centre (0.5, 0.5, 1) turns to (-0.5, 0.5, 1) and then doubles to (-1, 1, 2).
  expect_near(scaled.curve.center, {-1, 1, 2});
  // The leader direction is mapped as a vector and not brought back to unit length: (1, 0, 0)
  // becomes (0, 2, 0).
  EXPECT_NEAR(scaled.leader_dir.y, 2.0, 1e-12);
  EXPECT_NEAR(scaled.curve.plane.d, 2.0, 1e-12);
  EXPECT_FALSE(doc.stores().annotations.at(r).detached);
  const auto& led = std::get<LeaderNote>(annotation(n));
  expect_near(led.a.point, {0, 0, 2});
  EXPECT_NEAR(led.offset.y, 2.0, 1e-12);

  const Annotation kept = annotation(r);
  // Stretching y alone turns the circle into an ellipse, which a single radius cannot describe, so
  // the dimension keeps its old geometry and detaches.
  ASSERT_TRUE(transform_selection(doc, {a}, Transform::diagonal(1, 2, 1)).has_value());
  EXPECT_EQ(annotation(r), kept);
  EXPECT_TRUE(doc.stores().annotations.at(r).detached);
  // A detached annotation is no longer carried.
  ASSERT_TRUE(transform_selection(doc, {a}, kUp).has_value());
  EXPECT_EQ(annotation(r), kept);
}

TEST_F(Moving, AnArrayInAGroupJoinsTheGroupAndUndoesAsOne) {
  const GroupId g = group_of({a, b});
  DocumentEdit::of(doc).groups.at_mut(g).name = "pair";
  DocumentEdit::of(doc).objects.at_mut(a).name = "left";
  DocumentEdit::of(doc).objects.at_mut(a).tags = {TagPath{"walls"}};
  // Name, tags and an attribute are set on the source so that the loop below can check that each
  // copy carries them.
  ASSERT_TRUE(set_attr(doc, AttrTarget::of(a), "app", "k", AttrValue{std::int64_t{7}}).has_value());
  const auto before = tree_state(doc);
  // Read before copying, since the copies take consecutive sids from here on in the order they are
  // made.
  const Sid next = doc.next_sid();

  auto made = duplicate_nodes_array(doc, {a}, Transform::translation({1, 0, 0}), 3);
  ASSERT_TRUE(made.has_value());
  const auto& [tops, change] = *made;
  ASSERT_EQ(tops.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const ObjectId c = std::get<ObjectId>(tops[k]);
    // Copy k is moved k + 1 steps from the source, so the three copies start at x = 1, 2 and 3 and
    // none lies on the original.
    expect_near(low_corner(*doc.object(c)), {static_cast<double>(k + 1), 0, 0});
    EXPECT_EQ(doc.stores().objects.at(c).name, "left");
    EXPECT_EQ(doc.stores().objects.at(c).tags, std::vector<TagPath>{TagPath{"walls"}});
    EXPECT_EQ(doc.node_parent(c), g);
    EXPECT_EQ(doc.sid_of(c), next + k);
    ASSERT_NE(doc.attrs_of(AttrTarget::of(c)), nullptr);
  }
  // The copies follow the existing members in copy order, since the source belongs to this group.
  EXPECT_EQ(doc.stores().groups.at(g).members, (std::vector<NodeId>{a, b, tops[0], tops[1], tops[2]}));
  EXPECT_EQ(change.groups, std::vector<GroupId>{g});
  EXPECT_EQ(change.objects.size(), 3u);
  ASSERT_NE(doc.stores().undo_stack.top()->get_if<action::CopiedNodes>(), nullptr);
  expect_valid();

  const auto after = tree_state(doc);
  auto undone = doctest::undo_checked(doc);
  ASSERT_TRUE(undone.has_value());
  EXPECT_EQ(undone->groups, std::vector<GroupId>{g});
  EXPECT_TRUE(doctest::same_tree(before, tree_state(doc)));
  // Redo appends at the end, wherever the copies stood before.
  DocumentEdit::of(doc).groups.at_mut(g).members = {b, a};
  ASSERT_TRUE(doctest::redo_checked(doc).has_value());
  EXPECT_EQ(doc.stores().groups.at(g).members, (std::vector<NodeId>{b, a, tops[0], tops[1], tops[2]}));
  // Puts the order back by hand; otherwise the comparison with the state after the edit would fail
  // on the swap alone.
  DocumentEdit::of(doc).groups.at_mut(g).members = {a, b, tops[0], tops[1], tops[2]};
  EXPECT_TRUE(tree_state(doc) == after);
  expect_valid();
}

TEST_F(Moving, CopiesOfSeveralNodesAreCopyMajor) {
  const InstanceId i = add_instance();
  const GroupId g = group_of({b});
  auto rot = Transform::rotation({0, 0, 1}, std::numbers::pi / 2);
  ASSERT_TRUE(rot.has_value());
  auto made = duplicate_nodes_array(doc, {a, g, i}, *rot, 2);
  ASSERT_TRUE(made.has_value());
  const auto& tops = made->first;
  // Three nodes in two copies, laid out one whole copy after the other: indexes 0 to 2 are the
  // first copy of a, g and i, and 3 to 5 the second. Copy c of node n stands at 3c + n.
  ASSERT_EQ(tops.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<ObjectId>(tops[0]) && std::holds_alternative<GroupId>(tops[1]) &&
              std::holds_alternative<InstanceId>(tops[2]) && std::holds_alternative<ObjectId>(tops[3]));
  // Copy 2 is turned twice: a half turn.
  expect_near(low_corner(*doc.object(std::get<ObjectId>(tops[3]))), {-1, -1, 0});
  const Transform half = doc.stores().instances.at(std::get<InstanceId>(tops[5])).pose;
  // Two quarter turns make a half turn, and the cosine of that is -1 in the first entry of the
  // matrix.
  EXPECT_NEAR(half.at(0, 0), -1.0, 1e-12);
  // The copied group holds a copy of its member, at world level.
  const GroupId gc = std::get<GroupId>(tops[1]);
  ASSERT_EQ(doc.stores().groups.at(gc).members.size(), 1u);
  // The member is a new object; a copied group that still listed b would put one object in two
  // groups.
  EXPECT_NE(doc.stores().groups.at(gc).members.front(), NodeId{b});
  EXPECT_FALSE(doc.stores().groups.at(gc).parent);
  expect_valid();
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  for (const NodeId& n : tops) EXPECT_FALSE(doc.node_live(n));
  // The member is not among the tops, so it is checked separately: undo has to reach the nodes
  // below each copy.
  EXPECT_FALSE(doc.node_live(doc.stores().groups.at(gc).members.front()));
  expect_valid();
}

TEST_F(Moving, SingleCopyAndCopyRefusals) {
  auto one = duplicate_nodes_array(doc, {a}, kUp, 1);
  ASSERT_TRUE(one.has_value());
  // One node copied once is recorded as CopiedNode, while the array above is recorded as
  // CopiedNodes.
  const auto* rec = doc.stores().undo_stack.top()->get_if<action::CopiedNode>();
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->parent);
  EXPECT_EQ(rec->top, one->first.front());
  ASSERT_TRUE(doctest::undo_checked(doc).has_value());
  EXPECT_FALSE(doc.node_live(one->first.front()));

  // A group whose instance copies before its object refuses a mirror: the copy is unwound.
  const GroupId mixed = group_of({add_instance(), b});
  // Placed before the mixed group in the last case, so a finished copy of a separate node has to
  // be unwound as well.
  const InstanceId lone = add_instance();
  struct Case {
    const char* name;
    std::vector<NodeId> nodes;
    Transform t;
    std::uint32_t count;
    DocErrorKind error;
  };
  const Case cases[] = {
      {"a node twice", {a, b, a}, kUp, 1, DocErrorKind::DuplicateMember},
      {"a stale node", {GroupId{50, 1}}, kUp, 1, DocErrorKind::UnknownGroup},
      {"singular", {a}, Transform::scale(0.0), 2, DocErrorKind::Transform},
      {"mirror", {mixed}, Transform::diagonal(-1, 1, 1), 1, DocErrorKind::Transform},
      {"mirror in an array", {lone, mixed}, Transform::diagonal(-1, 1, 1), 1, DocErrorKind::Transform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = tree_state(doc);
    // The sid count would show ids that were handed out to copies and not taken back when the copy
    // was unwound.
    const std::size_t sids = doc.sid_count();
    const std::size_t depth = doc.stores().undo_stack.size();
    auto r = duplicate_nodes_array(doc, c.nodes, c.t, c.count);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.error);
    // The cases share one document, so each refusal must leave it as it was or the next case would
    // start from a changed scene.
    EXPECT_TRUE(tree_state(doc) == tree);
    EXPECT_EQ(doc.sid_count(), sids);
    EXPECT_EQ(doc.stores().undo_stack.size(), depth);
    expect_valid();
  }
}

}  // namespace
}  // namespace zuv::kernel
