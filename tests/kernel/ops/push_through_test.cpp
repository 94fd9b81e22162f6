// Pushing a face through its solid: the depth test, the punched prism, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernel/ops/push_through.hpp"
#include "kernel/push_through_fixtures.hpp"

namespace zuv::kernel::ops {
namespace {

using fixtures::make_box;
using pushtest::face_facing;
using pushtest::volume;

// The plate is 0.2 thick, and the depth is measured from the pushed face straight through the
// material. The 3 by 1 by 1 box has a different length along x than along y and z, so the answer
// 3.0 can only come from measuring along the face's own normal.
TEST(PushThrough, DepthIsTheNearestOverlappingBackFace) {
  pushtest::Plate p;
  EXPECT_NEAR(through_depth(p.solid, p.square), 0.2, 1e-15);
  // A side of a box sees the opposite side.
  const Object box = make_box({0, 0, 0}, {3, 1, 1});
  EXPECT_NEAR(through_depth(box, face_facing(box, {1, 0, 0})), 3.0, 1e-15);

  struct Case {
    const char* what;
    double distance;
    bool through;
  };
  // Negative distances push into the solid. The second case stops 0.5e-9 short of the 0.2 depth
  // and still counts as through, while -0.199 leaves 0.001 of material and does not.
  const Case cases[] = {
      {"exactly the depth", -0.2, true},
      {"within 1e-9 of the depth", -0.2 + 0.5e-9, true},
      {"beyond the depth", -5.0, true},
      {"short of the depth", -0.199, false},
      {"a pull", 0.5, false},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(pushes_through(p.solid, p.square, c.distance), c.through) << c.what;
}

// The distance of -5.0 is far more than the plate's 0.2, so there the refusal comes from the dead
// key and not from a push that is too short.
TEST(PushThrough, NeverTestedForOpenObjectsDeadFacesOrCylinderWalls) {
  const Object open = fixtures::make_open_box();
  EXPECT_FALSE(pushes_through(open, face_facing(open, {0, 0, -1}), -5.0));
  pushtest::Plate p;
  EXPECT_FALSE(pushes_through(p.solid, FaceId{999, 1}, -5.0));
  const Object cyl = fixtures::make_cylinder({});
  // Faces with a surface() are the curved walls; the flat caps have none and are skipped.
  for (const auto& [key, f] : cyl.faces)
    if (f.surface()) {
      EXPECT_FALSE(pushes_through(cyl, key, -5.0));
    }
}

TEST(PushThrough, PunchesAHoleWithMergedCoplanarFaces) {
  pushtest::Plate p;
  const Object before = p.solid;
  auto r = push_through(p.solid, p.square, -0.2);
  ASSERT_TRUE(r.has_value()) << error_name(r.error());
  // The result is a new object, so the input must still equal the copy taken before the push.
  EXPECT_EQ(p.solid, before);
  ASSERT_TRUE(r->validate().has_value()) << r->validate().error().message();
  EXPECT_EQ(r->watertight, WatertightState::Watertight);
  // The square covers 0.25, so punching it through the 0.2 thickness removes 0.05.
  EXPECT_NEAR(volume(*r), 0.8 - 0.05, 1e-12);
  // Top and bottom each one face with a hole, four outer walls, four hole walls.
  EXPECT_EQ(r->faces.size(), 10u);
  EXPECT_EQ(face_components(*r).size(), 1u);
}

TEST(PushThrough, EdgesTheSolidAlreadyHadSurvive) {
  // The top is cut by a line at x = 1.5 before the push: that edge stays on the new top.
  pushtest::Plate p;
  auto cut = split_face_with_attrs(
      p.solid, SplitFace{pushtest::top_face_at(p.solid, 1.7, 0.1), {{1.5, 0, 0.2}, {1.5, 2, 0.2}}, {}});
  ASSERT_TRUE(cut.has_value());
  auto r = push_through(p.solid, p.square, -0.2);
  ASSERT_TRUE(r.has_value());
  // This is the ten faces of the plain punched plate plus one, because the cut leaves the top in
  // two parts.
  EXPECT_EQ(r->faces.size(), 11u);
}

TEST(PushThrough, BandAcrossTheWholeBarSplitsIt) {
  pushtest::Bar bar;
  ASSERT_TRUE(pushes_through(bar.solid, bar.band, -1.0));
  auto r = push_through(bar.solid, bar.band, -1.0);
  ASSERT_TRUE(r.has_value());
  // The push returns both halves in one object; split_solids is what separates them.
  const auto pieces = split_solids(*r);
  ASSERT_EQ(pieces.size(), 2u);
  for (const Object& piece : pieces) EXPECT_NEAR(volume(piece), 1.0, 1e-12);
}

TEST(PushThrough, HoleBesideACavityLeavesTwoShellsInOneSolid) {
  pushtest::HollowBox box;
  // The cavity does not lie under the square, so the nearest back face is the far side of the box.
  EXPECT_NEAR(through_depth(box.solid, box.square), 2.0, 1e-15);
  auto r = push_through(box.solid, box.square, -2.0);
  ASSERT_TRUE(r.has_value());
  // The 8.0 box loses its 1.0 cavity and a hole of 0.04 area by 2.0 depth, which is 0.08.
  EXPECT_NEAR(volume(*r), 8.0 - 1.0 - 0.08, 1e-12);
  EXPECT_EQ(face_components(*r).size(), 2u);
  ASSERT_EQ(split_solids(*r).size(), 1u);
  // Split by edge connection instead, the cavity would become an inside-out object of its own.
  const auto torn = split_connected_components(*r);
  ASSERT_EQ(torn.size(), 2u);
  EXPECT_LT(volume(torn[1]), 0.0);
}

// The first case breaks two rules at once, a non-solid object and a dead face, and expects
// ObjectNotSolid, so that check has to come first.
TEST(PushThrough, RefusalsInTheirOrder) {
  pushtest::Plate p;
  const Object open = fixtures::make_open_box();
  const Object box = make_box();
  struct Case {
    const char* what;
    const Object* object;
    FaceId face;
    double distance;
    PushPullError error;
  };
  const Case cases[] = {
      {"open object, dead face", &open, FaceId{999, 1}, -1.0, PushPullError::ObjectNotSolid},
      {"dead face", &p.solid, FaceId{999, 1}, -1.0, PushPullError::UnknownFace},
      {"tiny distance", &p.solid, p.square, -5e-10, PushPullError::DistanceTooSmall},
      {"NaN distance", &p.solid, p.square, std::numeric_limits<double>::quiet_NaN(), PushPullError::DistanceTooSmall},
      {"whole top through the box", &box, face_facing(box, {0, 0, 1}), -1.0, PushPullError::WouldVanish},
  };
  for (const Case& c : cases) {
    auto r = push_through(*c.object, c.face, c.distance);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace zuv::kernel::ops
