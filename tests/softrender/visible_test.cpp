// Visible-document items and cameras: hidden groups, tags and scene lists, instances placed
// twice, the box of the visible geometry, the standard views and saved cameras.
#include <cmath>

#include <gtest/gtest.h>

#include "softrender/camera.hpp"
#include "softrender/visible.hpp"
#include "tessellate/solids.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::softrender {
namespace {

using kernel::Point3;
using tessellate::testing::make_box;

// A document with two separate unit cubes: a at the top level and b as the only member of a group.
// Hiding the group must therefore affect b and leave a alone.
struct Fixture {
  kernel::Document doc;
  kernel::ObjectId a, b;
  kernel::GroupId group;
  Fixture() {
    a = doc.insert_object_record(make_box({0, 0, 0}, {1, 1, 1}));
    b = doc.insert_object_record(make_box({5, 5, 5}, {6, 6, 6}));
    kernel::GroupRecord g;
    g.members = {b};
    group = doc.insert_group_record(g);
    // Membership is recorded in both directions. The group's id exists only after its insertion,
    // so the link from b up to its parent has to come last.
    doc.set_node_parent(b, group);
  }
};

// Keeps the order of the items, so comparisons with it check the order as well as the ids.
std::vector<std::uint64_t> sids(const std::vector<DocumentItem>& items) {
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.sid);
  return out;
}

TEST(Visible, HiddenGroupHidesItsMemberAndItsBox) {
  Fixture f;
  EXPECT_EQ(sids(document_items_hiding(f.doc, HiddenLeaves::of_document(f.doc))),
            (std::vector<std::uint64_t>{*f.doc.sid_of(f.a), *f.doc.sid_of(f.b)}));
  kernel::DocumentEdit::of(f.doc).hidden_groups.insert(f.group);
  const HiddenLeaves hidden = HiddenLeaves::of_document(f.doc);
  // The hidden group is resolved down to its leaf: the set names b, although only the group was
  // marked hidden.
  EXPECT_EQ(hidden.objects, (std::set<kernel::ObjectId>{f.b}));
  EXPECT_TRUE(node_or_ancestor_hidden(f.doc, f.b));
  EXPECT_FALSE(node_or_ancestor_hidden(f.doc, f.a));
  // The ancestor test holds even when the hidden set itself says nothing about the member.
  EXPECT_EQ(sids(document_items_hiding(f.doc, HiddenLeaves{})), std::vector<std::uint64_t>{*f.doc.sid_of(f.a)});
  // b reaches up to (6, 6, 6), so a box that still counted it would be larger than a's unit cube.
  EXPECT_EQ(document_bbox_hiding(f.doc, hidden), (kernel::Aabb3{{0, 0, 0}, {1, 1, 1}}));
}

TEST(Visible, HiddenTagsAndSceneLists) {
  Fixture f;
  // This tag is a path of two parts, so a must be hidden through its parent "walls". The tag on b
  // only shares the first letters, which a plain text prefix test would wrongly match.
  kernel::DocumentEdit::of(f.doc).objects.at_mut(f.a).tags = {{"walls", "inner"}};
  kernel::DocumentEdit::of(f.doc).objects.at_mut(f.b).tags = {{"wallsx"}};
  f.doc.register_tag({"walls"}, true);
  const HiddenLeaves by_tag = HiddenLeaves::of_document(f.doc);
  EXPECT_EQ(by_tag.objects, (std::set<kernel::ObjectId>{f.a}));  // "wallsx" is not under "walls"
  // A scene's lists hide exactly the leaves they name.
  const HiddenLeaves listed = HiddenLeaves::from_lists({f.b}, {});
  // The tag "walls" is still hidden in the document, yet a is returned: the tag state acts through
  // the HiddenLeaves passed in, and this one comes from the lists alone.
  EXPECT_EQ(sids(document_items_hiding(f.doc, listed)), std::vector<std::uint64_t>{*f.doc.sid_of(f.a)});
}

// The definition and its part refer to each other: the definition is inserted empty, the part is
// placed in it, and then the part is added to its members. The two instances differ only in their
// pose.
TEST(Visible, InstancePlacedTwiceGivesTwoItemsWithTheirOwnIdsAndOneMesh) {
  kernel::Document doc;
  const auto def = doc.insert_component_record(kernel::ComponentDef{});
  kernel::ObjectRecord rec;
  rec.object = std::make_shared<const kernel::Object>(make_box());
  rec.placement = kernel::DefPlacement{def, std::nullopt};
  const auto part = doc.insert_object_record(std::move(rec));
  kernel::DocumentEdit::of(doc).components.at_mut(def).members.push_back(part);
  std::vector<kernel::InstanceId> placed;
  for (double x : {10.0, 20.0}) {
    kernel::InstanceRecord inst;
    inst.def = def;
    inst.pose = kernel::Transform::translation({x, 0, 0});
    placed.push_back(doc.insert_instance_record(inst));
  }
  const auto items = document_items_hiding(doc, HiddenLeaves::of_document(doc));
  // Two items and not three: the part belongs to the definition and does not appear on its own,
  // only through its instances.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(sids(items), (std::vector<std::uint64_t>{*doc.sid_of(placed[0]), *doc.sid_of(placed[1])}));
  EXPECT_EQ(items[1].transform, kernel::Transform::translation({20, 0, 0}));
  EXPECT_EQ(items[0].mesh, items[1].mesh);  // triangulated once
  // The union of both placements: x runs from 10 to 11 for the first and from 20 to 21 for the
  // second, giving 10 to 21.
  EXPECT_EQ(document_bbox_hiding(doc, HiddenLeaves::of_document(doc)), (kernel::Aabb3{{10, 0, 0}, {21, 1, 1}}));
  // Hiding works per placement, so the second instance stays visible although it shares the
  // definition and mesh.
  kernel::DocumentEdit::of(doc).hidden_instances.insert(placed[0]);
  EXPECT_EQ(sids(document_items_hiding(doc, HiddenLeaves::of_document(doc))),
            std::vector<std::uint64_t>{*doc.sid_of(placed[1])});
}

