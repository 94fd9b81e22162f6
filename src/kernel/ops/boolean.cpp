// Booleans by face arrangement: every face is cut by the other solid in its own plane, the
// regions are classified, kept, flipped or dropped, and the kept ones are glued into a solid.
// `execute` runs the stages; each has its own file (classify, arrange, assemble).
#include "kernel/ops/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/boolean_stages.hpp"

namespace zuv::kernel::ops {

std::string_view debug_text(Operand o) { return o == Operand::A ? "A" : "B"; }

namespace {
constexpr ErrorText kBooleanErrorTexts[] = {
    {"OperandNotSolid", "boolean operand {} is not watertight"},
    {"EmptyResult", "boolean result is empty"},
    {"SingularTransform", "operand transform is singular"},
    {"DegenerateContact", "operands touch degenerately; no manifold result exists"},
};
}  // namespace

std::string_view error_name(const BooleanError& e) { return kBooleanErrorTexts[static_cast<std::size_t>(e.kind)].name; }

std::string BooleanError::message() const {
  if (kind == BooleanErrorKind::OperandNotSolid) {
    std::string out = "boolean operand ";
    out += debug_text(which);
    out += " is not watertight";
    return out;
  }
  return std::string(kBooleanErrorTexts[static_cast<std::size_t>(kind)].message);
}

std::string BooleanError::debug() const {
  std::string out(error_name(*this));
  if (kind == BooleanErrorKind::OperandNotSolid) {
    out += " { which: ";
    out += debug_text(which);
    out += " }";
  }
  return out;
}

}  // namespace zuv::kernel::ops

namespace zuv::kernel::boolean {

namespace {

// B placed by the transform, after the checks on the operands and the transform.
std::expected<Object, BooleanError> place_second(const Object& a, const Object& b, const Transform& transform) {
  if (a.watertight == WatertightState::Open) return std::unexpected(BooleanError::operand_not_solid(ops::Operand::A));
  if (b.watertight == WatertightState::Open) return std::unexpected(BooleanError::operand_not_solid(ops::Operand::B));
  if (!(std::abs(transform.determinant()) >= kDegenerate)) return std::unexpected(BooleanErrorKind::SingularTransform);
  Object placed = b;
  if (!placed.apply_transform(transform)) return std::unexpected(BooleanErrorKind::SingularTransform);
  return placed;
}

// The larger tolerance of the two; a NaN tolerance on either side does not win the maximum.
double result_tolerance(const Object& a, const Object& placed) {
  return std::isnan(a.tolerance)        ? placed.tolerance
         : std::isnan(placed.tolerance) ? a.tolerance
                                        : std::max(a.tolerance, placed.tolerance);
}

}  // namespace

// ---- Public operations -----------------------------------------------------------------------

std::vector<FacePoly> face_polys(const Object& object) {
  std::vector<FacePoly> out;
  out.reserve(object.faces.size());
  for (const auto& [key, f] : object.faces) {
    ZUV_INVARIANT(object.loops.contains(f.outer_loop), "face outer loop key is live");
    FacePoly p{f.uv_frame(), f.surface(), object.loop_positions(f.outer_loop), {}, f.plane, f.material};
    for (LoopLink h : f.holes()) p.holes.push_back(object.loop_positions(h));
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<void, BooleanError> collect_faces(std::uint8_t op, std::uint8_t side,
                                                const std::vector<FacePoly>& faces_a,
                                                const std::vector<FacePoly>& faces_b, std::vector<OrientedFace>& out,
                                                Search search) {
  FaceSink sink(out, search);
  const FaceList own(side == 0 ? faces_a : faces_b);
  const FaceList others(side == 0 ? faces_b : faces_a);
  const OtherSide other(others, search);
  return collect_side(op, side, own, other, sink);
}

std::expected<Object, BooleanError> execute(std::uint8_t op, const Object& a, const Object& b,
                                            const Transform& transform, Search search) {
  auto placed = place_second(a, b, transform);
  if (!placed) return std::unexpected(placed.error());
  // The plain search reads every face up front; the culled one reads A's faces as it needs them.
  const std::vector<FacePoly> polys_a = search == Search::Plain ? face_polys(a) : std::vector<FacePoly>{};
  const std::vector<FacePoly> faces_b = face_polys(*placed);
  const FaceList list_a = search == Search::Plain ? FaceList(polys_a) : FaceList(a);
  const FaceList list_b(faces_b);

  std::vector<OrientedFace> fresh;
  FaceSink sink(fresh, search);
  sink.reserve(a.faces.size() + placed->faces.size());
  if (auto r = collect_sides(op, list_a, list_b, search, sink); !r) return std::unexpected(r.error());
  if (sink.kept().empty()) return std::unexpected(BooleanErrorKind::EmptyResult);

  const double tolerance = result_tolerance(a, *placed);
  auto result = search == Search::Plain ? assemble(std::move(fresh), tolerance, search)
                                        : assemble_kept(sink, fresh, a, tolerance);
  if (!result) return result;
  result->material = a.material;
  return result;
}

// ---- Geometry helpers ------------------------------------------------------------------------

bool coplanar_planes(const FacePoly& f, const FacePoly& g) {
  ZUV_INVARIANT(!g.outer.empty(), "face has outer points");
  return f.plane.normal.cross(g.plane.normal).length() <= kEps &&
         std::abs(f.plane.signed_distance(g.outer.front())) <= kEps;
}

std::vector<std::pair<double, double>> line_region_intervals(const Point3& p0, const Vec3& u, const FacePoly& f) {
  return intervals(p0, u, f, nullptr);
}

std::optional<double> line_segment_param(const Point3& o, const Vec3& w, const Point3& a, const Point3& b,
                                         const Plane& plane) {
  return segment_param(o, w, a, b, geom2d::plane_axes(plane.normal));
}

bool seg_eq(const Point3& a1, const Point3& b1, const Point3& a2, const Point3& b2) {
  return (distance_squared(a1, a2) <= kEpsSq && distance_squared(b1, b2) <= kEpsSq) ||
         (distance_squared(a1, b2) <= kEpsSq && distance_squared(b1, a2) <= kEpsSq);
}

std::size_t intern(const Point3& p, std::vector<Point3>& pool) {
  for (std::size_t i = 0; i < pool.size(); ++i)
    if (distance_squared(pool[i], p) <= kEpsSq) return i;
  pool.push_back(p);
  return pool.size() - 1;
}

bool region_contains(const FacePoly& f, const Point3& p) {
  if (f.outer.empty()) return false;
  const Axes axes = geom2d::plane_axes(f.plane.normal);
  if (!geom2d::point_inside_polygon(p, f.outer, axes)) return false;
  return std::none_of(f.holes.begin(), f.holes.end(),
                      [&](const auto& h) { return geom2d::point_inside_polygon(p, h, axes); });
}

std::pair<std::size_t, bool> ray_cast(const std::vector<FacePoly>& faces, const Point3& origin, const Vec3& dir) {
  std::size_t count = 0;
  bool ambiguous = false;
  for (const auto& g : faces) OtherSide::cast_one(g, nullptr, origin, dir, count, ambiguous);
  return {count, ambiguous};
}

double point_segment_distance(const Point3& p, const Point3& a, const Point3& b) {
  const Vec3 ab = b - a;
  const double len2 = ab.length_squared();
  if (len2 < 1e-24) return (p - a).length();
  const double t = std::clamp((p - a).dot(ab) / len2, 0.0, 1.0);
  return (p - (a + ab * t)).length();
}

}  // namespace zuv::kernel::boolean
