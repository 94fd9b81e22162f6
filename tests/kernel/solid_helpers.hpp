// Shared fixtures and checkers for tests on half-edge solids.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel::testing {

/// The eight corners of the box [lo, hi], numbered bit-wise: bit 0 → x, bit 1 → y, bit 2 → z.
inline std::vector<Point3> box_points(const Point3& lo, const Point3& hi) {
  std::vector<Point3> pts;
  for (int i = 0; i < 8; ++i) {
    pts.push_back({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
  }
  return pts;
}

/// The six outward-wound quadrilaterals of `box_points`: -z, +z, -y, +y, -x, +x.
inline std::vector<IndexRing> box_faces() {
  return {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
}

/// A closed box built by the checked builder (tolerance 1e-9 unless given).
inline Object make_box(const Point3& lo = {0, 0, 0}, const Point3& hi = {1, 1, 1}, double tolerance = tol::POINT_MERGE) {
  const auto pts = box_points(lo, hi);
  const auto faces = box_faces();
  auto obj = Object::from_polygons_impl(pts, faces, {}, {}, {}, {}, tolerance);
  if (!obj) ADD_FAILURE() << "make_box: " << obj.error().message();
  return obj ? std::move(*obj) : Object::empty();
}

/// The box without its top (+z) face: an open surface of five squares.
inline Object make_open_box(const Point3& lo = {0, 0, 0}, const Point3& hi = {1, 1, 1}) {
  const auto pts = box_points(lo, hi);
  auto faces = box_faces();
  faces.erase(faces.begin() + 1);
  auto obj = Object::from_polygons_impl(pts, faces, {}, {}, {}, {}, tol::POINT_MERGE);
  if (!obj) ADD_FAILURE() << "make_open_box: " << obj.error().message();
  return obj ? std::move(*obj) : Object::empty();
}

/// `validate` passes and the stored state is `state`.
inline void expect_valid_solid(const Object& obj, WatertightState state = WatertightState::Watertight) {
  auto r = obj.validate();
  EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().debug() + ": " + r.error().message());
  EXPECT_EQ(obj.watertight, state) << "stored state " << debug_text(obj.watertight);
}

/// Record counts of a solid, for one-line comparisons.
struct Counts {
  std::size_t vertices, half_edges, edges, loops, faces, shells;
  friend bool operator==(const Counts&, const Counts&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{v " << c.vertices << ", he " << c.half_edges << ", e " << c.edges << ", l " << c.loops << ", f "
              << c.faces << ", s " << c.shells << "}";
  }
};
inline Counts counts(const Object& o) {
  return {o.vertices.size(), o.half_edges.size(), o.edges.size(), o.loops.size(), o.faces.size(), o.shells.size()};
}

/// The first validation error, or a failure when the solid is valid.
inline TopologyError validation_error(const Object& obj) {
  auto r = obj.validate();
  if (r) {
    ADD_FAILURE() << "expected a validation error";
    return TopologyError::EmptyObject{};
  }
  return r.error();
}

// The unit box with circle claims on the edges of its -z face (circle through the corners,
// centred on the face) and cylinder claims on its four side faces (the same circle swept up z).
inline Object box_with_claims() {
  Object o = make_box();
  const double r = std::sqrt(0.5);
  for (auto [k, e] : o.edges) {
    auto ends = o.edge_endpoints(k);
    if (ends->first.z == 0 && ends->second.z == 0) e.curve = CurveGeom{{0.5, 0.5, 0}, r};
  }
  for (auto [k, f] : o.faces) {
    if (std::fabs(f.plane.normal.z) < 0.5) f.surface = SurfaceRef{{0.5, 0.5, 0}, {0, 0, 1}, r};
  }
  return o;
}

}  // namespace zuv::kernel::testing
