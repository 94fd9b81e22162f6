// Vector normalisation, plane fitting, the point-on-segment test and the debug texts of the
// value types.
#include "kernel/geom/math.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zuv::kernel {

// Normalises vectors, builds planes, tests a point against a segment and prints values for
// debugging. A length below tol::DEGENERACY gives an error instead of a division by almost
// nothing; from_point_normal leaves that check to normalized() and passes its error on. The debug
// methods format each coordinate through debug_f64.
std::expected<Vec3, MathError> Vec3::normalized() const {
  const double len = length();
  if (len < tol::DEGENERACY) return std::unexpected(MathError::DegenerateVector);
  return *this / len;
}

std::expected<Plane, MathError> Plane::from_polygon(std::span<const Point3> points) {
  if (points.size() < 3) return std::unexpected(MathError::DegeneratePlane);
  Vec3 n;
  Vec3 sum;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point3& a = points[i];
    const Point3& b = points[(i + 1) % points.size()];
    // Newell's sum gives a vector twice the ring's area long, pointing to the side from which the
    // ring runs counterclockwise: a unit square in z = 0 gives (0, 0, 2). Collinear points cancel
    // to about zero and are refused below.
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
    sum += a.to_vec();
  }
  const double len = n.length();
  if (len < tol::DEGENERACY) return std::unexpected(MathError::DegeneratePlane);
  const Vec3 normal = n / len;
  const Vec3 centroid = sum / static_cast<double>(points.size());
  return Plane{normal, normal.dot(centroid)};
}

std::expected<Plane, MathError> Plane::from_point_normal(const Point3& point, const Vec3& normal) {
  auto unit = normal.normalized();
  if (!unit) return std::unexpected(unit.error());
  return Plane{*unit, unit->dot(point.to_vec())};
}

std::string debug_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  const double mag = std::fabs(v);
  // Zero is kept out of the exponent form, so it prints as "0.0".
  if (v != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
    // Exponent form: shortest mantissa, exponent without '+' or leading zeros.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = false;
    std::size_t i = 0;
    // to_chars writes a sign and at least two exponent digits, so 1e-05 becomes "1e-5" and 1e+16
    // becomes "1e16".
    if (i < exp.size() && (exp[i] == '+' || exp[i] == '-')) {
      neg = exp[i] == '-';
      ++i;
    }
    while (i + 1 < exp.size() && exp[i] == '0') ++i;
    return mant + "e" + (neg ? "-" : "") + exp.substr(i);
  }
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

bool point_on_segment(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 e = b - a;
  const double ee = e.length_squared();
  // Stays at a when the segment is too short to divide by its squared length, or when that is NaN;
  // the distance test at the end then fails on the NaN.
  Point3 nearest = a;
  // 2^-52 on the squared length, so segments shorter than about 1.5e-8 count as their start.
  if (ee > 2.220446049250313e-16) {
    const double t = std::clamp((p - a).dot(e) / ee, 0.0, 1.0);
    nearest = a + e * t;
  }
  return distance(p, nearest) <= tol::POINT_MERGE;
}

namespace {
std::string xyz_debug(const char* name, double x, double y, double z) {
  return std::string(name) + " { x: " + debug_f64(x) + ", y: " + debug_f64(y) + ", z: " + debug_f64(z) + " }";
}
}  // namespace

std::string Vec3::debug() const { return xyz_debug("Vec3", x, y, z); }
std::string Point3::debug() const { return xyz_debug("Point3", x, y, z); }

}  // namespace zuv::kernel
