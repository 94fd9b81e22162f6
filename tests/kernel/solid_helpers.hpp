// Shared fixtures and checkers for tests on half-edge solids.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "kernel/topo/topo.hpp"
#include "support/solids.hpp"

namespace zuv::kernel::testing {

/// The +z face of the unit box fixture.
inline constexpr FaceId kTop{2, 1};

using fixtures::box_faces;
using fixtures::box_points;
using fixtures::make_box;
using fixtures::make_open_box;

/// The 3 × 3 × 1 slab the face-edit tests draw on; its top face is `kTop`.
inline Object slab() { return make_box({0, 0, 0}, {3, 3, 1}); }

/// An axis-aligned rectangle at height `z`, counter-clockwise seen from +z.
inline std::vector<Point3> square(double x0, double y0, double x1, double y1, double z = 1) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
}

/// A regular `n`-gon of radius `r` about (cx, cy) at height `z`, counter-clockwise from +x.
inline std::vector<Point3> ngon(std::size_t n, double r, double cx, double cy, double z = 1) {
  std::vector<Point3> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
  }
  return out;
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
    if (std::fabs(f.plane.normal.z) < 0.5) f.set_surface(SurfaceRef{{0.5, 0.5, 0}, {0, 0, 1}, r});
  }
  return o;
}

}  // namespace zuv::kernel::testing
