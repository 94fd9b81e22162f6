// Transform application, composition, inversion, rotation and the similarity test.
#include "kernel/geom/transform.hpp"

#include <cmath>
#include <limits>

namespace zuv::kernel {

Point3 Transform::apply_point(const Point3& p) const {
  return {m[0] * p.x + m[1] * p.y + m[2] * p.z + t.x, m[3] * p.x + m[4] * p.y + m[5] * p.z + t.y,
          m[6] * p.x + m[7] * p.y + m[8] * p.z + t.z};
}

Vec3 Transform::apply_vector(const Vec3& v) const {
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
          m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

double Transform::determinant() const {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

Transform Transform::then(const Transform& o) const {
  Transform r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += o.at(i, k) * at(k, j);
      r.m[static_cast<std::size_t>(i * 3 + j)] = s;
    }
  }
  r.t = o.apply_vector(t) + o.t;
  return r;
}

std::expected<Transform, TransformError> Transform::inverse() const {
  const double det = determinant();
  // NaN-safe: a NaN determinant is singular too.
  if (!(std::fabs(det) >= tol::DEGENERACY)) return std::unexpected(TransformError::Singular);
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  Transform r;
  r.m = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
  r.t = -r.apply_vector(t);
  return r;
}

std::expected<Transform, TransformError> Transform::rotation(const Vec3& axis, double angle) {
  const double len = axis.length();
  if (len < tol::DEGENERACY) return std::unexpected(TransformError::DegenerateAxis);
  const Vec3 a = axis / len;
  const double x = a.x, y = a.y, z = a.z;
  const double c = std::cos(angle), s = std::sin(angle), k = 1.0 - c;
  Transform r;
  r.m = {c + k * x * x,     k * x * y - s * z, k * x * z + s * y, k * x * y + s * z, c + k * y * y,
         k * y * z - s * x, k * x * z - s * y, k * y * z + s * x, c + k * z * z};
  return r;
}

std::optional<double> Transform::similarity_scale() const {
  const Vec3 c0{m[0], m[3], m[6]}, c1{m[1], m[4], m[7]}, c2{m[2], m[5], m[8]};
  const double l0 = c0.length_squared(), l1 = c1.length_squared(), l2 = c2.length_squared();
  const double mu = (l0 + l1 + l2) / 3.0;
  if (!(mu >= tol::DEGENERACY_SQ)) return std::nullopt;
  const double tau = mu * tol::SIMILARITY_REL;
  for (double l : {l0, l1, l2}) {
    if (!(std::fabs(l - mu) <= tau)) return std::nullopt;
  }
  for (double dp : {c0.dot(c1), c0.dot(c2), c1.dot(c2)}) {
    if (!(std::fabs(dp) <= tau)) return std::nullopt;
  }
  return std::sqrt(mu);
}

std::expected<Plane, TransformError> Transform::apply_plane(const Plane& plane) const {
  return apply_plane(plane, moved_magnitude(Point3::from_vec(plane.normal * plane.d)));
}

std::expected<Plane, TransformError> Transform::apply_plane(const Plane& plane, double magnitude) const {
  if (!(std::fabs(determinant()) >= tol::DEGENERACY)) return std::unexpected(TransformError::Singular);
  const Vec3 n = plane.normal;
  const Point3 p0 = Point3::from_vec(n * plane.d);
  const Vec3 aux = std::fabs(n.x) < tol::AUX_AXIS ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  // For a unit normal u cannot vanish; a plane stored with a (near) zero normal has no image.
  const auto u = aux.cross(n).normalized();
  if (!u) return std::unexpected(TransformError::Singular);
  const Vec3 v = n.cross(*u);
  // The triangle p0, p0 + u, p0 + v mapped point by point carries the rounding of coordinates of
  // the geometry's magnitude M into its unit-long sides: its normal tilts by about ε·M, which over
  // the geometry's reach (again about M) moves the plane by some 2·ε·M². Within the point
  // tolerance (M up to about 1.5 km) the mapped triangle is used as it stands. The decision rests
  // on the geometry, not on the plane's foot point, so that every plane of a model near the
  // origin is mapped the same way however far its foot point's image lands.
  if (!(2.0 * std::numeric_limits<double>::epsilon() * magnitude * magnitude > tol::POINT_MERGE)) {
    const Point3 pts[3] = {apply_point(p0), apply_point(p0 + *u), apply_point(p0 + v)};
    auto img = Plane::from_polygon(pts);
    if (!img) return std::unexpected(TransformError::Singular);
    return *img;
  }
  // Farther out the same triangle's normal, (M·u) × (M·v), is taken from the linear part alone,
  // and its offset from the image of the plane's nearest point d·n/|n|² (d·n alone leaves the
  // plane by the rounding of a stored normal's length): so far from the origin a plane turned
  // again and again stays on its face within the rounding of the face's coordinates, where the
  // mapped triangle walked it off by millimetres at 5e6 m.
  const Vec3 normal = apply_vector(*u).cross(apply_vector(v));
  const double len = normal.length();
  if (!(len >= tol::DEGENERACY)) return std::unexpected(TransformError::Singular);
  const Vec3 unit = normal / len;
  const Point3 nearest = Point3::from_vec(n * (plane.d / n.length_squared()));
  return Plane{unit, unit.dot(apply_point(nearest).to_vec())};
}

bool Transform::is_finite() const {
  for (double x : m) {
    if (!std::isfinite(x)) return false;
  }
  return t.is_finite();
}

}  // namespace zuv::kernel
