#include "kernel/geom/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/geom/axes.hpp"

namespace zuv::kernel {
namespace {

constexpr double kPi = std::numbers::pi;

void expect_near(const Point3& a, const Point3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.z, b.z, 1e-12);
}
void expect_near(const Vec3& a, const Vec3& b) { expect_near(Point3::from_vec(a), Point3::from_vec(b)); }

TEST(Transform, InverseSingularAndRegular) {
  const double c = std::cbrt(1e-13);
  auto s = Transform::scale(c).inverse();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), TransformError::Singular);

  Transform t = Transform::diagonal(-2, 1, 1);
  t.t = {1, 2, 3};
  auto inv = t.inverse();
  ASSERT_TRUE(inv);
  expect_near(inv->apply_point(t.apply_point({0.5, -1, 7})), {0.5, -1, 7});
  // A general matrix: inverse composes to identity.
  const Transform g = Transform::from_array({2, 1, 0, 0, 1, 3, 1, 0, 1, 5, -1, 2});
  auto gi = g.inverse();
  ASSERT_TRUE(gi);
  const Transform id = g.then(*gi);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(id.m[static_cast<std::size_t>(i)], (i % 4 == 0) ? 1.0 : 0.0, 1e-12);
  expect_near(id.t, {0, 0, 0});
}

TEST(Transform, Rotation) {
  auto r = Transform::rotation({0, 0, 2}, kPi / 2);
  ASSERT_TRUE(r);
  expect_near(r->apply_point({1, 0, 0}), {0, 1, 0});
  auto bad = Transform::rotation({0, 0, 1e-13}, 1.0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), TransformError::DegenerateAxis);
}

TEST(Transform, ThenAppliesSelfFirst) {
  auto r = Transform::rotation({0, 0, 1}, kPi / 2);
  ASSERT_TRUE(r);
  const Transform t = Transform::translation({1, 0, 0}).then(*r);
  expect_near(t.apply_point({0, 0, 0}), {0, 1, 0});
}

TEST(Transform, SimilarityScale) {
  auto rot = Transform::rotation({1, 2, 3}, 0.7);
  ASSERT_TRUE(rot);
  struct Case {
    const char* name;
    Transform t;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"uniform scale 2", Transform::scale(2), 2.0},
      {"rotation", *rot, 1.0},
      {"mirror x", Transform::diagonal(-1, 1, 1), 1.0},
      {"nearly uniform", Transform::diagonal(1, 1, 1.0000001), std::nullopt},
      {"zero", Transform::scale(0), std::nullopt},
      {"shear", Transform::from_array({1, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), std::nullopt},
      {"nan", Transform::scale(NAN), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto s = c.t.similarity_scale();
    ASSERT_EQ(s.has_value(), c.expected.has_value()) << c.name;
    if (s) {
      EXPECT_NEAR(*s, *c.expected, 1e-12) << c.name;
    }
  }
}

TEST(Transform, ApplyPlane) {
  const double r10 = std::sqrt(10.0);
  struct Case {
    const char* name;
    Transform t;
    Plane in;
    Plane out;
  };
  const Case cases[] = {
      {"mirror z", Transform::diagonal(1, 1, -1), {{0, 0, 1}, 0}, {{0, 0, 1}, 0}},
      {"mirror x", Transform::diagonal(-1, 1, 1), {{1, 0, 0}, 1}, {{1, 0, 0}, -1}},
      {"translate", Transform::translation({0, 0, 5}), {{0, 0, 1}, 0}, {{0, 0, 1}, 5}},
      {"stretch z",
       Transform::diagonal(1, 1, 3),
       {{1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0)}, 1 / std::sqrt(2.0)},
       {{3 / r10, 0, 1 / r10}, 3 / r10}},
  };
  for (const Case& c : cases) {
    auto p = c.t.apply_plane(c.in);
    ASSERT_TRUE(p) << c.name;
    expect_near(p->normal, c.out.normal);
    EXPECT_NEAR(p->d, c.out.d, 1e-12) << c.name;
  }
  auto bad = Transform::scale(0).apply_plane({{0, 0, 1}, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), TransformError::Singular);
}

TEST(Transform, ErrorTexts) {
  const std::pair<TransformError, const char*> cases[] = {
      {TransformError::Singular, "transform is singular"},
      {TransformError::DegenerateAxis, "rotation axis too short to define a direction"},
      {TransformError::Reflection, "transform flips orientation (negative determinant)"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(error_message(e), text);
  EXPECT_EQ(error_name(TransformError::Reflection), "Reflection");
  EXPECT_EQ(snake_case(error_name(TransformError::DegenerateAxis)), "degenerate_axis");
}

TEST(AxesFrame, Validate) {
  EXPECT_TRUE(AxesFrame{}.validate());
  struct Case {
    const char* name;
    AxesFrame f;
    AxesFrameError e;
  };
  const Case cases[] = {
      {"parallel", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, AxesFrameError::NonOrthonormal},
      {"long x", {{0, 0, 0}, {1.00001, 0, 0}, {0, 1, 0}}, AxesFrameError::NonOrthonormal},
      {"nan origin", {{NAN, 0, 0}, {1, 0, 0}, {1, 0, 0}}, AxesFrameError::NonFinite},
      {"inf y", {{0, 0, 0}, {1, 0, 0}, {0, INFINITY, 0}}, AxesFrameError::NonFinite},
  };
  for (const Case& c : cases) {
    auto r = c.f.validate();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.e) << c.name;
  }
  EXPECT_EQ(error_message(AxesFrameError::LeftHanded), "axes frame basis is orthonormal but left-handed");
  EXPECT_EQ(error_message(AxesFrameError::NonOrthonormal),
            "axes frame's x/y directions are not unit length and mutually perpendicular");
  EXPECT_EQ(error_message(AxesFrameError::NonFinite), "axes frame has a non-finite coordinate or direction");
}

}  // namespace
}  // namespace zuv::kernel
