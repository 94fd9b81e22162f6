// Moving a whole solid by an affine transform and dropping circle claims that no longer fit.
#include <cmath>
#include <vector>

#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

std::expected<void, TransformError> Object::apply_transform(const Transform& t) {
  if (auto inv = t.inverse(); !inv) return std::unexpected(inv.error());
  if (t.determinant() < 0.0) return std::unexpected(TransformError::Reflection);

  // The images of the vertices and of the face planes first, so that a stored plane without an
  // image (a zero normal, which a valid solid never has) refuses the whole transform before
  // anything changes. The planes are mapped for geometry of the vertices' magnitude, before and
  // after the move.
  std::vector<Point3> positions;
  positions.reserve(vertices.size());
  double magnitude = 0.0;
  for (const auto& [vk, v] : vertices) {
    positions.push_back(t.apply_point(v.pos));
    magnitude = std::fmax(magnitude, std::fmax(v.pos.max_abs(), positions.back().max_abs()));
  }
  std::vector<Plane> planes;
  planes.reserve(faces.size());
  for (const auto& [fk, f] : faces) {
    auto plane = t.apply_plane(f.plane, magnitude);
    if (!plane) return std::unexpected(plane.error());
    planes.push_back(*plane);
  }

  std::size_t k = 0;
  for (auto [vk, v] : vertices) v.pos = positions[k++];

  // Claims survive only transforms that keep circles circles: rotations times a uniform scale.
  const std::optional<double> s = t.similarity_scale();
  std::size_t i = 0;
  for (auto [fk, f] : faces) {
    f.plane = planes[i++];
    if (const auto& claim = f.surface(); claim && s) {
      const Vec3 axis = t.apply_vector(claim->axis);
      const double len = axis.length();
      if (len < tol::DEGENERACY) {
        f.set_surface(std::nullopt);
      } else {
        f.set_surface(SurfaceRef{t.apply_point(claim->origin), axis / len, *s * claim->radius});
      }
    } else {
      f.set_surface(std::nullopt);
    }
  }
  for (auto [ek, e] : edges) {
    if (e.curve && s) {
      e.curve = CurveGeom{t.apply_point(e.curve->center), *s * e.curve->radius};
    } else {
      e.curve.reset();
    }
  }
  return {};
}

namespace {

// One map for both ways: positions, planes and claims through `frame`'s map of that direction.
template <class Map>
void map_solid(Object& obj, Map&& map) {
  for (auto [vk, v] : obj.vertices) v.pos = map(v.pos);
  for (auto [fk, f] : obj.faces) {
    f.plane = map(f.plane);
    if (const auto& claim = f.surface()) f.set_surface(SurfaceRef{map(claim->origin), claim->axis, map(claim->radius)});
  }
  for (auto [ek, e] : obj.edges)
    if (e.curve) e.curve = map(*e.curve);
}

}  // namespace

void Object::to_local(const LocalFrame& frame) {
  map_solid(*this, [&](const auto& x) { return frame.to_local(x); });
}

void Object::to_world(const LocalFrame& frame) {
  map_solid(*this, [&](const auto& x) { return frame.to_world(x); });
}

void Object::drop_stale_edge_curves() {
  std::vector<EdgeId> stale;
  for (const auto& [ek, e] : edges) {
    if (e.curve && !edge_curve_fits(ek)) stale.push_back(ek);
  }
  for (EdgeId ek : stale) edges.at_mut(ek).curve.reset();
}

}  // namespace zuv::kernel
