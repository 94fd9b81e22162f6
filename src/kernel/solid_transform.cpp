// Moving a whole solid by an affine transform and dropping circle claims that no longer fit.
#include <cmath>

#include "kernel/topo.hpp"

namespace zuv::kernel {

std::expected<void, TransformError> Object::apply_transform(const Transform& t) {
  if (auto inv = t.inverse(); !inv) return std::unexpected(inv.error());
  if (t.determinant() < 0.0) return std::unexpected(TransformError::Reflection);

  for (auto [vk, v] : vertices) v.pos = t.apply_point(v.pos);

  // Claims survive only transforms that keep circles circles: rotations times a uniform scale.
  const std::optional<double> s = t.similarity_scale();
  for (auto [fk, f] : faces) {
    auto plane = t.apply_plane(f.plane);
    ZUV_INVARIANT(plane.has_value(), "image of a face plane under an invertible transform");
    f.plane = *plane;
    if (f.surface && s) {
      const Vec3 axis = t.apply_vector(f.surface->axis);
      const double len = axis.length();
      if (len < tol::DEGENERACY) {
        f.surface.reset();
      } else {
        f.surface = SurfaceRef{t.apply_point(f.surface->origin), axis / len, *s * f.surface->radius};
      }
    } else {
      f.surface.reset();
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

void Object::drop_stale_edge_curves() {
  std::vector<EdgeId> stale;
  for (const auto& [ek, e] : edges) {
    if (e.curve && !edge_curve_fits(ek)) stale.push_back(ek);
  }
  for (EdgeId ek : stale) edges.at_mut(ek).curve.reset();
}

}  // namespace zuv::kernel
