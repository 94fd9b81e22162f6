// Shared fixtures and checkers for the sketch tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "kernel/geom/geom2d.hpp"
#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel::test {

/// An empty sketch on the plane z = 0, normal +z.
inline Sketch xy_sketch() { return Sketch::on_plane(Plane{Vec3{0, 0, 1}, 0.0}); }

inline Point3 P(double x, double y) { return Point3{x, y, 0.0}; }

/// Adds one segment and requires it to succeed.
inline SegmentAdded seg(Sketch& s, Point3 a, Point3 b) {
  auto r = s.add_segment(a, b);
  EXPECT_TRUE(r.has_value()) << "add_segment failed: " << (r ? "" : r.error().debug());
  return r ? *r : SegmentAdded{};
}

/// Draws the closed polygon through `pts` (last back to first); returns every result in order.
inline std::vector<SegmentAdded> ring(Sketch& s, const std::vector<Point3>& pts) {
  std::vector<SegmentAdded> out;
  for (std::size_t i = 0; i < pts.size(); ++i) out.push_back(seg(s, pts[i], pts[(i + 1) % pts.size()]));
  return out;
}

/// Axis-aligned rectangle, counter-clockwise from (x0, y0).
inline std::vector<Point3> rect(double x0, double y0, double x1, double y1) {
  return {P(x0, y0), P(x1, y0), P(x1, y1), P(x0, y1)};
}

inline std::vector<Point3> positions(const Sketch& s, const std::vector<SketchVertexId>& cycle) {
  std::vector<Point3> out;
  for (auto v : cycle) out.push_back(s.vertices.at(v).position);
  return out;
}

/// The structural check plus the winding of every region (outer counter-clockwise, holes clockwise).
inline void expect_valid_sketch(const Sketch& s) {
  auto problem = s.validate();
  EXPECT_FALSE(problem.has_value()) << *problem;
  for (const auto& [key, r] : s.regions) {
    EXPECT_GT(geom2d::signed_area_on_plane(positions(s, r.outer), s.plane.normal), 0.0) << key.debug();
    for (const auto& h : r.holes) {
      EXPECT_LT(geom2d::signed_area_on_plane(positions(s, h), s.plane.normal), 0.0) << key.debug();
    }
  }
}

template <class K>
K key(std::uint32_t index, std::uint32_t version = 1) {
  return K{index, version};
}

}  // namespace zuv::kernel::test