// One cube is hidden directly and the other through its group. With no geometry left, the box
// falls back to a cube of side 1 around the origin, so it still has a size and a centre.
TEST(Visible, NothingVisibleHasTheUnitBox) {
  Fixture f;
  kernel::DocumentEdit::of(f.doc).hidden_objects.insert(f.a);
  kernel::DocumentEdit::of(f.doc).hidden_groups.insert(f.group);
  EXPECT_TRUE(document_items_hiding(f.doc, HiddenLeaves::of_document(f.doc)).empty());
  EXPECT_EQ(document_bbox_hiding(f.doc, HiddenLeaves::of_document(f.doc)),
            (kernel::Aabb3{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}}));
}

TEST(Camera, StandardViewsLookAtTheBoxCentre) {
  struct Case {
    StandardView view;
    kernel::Vec3 dir, up;
  };
  // dir points from the target to the eye, so Front has its eye on the −y side. Top and Bottom
  // take y as up, because z would be parallel to their line of sight.
  const Case cases[] = {{StandardView::Iso, {-1, -1, 0.75}, {0, 0, 1}}, {StandardView::Front, {0, -1, 0}, {0, 0, 1}},
                        {StandardView::Back, {0, 1, 0}, {0, 0, 1}},     {StandardView::Left, {-1, 0, 0}, {0, 0, 1}},
                        {StandardView::Right, {1, 0, 0}, {0, 0, 1}},    {StandardView::Top, {0, 0, 1}, {0, 1, 0}},
                        {StandardView::Bottom, {0, 0, -1}, {0, 1, 0}}};
  // The unequal sides give a diagonal of √(4 + 16 + 16) = 6 and the centre (1, 2, 2). The eye
  // stands 1.8 diagonals away, at 10.8.
  const kernel::Aabb3 box{{0, 0, 0}, {2, 4, 4}};
  for (const Case& c : cases) {
    const Camera cam = Camera::standard_view(c.view, box);
    EXPECT_EQ(cam.target, (Point3{1, 2, 2}));
    EXPECT_EQ(cam.up, c.up);
    const kernel::Vec3 d = cam.eye - cam.target;
    EXPECT_NEAR(d.length(), 1.8 * 6.0, 1e-12);
    // Both vectors are scaled to length 1 first, since the Iso direction in the table is not a
    // unit vector.
    EXPECT_NEAR((d / d.length() - c.dir / c.dir.length()).length(), 0.0, 1e-12);
    EXPECT_EQ(cam.projection, CameraProjection(Perspective{35.0}));
  }
}

TEST(Camera, SavedParallelCameraKeepsTheFieldAtTheTarget) {
  const kernel::CameraState saved{{0, -10, 0}, {0, 0, 0}, {0, 0, 1}, 35.0, kernel::Projection::Parallel};
  const Camera cam = Camera::from_kernel(saved);
  // The eye is 10 from the target, and half of the 35 degree field is 17.5 degrees: 10 · tan 17.5°
  // ≈ 3.153. Both projections thus show the same height at the target.
  EXPECT_NEAR(std::get<Parallel>(cam.projection).half_height, 3.1529, 1e-4);
  kernel::CameraState persp = saved;
  persp.projection = kernel::Projection::Perspective;
  EXPECT_EQ(Camera::from_kernel(persp).projection, CameraProjection(Perspective{35.0}));
}

TEST(Camera, DegenerateFramesFallBackToFixedAxes) {
  // Eye and target coincide, so their difference has no direction to normalise and a fixed view
  // axis is used.
  const Frame on_target = Frame::of(Camera{Perspective{35.0}, {1, 1, 1}, {1, 1, 1}, {0, 0, 1}}, 10, 10);
  EXPECT_EQ(on_target.f, (kernel::Vec3{0, -1, 0}));
  // Looking straight down with z as up makes the two parallel; their cross product is zero and
  // gives no right-hand axis, so x is taken.
  const Frame up_along_view = Frame::of(Camera{Perspective{35.0}, {0, 0, 5}, {0, 0, 0}, {0, 0, 1}}, 10, 10);
  EXPECT_EQ(up_along_view.r, (kernel::Vec3{1, 0, 0}));
  // A perspective frame sees nothing at or behind its eye plane; a parallel one sees everything.
  EXPECT_FALSE(on_target.project({1, 1, 1}));
  const Frame parallel = Frame::of(Camera{Parallel{1.0}, {0, -1, 0}, {0, 0, 0}, {0, 0, 1}}, 10, 10);
  // The eye is at y = −1 looking towards +y, so this point lies 4 behind it and its depth is
  // negative. It is on the view axis, which puts it at the middle of the 10 pixel width, x = 5.
  const auto behind = parallel.project({0, -5, 0});
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->x, 5.0f);
  EXPECT_EQ(behind->depth, -4.0f);
}

}  // namespace
}  // namespace zuv::softrender
