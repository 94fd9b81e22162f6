// Kept boxes of the document's solids: measured once per solid value, never stale after an edit.
#include <gtest/gtest.h>

#include "kernel/doc_helpers.hpp"
#include "kernel/document/document.hpp"

namespace zuv::kernel {
namespace {

void expect_box(const std::optional<Aabb3>& box, const Point3& min, const Point3& max) {
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->lo, min);
  EXPECT_EQ(box->hi, max);
}

TEST(SolidBoxes, FollowEveryWayASolidChanges) {
  Document doc;
  const ObjectId o = doc.insert_object_record(*from_extrusion(doctest::profile_of(doctest::rect(0, 0, 2, 1)), 3.0));
  expect_box(doc.object_box(o), {0, 0, 0}, {2, 1, 3});

  // An edit in place: the kept box holds a share of the solid, so the write copies it first.
  const Object* before = doc.object(o);
  ASSERT_TRUE(doc.object_mut(o)->apply_transform(Transform::translation({1, 0, 0})).has_value());
  EXPECT_NE(doc.object(o), before);
  expect_box(doc.object_box(o), {1, 0, 0}, {3, 1, 3});

  // A replaced solid, and a copy of the document that edits on its own.
  doc.set_object(o,
                 std::make_shared<const Object>(*from_extrusion(doctest::profile_of(doctest::rect(0, 0, 1, 1)), 1.0)));
  Document copy = doc;
  expect_box(doc.object_box(o), {0, 0, 0}, {1, 1, 1});
  ASSERT_TRUE(copy.object_mut(o)->apply_transform(Transform::translation({0, 0, 5})).has_value());
  expect_box(copy.object_box(o), {0, 0, 5}, {1, 1, 6});
  expect_box(doc.object_box(o), {0, 0, 0}, {1, 1, 1});

  // A solid without vertices has no box, nor has a key that resolves to nothing.
  const ObjectId made = doc.insert_object_record(Object::empty());
  EXPECT_FALSE(doc.object_box(made).has_value());
  EXPECT_FALSE(doc.object_box(ObjectId{made.index + 7, 1}).has_value());
}

}  // namespace
}  // namespace zuv::kernel
